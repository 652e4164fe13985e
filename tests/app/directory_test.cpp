// The directory program's global declaration table and data area: every
// item at the index procedures name it by, the data area in its order, the
// file descriptor block as the program supplies it, and the record and
// variables as the execution layer and the file engine see them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "core/core.h"
#include "exec/exec.h"
#include "files/files.h"
#include "testing/reset.h"
#include "values/values.h"

namespace korvel::app {
namespace {

using values::Get16;
using values::Get24;
using values::Get32;

// Checks the table and data area that BuildGlobals makes for BBS.DAT, from the raw bytes up to
// what the execution layer and the file engine do with them. SetUp builds the declarations afresh
// for each test and hands them to exec, so the Op constants resolve against this instance. Item,
// Data, Text and CText read the built bytes directly, while Bytes, RESETVALUE, FILENAMEOF and
// DeclareFile go through the layers that use them. Many expected indexes and offsets are written
// out as numbers, so resizing or moving one declaration shifts the expectations for those after
// it.
class DirectoryGlobals : public testing::Test {
 protected:
  // Shared exec and core state is cleared before building, so nothing from an earlier test shows
  // through. The table is handed to exec only after a successful build; a failed ASSERT here makes
  // gtest skip the test body.
  void SetUp() override {
    exec::Reset();
    exec::GetExecHooks() = exec::ExecHooks{};
    core::ClearError();
    std::string error;
    ASSERT_TRUE(BuildGlobals(&globals_, "BBS.DAT", &error)) << error;
    exec::SetGlobal(globals_.table(), globals_.area());
  }
  // The hooks are shared state that outlives the fixture, so one added by a test, as the file name
  // test does, is dropped here.
  void TearDown() override { exec::GetExecHooks() = exec::ExecHooks{}; }

  // An index is a byte offset into the item table with the global bit set: 0x8141 without its
  // 0x8000 is offset 0x141. The pointer leads to the item's kind byte, and the exec::k...
  // constants are offsets from there.
  const uint8_t* Item(uint16_t index) const {
    return globals_.items().data() + (index & ~exec::kGlobalBit);
  }
  const uint8_t* Item(exec::Op item) const { return Item(item.raw()); }
  const uint8_t* Data(uint32_t offset) {
    return globals_.data().data() + offset;
  }
  // For fixed-width fields, which are padded with blanks and need no terminating zero; the caller
  // gives the width.
  std::string Text(uint32_t offset, size_t n) {
    return std::string(reinterpret_cast<const char*>(Data(offset)), n);
  }
  // Reads up to the first zero byte, so it suits only zero-terminated names such as those in the
  // procedure table.
  std::string CText(uint32_t offset) {
    return std::string(reinterpret_cast<const char*>(Data(offset)));
  }
  // Takes address and length from exec::Resolve rather than from a known offset, so a wrong data
  // offset or length in the item shows up here too. It relies on SetUp having called SetGlobal.
  std::vector<uint8_t> Bytes(exec::Op item) {
    values::Operand op = exec::Resolve(item, exec::Access::kRead);
    return std::vector<uint8_t>(op.address, op.address + op.length);
  }

