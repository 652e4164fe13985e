// app: the directory program. Its global declaration table and data area
// (the program and its procedures, the directory file BBS with its record
// and four keys, the program-wide variables), the table of its procedures,
// and the procedures themselves, one source file per procedure or family.
//
// Procedures name the global items by the constants below; they are the
// indexes the builder gives the items when BuildGlobals lays them out in
// this order, and BuildGlobals refuses to finish when one comes out
// different.
//
// Ownership. BuildGlobals fills a Declarations that the caller keeps in
// place for the whole run (the file engine's view of BBS, the registry of
// the execution layer and the loaded procedures point into it). LoadProgram
// keeps the procedures' local tables in the Program it fills.
//
// Layers. app calls report, screen, files, exec and below.
#ifndef KORVEL_APP_APP_H_
#define KORVEL_APP_APP_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "exec/exec.h"
#include "files/files.h"

namespace korvel::app {

// ===========================================================================
// Global items.
//
// The program and its modules and procedures (module items 0x8008, 0x8028
// .. 0x80D8; the first module holds three procedures, the others one each).
inline constexpr exec::Op kProgram{0x8000};  // program header
inline constexpr exec::Op kItemCount{0x8005};
inline constexpr exec::Op kKorvel{0x8010};  // the main procedure
inline constexpr exec::Op kGOpenFiles{0x8018};
inline constexpr exec::Op kGOpenFiles2{0x8020};
inline constexpr exec::Op kMainMenu{0x8030};
inline constexpr exec::Op kReports{0x8040};
inline constexpr exec::Op kShoName{0x8050};
inline constexpr exec::Op kShoNumber{0x8060};
inline constexpr exec::Op kShoType{0x8070};
inline constexpr exec::Op kShoDesc{0x8080};
inline constexpr exec::Op kUpdBbs{0x8090};
inline constexpr exec::Op kRptName{0x80A0};
inline constexpr exec::Op kRptNumber{0x80B0};
inline constexpr exec::Op kRptType{0x80C0};
inline constexpr exec::Op kRptDesc{0x80D0};
inline constexpr exec::Op kTodo{0x80E0};
// The file, its keys, its record and the program-wide variables.
inline constexpr exec::Op kBBS{0x80E8};  // data file BBS
inline constexpr exec::Op kByName{0x80F4};
inline constexpr exec::Op kByNumber{0x8100};
inline constexpr exec::Op kByType{0x810C};
inline constexpr exec::Op kByDesc{0x8118};
inline constexpr exec::Op kRecord{0x8124};      // group RECORD, 69 bytes
inline constexpr exec::Op kName{0x812C};        // BBS:NAME, STRING 23
inline constexpr exec::Op kNumber{0x8131};      // BBS:NUMBER, DECIMAL(13,0)
inline constexpr exec::Op kType{0x8137};        // BBS:TYPE, STRING 12
inline constexpr exec::Op kDesc{0x813C};        // BBS:DESC, STRING 27
inline constexpr exec::Op kRequest{0x8141};     // SHORT: 1 add, 2 change,
                                                // 3 delete, 0 done
inline constexpr exec::Op kAppWork{0x8145};     // group of 64 bytes
inline constexpr exec::Op kStatusText{0x814D};  // STRING 30
inline constexpr exec::Op kPageNo{0x8152};      // DECIMAL(3,0)
inline constexpr exec::Op kLineNo{0x8158};      // DECIMAL(3,0)
inline constexpr exec::Op kSpareText{0x815E};   // STRING 30
inline constexpr exec::Op kFileName{0x8163};    // STRING constant

// ===========================================================================
// The global data area.
//   OFFSET SIZE MEANING
//   0      701  procedure table: per module its 17-byte file name field,
//               then a 32-byte entry per procedure (13 x 17 + 15 x 32)
//   701    69   the record RECORD (fields below)
//   770    130  the file descriptor block of BBS
//   900    208  its field and key description (4 x 27 + 4 x 25)
//   1108   272  four key blocks of 68 bytes, in key order
//   1380   2    REQUEST
//   1382   64   APP_WORK: STATUS_TEXT 30, PAGE_NO 2, LINE_NO 2, SPARE_TEXT 30
//   1446        end
inline constexpr uint32_t kProcedureTableData = 0;
inline constexpr size_t kProcedureTableSize = 701;
inline constexpr uint32_t kRecordData = 701;
inline constexpr uint32_t kFileBlockData = 770;
inline constexpr size_t kDescriptionSize = 208;
inline constexpr uint32_t kKeyBlocksData = 1108;
inline constexpr uint32_t kRequestData = 1380;
inline constexpr uint32_t kAppWorkData = 1382;
inline constexpr size_t kAppWorkSize = 64;
inline constexpr size_t kGlobalDataSize = 1446;

// The record (offsets in the record; strings blank, the number zero at
// first).
//   OFFSET SIZE MEANING
//   0      23   BBS:NAME
//   23     7    BBS:NUMBER, packed decimal of 13 digits
//   30     12   BBS:TYPE
//   42     27   BBS:DESC
inline constexpr size_t kRecordSize = 69;
inline constexpr size_t kNameAt = 0, kNameLength = 23;
inline constexpr size_t kNumberAt = 23, kNumberLength = 7, kNumberDigits = 13;
inline constexpr size_t kTypeAt = 30, kTypeLength = 12;
inline constexpr size_t kDescAt = 42, kDescLength = 27;

// The file's declared values.
inline constexpr uint16_t kBBSAttributes =
    files::kAttrCreate | files::kAttrReclaim;  // 0x00A0
inline constexpr uint16_t kBBSRecordLength = kRecordSize + files::kPrefixSize;
inline constexpr uint8_t kByNameAttributes = files::kKeyAttrNoCase;  // 0x20
inline constexpr uint8_t kByNumberAttributes = files::kKeyAttrNoCase;
inline constexpr uint8_t kByTypeAttributes = files::kKeyAttrDuplicates |
                                             files::kKeyAttrNoCase |
                                             files::kKeyAttrNulls;  // 0x70
inline constexpr uint8_t kByDescAttributes =
    files::kKeyAttrDuplicates | files::kKeyAttrNoCase;  // 0x30

// Builds the global declaration table and data area into `out` and
// registers them: the program items from Procedures(), the file BBS named
// `file_name` (the program's is "BBS.DAT"; tests and tools may name another
// path), its keys, its record, REQUEST and APP_WORK, with the file
// descriptor block filled by the file engine. Returns true on success;
// false with `error` (when given) telling why when the builder fails, an
// item lands at another index than its constant, or the block cannot be
// filled; `out` is then untouched.
[[nodiscard]] bool BuildGlobals(exec::Declarations* out,
                                std::string_view file_name = "BBS.DAT",
                                std::string* error = nullptr);

// ===========================================================================
// The procedures.
//
// Procedures() lists every procedure of the program in module order; its
// modules are the program's modules. A procedure not written yet is a stub,
// marked so in the table, that declares its parameters and simply RETURNs.

std::span<const exec::ProcedureDefinition> Procedures();

// The start entry: INVOKEs the main procedure and returns to the runtime.
exec::Returned START_ENTRY();

// The whole program: its global declarations and its loaded procedures.
struct Program {
  exec::Declarations globals;
  exec::LoadedProgram loaded;  // loaded.start is the start entry's unit
};
// Builds the global declarations (BuildGlobals with "BBS.DAT") and loads
// every procedure (exec::LoadProgram), leaving the global pair global and
// current. Returns true on success; false with `error` telling why.
[[nodiscard]] bool LoadDirectoryProgram(Program* out,
                                        std::string* error = nullptr);

// The procedures written so far (each in its own source file).
exec::Returned TODO();
void DeclareTodo(exec::TableBuilder& b, uint16_t procedure, int variant);
// The main procedure and the opening of BBS (korvel.cpp).
exec::Returned KORVEL();
void DeclareKorvel(exec::TableBuilder& b, uint16_t procedure, int variant);
exec::Returned G_OPENFILES();
void DeclareGOpenFiles(exec::TableBuilder& b, uint16_t procedure, int variant);
exec::Returned G_OPENFILES2();
void DeclareGOpenFiles2(exec::TableBuilder& b, uint16_t procedure, int variant);
// The main menu and the reports menu (menus.cpp).
exec::Returned MAIN_MENU();
void DeclareMainMenu(exec::TableBuilder& b, uint16_t procedure, int variant);
exec::Returned REPORTS();
void DeclareReports(exec::TableBuilder& b, uint16_t procedure, int variant);
exec::Returned UPD_BBS();
void DeclareUpdBbs(exec::TableBuilder& b, uint16_t procedure, int variant);
// The four browse tables (SHO_NAME, SHO_NUMBER, SHO_TYPE, SHO_DESC): one
// code for the family; the variant 0 to 3 picks the key (by name, number,
// type, description).
exec::Returned SHO_BROWSE();
void DeclareBrowse(exec::TableBuilder& b, uint16_t procedure, int variant);
// RPT_NAME, RPT_NUMBER, RPT_TYPE, RPT_DESC: one code function; the variant
// (0 name, 1 number, 2 type, 3 desc) chooses the key and the footer.
exec::Returned RPT_DIRECTORY();
void DeclareReport(exec::TableBuilder& b, uint16_t procedure, int variant);

// ===========================================================================
// The record as typed values (record.cpp): every program part that lays a
// directory record out of the procedures (korvel-data, the tests, the
// benchmarks) goes through this, never through the offsets above.
//
// Texts are the stored code page 437 bytes with the trailing blanks
// dropped; Put blank-pads them and cuts them to their fields. The number
// is the packed decimal of 13 digits (values::RealToDecimal and
// DecimalToReal: every 13-digit number is exact in a REAL); 0 is no number.
struct DirectoryRecord {
  std::string name;
  int64_t number = 0;
  std::string type;
  std::string desc;
  bool operator==(const DirectoryRecord&) const = default;

  // From kRecordSize bytes of record data (the record buffer, or a slot's
  // data after its prefix).
  static DirectoryRecord Get(const uint8_t* record);
  // To kRecordSize bytes of record data.
  void Put(uint8_t* record) const;
};
// The record as it starts out: blank strings, number zero.
void ClearRecord(uint8_t* record);
// The field lengths, for checks before Put cuts a text.
inline constexpr size_t kTextLengths[3] = {kNameLength, kTypeLength,
                                           kDescLength};

}  // namespace korvel::app

#endif  // KORVEL_APP_APP_H_
