// exec: the procedure execution layer. Declaration tables and their item
// kinds, the operands through which procedures name values, the value
// stacks and registers, the operations that procedures call (values, texts,
// comparisons, control, errors), calls and returns with the frame stack,
// memory tables, and the builder that lays out declaration tables and data
// areas.
//
// Ownership. Declaration tables, data areas and code units are owned by
// whoever built them (the application, or a test) and must stay in place
// for the whole run; this module only keeps 32-bit handles to them in its
// registry. Stored records cannot hold 64-bit pointers, so every "far
// pointer" of a stored layout (the procedure entry's code unit at offset 18,
// the four pointers of a reference slot, the context words of a frame, the
// entry-list handle of a memory table) is one of these handles. The value
// stacks, the truth stack, the comparison result, the frame stack and the
// entry lists of memory tables belong to this module and live to the end of
// the run (tests empty them with the test library's exec::Reset). The
// layer's own shared internals are in exec/internal.h.
//
// Failures. Misuse ends the program through core::FatalError: an operand
// that must be readable or writable and is not (1000, 1001), a reserved
// operand where a value is needed (1011), a pop from an empty stack (1002,
// 1003, 1004, 1005, 1007), a stack or the frame stack that cannot grow
// (8 "INSUFFICIENT MEMORY"), an unbound reference parameter (25), and the
// parameter-binding errors of INVOKE (22, 25, 57, 61). A declaration table
// that cannot be trusted (a kind above 56, a kind without a size, an item or
// a value that would lie past the end of its table or data area, an item of
// the wrong kind where an operation needs a particular one) is refused with
// kInternalBadDeclaration; nothing here reads past the end of a table or a
// data area. Memory table operations fail softly: they leave the error
// register set and return. The value, text, comparison and control
// operations never touch the error register.
//
// Layers. exec calls values, core and platform only. The engines above it
// (screens, files, reports) reach it through the functions below and serve
// it through ExecHooks.
#ifndef KORVEL_EXEC_EXEC_H_
#define KORVEL_EXEC_EXEC_H_

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "values/values.h"