  exec::Declarations globals_;
};

TEST_F(DirectoryGlobals, ProgramModulesAndProceduresLandAtTheirIndexes) {
  EXPECT_EQ(Item(kProgram)[0], exec::kKindProgram);
  EXPECT_EQ(Get16(Item(kProgram) + exec::kProgramMain), kKorvel.raw());
  EXPECT_EQ(Get16(Item(kProgram) + exec::kProgramCount), kItemCount.raw());
  // The same number as the 13 modules and 15 procedures listed below, 28 together.
  EXPECT_EQ(Get16(Item(kItemCount) + exec::kCountValue), 28);

  // Modules and procedures alternate: 0x8008 with three procedures, then
  // one module and one procedure each.
  struct Case {
    exec::Op procedure;
    uint16_t module;
    const char* name;
    uint32_t entry;
  };
  // A module's 17-byte name field is followed by 32 bytes for each of its procedures. The first
  // module therefore has entries at 17, 49 and 81 and ends at 113; the next name field fills 113
  // to 129, which puts MAIN_MENU at 130.
  const Case cases[] = {
      {kKorvel, 0x8008, "KORVEL", 17},
      {kGOpenFiles, 0x8008, "G_OPENFILES", 49},
      {kGOpenFiles2, 0x8008, "G_OPENFILES2", 81},
      {kMainMenu, 0x8028, "MAIN_MENU", 130},
      {kReports, 0x8038, "REPORTS", 179},
      {kShoName, 0x8048, "SHO_NAME", 228},
      {kShoNumber, 0x8058, "SHO_NUMBER", 277},
      {kShoType, 0x8068, "SHO_TYPE", 326},
      {kShoDesc, 0x8078, "SHO_DESC", 375},
      {kUpdBbs, 0x8088, "UPD_BBS", 424},
      {kRptName, 0x8098, "RPT_NAME", 473},
      {kRptNumber, 0x80A8, "RPT_NUMBER", 522},
      {kRptType, 0x80B8, "RPT_TYPE", 571},
      {kRptDesc, 0x80C8, "RPT_DESC", 620},
      {kTodo, 0x80D8, "TODO", 669},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint8_t* p = Item(c.procedure);
    EXPECT_EQ(p[0], exec::kKindProcedure);
    EXPECT_EQ(Get16(p + exec::kProcedureLink), exec::kNoItem);
    EXPECT_EQ(Get16(p + exec::kProcedureModule), c.module);
    EXPECT_EQ(Get24(p + exec::kProcedureEntry), c.entry);
    EXPECT_EQ(CText(c.entry + exec::kEntryName), c.name);
    EXPECT_EQ(Data(c.entry)[exec::kEntryKind], 0);
    EXPECT_EQ(Get32(Data(c.entry) + exec::kEntryExternal), 0u);
    const uint8_t* m = Item(c.module);
    EXPECT_EQ(m[0], exec::kKindModule);
    EXPECT_EQ(m[exec::kModuleProcedures], c.module == 0x8008 ? 3 : 1);
    EXPECT_EQ(Get16(m + exec::kModuleParent), exec::kNoItem);
    // Each module's file name field comes just before its first entry.
    if (c.procedure != kGOpenFiles && c.procedure != kGOpenFiles2) {
      // MAIN_MENU's entry at 130 gives 113, where KORVEL01.PRO is read below. The two procedures
      // left out are not first in their module: 49 - 17 would point into KORVEL's own entry.
      EXPECT_EQ(Get24(m + exec::kModuleName), c.entry - 17);
    }
  }
  EXPECT_EQ(CText(0), "KORVEL.PRO");
  EXPECT_EQ(CText(113), "KORVEL01.PRO");
  EXPECT_EQ(CText(652), "KORVEL12.PRO");
}

TEST_F(DirectoryGlobals, FileKeysRecordAndVariablesLandAtTheirIndexes) {
  struct Case {
    exec::Op index;
    uint8_t kind;
    const char* what;
  };
  const Case cases[] = {
      {kBBS, exec::kKindDataFile, "BBS"},
      {kByName, exec::kKindKey, "BBS:BY_NAME"},
      {kByNumber, exec::kKindKey, "BBS:BY_NUMBER"},
      {kByType, exec::kKindKey, "BBS:BY_TYPE"},
      {kByDesc, exec::kKindKey, "BBS:BY_DESC"},
      {kRecord, exec::kKindGroup, "RECORD"},
      {kName, exec::kKindStringVar, "BBS:NAME"},
      {kNumber, exec::kKindDecimalVar, "BBS:NUMBER"},
      {kType, exec::kKindStringVar, "BBS:TYPE"},
      {kDesc, exec::kKindStringVar, "BBS:DESC"},
      {kRequest, exec::kKindShortVar, "REQUEST"},
      {kAppWork, exec::kKindGroup, "APP_WORK"},
      {kStatusText, exec::kKindStringVar, "STATUS_TEXT"},
      {kPageNo, exec::kKindDecimalVar, "PAGE_NO"},
      {kLineNo, exec::kKindDecimalVar, "LINE_NO"},
      {kSpareText, exec::kKindStringVar, "SPARE_TEXT"},
      {kFileName, exec::kKindStringConst, "the file name"},
  };
  // The items lie end to end from 0x80E8 to the end of the table.
  uint16_t expected = 0x80E8;
  // Each index is worked out from the sizes of the items before it, so the cases must stay in
  // table order with none left out.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.index.raw(), expected);
    EXPECT_EQ(Item(c.index)[0], c.kind);
    size_t size = 0;
    // The second argument is the number of bytes left in the table from this item on. A failure
    // ends the test, since without a size the next expected index would be meaningless.
    ASSERT_TRUE(exec::ItemSize(
        Item(c.index), globals_.items().size() - (c.index.raw() & 0x7FFF),
        &size));
    expected = static_cast<uint16_t>(expected + size);
  }
  // Reaching exactly the end of the table shows that no item follows the file name.
  // AnotherFileNameKeepsEveryIndex depends on that.
  EXPECT_EQ(expected, 0x8000 + globals_.items().size());
  EXPECT_EQ(kBBS.raw(), 0x80E8);
  EXPECT_EQ(kRequest.raw(), 0x8141);
  EXPECT_EQ(kFileName.raw(), 0x8163);

  const uint8_t* file = Item(kBBS);
  EXPECT_EQ(Get16(file + exec::kFileRecord), kRecord.raw());
  EXPECT_EQ(Get16(file + exec::kFileName), kFileName.raw());
  EXPECT_EQ(Get16(file + exec::kFileOwner), exec::kNoItem);
  EXPECT_EQ(Get16(file + exec::kFileMemo), exec::kNoItem);
  EXPECT_EQ(Get24(file + exec::kFileBlock), kFileBlockData);

  struct Key {
    exec::Op item;
    uint16_t length;
    exec::Op component;
  };
  const Key keys[] = {{kByName, 23, kName},
                      {kByNumber, 7, kNumber},
                      {kByType, 12, kType},
                      {kByDesc, 27, kDesc}};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const uint8_t* key = Item(keys[k].item);
    // Key blocks lie 68 bytes apart, so BY_DESC, the fourth, starts 204 bytes after the first.
    EXPECT_EQ(Get24(key + exec::kKeyBlock), kKeyBlocksData + 68u * k);
    EXPECT_EQ(key[exec::kKeyByte], 1);
    EXPECT_EQ(Get16(key + exec::kKeyLength), keys[k].length);
    EXPECT_EQ(Get16(key + exec::kKeyFile), kBBS.raw());
    EXPECT_EQ(key[exec::kKeyComponentCount], 1);
    EXPECT_EQ(Get16(key + exec::kKeyComponents), keys[k].component.raw());
  }

  struct Variable {
    exec::Op item;
    uint32_t data;
    const char* what;
  };
  // The group items and their members point into the same bytes: RECORD and BBS:NAME share an
  // offset, and each later member starts where the one before it ends, as 23 + 7 = 30 for
  // BBS:TYPE.
  const Variable variables[] = {
      {kRecord, kRecordData, "RECORD"},
      {kName, kRecordData + 0, "BBS:NAME"},
      {kNumber, kRecordData + 23, "BBS:NUMBER"},
      {kType, kRecordData + 30, "BBS:TYPE"},
      {kDesc, kRecordData + 42, "BBS:DESC"},
      {kRequest, kRequestData, "REQUEST"},
      {kAppWork, kAppWorkData, "APP_WORK"},
      {kStatusText, kAppWorkData + 0, "STATUS_TEXT"},
      {kPageNo, kAppWorkData + 30, "PAGE_NO"},
      {kLineNo, kAppWorkData + 32, "LINE_NO"},
      {kSpareText, kAppWorkData + 34, "SPARE_TEXT"},
  };
  for (const Variable& v : variables) {
    SCOPED_TRACE(v.what);
    EXPECT_EQ(Get24(Item(v.item) + exec::kVarData), v.data);
  }
  // The four fields together: 23 + 7 + 12 + 27 = 69. APP_WORK adds up likewise, 30 + 2 + 2 + 30 =
  // 64.
  EXPECT_EQ(Get16(Item(kRecord) + exec::kGroupLength), 69);
  EXPECT_EQ(Get16(Item(kRecord) + exec::kGroupMembers), 4);
  EXPECT_EQ(Get16(Item(kAppWork) + exec::kGroupLength), 64);
  EXPECT_EQ(Get16(Item(kAppWork) + exec::kGroupMembers), 4);
  // Thirteen digits and a sign take 14 half-bytes, hence the 7 bytes of BBS:NUMBER; three digits
  // and a sign take the 2 bytes of PAGE_NO.
  EXPECT_EQ(Item(kNumber)[exec::kDecimalDigits], 13);
  EXPECT_EQ(Item(kPageNo)[exec::kDecimalDigits], 3);
  EXPECT_EQ(Item(kName)[exec::kStringLength], 23);
  EXPECT_EQ(Item(kSpareText)[exec::kStringLength], 30);
  // A string constant is its kind byte, a length byte and then the text, so the length byte bounds
  // the read.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Item(kFileName) + 2),
                        Item(kFileName)[1]),
            "BBS.DAT");
}