namespace korvel::exec {

// The internal error for a declaration table that cannot be trusted.
inline constexpr uint16_t kInternalBadDeclaration = 1012;

// ===========================================================================
// Registry handles.
//
// A handle is 32 bits: the high byte tells what it names, the low 24 bits
// count registrations from 0. kNoHandle (all ones) names nothing. Handles
// stay valid for the run (until a test's exec::Reset).
//   HIGH BYTE  NAMES
//   0x01       a declaration table
//   0x02       a data area
//   0x03       a code unit
//   0x04       the entry list of a memory table
//   0xFF       a value stack entry, in reference slots only (below)
using Handle = uint32_t;
inline constexpr Handle kNoHandle = 0xFFFFFFFF;
inline constexpr Handle kTableHandles = 0x01000000;
inline constexpr Handle kAreaHandles = 0x02000000;
inline constexpr Handle kCodeUnitHandles = 0x03000000;
inline constexpr Handle kEntryListHandles = 0x04000000;
// Stand in a reference slot's table word when the slot names an entry of a
// value stack; the slot's item word is then the entry's place counted from
// the bottom of that stack.
inline constexpr Handle kNumberStackEntry = 0xFF000001;
inline constexpr Handle kRealStackEntry = 0xFF000002;
inline constexpr Handle kTextStackEntry = 0xFF000003;

struct Table {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
};
struct Area {
  uint8_t* bytes = nullptr;
  size_t size = 0;
};

// Registers memory the caller keeps in place for the run.
Handle RegisterTable(const uint8_t* bytes, size_t size);
Handle RegisterArea(uint8_t* bytes, size_t size);
// The memory a handle names; {nullptr, 0} for a handle of another sort or
// one that was never given out.
Table TableOf(Handle table);
Area AreaOf(Handle area);
// `length` bytes at `offset` of a data area, or nullptr when they do not
// lie wholly inside it.
uint8_t* AreaBytes(Handle area, uint32_t offset, size_t length);
// Counts the times the registry was emptied (by the test library's reset).
// Between two emptyings every handle names the same memory, so what a caller
// found through the registry (an item, an operand over a data area) stays
// true while this count stays the same.
uint32_t RegistryEpoch();

// ===========================================================================
// Procedures as C++ code.
//
// A procedure's code is a C++ function that returns what RETURN returns.
// Only RETURN makes a Returned, so every way out of a procedure goes through
// it, and `return RETURN(...)` makes sure that nothing runs after it.
class [[nodiscard]] Returned;
using ProcedureCode = Returned (*)();

// A code unit: the procedure's local declaration table and data area, and
// its code. The start entry is a code unit whose pair is the global one.
struct CodeUnit {
  Handle table = kNoHandle;
  Handle area = kNoHandle;
  ProcedureCode code = nullptr;
  int variant = 0;  // which row of its family a shared code function runs
};
Handle RegisterCodeUnit(const CodeUnit& unit);
// The unit a handle names (the "base routine" of a code unit); nullptr for
// any other handle. The pointer is good until the next RegisterCodeUnit.
const CodeUnit* CodeUnitOf(Handle unit);

// ===========================================================================
// Declaration tables.
//
// A table is a run of items laid end to end; an item starts with its kind
// byte and its size follows from the kind (KindInfo). An item is named by its
// byte offset in its table: 0 to 0x7FFF in a procedure's local table, 0x8000
// plus the offset in the global table. Inside items a data offset is 24 bits
// (values::Get24/Put24: high byte, then the low word little-endian) into the
// data area of the same table, and an item reference is a 16-bit index,
// kNoItem for none; a reference without bit 15 names an item of the table
// that holds the reference.
inline constexpr uint16_t kGlobalBit = 0x8000;
inline constexpr uint16_t kNoItem = 0xFFFF;
inline constexpr uint32_t kNoData = 0xFFFFFF;     // data offset for none
inline constexpr uint32_t kNoBlock = 0xFFFFFFFF;  // run-time block for none

enum Kind : uint8_t {
  kKindProgram = 0,
  kKindModule = 1,
  kKindCount = 2,
  kKindProcedureHeader = 4,
  kKindProcedure = 7,
  kKindRepeatGroup = 9,
  kKindMenuItem = 10,
  kKindStringElement = 11,
  kKindPicturedElement = 12,
  kKindByteConst = 13,
  kKindShortConst = 14,
  kKindLongConst = 15,
  kKindRealConst = 16,
  kKindDecimalConst = 17,
  kKindStringConst = 18,
  kKindPicture = 19,
  kKindReferenceParameter = 20,
  kKindGroup = 21,
  kKindByteVar = 22,
  kKindShortVar = 23,
  kKindLongVar = 24,
  kKindRealVar = 25,
  kKindDecimalVar = 26,
  kKindStringVar = 27,
  kKindPicturedVar = 28,
  kKindGroupArray = 29,
  kKindByteArray = 30,
  kKindShortArray = 31,
  kKindLongArray = 32,
  kKindRealArray = 33,
  kKindDecimalArray = 34,
  kKindStringArray = 35,
  kKindPicturedArray = 36,
  kKindDataFile = 37,
  kKindKey = 39,
  kKindIndex = 40,
  kKindMemo = 41,
  kKindPlainFile = 42,
  kKindMemoryTable = 43,
  kKindReport = 44,
  kKindReportLine = 45,
  kKindPrintField = 47,
  kKindPicturedPrintField = 48,
  kKindScreen = 49,
  kKindEntryField = 50,
  kKindMenuField = 51,
  kKindPauseField = 52,
  kKindPointField = 53,
  kKindPaintArea = 54,
  kKindTextBoxField = 55,
  kKindValueItem = 56,
};
inline constexpr uint8_t kLastKind = 56;

// Classes of the kind table.
enum KindClass : uint8_t {
  kClassStructure = 0,
  kClassDisplay = 1,
  kClassConstant = 2,
  kClassVariable = 3,
  kClassArray = 4,
  kClassFile = 5,
  kClassReport = 6,
  kClassScreen = 7,
};
// Value type codes of the value kinds (other classes carry codes that only
// tell them apart).
enum ValueType : uint8_t {
  kTypeGroup = 1,
  kTypeByte = 2,
  kTypeShort = 3,
  kTypeLong = 4,
  kTypeReal = 5,
  kTypeDecimal = 6,
  kTypeString = 7,
  kTypePictured = 8,
};

// How an item's size follows from its bytes.
enum class SizeRule : uint8_t {
  kFixed,      // `size`
  kCountAt3,   // size + 2 * byte 3 (procedure headers, kinds 4 and 5)
  kTextFlag,   // `size` with flag 0x20 of byte 1, `short_size` without
  kLengthAt1,  // size + byte 1 (STRING constants)
  kPicture,    // size for a string picture, size + 2 * byte 1 otherwise
  kCountAt9,   // size + 2 * byte 9 (keys and indexes)
  kNone,       // no size: the item cannot be walked over (38, 46)
};
inline constexpr uint8_t kTextFlag = 0x20;  // byte 1 of kinds 10 and 11

struct KindInfo {
  SizeRule rule;
  uint8_t size;
  uint8_t short_size;  // kTextFlag only
  KindClass kind_class;
  uint8_t type_code;
  bool readable;
  bool writable;
};
// The entry of a kind, nullptr above kLastKind.
const KindInfo* KindOf(uint8_t kind);
// The size of the item at `item` when at most `available` bytes of the
// table follow it: false for a kind above 56, a kind without a size, or an
// item (or the byte that gives its size) that would lie past `available`.
[[nodiscard]] bool ItemSize(const uint8_t* item, size_t available,
                            size_t* size);
// Walks `table` from byte `from` over `count` items (or to the end when
// count is SIZE_MAX), calling visit(offset, item, size) for each; visit
// returns false to stop. Returns false when an item cannot be walked over
// (ItemSize refuses it) or when the table ends before `count` items; true
// otherwise.
template <class Visit>
[[nodiscard]] bool WalkTable(Table table, size_t from, size_t count,
                             Visit visit) {
  size_t offset = from;
  for (size_t i = 0; i < count; ++i) {
    if (offset >= table.size) return count == SIZE_MAX;
    size_t size = 0;
    if (!ItemSize(table.bytes + offset, table.size - offset, &size)) {
      return false;
    }
    if (!visit(offset, table.bytes + offset, size)) return true;
    offset += size;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Item layouts (byte 0 is always the kind).
//
// Program header (kind 0, 5 bytes)
//   OFFSET SIZE MEANING
//   1      2    item of the main procedure
//   3      2    item of the count
inline constexpr size_t kProgramMain = 1, kProgramCount = 3;
// Count (kind 2, 3 bytes)
//   1      2    number of module and procedure items that follow
inline constexpr size_t kCountValue = 1;
// Module (kind 1, 8 bytes)
//   1      1    number of procedures of the module
//   2      1    0
//   3      3    data offset of the module's file name (17 bytes, zero-filled)
//   6      2    parent item, kNoItem for none
inline constexpr size_t kModuleProcedures = 1, kModuleName = 3,
                        kModuleParent = 6;
// Procedure (kind 7, 8 bytes)
//   1      2    link word, kNoItem for none
//   3      3    data offset of its entry in the procedure table
//   6      2    its module item
inline constexpr size_t kProcedureLink = 1, kProcedureEntry = 3,
                        kProcedureModule = 6;
// Procedure header (kind 4, 7 + 2n bytes; item 0 of every local table)
//   1      2    the procedure's global item
//   3      1    n, the number of declared parameters
//   4      3    data offset of n passed flags (bytes), kNoData when n is 0
//   7      2n   the parameters' local items, in order
inline constexpr size_t kProcHeaderProcedure = 1, kProcHeaderCount = 3,
                        kProcHeaderFlags = 4, kProcHeaderParameters = 7;
// Reference parameter (kind 20, 5 bytes)
//   1      1    kind the argument must have, 0 for any
//   2      3    data offset of its 16-byte reference slot
inline constexpr size_t kParameterKind = 1, kParameterSlot = 2;
// Reference slot (16 bytes in the data area); all four words are kNoHandle
// while the parameter is unbound.
//   0      4    the argument item: its byte offset in its table (for a
//               stack entry, its place counted from the stack's bottom)
//   4      4    data offset of the argument's run-time block, kNoBlock none
//   8      4    handle of the table the item lives in (or a stack mark)
//   12     4    handle of that table's data area
inline constexpr size_t kSlotItem = 0, kSlotBlock = 4, kSlotTable = 8,
                        kSlotArea = 12, kSlotSize = 16;
// Value kinds
//   13 BYTE constant     1: the value
//   14 SHORT constant    1-2: the value, signed
//   15 LONG constant     1-4: the value, signed
//   16 REAL, 17 DECIMAL constant  1-8: IEEE double
//   18 STRING constant   1: length n; 2..n+1: the characters
//   19 Picture           1..: the picture record (values.h)
//   21 group             1-3 data offset; 4-5 length; 6-7 member items
//   22-25 BYTE, SHORT, LONG, REAL variable   1-3 data offset
//   26 DECIMAL variable  1-3 data offset; 4 integer digits; 5 places
//   27 STRING variable   1-3 data offset; 4 length (1 to 255)
//   28 pictured variable 1-3 data offset; 4-5 its Picture item
// The members of a group follow it directly. Its member count covers every
// item inside it, members of nested groups included.
inline constexpr size_t kConstValue = 1;
inline constexpr size_t kStringConstLength = 1, kStringConstText = 2;
inline constexpr size_t kVarData = 1;
inline constexpr size_t kGroupLength = 4, kGroupMembers = 6;
inline constexpr size_t kDecimalDigits = 4, kDecimalPlaces = 5;
inline constexpr size_t kStringLength = 4;
inline constexpr size_t kPicturedPicture = 4;
// Arrays (kinds 29 to 36)
//   1      3    data offset of the first element
//   4      3    data offset of the dimension table
//   7      ..   as the element: 29 length (7-8) and members (9-10);
//               34 digits (7) and places (8); 35 length (7); 36 picture (7-8)
// Dimension table (data area): count d; then per dimension j, at 1 + 4j the
// element count (2 bytes) and at 3 + 4j the stride in bytes (2 bytes).
inline constexpr size_t kArrayData = 1, kArrayDimensions = 4, kArrayElement = 7;
// Data file (kind 37, 12 bytes)
//   1      2    the record (a group item)
//   3      2    the variable or constant that holds the file name
//   5      2    the owner variable, kNoItem for none
//   7      2    the memo item, kNoItem for none
//   9      3    data offset of the file's DataFile block
inline constexpr size_t kFileRecord = 1, kFileName = 3, kFileOwner = 5,
                        kFileMemo = 7, kFileBlock = 9;
// Key (kind 39) and index (kind 40), 10 + 2n bytes
//   1      3    data offset of the KeyDescriptor
//   4      1    a byte (1 in every key of the directory program)
//   5      2    key length in bytes
//   7      2    the data file item
//   9      1    n, the number of components
//   10     2n   the component fields, in order
inline constexpr size_t kKeyBlock = 1, kKeyByte = 4, kKeyLength = 5,
                        kKeyFile = 7, kKeyComponentCount = 9,
                        kKeyComponents = 10;
// Memo (kind 41, 18 bytes)
//   1      3    data offset of the memo text
//   4      2    memo length
//   6      12   the memo's file item and run-time state (file engine)
inline constexpr size_t kMemoData = 1, kMemoLength = 4;
// Plain file (kind 42, 8 bytes)
//   1      3    data offset of its state word
//   4      2    a 16-bit field
//   6      2    the variable or constant that holds its name
inline constexpr size_t kPlainFileState = 1, kPlainFileName = 6;
// Report (kind 44, 15 bytes): 5-6 the device value (kNoItem: "PRN"),
// 12-14 data offset of its control block. Report line (kind 45, 12 bytes):
// 1-3 data offset of the line text, 8-9 records that follow and belong to
// it, 10-11 length of the text. Print field (kind 47, 7 bytes): 1-3 place in
// the line text, 6 length. Pictured print field (kind 48, 8 bytes): 1-3
// place, 6-7 picture item.
inline constexpr size_t kReportDevice = 5, kReportBlock = 12;
inline constexpr size_t kLineText = 1, kLineMembers = 8, kLineLength = 10;
inline constexpr size_t kPrintPlace = 1, kPrintLength = 6, kPrintPicture = 6;
// Memory table (kind 43, 11 bytes); its field items follow it directly.
//   1      3    data offset of the entry buffer
//   4      2    entry length in bytes
//   6      2    number of fields
//   8      3    data offset of its 23-byte run-time block
inline constexpr size_t kTableBuffer = 1, kTableEntryLength = 4,
                        kTableFields = 6, kTableBlock = 8;
// Memory table run-time block (23 bytes in the data area)
//   OFFSET SIZE MEANING                                INITIAL
//   0      4    handle of the entry list, kNoHandle     kNoHandle
//   4      8    not used by the table operations        0xFF
//   12     2    item of the table's last field          as declared
//   14     4    current entry (its position), -1 none   -1
//   18     2    current position                        0xFFFF
//   20     1    state (memtable state machine)          0xFF
//   21     2    set to 0xFFFF by every table operation  0xFF, 0x00
inline constexpr size_t kBlockList = 0, kBlockLastField = 12,
                        kBlockCurrent = 14, kBlockPosition = 18,
                        kBlockState = 20, kBlockTouched = 21,
                        kTableBlockSize = 23;
// Memory table states.
enum TableState : uint8_t {
  kTableNew = 0,
  kTableFetched = 1,
  kTableInserted = 2,
  kTableRewritten = 3,
  kTableRemoved = 4,
  kTableSorted = 5,
  kTableFetchFailed = 51,
  kTableInsertFailed = 52,
  kTableRewriteFailed = 53,
};
inline constexpr uint32_t kMaxTableEntries = 65534;

// Procedure table entry (32 bytes in the global data area; each module's
// entries follow its 17-byte, zero-filled file name field)
//   OFFSET SIZE MEANING
//   0      13   procedure name, zero-filled
//   13     1    entry kind: 0 a procedure of this program
//   14     4    external routine's parameter description; 0
//   18     4    handle of the procedure's code unit
//   22     10   0
inline constexpr size_t kEntryName = 0, kEntryKind = 13, kEntryExternal = 14,
                        kEntryCode = 18, kEntrySize = 32;
inline constexpr size_t kEntryNameSize = 13, kModuleNameSize = 17;

// ===========================================================================
// The program-wide pair and the current pair.
//
// Operands with bit 15 are looked up in the global table and area, the
// others in the current (local) pair. SetGlobal makes the pair both global
// and current (the state at start).
void SetGlobal(Handle table, Handle area);
void SetCurrent(Handle table, Handle area);
Handle GlobalTable();
Handle GlobalArea();
Handle CurrentTable();
Handle CurrentArea();

// ===========================================================================
// Operands.
//   VALUE             MEANING
//   0 .. 0x7FFF       the item at that offset of the current local table
//   0x8000 .. 0xFFF9  the item at (operand - 0x8000) of the global table
//   kOmitted (-1)     omitted; internal error 1011 where a value is needed
//   kNumberTop (-2)   top of the number stack (read pops, write pushes)
//   kRealTop (-3)     top of the REAL value stack
//   kTextTop (-4)     top of the text stack
//   kReferenceTop (-5) a reference popped from the reference stack
//   kInvalid (-6)     internal error 1011
//
// An operand has a type of its own, so that procedure code cannot pass an
// operand where a literal belongs or the other way round: literals are plain
// integers, operands are Op, and an Op is made from a raw 16-bit value only
// explicitly. The TableBuilder's item helpers return Op (an item index is an
// operand). Stored item references inside items stay raw uint16_t.
class Op {
 public:
  constexpr Op() = default;  // kOmitted
  constexpr explicit Op(uint16_t raw) : raw_(raw) {}
  constexpr uint16_t raw() const { return raw_; }
  constexpr bool is_global() const { return (raw_ & 0x8000) != 0; }
  friend constexpr bool operator==(Op a, Op b) = default;

 private:
  uint16_t raw_ = 0xFFFF;
};
inline constexpr Op kOmitted{0xFFFF};
inline constexpr Op kNumberTop{0xFFFE};
inline constexpr Op kRealTop{0xFFFD};
inline constexpr Op kTextTop{0xFFFC};
inline constexpr Op kReferenceTop{0xFFFB};
inline constexpr Op kInvalid{0xFFFA};

enum class Access : uint8_t { kRead, kWrite };

// An item found through an operand, with the table and data area it lives
// in. `index` is the item's index as its own table names it (0x8000 added
// for the global table); `block` its run-time block (DataFile, KeyDescriptor,
// memory table block, report control block, plain file state word), or
// kNoBlock.
struct ItemRef {
  const uint8_t* item = nullptr;
  size_t size = 0;
  uint16_t index = kNoItem;
  Handle table = kNoHandle;
  Handle area = kNoHandle;
  uint32_t block = kNoBlock;
};

// Resolves an operand into a values::Operand. Reading a stack top pops it
// (the value is in `temp`); writing it gives the stack destination, which
// pushes when converted into. A reference parameter gives what it is bound
// to (a variable, or a stack entry as a LONG, REAL or STRING variable). By
// kind: BYTE, SHORT, LONG kinds forms 11, 9, 7; REAL and DECIMAL constants
// form 4; DECIMAL variables form 1; STRING constants and variables, groups,
// memos, memory tables (their entry buffer), report lines (their text) and
// print fields form 15; pictured variables and pictured print fields form
// 17 (15 for a string picture); an array its first element; screen
// elements through the element_value hook; a Picture item the empty text.
// Fatal: 1011 for kOmitted and kInvalid; 1002 to 1005 for an empty stack; 1000
// (read) or 1001 (write) for a kind that may not be read or written; 25 for an
// unbound reference parameter; kInternalBadDeclaration for an item or value
// outside its table or area.
values::Operand Resolve(Op operand, Access access);
// Finds the item an operand names, through a reference parameter when it
// is one, and kReferenceTop pops the reference stack. Returns false, with
// nothing popped, for the stack tops kNumberTop, kRealTop and kTextTop and
// for a reference parameter bound to a stack entry. Fatal as Resolve (1011,
// 1005, 25, kInternalBadDeclaration).
[[nodiscard]] bool ResolveItem(Op operand, ItemRef* out);
// The value of an item found by ResolveItem, as Resolve gives it.
values::Operand ValueOf(const ItemRef& item, Access access);
// The item a stored item reference names, as seen from the table `table`
// (bit 15: the global table). False when the index is kNoItem or the item
// cannot be walked over.
[[nodiscard]] bool LocateItem(uint16_t index, Handle table, Handle area,
                              ItemRef* out);
// Whether ValueOf gives the same operand for the item every time while the
// registry is not emptied (RegistryEpoch): true for the kinds whose operand
// follows from the item's bytes and its data area's place alone, all of them
// variable forms (constants, groups, variables, arrays, memos, memory tables,
// report lines, print fields), so that converting into the operand changes
// only the memory it names. False for reference parameters (their slot can
// be bound again), screen elements (the open screen decides), the Picture
// item (a temporary) and every other kind.
bool ValueIsFixed(const ItemRef& item);

// ===========================================================================
// Value stacks and registers.
//
// Limits; a push beyond one is the fatal error 8 "INSUFFICIENT MEMORY".
inline constexpr size_t kNumberStackLimit = 1024;
inline constexpr size_t kRealStackLimit = 256;
inline constexpr size_t kTextStackLimit = 256;
inline constexpr size_t kReferenceStackLimit = 256;
inline constexpr size_t kTruthStackLimit = 1024;
inline constexpr size_t kFrameLimit = 256;

inline constexpr uint8_t kTrue = 1, kFalse = 0, kFirstPassMark = 0xFF;

// A reference on the reference stack: an item and where it lives.
struct Reference {
  uint16_t index = kNoItem;
  Handle table = kNoHandle;
  Handle area = kNoHandle;
};

// Pushes (fatal 8 when full) and pops (fatal 1002, 1003, 1004, 1005, 1007
// when empty). Texts are cut to 255 characters.
void PushLong(int32_t v);
void PushReal(double v);
void PushText(std::string_view text);
void PushReference(const Reference& r);  // no operation pushes one
void PushTruth(uint8_t v);
int32_t PopLong();
double PopReal();
std::string PopText();
Reference PopReference();
uint8_t PopTruth();
size_t NumberDepth();
size_t RealDepth();
size_t TextDepth();
size_t ReferenceDepth();
size_t TruthDepth();
// The comparison result: -1, 0 or 1.
int ComparisonResult();
void SetComparisonResult(int result);

// ===========================================================================
// Hooks served by the engines above. Each may be null; the default is given.
// The finders FILENAMEOF asks, in the order added, for the path of an open
// file: each returns true with the path of a file open for the item, false
// for an item that is not its own or not open.
using OpenFilePathFinder = bool (*)(const ItemRef& item, std::string* path);
class OpenFilePathFinders {
 public:
  static constexpr size_t kMax = 4;
  // Adds a finder; one already listed is not added twice. False when the
  // list is full.
  bool Add(OpenFilePathFinder finder);
  void Remove(OpenFilePathFinder finder);
  bool empty() const { return count_ == 0; }
  // The first finder's answer that is true; false when none answers.
  bool Find(const ItemRef& item, std::string* path) const;

 private:
  OpenFilePathFinder finders_[kMax] = {};
  size_t count_ = 0;
};

struct ExecHooks {
  // RETURN: closes, one after another from the top, every open screen that
  // was opened from the returning procedure's table. Default: none open.
  void (*close_screens_of)(Handle table) = nullptr;
  // PENDINGFIELD: the open screen's pending field number. Default 0.
  int32_t (*pending_field)() = nullptr;
  // HALTPROMPT: the "Program Stop" dialog; returns when the user continues
  // (Esc ends the program inside). Default: the text and a line end on
  // standard error, and the procedure continues.
  void (*stop_dialog)(std::string_view text) = nullptr;
  // WHENTRUE and LEAVEIFTRUE: deals with a pending Ctrl-Break. Default none.
  void (*poll_break)() = nullptr;
  // FILENAMEOF: the full path of an open file that belongs to the item's
  // declaration. Every engine that opens files adds its finder (the file
  // engine for files and keys, the report engine for reports); each finder
  // answers only for its own kinds, so the order they were added in does not
  // matter. None: no open files.
  OpenFilePathFinders open_file_path;
  // The value of a screen element (kinds 10, 11, 12, 56) on the open screen:
  // fills `out` (forms 14, 16) and returns true. Default (or false): the
  // element reads as the empty text and takes no value.
  bool (*element_value)(const ItemRef& element, Access access,
                        values::Operand* out) = nullptr;
};
ExecHooks& GetExecHooks();

// Installs the hooks this layer serves the layers below: the value hooks
// (results pushed on the stacks) and the core hook (popping the saved data
// contexts at a fatal error). Called by the program's start only.
void InstallHooks();

// ===========================================================================
// Frames.
//
// Frame (24 bytes, one per active call)
//   OFFSET SIZE MEANING
//   0      4    the caller's code unit
//   4      4    work word: the caller's procedure item (kNoItem at start)
//   8      4    the caller's declaration table
//   12     4    the caller's data area
//   16     2    link word of the caller's procedure item (0xFFFF)
//   18     2    second link value (0xFFFF)
//   20     1    values pushed on the number stack for reference arguments
//   21     1    the same for the REAL value stack
//   22     1    the same for the text stack
//   23     1    frame kind (FrameKind)
inline constexpr size_t kFrameUnit = 0, kFrameWork = 4, kFrameTable = 8,
                        kFrameArea = 12, kFrameLink = 16, kFrameLink2 = 18,
                        kFrameNumbers = 20, kFrameReals = 21, kFrameTexts = 22,
                        kFrameKind = 23, kFrameSize = 24;
enum FrameKind : uint8_t {
  kFrameCall = 0,
  kFrameNumberResult = 1,
  kFrameRealResult = 2,
  kFrameTextResult = 3,
  kFrameRuntime = 7,
  kFrameRuntime2 = 8,
  kFrameArguments = 9,  // while an argument is resolved in the caller
};
size_t FrameDepth();
// The frame `from_top` places below the top (0 = top); nullptr past the
// bottom.
const uint8_t* FrameAt(size_t from_top);

// ===========================================================================
// The calling convention.
//
// A procedure is the sequence of its operations, written out in order. Each
// operation is one call with its operands in the order its declaration
// below gives; literals are plain integers (int16_t), operands are Op: an
// item index from the TableBuilder or one of the reserved values above.
// Passing one where the other belongs does not compile, nor does a dropped
// RETURN result. A conditional operation returns what decides the branch
// place that follows it, and the branch place is ordinary C++ control flow;
// local subroutines are named functions (below). Nothing runs between two
// operations that the procedure does not show.
//
//   L.row = b.ByteVar();                      // when the table is built
//   ...
//   Returned COUNT_ENTRIES() {
//     STORELITERAL(1, L.row);                 // row := 1
//     FIRSTPASS();
//     for (;;) {                              // the loop head
//       TABLECOUNT(L.page);                   // the limit on the stack
//       COUNTERSTEP(kNumberTop, kOmitted, L.row);
//       if (LEAVEIFTRUE()) break;             // branch place: out
//       TABLEFETCH(L.page, L.row);
//       STEPUP(L.total);
//     }                                       // jump back to the head
//     return RETURN(0, kOmitted);
//   }
//
//   if (!WHENTRUE()) goto otherwise;          // WHENTRUE's branch place
//   switch (BRANCHTABLE(v, 3)) { case 1: ... default: ... }
//
// A local subroutine that may leave the procedure is a named function that
// returns Subroutine: kBack when it comes back to its caller, RETURN(...)
// to leave the procedure. Like Returned it cannot be dropped; the caller
// runs it through GOSUB, which leaves the calling procedure (or the calling
// subroutine) with the RETURN when there was one:
//
//   Subroutine ReadNext() {
//     ...
//     if (exec::WHENTRUE()) return RETURN(0, kOmitted);
//     return kBack;
//   }
//   Returned SHOW() {
//     GOSUB(ReadNext());  // goes on here after kBack
//     ...
//   }
class [[nodiscard]] Returned {
 private:
  Returned() = default;
  friend Returned RETURN(int16_t literal_flag, Op value);
  friend Returned RETURN(int16_t literal_flag, int16_t literal);
};
struct Back {};
inline constexpr Back kBack{};
class [[nodiscard]] Subroutine {
 public:
  // Both implicit, so that a subroutine reads `return kBack;` and
  // `return RETURN(...);`.
  constexpr Subroutine(Back) {}
  constexpr Subroutine(Returned returned) : returned_(returned) {}
  // Whether the subroutine left the procedure with a RETURN.
  constexpr bool Left() const { return returned_.has_value(); }
  // That RETURN; only when Left().
  constexpr Returned TheReturn() const { return *returned_; }

 private:
  std::optional<Returned> returned_;
};

// Runs a local subroutine (an expression of type Subroutine); when it
// RETURNed, the enclosing function returns that RETURN at once.
#define GOSUB(subroutine)                                              \
  do {                                                                 \
    if (const ::korvel::exec::Subroutine korvel_gosub_ = (subroutine); \
        korvel_gosub_.Left()) {                                        \
      return korvel_gosub_.TheReturn();                                \
    }                                                                  \
  } while (false)

// ===========================================================================
// Operations. Each resolves its operands when it runs, in the order of its
// parameters (sources for reading, destinations for writing), and moves
// values through the values converter table; its only failures are the
// fatal ones of Resolve and of the stacks. Function-like operations push
// their result on the number or text stack.
//
// Values. COPYVALUE: destination := source. STORELITERAL: destination :=
// the literal as a SHORT. PUSHNUMBER / PUSHTEXT: COPYVALUE to kNumberTop /
// kTextTop; POPNUMBER / POPTEXT: from them. TOPPLUSLITERAL, TOPMINUS: the
// top of the number stack := top + literal, top - operand (the operand is
// resolved first). TOPINCREMENT, TOPDECREMENT, TOPNEGATE: in place with
// 32-bit wrap-around. STEPUP: operand := operand + 1. ADDINTO,
// SUBTRACTINTO: destination := destination +/- source. A stack top as the
// destination of STEPUP, ADDINTO or SUBTRACTINTO is popped, and the result
// pushed back.
void COPYVALUE(Op source, Op destination);
void STORELITERAL(int16_t literal, Op destination);
void PUSHNUMBER(Op operand);
void POPNUMBER(Op destination);
void PUSHLITERAL(int16_t literal);
void PUSHTEXT(Op operand);
void POPTEXT(Op destination);
void DUPNUMBER();
void DROPNUMBER();
void TOPPLUSLITERAL(int16_t literal);
void TOPMINUS(Op operand);
void TOPINCREMENT();
void TOPDECREMENT();
void TOPNEGATE();
void STEPUP(Op operand);
void ADDINTO(Op source, Op destination);
void SUBTRACTINTO(Op source, Op destination);
// Blank (direction omitted or 0), lowest (negative) or highest (positive;
// only the sign of the direction's value counts), by the operand's kind:
//   texts (STRING, pictured, display elements, value items, print fields):
//     255 blanks, 0x00 or 0xFF characters, assigned (so cut to length);
//   BYTE 0/0/255, SHORT 0/-32767/32767, LONG 0/-2147483647/2147483647,
//     REAL 0/-1.7976931348623E+308/1.7976931348623E+308;
//   DECIMAL all bytes 0 / every digit nibble 9 with sign nibble 8 / with 0;
//   memo: its whole length of blanks, 0x00 or 0xFF;
//   group, memory table, report line: every item inside it by its own kind,
//     nested groups, tables and lines themselves skipped;
//   data file: its memo (when it has one), then its record;
//   array: every element; a reference parameter: what it is bound to;
//   any other kind, and a stack top: nothing.
void RESETVALUE(Op operand, Op direction = kOmitted);

// Texts and dates. APPENDTEXT pops the top text, then resolves the operand,
// and pushes the two joined. JOINTEXTS pops the top T and the lower L and
// pushes L + T; JOINTEXTSREVERSED pushes T + L. TRIMMEDTEXT pushes the text
// without its trailing blanks. CENTREDTEXT pads or cuts the text to the
// width (its value as a SHORT, taken within 0 to 255; without a width the
// text's own length) and, unless it is empty or all blanks, puts its
// non-blank part after (length - part + 1) / 2 blanks. DATENUMBER pushes
// today's day number. Every text pushed is cut to 255 characters.
void APPENDTEXT(Op operand);
void JOINTEXTS();
void JOINTEXTSREVERSED();
void TRIMMEDTEXT(Op operand);
void CENTREDTEXT(Op operand, Op width = kOmitted);
void DATENUMBER();

// Comparisons and truth values. COMPARE, COMPARELITERAL (literal as a
// SHORT), COMPARETOP (the popped top against the literal) and COMPARETWO
// (pops the top as the second value, then the first) set the comparison
// result by values::Compare. WASEQUAL, WASGREATER, WASUNEQUAL, WASNOTGREATER
// push 1 or 0 on the truth stack and leave the result. TRUTH sets the
// result to the value's sign (a text: 1 unless empty or all blanks) and
// pushes 1 when it is not 0; TRUTHOFNUMBER and TRUTHOFTEXT do so for the
// popped top. BOTHTRUE and EITHERTRUE pop one truth value and combine it
// into the new top bitwise; NEGATETRUTH makes the top 1 when it is 0, else
// 0.
void COMPARE(Op first, Op second);
void COMPARELITERAL(Op operand, int16_t literal);
void COMPARETOP(int16_t literal);
void COMPARETWO();
void WASEQUAL();
void WASGREATER();
void WASUNEQUAL();
void WASNOTGREATER();
void TRUTH(Op operand);
void TRUTHOFNUMBER();
void TRUTHOFTEXT();
void BOTHTRUE();
void EITHERTRUE();
void NEGATETRUTH();

// Control. WHENTRUE: true when the popped truth value is exactly 1 (the code
// after the branch place runs), false to take the branch place. LEAVEIFTRUE:
// true when the popped value is not 0 (take the branch place). Both then
// poll Ctrl-Break. BRANCHTABLE: the branch place k (1 to n) for the value
// as a SHORT taken as an unsigned 16-bit k, or 0 for the otherwise case
// after them; it does not poll. FIRSTPASS pushes kFirstPassMark.
// COUNTERSTEP resolves the counter (a stack top is popped and pushed back),
// takes a first-pass mark off the truth stack (the counter then stays) or
// else adds the step (omitted: 1) to the counter, and pushes 1 when the loop
// is finished: step > 0 and value > limit, or step <= 0 and value < limit.
// LONG, SHORT and BYTE counters count in 32-bit LONGs (limit and step
// converted), others in REALs. A whole-number counter is decided on the sum
// before it is stored back, so a BYTE counter stepping past 255 ends its
// loop instead of wrapping to 0; a DECIMAL or REAL counter on the value it
// holds after the store (a DECIMAL(3,0) at 1 stepped by 0.5 holds 2).
[[nodiscard]] bool WHENTRUE();
[[nodiscard]] bool LEAVEIFTRUE();
[[nodiscard]] int BRANCHTABLE(Op operand, int16_t n);
void FIRSTPASS();
void COUNTERSTEP(Op limit, Op step, Op counter);

// Idioms: short names for sequences that procedures write again and again.
// Each expands to exactly the operations named, in that order, and returns
// what WHENTRUE returns (true: the code after the branch place runs).
//   TopIs(v)         DUPNUMBER, COMPARETOP(v), WASEQUAL, WHENTRUE: a number
//                    pushed once (CURRENTFIELD) tested against candidates;
//                    the number stays on the stack for the next test
//   ValueIs(op, v)   COMPARELITERAL(op, v), WASEQUAL, WHENTRUE
inline bool TopIs(int16_t literal) {
  DUPNUMBER();
  COMPARETOP(literal);
  WASEQUAL();
  return WHENTRUE();
}
inline bool ValueIs(Op operand, int16_t literal) {
  COMPARELITERAL(operand, literal);
  WASEQUAL();
  return WHENTRUE();
}

// INVOKE(result kind, procedure, arguments...): calls the procedure whose
// global item is `procedure` with the arguments given, each an Op; their
// count is passed on with them. Kind 0 calls; 1, 2 and 3 push the result as
// a number, REAL or text on the caller's stack. Fatal: 22 with "%d DEFINED -
// %d PASSED" for more arguments than declared parameters; 57, 61 (and 25
// passing on an unbound parameter by value) with "PARAMETER %d"; 8 when the
// frame stack is full; kInternalBadDeclaration for an item that is not a
// procedure of this program or a procedure without a code unit. Invoke is
// the same call with the count and the list spelled out (1011 for a
// negative count).
void Invoke(int16_t result_kind, Op procedure, int16_t n, const Op* arguments);
template <class... Arguments>
requires(std::same_as<Arguments, Op>&&...) void INVOKE(int16_t result_kind,
                                                       Op procedure,
                                                       Arguments... arguments) {
  const Op list[sizeof...(arguments) + 1] = {arguments..., kOmitted};
  Invoke(result_kind, procedure, static_cast<int16_t>(sizeof...(arguments)),
         list);
}
// Leaves the current procedure. RETURN(0, operand) returns the operand's
// value, kOmitted for none (the SHORT 0); RETURN(1, literal) returns the
// literal as a SHORT. A flag that does not match the value's type (a literal
// with flag 0, an operand with flag 1) is the internal error 1011.
// Pops the frame (closing the returning procedure's screens through the
// hook, restoring the caller, removing what was pushed for its reference
// arguments) and, for a result call, pushes the converted result. With no
// frame left the program ends normally: error register 69, exit code 0.
Returned RETURN(int16_t literal_flag, Op value);
Returned RETURN(int16_t literal_flag, int16_t literal);
// Writes a code unit into the procedure table entry of a procedure item of
// the global table. False when the item is not a procedure or its entry
// lies outside the global data area.
[[nodiscard]] bool BindProcedure(Op procedure, Handle unit);
// Runs a program: makes the start unit's pair the global and current pair,
// runs its code, and ends the program normally (69, exit code 0) when it
// comes back. Never returns.
[[noreturn]] void RunProgram(Handle start_unit);

// The "Program Stop" dialog through the stop_dialog hook, with "NO REASON
// GIVEN" or the message as text, in single quotes when shorter than 252
// characters; continues when the dialog returns.
void HALTPROMPT(Op message = kOmitted);

// Errors and names. ERRORNUMBER pushes the error register (0 to 65535);
// ERRORTEXT core::ErrorTextOf it. FILENAMEOF pushes the path of the open
// file the item's declaration owns (open_file_path hook); otherwise a data
// file's or plain file's name value, a report's device value or "PRN", and
// the empty text for any other item (a stack top gives the empty text and
// is not popped). PENDINGFIELD pushes the pending_field hook's number, or 0.
void ERRORNUMBER();
void ERRORTEXT();
void FILENAMEOF(Op item);
void PENDINGFIELD();

// ===========================================================================
// Memory tables (memtable.cpp describes the state machine). The table
// operand may be a reference parameter bound to a table; an operand that
// names no memory table is kInternalBadDeclaration. Every operation sets the
// error register: 0, or 8, 30, 31 as described there.
void TABLEEMPTY(Op table);
void TABLEFETCH(Op table, Op position_or_field);
void TABLEINSERT(Op table, Op position_or_field = kOmitted);
void TABLEREWRITE(Op table);
void TABLEREMOVE(Op table);
void TABLEPOSITION(Op table);
void TABLECOUNT(Op table);
void TABLESORT(Op table, Op field);

// ===========================================================================
// The builder: lays out one declaration table and its data area.
//
// Items are appended in order; every helper returns the new item's index as
// an Op (0x8000 added in a global builder), ready to be passed to the
// operations, and checks the item's size against the kind table (an Op
// converts to a Ref, so an item names another by it). An item reference may
// name an item not added yet through a Label: Later() makes one, any reference
// argument takes it, and Define(label, index) fills in every place it was used.
// Data is appended to the data area by the value helpers, or laid inside an
// open group or memory table, or placed in a region reserved beforehand
// (BeginGroupAt). The first error (a size that does not match the kind, an
// offset beyond 24 bits or a table beyond its index range, a label never
// defined, a group left open, a misplaced header) sticks: later calls do
// nothing and return kNoItem, and Finish fails with error() telling the first
// one.
struct Label {
  uint16_t id;
};
class Ref {
 public:
  Ref(uint16_t index) : value_(index) {}  // NOLINT: raw stored references
  Ref(Op item) : value_(item.raw()) {}    // NOLINT: an item helper's result
  Ref(Label label) : value_(0x10000u | label.id) {}  // NOLINT
  bool is_label() const { return value_ > 0xFFFF; }
  uint16_t index() const { return static_cast<uint16_t>(value_); }

 private:
  uint32_t value_;
};
// A reference field inside a raw item: its byte offset and what it names.
struct RefAt {
  size_t byte;
  Ref ref;
};

// A finished table and its data area, registered in the registry. Keeps the
// memory in place for as long as it lives (moving it keeps it in place too);
// it must outlive every use, and its data must not change size.
class Declarations {
 public:
  Declarations() = default;
  Declarations(const Declarations&) = delete;
  Declarations& operator=(const Declarations&) = delete;
  Declarations(Declarations&&) = default;
  Declarations& operator=(Declarations&&) = default;

  Handle table() const { return table_; }
  Handle area() const { return area_; }
  const std::vector<uint8_t>& items() const { return items_; }
  std::vector<uint8_t>& data() { return data_; }

 private:
  friend class TableBuilder;
  std::vector<uint8_t> items_;
  std::vector<uint8_t> data_;
  Handle table_ = kNoHandle;
  Handle area_ = kNoHandle;
};

// One module of a program: its file name and its procedures' names.
struct ProgramModule {
  std::string_view file;
  std::vector<std::string_view> procedures;
};
// The items Program() adds, in order.
struct ProgramItems {
  Op header{kNoItem};
  Op count{kNoItem};
  std::vector<Op> modules;
  std::vector<Op> procedures;  // all modules' procedures, in order
};

class TableBuilder {
 public:
  enum class Scope : uint8_t { kLocal, kGlobal };
  explicit TableBuilder(Scope scope);

  // --- data area
  uint32_t Reserve(size_t n, uint8_t fill = 0);  // returns its data offset
  uint32_t Data(std::span<const uint8_t> bytes);
  void PutData(uint32_t offset, std::span<const uint8_t> bytes);
  size_t DataSize() const { return data_.size(); }
  size_t TableSize() const { return items_.size(); }

  // --- labels
  Label Later();
  void Define(Label label, Op item);

  // --- any item, as raw bytes (kind byte first), with reference fields
  Op Raw(std::span<const uint8_t> bytes,
         std::initializer_list<RefAt> refs = {});

  // --- constants
  Op ByteConst(uint8_t v);
  Op ShortConst(int16_t v);
  Op LongConst(int32_t v);
  Op RealConst(double v);
  Op DecimalConst(double v);
  Op StringConst(std::string_view text);  // up to 255 characters
  Op Picture(const uint8_t* record);      // a values.h picture record

  // --- variables (data laid in the open group or table, else appended)
  Op ByteVar(uint8_t initial = 0);
  Op ShortVar(int16_t initial = 0);
  Op LongVar(int32_t initial = 0);
  Op RealVar(double initial = 0);
  Op DecimalVar(int digits, int places, double initial = 0);
  Op StringVar(uint8_t length, std::string_view initial = {});
  Op PicturedVar(Ref picture, uint8_t width);
  // A group whose members are the items added until EndGroup; its length
  // is the members' data. BeginGroupAt lays them into `length` bytes
  // already reserved at `offset` (the members must fit).
  Op BeginGroup();
  Op BeginGroupAt(uint32_t offset, uint16_t length);
  void EndGroup();
  // A memory table whose fields are the items added until EndTable; the
  // entry buffer is their data, the run-time block follows it.
  Op BeginTable();
  void EndTable();

  // --- parameters and the procedure header
  // The header must be the first item of a local table; Parameter() names
  // its parameters in order (all n before Finish).
  Op ProcedureHeader(Ref procedure, uint8_t n);
  void Parameter(Op item);
  Op ReferenceParameter(uint8_t required_kind = 0);

  // --- files
  Op DataFile(Ref record, Ref name, uint32_t block, Ref owner = kNoItem,
              Ref memo = kNoItem);
  Op Key(uint32_t block, uint16_t key_length, Ref file,
         std::initializer_list<Ref> components, uint8_t byte4 = 1,
         bool index = false);

  // --- the program (global table)
  Op ProgramHeader(Ref main, Ref count);
  Op Count(uint16_t n);
  uint32_t ModuleNameField(std::string_view file);  // 17 bytes
  uint32_t ProcedureEntry(std::string_view name);   // 32 bytes
  Op Module(uint8_t procedures, uint32_t name, Ref parent = kNoItem);
  Op Procedure(uint32_t entry, Ref module, uint16_t link = kNoItem);
  // The program header, the count and the modules with their procedures,
  // alternately, with the procedure table at the start of the data area.
  // The main procedure is the first procedure of the first module. Must
  // come first in an empty global builder.
  ProgramItems Program(const std::vector<ProgramModule>& modules);

  // --- the end
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // Moves the table and data into `out` and registers them. False (and
  // `out` untouched) after an error.
  [[nodiscard]] bool Finish(Declarations* out);

 private:
  // A group or memory table being laid out.
  struct Open {
    size_t item;      // its item's offset in the table
    uint32_t base;    // data offset of its first member
    uint32_t cursor;  // bytes laid so far
    uint32_t limit;   // end of the region it may fill, or kNoData
    uint32_t length;  // declared length (BeginGroupAt), else 0
    bool placed;      // laid into a reserved region
    bool table;       // a memory table rather than a group
    uint16_t members;
    size_t last;  // offset of the last item added inside it
  };
  struct LabelState {
    bool defined = false;
    uint16_t value = kNoItem;
    std::vector<size_t> uses;  // table offsets of the reference fields
  };
  // Opens a group or memory table item: kind, its data offset (where the
  // enclosing one has got to), then zero_bytes zeros filled in at its end.
  Op BeginNested(uint8_t kind, size_t zero_bytes, bool table);
  Op Add(std::span<const uint8_t> bytes, std::initializer_list<RefAt> refs);
  uint32_t PlaceData(std::span<const uint8_t> bytes);
  void PutRef(size_t at, Ref ref);
  void Fail(const std::string& message);
  uint16_t IndexOf(size_t offset) const;

  Scope scope_;
  std::vector<uint8_t> items_;
  std::vector<uint8_t> data_;
  std::vector<Open> open_;
  std::vector<LabelState> labels_;
  size_t header_params_ = 0, header_given_ = 0;
  std::string error_;
};

// ===========================================================================
// Programs: every procedure of a program in one table.
//
// A ProcedureDefinition names a procedure's module and name, the function
// that lays out its local declaration table, and its code. Several
// definitions may share one code function (a family of procedures of one
// design): each gets its own local table, laid out by its declare function
// with its own variant number, and the code asks CurrentVariant() which row
// of the family's table of differences it runs. A declare function is
// handed a local builder, the procedure's global item and the variant; it
// must start with the procedure header (ProcedureHeader(procedure, n)).
using DeclareLocals = void (*)(TableBuilder& b, uint16_t procedure,
                               int variant);
struct ProcedureDefinition {
  std::string_view module;  // the module's file name, e.g. "MAIN.PRO"
  std::string_view name;    // up to 12 characters
  DeclareLocals declare = nullptr;
  ProcedureCode code = nullptr;
  int variant = 0;
};
// The modules of a definition table, for TableBuilder::Program: each run of
// consecutive definitions with the same module is one module, the first
// definition the main procedure. The views point into `procedures`.
std::vector<ProgramModule> ModulesOf(
    std::span<const ProcedureDefinition> procedures);

// What LoadProgram made: the local tables (one per definition, in order)
// and the code units. Must outlive every call of the program's procedures.
struct LoadedProgram {
  std::vector<Declarations> locals;
  std::vector<Handle> units;
  Handle start = kNoHandle;  // the start entry's unit, when one was given
};
// Loads a program whose global table was built with
// Program(ModulesOf(procedures)): makes the global pair both global and
// current, and for each definition in order builds its local table, registers
// its code unit (with its variant) and binds it to the procedure item of the
// global table that has its place (procedure items are matched to
// definitions in table order, and each entry's name and module name must be
// the definition's). With a start code, also registers the start entry: a
// code unit on the global pair (for RunProgram).
// Returns true on success. Returns false with `error` telling the first
// fault (a missing declare function or code, a builder error, a table
// whose procedures or names do not match the definitions, an entry that
// cannot be bound); `out` is then left partly filled and the procedures must
// not be called.
[[nodiscard]] bool LoadProgram(const Declarations& global,
                               std::span<const ProcedureDefinition> procedures,
                               LoadedProgram* out, std::string* error,
                               ProcedureCode start = nullptr);
// The variant of the code unit in force (0 outside a procedure).
int CurrentVariant();

}  // namespace korvel::exec

#endif  // KORVEL_EXEC_EXEC_H_