TEST_F(DirectoryGlobals, DataAreaHoldsItsPartsInOrder) {
  // Procedure table, record, file block and description, four key blocks,
  // REQUEST, APP_WORK.
  EXPECT_EQ(kRecordData, kProcedureTableSize);
  EXPECT_EQ(kProcedureTableSize, 13u * 17u + 15u * 32u);
  EXPECT_EQ(kFileBlockData, kRecordData + kRecordSize);
  EXPECT_EQ(kKeyBlocksData,
            kFileBlockData + files::kDataFileBlockSize + kDescriptionSize);
  EXPECT_EQ(kRequestData, kKeyBlocksData + 4 * files::kKeyBlockSize);
  EXPECT_EQ(kAppWorkData, kRequestData + 2);
  EXPECT_EQ(globals_.data().size(), kAppWorkData + kAppWorkSize);
  EXPECT_EQ(globals_.data().size(), kGlobalDataSize);

  // The record and the texts start out blank, the numbers zero.
  EXPECT_EQ(Text(kRecordData, 23), std::string(23, ' '));
  EXPECT_EQ(Bytes(kNumber), std::vector<uint8_t>(7, 0));
  // BBS:TYPE and BBS:DESC are checked in one piece, 12 + 27 = 39 bytes up to the end of the
  // record.
  EXPECT_EQ(Text(kRecordData + 30, 39), std::string(39, ' '));
  EXPECT_EQ(Get16(Data(kRequestData)), 0);
  EXPECT_EQ(Text(kAppWorkData, 30), std::string(30, ' '));
  EXPECT_EQ(Bytes(kPageNo), std::vector<uint8_t>(2, 0));
  EXPECT_EQ(Bytes(kLineNo), std::vector<uint8_t>(2, 0));
  EXPECT_EQ(Text(kAppWorkData + 34, 30), std::string(30, ' '));
}

TEST_F(DirectoryGlobals, FileBlockCarriesTheDeclaredValues) {
  const uint8_t* block = Data(kFileBlockData);
  EXPECT_EQ(Get16(block + files::kDfbAttributes), 0x00A0);
  // The description's size: four fields of 27 bytes and four keys of 25, 108 + 100 = 208.
  EXPECT_EQ(Get32(block + files::kDfbImageSize), 208u);
  EXPECT_EQ(Get16(block + files::kDfbFieldCount), 4);
  EXPECT_EQ(Get16(block + files::kDfbPictureCount), 0);
  EXPECT_EQ(Get16(block + files::kDfbArrayCount), 0);
  // Five more than the 69 bytes the record takes in the data area.
  EXPECT_EQ(Get16(block + files::kDfbRecordLength), 74);
  EXPECT_EQ(block[files::kDfbKeyCount], 4);
  EXPECT_EQ(Text(kFileBlockData + files::kDfbRecordName, 12), "RECORD      ");
  EXPECT_EQ(Text(kFileBlockData + files::kDfbMemoName, 12),
            std::string(12, ' '));
  EXPECT_EQ(Text(kFileBlockData + files::kDfbFilePrefix, 3), "BBS");
  EXPECT_EQ(Text(kFileBlockData + files::kDfbRecordPrefix, 3), "   ");
  EXPECT_EQ(Get16(block + files::kDfbMemoLength), 0);
  // The open state: closed, at beginning and at end, nothing else set.
  EXPECT_EQ(block[files::kDfbOpenState], files::kOpenClosed);
  EXPECT_EQ(block[files::kDfbPositionFlags], 0x03);
  for (size_t i = files::kDfbHandle; i < files::kDataFileBlockSize; ++i) {
    if (i == files::kDfbPositionFlags) continue;
    EXPECT_EQ(block[i], 0) << "block byte " << i;
  }

  // The field and key description, as the file header will carry it.
  const uint8_t* d = block + files::kDataFileBlockSize;
  struct Field {
    uint8_t type;
    const char* name;
    uint16_t offset, length;
    uint8_t digits;
  };
  const Field fields[] = {{3, "BBS:NAME        ", 0, 23, 0},
                          {8, "BBS:NUMBER      ", 23, 7, 13},
                          {3, "BBS:TYPE        ", 30, 12, 0},
                          {3, "BBS:DESC        ", 42, 27, 0}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(fields[i].name);
    // A field's 27 bytes are its type, a 16-character name padded with blanks, offset, length,
    // digits and five zero bytes. Offset and length must agree with the variable items that name
    // the same record bytes.
    const uint8_t* f = d + 27 * i;
    EXPECT_EQ(f[0], fields[i].type);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f + 1), 16),
              fields[i].name);
    EXPECT_EQ(Get16(f + 17), fields[i].offset);
    EXPECT_EQ(Get16(f + 19), fields[i].length);
    EXPECT_EQ(f[21], fields[i].digits);
    EXPECT_EQ(std::vector<uint8_t>(f + 22, f + 27), std::vector<uint8_t>(5, 0));
  }
  struct Key {
    const char* name;
    uint8_t flags, length, type;
    uint16_t field, offset;
  };
  const Key keys[] = {{"BBS:BY_NAME     ", 0x20, 23, 3, 1, 0},
                      {"BBS:BY_NUMBER   ", 0x20, 7, 8, 2, 23},
                      {"BBS:BY_TYPE     ", 0x70, 12, 3, 3, 30},
                      {"BBS:BY_DESC     ", 0x30, 27, 3, 4, 42}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(keys[i].name);
    // The keys follow the four fields, so the first starts at 108. Each has one component: the
    // total length at byte 18 repeats at byte 24, and the field number at byte 20 counts from 1.
    const uint8_t* k = d + 4 * 27 + 25 * i;
    EXPECT_EQ(k[0], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(k + 1), 16),
              keys[i].name);
    EXPECT_EQ(k[17], keys[i].flags);
    EXPECT_EQ(k[18], keys[i].length);
    EXPECT_EQ(k[19], keys[i].type);
    EXPECT_EQ(Get16(k + 20), keys[i].field);
    EXPECT_EQ(Get16(k + 22), keys[i].offset);
    EXPECT_EQ(k[24], keys[i].length);
    // Each key block carries the key's flags byte.
    EXPECT_EQ(Data(kKeyBlocksData + 68 * i)[files::kKbDeclaredAttributes],
              keys[i].flags);
  }
}

TEST_F(DirectoryGlobals, FileEngineSeesTheRecordAndKeys) {
  // Starts out nonzero, so the zero expected below must have been written by DeclareFile.
  uint16_t error = 1;
  auto f = files::DeclareFile(files::DeclarationAreaOf(globals_), nullptr, kBBS,
                              &error);
  ASSERT_TRUE(f);
  EXPECT_EQ(error, 0);
  // The engine's record pointer is the data area itself, not a copy, so the engine and the
  // program's variables work on the same bytes.
  EXPECT_EQ(f->record, Data(kRecordData));
  EXPECT_EQ(f->record_size, 69);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f->name), f->name_length),
            "BBS.DAT");
  EXPECT_EQ(f->data.descriptor_image.size(), 208u);
  ASSERT_EQ(f->keys.size(), 4u);
  const size_t offsets[] = {kNameAt, kNumberAt, kTypeAt, kDescAt};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(f->keys[i].components[0].value, f->record + offsets[i]) << i;
  }
}

TEST_F(DirectoryGlobals, AnotherFileNameKeepsEveryIndex) {
  exec::Declarations other;
  ASSERT_TRUE(BuildGlobals(&other, "/tmp/some folder/DIRECTORY.DAT"));
  // The new name has 30 characters against 7 for BBS.DAT. As the name is the last item, only the
  // table's end moves, by 23 bytes, and the data area stays the same.
  EXPECT_EQ(other.items().size(), globals_.items().size() + 23);
  EXPECT_EQ(other.data(), globals_.data());
  std::string error;
  EXPECT_FALSE(BuildGlobals(&other, "", &error));
  EXPECT_FALSE(error.empty());
  // The name's length is held in one byte, which goes no higher than 255.
  EXPECT_FALSE(BuildGlobals(&other, std::string(256, 'A'), &error));
}

TEST_F(DirectoryGlobals, RecordResetsToBlankLowestAndHighest) {
  // The directions have to be items as well, so two short constants go into a small local table.
  // SetCurrent makes it current, so that they resolve beside the global items.
  exec::TableBuilder b(exec::TableBuilder::Scope::kLocal);
  const exec::Op low = b.ShortConst(-1), high = b.ShortConst(1);
  exec::Declarations local;
  ASSERT_TRUE(b.Finish(&local)) << b.error();
  exec::SetCurrent(local.table(), local.area());

  // The first half-byte is the sign and the other 13 are digits: 0x09 starts plus 9999999999999,
  // and 0x89 the same number negative.
  std::vector<uint8_t> nines = {0x09, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99};
  std::vector<uint8_t> low_nines = nines;
  low_nines[0] = 0x89;
  struct Case {
    const char* what;
    exec::Op direction;
    uint8_t fill;
    std::vector<uint8_t> number;
  };
  // Each case expects other bytes than the one before it leaves behind, and the blank one at the
  // end differs from the lowest that starts the next round. A reset that did nothing would
  // therefore fail.
  const Case cases[] = {
      {"lowest", low, 0x00, low_nines},
      {"highest", high, 0xFF, nines},
      {"blank", exec::kOmitted, ' ', std::vector<uint8_t>(7, 0)},
  };
  // The file item names RECORD as its record, so resetting through either operand must change the
  // same bytes.
  for (exec::Op operand : {kRecord, kBBS}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) +
                   (operand == kBBS ? " through the file" : ""));
      exec::RESETVALUE(operand, c.direction);
      EXPECT_EQ(Bytes(kName), std::vector<uint8_t>(23, c.fill));
      EXPECT_EQ(Bytes(kNumber), c.number);
      EXPECT_EQ(Bytes(kType), std::vector<uint8_t>(12, c.fill));
      EXPECT_EQ(Bytes(kDesc), std::vector<uint8_t>(27, c.fill));
    }
  }
  // Nothing outside the record moved.
  EXPECT_EQ(values::AsLong(exec::Resolve(kRequest, exec::Access::kRead)), 0);
}

TEST_F(DirectoryGlobals, FileNameOfTheFileIsItsNameUntilItIsOpen) {
  // FILENAMEOF leaves its result on the stack and PopText takes it off, so each call is paired
  // with one pop. With no hook set, the name comes from the declaration.
  exec::FILENAMEOF(kBBS);
  EXPECT_EQ(exec::PopText(), "BBS.DAT");
  exec::FILENAMEOF(kByName);  // a key not in the open-file table
  EXPECT_EQ(exec::PopText(), "");

  (void)exec::GetExecHooks().open_file_path.Add(
      +[](const exec::ItemRef& item, std::string* path) {
        // Returning false leaves an item that is not a data file unanswered; returning true
        // supplies the path, which then replaces the declared name.
        if (item.item[0] != exec::kKindDataFile) return false;
        *path = "/home/user/BBS.DAT";
        return true;
      });
  exec::FILENAMEOF(kBBS);
  EXPECT_EQ(exec::PopText(), "/home/user/BBS.DAT");
}

}  // namespace
}  // namespace korvel::app
