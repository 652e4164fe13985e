// files: the record and key file engine. This header is its contract and
// only that; the internals its sources share are in internal.h beside them.
//
// A declared file is one data file (fixed-length records addressed by
// number, self-describing header), one key file per key or index (a
// balanced tree of 512-byte nodes) and, for a file with a memo, one memo
// file of 256-byte blocks.
//
// The engine works on a plain C++ view of a declared file (FileDeclaration,
// KeyDeclaration): the record buffer, the key components, the file name and
// the run-time blocks DataFile and KeyDescriptor. DeclareFile fills such a
// view from declaration items and a data area; tests and tools may also fill
// it by hand. The view is owned by the caller and must outlive every
// operation on it and the file's CLOSE (the open-file table points at it).
//
// Failures follow the system's two ways. Soft: an operation stores an error
// number with core::SetError and returns it (every operation sets the
// register to 0 on entry). Fatal ("raised"): core::FatalError with the path
// of the file concerned (from the open-file table), or the operation text
// when no file is known yet; it never returns. Which errors are soft is
// fixed per operation below. An input/output failure (seek, read, write,
// flush) is always raised: the text is the file's path followed by " :" and
// the extended DOS error number; the error number is the DOS error (14
// "UNKNOWN DOS ERROR" for DOS errors above 18), or 64 "SHARING VIOLATION"
// when the extended error is 32 and the register held no error yet.
// Every walk over a key file's links (down from the root, along a level,
// up the parent links) is bounded by the node count or the depth its header
// gives, so links that a damaged file makes circle end in 38 "INVALID KEY
// FILE" raised on that key file, never in a walk that does not end.
//
// Durability. Every change is written through at once. ADD, PUT and DELETE
// make the data and memo files durable first (one flush of both), and only
// then write the key files, which are made durable together at the end of
// the operation. The data file is therefore never behind its key files: a
// stop midway leaves keys that BUILD can repair.
//
// Sharing. Data, key and memo files are opened read-write denying other
// writers; when that fails they are opened read-only (OPEN reports 67), so a
// second copy of the program cannot write the same files.
//
// Layers: files calls exec (only for the operations on operands at the
// end), core, values and platform. Services of the layers
// above (the Ctrl-Break prompt while a
// locked file is waited for, the record and node caches) are reached through
// FileHooks and CacheHooks, installed by their owners; unset hooks are
// skipped.
#ifndef KORVEL_FILES_FILES_H_
#define KORVEL_FILES_FILES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exec/exec.h"
#include "platform/platform.h"

namespace korvel::files {

using RecordNumber = uint32_t;  // slot number from 1; 0 means no record

// ===========================================================================
// Data file layout: header (85 bytes), descriptor area, record area.
//
// Header:
//   OFFSET SIZE MEANING
//   0      2    signature 0x3343
//   2      2    attributes (kAttr* below)
//   4      1    key count (keys and indexes; memos not counted)
//   5      4    record count: slots in the record area, deleted ones too
//   9      4    deleted count
//   13     2    field count
//   15     2    picture count
//   17     2    array count
//   19     2    record length, the 5-byte prefix included
//   21     4    data offset: file offset of record 1
//   25     4    last live record (0: none)
//   29     4    first live record (0: none)
//   33     4    first free record: head of the chain of deleted records
//   37     12   record name, blank-padded
//   49     12   memo name, blank-padded
//   61     3    file prefix, blank-padded
//   64     3    record prefix, blank-padded
//   67     2    memo length (0 without a memo)
//   69     2    memo width (stored only)
//   71     4    reserved: written 0; nonzero read back means locked
//   75     4    change time (time number of the last key-changing update)
//   79     4    change date (day number of that update)
//   83     2    checksum (protected files), else 0
inline constexpr uint16_t kDataSignature = 0x3343;
inline constexpr size_t kDataHeaderSize = 85;
inline constexpr size_t kHdrSignature = 0;
inline constexpr size_t kHdrAttributes = 2;
inline constexpr size_t kHdrKeyCount = 4;
inline constexpr size_t kHdrRecordCount = 5;
inline constexpr size_t kHdrDeletedCount = 9;
inline constexpr size_t kHdrFieldCount = 13;
inline constexpr size_t kHdrPictureCount = 15;
inline constexpr size_t kHdrArrayCount = 17;
inline constexpr size_t kHdrRecordLength = 19;
inline constexpr size_t kHdrDataOffset = 21;
inline constexpr size_t kHdrLastLive = 25;
inline constexpr size_t kHdrFirstLive = 29;
inline constexpr size_t kHdrFirstFree = 33;
inline constexpr size_t kHdrRecordName = 37;
inline constexpr size_t kHdrMemoName = 49;
inline constexpr size_t kHdrFilePrefix = 61;
inline constexpr size_t kHdrRecordPrefix = 64;
inline constexpr size_t kHdrMemoLength = 67;
inline constexpr size_t kHdrMemoWidth = 69;
inline constexpr size_t kHdrReserved = 71;
inline constexpr size_t kHdrChangeTime = 75;
inline constexpr size_t kHdrChangeDate = 79;
inline constexpr size_t kHdrChecksum = 83;
inline constexpr size_t kNameSize = 12;
inline constexpr size_t kPrefixTextSize = 3;

// Attribute bits (header offset 2 and DataFile::attributes).
inline constexpr uint16_t kAttrLocked = 0x0001;     // state: held by a program
inline constexpr uint16_t kAttrProtected = 0x0002;  // owner password
inline constexpr uint16_t kAttrEncrypted = 0x0004;  // record data scrambled
inline constexpr uint16_t kAttrMemo = 0x0008;       // has a memo file
inline constexpr uint16_t kAttrRefused = 0x0010;    // OPEN refuses it (27)
inline constexpr uint16_t kAttrReclaim = 0x0020;    // ADD reuses deleted slots
inline constexpr uint16_t kAttrCreate = 0x0080;     // CREATE allowed
// Bits that must equal the declaration's at OPEN.
inline constexpr uint16_t kAttrMustMatch =
    kAttrProtected | kAttrEncrypted | kAttrMemo | kAttrReclaim;

// Field descriptor (27 bytes), one per field:
//   OFFSET SIZE MEANING
//   0      1    field type code (the declaration's; 3 string, 8 decimal)
//   1      16   field name with prefix, blank-padded
//   17     2    offset in the record data (prefix not counted)
//   19     2    length in bytes
//   21     1    decimal digits, else 0
//   22     1    decimal places, else 0
//   23     2    copied from the declaration
//   25     2    copied from the declaration
// Key descriptor (19 bytes), one per key or index, then its components:
//   0      1    component count
//   1      16   key name with prefix, blank-padded
//   17     1    key attributes (kKeyAttr* below)
//   18     1    key length
// Key component (6 bytes):
//   0      1    type code of the component's field
//   1      2    field number from 1
//   3      2    offset of the field in the record data
//   5      1    length of the component
// Picture entry: u16 length L, then L bytes (text and a 0 byte).
// Array entry: 6 + 4 * n bytes, n the u16 at offset 2; copied, never read.
inline constexpr size_t kFieldDescriptorSize = 27;
inline constexpr size_t kKeyDescriptorSize = 19;
inline constexpr size_t kKeyComponentSize = 6;
inline constexpr size_t kNameFieldSize = 16;
inline constexpr size_t kKdComponentCount = 0;
inline constexpr size_t kKdName = 1;
inline constexpr size_t kKdAttributes = 17;
inline constexpr size_t kKdKeyLength = 18;
inline constexpr size_t kFdType = 0;
inline constexpr size_t kFdName = 1;
inline constexpr size_t kFdOffset = 17;
inline constexpr size_t kFdLength = 19;
inline constexpr size_t kFdDigits = 21;
inline constexpr size_t kFdPlaces = 22;
inline constexpr size_t kKcType = 0;
inline constexpr size_t kKcField = 1;
inline constexpr size_t kKcOffset = 3;
inline constexpr size_t kKcLength = 5;
// Field type codes this system's declarations write (the engine copies
// them; key values are encoded by the value type of the component's item,
// and only the damage check of a slot reads the DECIMAL code).
inline constexpr uint8_t kFieldTypeString = 3;
inline constexpr uint8_t kFieldTypeDecimal = 8;

// Record slot: 5-byte prefix, then record length - 5 bytes of data.
//   OFFSET SIZE MEANING
//   0      1    status (kStatus* below)
//   1      4    deleted slot: next slot in the chain of deleted records;
//               live slot of a memo file: first memo block; otherwise 0
//   5      n    record data
inline constexpr size_t kPrefixSize = 5;
inline constexpr uint8_t kStatusAdded = 0x01;
inline constexpr uint8_t kStatusChanged = 0x04;
inline constexpr uint8_t kStatusDeleted = 0x10;
inline constexpr uint8_t kStatusHeld = 0x40;  // set by other programs only
// Every status bit a slot may carry; a live slot has kStatusAdded, a
// deleted one kStatusDeleted. Any other status is a damaged slot.
inline constexpr uint8_t kStatusKnown =
    kStatusAdded | kStatusChanged | kStatusDeleted | kStatusHeld;

// Memo file: 6-byte header (u16 signature 0x334D, u32 first free block),
// then 256-byte blocks; block b (from 1) at 6 + (b - 1) * 256:
//   OFFSET SIZE MEANING
//   0      4    next block of the same memo (0 in the last block)
//   4      252  text (the rest of the last block is 0 bytes)
inline constexpr uint16_t kMemoSignature = 0x334D;
inline constexpr size_t kMemoHeaderSize = 6;
inline constexpr size_t kMemoBlockSize = 256;
inline constexpr size_t kMemoTextSize = 252;

// ===========================================================================
// Key file layout. Block 0 is the header (512 bytes, 35 used):
//   OFFSET SIZE MEANING
//   0      4    root node (1 in a new file)
//   4      4    entry count
//   8      4    node count: highest node number in use
//   12     4    last leaf
//   16     4    last record: RecordNumber of the last entry in key order
//   20     4    first record: RecordNumber of the first entry
//   24     4    reserved, 0
//   28     1    key attributes
//   29     1    node capacity: 499 div entry size
//   30     1    component count
//   31     2    entry size: key length + 4
//   33     2    depth: levels, the leaf level included
// Node n lies at n * 512:
//   0      1    number of entries
//   1      4    next node on the same level (0 rightmost)
//   5      4    previous node on the same level (0 leftmost)
//   9      4    parent node (0 for the root)
//   13     ...  entries, packed in ascending order; unused slots 0
// Entry: u32 pointer (RecordNumber in a leaf, child node in a branch), then
// the key value. A branch entry carries its child's greatest key value.
inline constexpr size_t kNodeSize = 512;
inline constexpr size_t kNodeHeaderSize = 13;
inline constexpr size_t kNodeSpace = kNodeSize - kNodeHeaderSize;  // 499
inline constexpr size_t kKeyHeaderUsed = 35;
inline constexpr size_t kKhRoot = 0;
inline constexpr size_t kKhEntryCount = 4;
inline constexpr size_t kKhNodeCount = 8;
inline constexpr size_t kKhLastLeaf = 12;
inline constexpr size_t kKhLastRecord = 16;
inline constexpr size_t kKhFirstRecord = 20;
inline constexpr size_t kKhReserved = 24;
inline constexpr size_t kKhAttributes = 28;
inline constexpr size_t kKhCapacity = 29;
inline constexpr size_t kKhComponents = 30;
inline constexpr size_t kKhEntrySize = 31;
inline constexpr size_t kKhDepth = 33;
inline constexpr size_t kNdCount = 0;
inline constexpr size_t kNdNext = 1;
inline constexpr size_t kNdPrevious = 5;
inline constexpr size_t kNdParent = 9;
inline constexpr size_t kMaxKeyLength = 255;

// Key attributes (key descriptor offset 17, key header offset 28).
inline constexpr uint8_t kKeyKindMask = 0x0F;  // 0 key, 1 index
inline constexpr uint8_t kKeyAttrIndex = 0x01;
inline constexpr uint8_t kKeyAttrDuplicates = 0x10;
inline constexpr uint8_t kKeyAttrNoCase = 0x20;
inline constexpr uint8_t kKeyAttrNulls = 0x40;
inline constexpr uint8_t kKeyAttrChecked =
    kKeyAttrDuplicates | kKeyAttrNoCase | kKeyAttrNulls;

using NodeImage = std::array<uint8_t, kNodeSize>;

// Node field access (images only; never a file).
uint32_t NodeNext(const uint8_t* node);
uint32_t NodePrevious(const uint8_t* node);
uint32_t NodeParent(const uint8_t* node);
// Entry i of a node with entries of entry_size bytes.
inline uint8_t* NodeEntry(uint8_t* node, size_t i, size_t entry_size) {
  return node + kNodeHeaderSize + i * entry_size;
}
inline const uint8_t* NodeEntry(const uint8_t* node, size_t i,
                                size_t entry_size) {
  return node + kNodeHeaderSize + i * entry_size;
}
// Node capacity for a key length: 499 div (key length + 4).
constexpr uint8_t NodeCapacity(size_t key_length) {
  return static_cast<uint8_t>(kNodeSpace / (key_length + 4));
}

// ===========================================================================
// Operation codes: the operation in progress on a DataFile. With kOpOpen an
// error of the opening procedure marked "reported" goes to the error
// register; with every other code it is raised.
enum Operation : uint8_t {
  kOpImplicit = 1,  // SET, ADD, DUPLICATE opening a closed file
  kOpGet = 2,
  kOpNext = 3,
  kOpPrevious = 4,
  kOpAdd = 5,
  kOpPut = 6,
  kOpDelete = 7,
  kOpOpen = 9,
  kOpCache = 10,
  kOpSkip = 18,
  kOpCreate = 19,
  kOpBuild = 22,
  kOpRollback = 24,
};

// Position flags (DataFile::position_flags).
inline constexpr uint8_t kPosAtBeginning = 0x01;
inline constexpr uint8_t kPosAtEnd = 0x02;
inline constexpr uint8_t kPosCurrent = 0x04;       // a current record exists
inline constexpr uint8_t kPosAfresh = 0x08;        // start from first/last
inline constexpr uint8_t kPosNextHere = 0x20;      // NEXT returns the position
inline constexpr uint8_t kPosPreviousHere = 0x40;  // PREVIOUS returns it
inline constexpr uint8_t kPosFlush = 0x80;         // flush after every change
// More flags (DataFile::more_flags).
inline constexpr uint8_t kMoreFromValue = 0x04;  // key position set by value
inline constexpr uint8_t kMoreRefind = 0x08;     // key position must be found

enum SequenceMode : uint8_t {
  kSeqNone = 0,
  kSeqRecordOrder = 1,
  kSeqKeyOrder = 2
};

// Open state (DataFile::open_state).
inline constexpr uint8_t kOpenClosed = 0;
inline constexpr uint8_t kOpenOpen = 1;
inline constexpr uint8_t kOpenReadOnly = 0x80;

// ===========================================================================
// Declarations and run-time blocks.

struct FileDeclaration;
struct KeyDeclaration;

// The value type of a key component's item.
enum class ComponentType : uint8_t {
  kGroup,
  kByte,
  kShort,
  kLong,
  kReal,
  kDecimal,
  kString,
  kPictured,  // a pictured variable: the formatted characters
};

// One key component: a field of the record (or any variable).
struct Component {
  ComponentType type = ComponentType::kString;
  uint8_t* value = nullptr;  // the stored bytes
  uint16_t length = 0;
};

// The in-memory descriptor of one key (run-time state of a key declaration).
struct KeyDescriptor {
  platform::Handle handle = platform::kNoHandle;
  uint8_t declared_attributes = 0;  // supplied with the declaration
  uint8_t open = 0;                 // 1 while the key file is open
  uint8_t file_attributes = 0;      // from the key file header
  uint8_t node_capacity = 0;
  uint16_t depth = 0;
  uint32_t root_node = 0;
  uint32_t entry_count = 0;
  uint32_t node_count = 0;
  uint32_t cached_nodes = 0;  // 0: no node cache (filled by the cache layer)
  uint32_t last_record = 0;
  uint32_t first_record = 0;
  uint32_t last_leaf = 0;
  uint32_t insertion_hint = 0;  // leaf where the last duplicate test ended
  // The hint leaf's image as that test read it, for the insertion that
  // follows; dropped at any write to the tree and once used (internal).
  bool hint_image_valid = false;
  NodeImage hint_image{};
  NodeImage root{};  // copy of the root node, kept current
  // The value of the record last read or written; after a read it is built
  // only when asked for (SavedValue), so read it through SavedValue.
  std::array<uint8_t, kMaxKeyLength> saved_value{};
  // Entry (RecordNumber, key value) at which sequential processing stands.
  std::array<uint8_t, kMaxKeyLength + 4> position{};
  bool changed = false;  // written since the last flush (internal)
};

struct KeyDeclaration {
  FileDeclaration* file = nullptr;
  uint16_t number = 0;  // 1-based, keys and indexes in declaration order
  bool is_index = false;
  uint16_t key_length = 0;  // 1..255
  std::vector<Component> components;
  KeyDescriptor descriptor;
};

struct MemoDeclaration {
  uint8_t* text = nullptr;  // the memo variable
  uint16_t length = 0;
  // Run-time state.
  platform::Handle handle = platform::kNoHandle;
  uint16_t check_value = 0;  // CRC-16 of the text when it was read
  std::array<uint8_t, kMemoHeaderSize> header{};
};

// The in-memory descriptor of one data file.
struct DataFile {
  // Declared values (supplied with the declaration).
  uint16_t attributes = 0;
  uint32_t image_size = 0;
  uint32_t data_offset = 0;
  uint16_t field_count = 0;
  uint16_t picture_count = 0;
  uint16_t array_count = 0;
  uint16_t record_length = 0;  // prefix included
  uint8_t key_count = 0;
  std::array<uint8_t, kNameSize> record_name{};
  std::array<uint8_t, kNameSize> memo_name{};
  std::array<uint8_t, kPrefixTextSize> file_prefix{};
  std::array<uint8_t, kPrefixTextSize> record_prefix{};
  uint16_t memo_width = 0;
  uint16_t memo_length = 0;
  // The declaration's descriptor image (fields, keys, pictures, arrays);
  // pictures as u16 n and n characters.
  std::vector<uint8_t> descriptor_image;
  // Run-time state.
  // One record slot (prefix and data), reused by every slot read and write
  // so that a scan does not allocate per record.
  std::vector<uint8_t> slot_buffer;
  platform::Handle handle = platform::kNoHandle;
  uint16_t owner_key = 0;
  uint8_t open_state = kOpenClosed;
  uint8_t position_flags = kPosAtBeginning | kPosAtEnd;
  uint8_t more_flags = 0;
  uint8_t operation = 0;
  uint8_t record_status = 0;
  uint32_t record_link = 0;
  RecordNumber current_record = 0;
  RecordNumber sequence_position = 0;
  uint32_t record_count = 0;
  uint32_t deleted_count = 0;
  RecordNumber first_free = 0;
  RecordNumber last_live = 0;
  RecordNumber first_live = 0;
  uint8_t sequence_mode = kSeqNone;
  KeyDeclaration* sequence_key = nullptr;
  uint32_t change_time = 0;
  uint32_t change_date = 0;
  NodeImage position_node{};
  uint8_t position_index = 0;
  uint32_t position_node_number = 0;
  // Record cache (filled by the cache layer through CacheHooks).
  uint32_t cache_count = 0, first_cached = 0, last_cached = 0;
  std::string path;  // full path while open (internal)
  // Change marker (recover.cpp): this open made the marker durable, and a
  // change (ADD, PUT, DELETE) or a rebuild is between its first write and
  // the durable end of its key round.
  bool change_marked = false;
  bool change_in_flight = false;
  // The record buffer as the last read left it, while the keys' saved
  // values are still to be built from it (SavedValue); a file with a key
  // component outside the record builds them at the read instead.
  std::vector<uint8_t> read_image;
  bool saved_values_pending = false;
};

struct FileDeclaration {
  FileDeclaration() = default;
  FileDeclaration(const FileDeclaration&) = delete;
  FileDeclaration& operator=(const FileDeclaration&) = delete;

  DataFile data;
  // The record variable: a group of record length - 5 bytes.
  uint8_t* record = nullptr;
  uint16_t record_size = 0;
  bool record_declared = true;  // false: the file names no record (47)
  bool record_is_group = true;  // false: not a group (internal error)
  // The name variable's bytes (read at every OPEN and CREATE).
  const uint8_t* name = nullptr;
  uint16_t name_length = 0;
  // The owner variable (nullptr: none).
  const uint8_t* owner = nullptr;
  uint16_t owner_length = 0;
  std::optional<MemoDeclaration> memo;
  std::vector<KeyDeclaration> keys;  // keys and indexes in declaration order
};

// Keeps FileDeclaration::keys' back pointers and numbers right; call after
// filling keys by hand.
void LinkKeys(FileDeclaration& file);

// ===========================================================================
// Declaration items -> view. Item layouts read (byte 0 is the kind):
//   37 data file: 1-2 record item, 3-4 name item, 5-6 owner item (0xFFFF
//      none), 7-8 memo item (0xFFFF none), 9-11 data offset of the file
//      descriptor block
//   39 key, 40 index: 1-3 data offset of the key block, 4 a byte, 5-6 key
//      length, 7-8 file item, 9 component count n, 10.. n item references
//   41 memo: 1-3 data offset of the text, 4-5 memo length, 6-7 file item
//   21 group: 1-3 data offset, 4-5 length, 6-7 member count
//   22-25 BYTE/SHORT/LONG/REAL, 1-3 data offset; 26 DECIMAL, 1-3 offset,
//      4 digits, 5 places; 27 STRING, 1-3 offset, 4 length; 28 pictured,
//      1-3 offset, 4-5 picture item; 18 STRING constant, 1 length, 2.. text
//   19 picture: byte 1 is its width
// An item index with bit 15 set names the global table, else the local one.
// The file's key, index and memo items follow the file item directly.
//
// File descriptor block in the data area (declared part; the engine keeps
// its run-time state in DataFile and never writes the block):
//   OFFSET SIZE MEANING
//   0      2    attributes
//   2      4    descriptor image size
//   6      4    data offset (run-time)
//   10     2    field count
//   12     2    picture count
//   14     2    array count
//   16     2    record length, prefix included
//   18     1    key count
//   19     12   record name
//   31     12   memo name
//   43     3    file prefix
//   46     3    record prefix
//   49     2    memo width
//   51     2    memo length
//   53     2    handle (run-time, starts 0)
//   55     2    owner key (run-time, starts 0)
//   57     1    open state (run-time, starts kOpenClosed)
//   58     1    position flags (run-time, starts at beginning and at end)
//   59     71   more run-time state (starts 0; not used)
//   130    ...  descriptor image (image size bytes)
// Key block (68 bytes): offset 2 holds the declared key attributes; the rest
// is run-time state (not used).
inline constexpr size_t kDfbAttributes = 0;
inline constexpr size_t kDfbImageSize = 2;
inline constexpr size_t kDfbFieldCount = 10;
inline constexpr size_t kDfbPictureCount = 12;
inline constexpr size_t kDfbArrayCount = 14;
inline constexpr size_t kDfbRecordLength = 16;
inline constexpr size_t kDfbKeyCount = 18;
inline constexpr size_t kDfbRecordName = 19;
inline constexpr size_t kDfbMemoName = 31;
inline constexpr size_t kDfbFilePrefix = 43;
inline constexpr size_t kDfbRecordPrefix = 46;
inline constexpr size_t kDfbMemoWidth = 49;
inline constexpr size_t kDfbMemoLength = 51;
inline constexpr size_t kDfbHandle = 53;
inline constexpr size_t kDfbOwnerKey = 55;
inline constexpr size_t kDfbOpenState = 57;
inline constexpr size_t kDfbPositionFlags = 58;
inline constexpr size_t kDataFileBlockSize = 130;
inline constexpr size_t kKeyBlockSize = 68;
inline constexpr size_t kKbDeclaredAttributes = 2;

// A declaration table and the data area that belongs to it.
struct DeclarationArea {
  const uint8_t* items = nullptr;
  size_t items_size = 0;
  uint8_t* data = nullptr;
  size_t data_size = 0;
};

// Builds the view of the data file item `file_item`. `local` may be null
// when every reference is global. On success returns the view (pointers
// into the data areas, which must outlive it). On failure returns null and
// sets *error: 1013 when the item is not a data file, 1023 when an item or
// a data offset lies outside its table or area or a layout is inconsistent.
std::unique_ptr<FileDeclaration> DeclareFile(const DeclarationArea& global,
                                             const DeclarationArea* local,
                                             uint16_t file_item,
                                             uint16_t* error);
inline std::unique_ptr<FileDeclaration> DeclareFile(
    const DeclarationArea& global, const DeclarationArea* local,
    exec::Op file_item, uint16_t* error) {
  return DeclareFile(global, local, file_item.raw(), error);
}

// The size of a field and key description: 27 bytes per field, 19 per key
// or index and 6 per key component (pictures and arrays not counted).
constexpr size_t DescriptionSize(size_t fields, size_t keys,
                                 size_t components) {
  return fields * kFieldDescriptorSize + keys * kKeyDescriptorSize +
         components * kKeyComponentSize;
}

// What a program declares for a file beyond its items: the attribute word,
// the labels, each field's name and type code, each key's name and
// attributes, and the room it reserved for the field and key description
// after the file descriptor block.
struct FileBlockValues {
  struct Field {
    std::string_view name;  // with its prefix, up to 16 characters
    uint8_t type_code = kFieldTypeString;
  };
  struct Key {
    std::string_view name;   // with its prefix, up to 16 characters
    uint8_t attributes = 0;  // kKeyAttr* bits
  };
  uint16_t attributes = 0;       // kAttr* bits
  std::string_view record_name;  // up to 12 characters, blank-padded
  std::string_view file_prefix;  // up to 3 characters, blank-padded
  std::string_view memo_name;    // up to 12 characters; blanks when empty
  std::vector<Field> fields;     // one per member of the record, in order
  std::vector<Key> keys;         // one per key or index item, in order
  size_t description_size = 0;   // bytes reserved after the block
};

// Fills the file descriptor block of the data file item `file_item` and the
// key blocks of its keys, the way a program supplies them: the attribute
// word, the description size, the field, picture and array counts (fields
// from the record, no pictures or arrays), the record length (the record's
// length + the 5-byte prefix), the key count, the record name, memo name,
// file prefix, a blank record prefix, the memo length (from the memo item,
// else 0), the run-time fields in their initial state (all 0, position
// flags kPosAtBeginning | kPosAtEnd), and after the block the field and key
// description built from the record's member items and the key items
// (offsets, lengths, digits and places, component field numbers), with the
// names, type codes and key attributes of `declared`; each key block gets its
// key's attributes. The record's members must be plain variables (kinds 22
// to 28) and each key component one of them.
// Returns 0 on success; 1013 when the item is not a data file; 1023 when an
// item or a data offset lies outside its table or area, the record or a
// component is not as above, or `declared` does not match the items (field or
// key count, a name too long, a description size other than the one built).
// On failure the data area may be partly filled.
[[nodiscard]] uint16_t FillFileBlock(const DeclarationArea& global,
                                     const DeclarationArea* local,
                                     uint16_t file_item,
                                     const FileBlockValues& declared);
// The declaration area over a finished table and its data area.
inline DeclarationArea DeclarationAreaOf(exec::Declarations& d) {
  return {d.items().data(), d.items().size(), d.data().data(), d.data().size()};
}

// ===========================================================================
// Formats.

// The fixed constant the owner key starts from.
inline constexpr uint16_t kOwnerKeySeed = 0x5A3C;
// Owner key of a password (trailing blanks removed; an odd last character
// is not used).
uint16_t OwnerKey(const uint8_t* password, size_t length);
// XORs the first n div 2 little-endian words with key (its own inverse).
void Scramble(uint8_t* bytes, size_t n, uint16_t key);
// 16-bit sum of the 85 bytes with the checksum field taken as 0.
uint16_t HeaderChecksum(const uint8_t* header);

// The 85-byte header from/to a DataFile's header fields.
void BuildHeader(const DataFile& data, uint8_t* out);
void CopyHeaderFields(const uint8_t* header, DataFile* data);

// Key file name: the data file path with its extension replaced by ".K" (an
// index: ".I") and the number in two base-36 digits (1 -> "01", 36 -> "10").
std::string KeyFileName(std::string_view data_path, int number, bool index);
std::string MemoFileName(std::string_view data_path);

// Builds the key value of the components' current bytes into out (key
// length bytes; a shorter component list is completed with 0 bytes).
void BuildKeyValue(const KeyDeclaration& key, uint8_t* out);
// Encodes one component (strings: first kMaxStringComponent bytes,
// upper-cased when fold_case, then through the collating table when loaded).
inline constexpr size_t kMaxStringComponent = 300;
void EncodeComponent(const Component& c, bool fold_case, uint8_t* out,
                     size_t room);
// True when every component of the key value is null (blank string, zero
// number, zero decimal of either sign).
bool IsNullKeyValue(const KeyDeclaration& key, const uint8_t* value);

// Descriptor image of a declaration (for CREATE): 27-byte field descriptors,
// key descriptors with components, pictures as u16 n + n characters.
struct FieldLayout {
  uint8_t type_code = kFieldTypeString;
  std::string name;  // up to 16 characters
  uint16_t offset = 0, length = 0;
  uint8_t digits = 0, places = 0;
};
struct KeyLayout {
  std::string name;
  uint8_t attributes = 0;
  uint8_t key_length = 0;
  struct Part {
    uint8_t type_code;
    uint16_t field;  // from 1
    uint16_t offset;
    uint8_t length;
  };
  std::vector<Part> parts;
};
std::vector<uint8_t> BuildDescriptorImage(
    const std::vector<FieldLayout>& fields, const std::vector<KeyLayout>& keys);

// ===========================================================================
// Open-file table: every operating-system file the engine (or another
// subsystem that registers) has open, in order of registration.
// The dump names them FILE, KEY, INDX, MEMO, DOS (a plain file of the
// program), RPT (a report's output file) and OTHR.
enum class OpenKind : uint8_t {
  kData,
  kKey,
  kIndex,
  kMemo,
  kOther,
  kDos,
  kReport
};
struct OpenFileEntry {
  platform::Handle handle = platform::kNoHandle;
  std::string path;  // full path, at most 78 characters shown
  OpenKind kind = OpenKind::kOther;
  FileDeclaration* owner = nullptr;  // null for files without a declaration
  uint16_t key_number = 0;
  void (*close)(platform::Handle) = nullptr;  // other subsystems' close
};
const std::vector<OpenFileEntry>& OpenFiles();
// Registers a file; false (nothing registered) when the path is already
// in the table.
[[nodiscard]] bool RegisterFile(const OpenFileEntry& entry);
// Removes the entry of a handle; false when it is not in the table.
[[nodiscard]] bool UnregisterFile(platform::Handle handle);
bool PathIsOpen(std::string_view path);
// The path of the entry with that handle, else the fallback text.
std::string FileName(platform::Handle handle, std::string_view fallback);

// ===========================================================================
// Hooks to layers above. All may be null. (A transaction left behind by a
// stopped program is rolled back by this layer itself: Rollback below.)
struct FileHooks {
  // Called once a second while a locked file is waited for: shows the
  // Program Stop prompt when Ctrl-Break was pressed (ends the program on
  // Esc).
  void (*wait_check)() = nullptr;
  // Called on each turn of the record reading loops (NEXT, PREVIOUS and
  // SKIP stepping over records) and of BUILD: deals with a pending
  // Ctrl-Break (the "Program Stop" dialog; Esc ends the program inside).
  void (*break_check)() = nullptr;
};
FileHooks& GetFileHooks();
// The file engine's own hooks into core: CloseAll as an end-of-program hook
// (every file closed, whatever way the program ends) and the lister of the
// open-file table for the dump. Installed by the program's start
// (app::InstallHooks); installing again changes nothing.
void InstallFileHooks();

// The record and node caches: each read hook returns true when it supplied
// the bytes; write hooks update a held copy after the file write.
struct CacheHooks {
  bool (*read_slot)(FileDeclaration& f, RecordNumber n,
                    uint8_t* slot) = nullptr;
  void (*wrote_slot)(FileDeclaration& f, RecordNumber n, const uint8_t* slot,
                     size_t bytes) = nullptr;
  bool (*read_node)(KeyDeclaration& k, uint32_t node, uint8_t* image) = nullptr;
  void (*wrote_node)(KeyDeclaration& k, uint32_t node,
                     const uint8_t* image) = nullptr;
  // Drops the caches of a file and its keys (CLOSE).
  void (*release)(FileDeclaration& f) = nullptr;
};
CacheHooks& Caches();
void InstallCacheHooks();

// ===========================================================================
// Record and node caches (cache.cpp). InstallCacheHooks installs CacheHooks
// and gives the release hook to the memory manager (the program's start
// calls it, app::InstallHooks; installing again changes nothing); an engine
// used without the start installs them before its first CACHE.
//
// Amount (CACHE's second argument; 1.0 when omitted):
//   amount          file                      key or index
//   0 or less       nothing                   nothing
//   above 0, <= 1   that fraction of the      that fraction of the node
//                   record limit              limit
//   above 1, < 1000 that many records         levels: the sum of
//                                             trunc(capacity^(m - k)) for
//                                             k = 1, 2, ... while m - k > 0
//   1000            1000 records              1000 bytes, as below
//   above 1000      amount / record length    amount / 516 nodes
// Record limit = (memory available for data - 5000) div record length;
// node limit = (total memory available - 5000) div 526 (0 when the memory
// is below 5000). Each product and quotient is truncated; the count is then
// lowered to the limit.
uint32_t CachedRecordCount(double amount, uint16_t record_length,
                           uint32_t limit);
uint32_t CachedNodeCount(double amount, uint8_t capacity, uint32_t limit);

// CACHE(file): holds records 1 to n (n from the amount, lowered to the
// record count and the record limit) in one block read with one file read.
// Opens a closed file first (errors raised, "ERROR IN CACHE"). Raised: 8
// when the block cannot be had, input/output errors. Returns 0 (register 0).
uint16_t Cache(FileDeclaration& f, double amount = 1.0);
// CACHE(key): holds nodes below the root, breadth first, up to the count
// from the amount (lowered to the node limit and below the node count);
// nothing for a tree of one node. Opens the data and key files first
// (errors raised naming the file). Loading stops quietly when memory runs
// out; read failures are raised. Returns 0 (register 0).
uint16_t Cache(KeyDeclaration& k, double amount = 1.0);
// RELEASECACHE: drops the record cache of a file, or the node cache of a
// key (nothing without one). Returns 0 (register 0).
uint16_t ReleaseCache(FileDeclaration& f);
uint16_t ReleaseCache(KeyDeclaration& k);
// Drops the caches of a file and of all its keys (CLOSE, rollback, BUILD).
void ReleaseCaches(FileDeclaration& f);
// The release hook: drops record caches, then evicts cached nodes oldest
// first, until `wanted` bytes can be had. False while CACHE runs, when no
// data file is open, or when the memory is still short.
bool ReleaseCacheMemory(uint32_t wanted);
// The node number of the i-th element of a key's node cache in load order
// (0 past the end), for checks.
uint32_t CachedNodeNumber(const KeyDeclaration& k, size_t i);

// ===========================================================================
// Opening, creating, closing.

// OPEN: the opening procedure with code 9. Returns the error register: 0,
// 67 (open read-only), or a reported error (51, 45, DOS errors, 27, 73, 60,
// 46, 38, 39, 8); raised: 66, 47, 42, 36, 1013/1023 internal.
uint16_t Open(FileDeclaration& f);
// The opening procedure for an operation that found its file closed:
// errors marked reported are raised with `text` when code is not 9.
// Returns the error register (0 or 67 unless code is 9).
uint16_t OpenForOperation(FileDeclaration& f, Operation code,
                          std::string_view text);
// Opens the key and index files that are not open (on an open data file).
[[nodiscard]] uint16_t OpenKeyFiles(FileDeclaration& f, Operation code);
// CREATE: creates the data file, its key files and memo file empty, then
// OPENs it. Returns the error register: 45, 66, 54 and DOS errors reported;
// 59 (a .LOG file exists) and write errors raised.
uint16_t Create(FileDeclaration& f);
// CLOSE: 0, or 37 when the file was not open.
uint16_t Close(FileDeclaration& f);
// Closes every file in the open-file table (installed as an end-of-program
// hook on first use).
void CloseAll();
// Durable flush of the data and memo files, then of the key files written
// since the last flush (issued together).
void FlushFile(FileDeclaration& f);
// The change marker. A file beside the data file, named by
// ChangeMarkerName, is made durable before the first change after OPEN
// (BeginChange) and removed by a CLOSE that finds no change in flight
// (EndOpenSession). While it exists, OPEN (and every implicit open but
// BUILD's) reports 46 "KEY FILE MUST BE REBUILT" without opening the key
// files: a stop in the middle of a change may have left the keys behind the
// data file, or a rebuild half done. BUILD of every key repairs the data
// file's header and chain of deleted records when it finds a marker left
// behind (RepairDataFile), rebuilds the keys and removes the marker. Other
// programs do not know the marker and open the files as they are.
//
// The marker's name: the data file's full path with ".CHG" appended (never
// the name of a data file, key file or work file of this engine, whose
// names have one extension).
std::string ChangeMarkerName(std::string_view data_path);
bool ChangeMarkerExists(std::string_view data_path);
// Creates the marker of the data file at `data_path` and makes it durable,
// name included (the file synced, then its folder). Returns 0 or the
// operating system's error (in the DOS error register).
[[nodiscard]] uint16_t MakeChangeMarker(std::string_view data_path);
// The name a file is made under before it is renamed into place: its
// final path with ".NEW" appended.
std::string TemporaryName(std::string_view final_path);
// Before the first write of a change: creates the marker and makes it
// durable unless this open already did (one sync per open, none per
// change), then notes the change in flight. A file open read-only gets no
// marker (its writes fail with the access error). Raised: the operating
// system's error of creating or syncing the marker, naming the data file.
void BeginChange(FileDeclaration& f);
// After the durable end of a change's key round.
inline void EndChange(FileDeclaration& f) { f.data.change_in_flight = false; }
// At CLOSE: removes the marker this open made when no change is in flight;
// a marker left by a halt in mid-change stays for the next OPEN.
void EndOpenSession(FileDeclaration& f);
// What a repair of the data file did and found.
struct DataRepair {
  std::vector<std::string> lines;     // one line each, naming the data file
  std::vector<RecordNumber> damaged;  // slots left out of every key, ascending
  bool changed = false;               // the data file was written
};
// Puts the header of an open data file right against its slots, as BUILD
// does before every rebuild: the record count (slots appended but never
// counted are cut off, as is a partial slot; a file shorter than its count
// lowers it, and the slots lost are said), the deleted count, the first and
// last live records and the chain of deleted records (the reachable part of
// the old chain in its order, then every deleted slot it lost, ascending).
// A slot of nothing but zero bytes (a hole) becomes a deleted slot. Slots
// whose status is neither live nor deleted, and live slots with a DECIMAL
// field that is not a valid number, are damaged: listed in `damaged` for
// the keys to leave out, and left as they are. Writes and syncs only when
// something needed mending. Input/output errors are raised.
DataRepair RepairDataFile(FileDeclaration& f);
// Tells damaged slots of an open data file: a status that is neither live
// nor deleted (bits outside kStatusKnown, or neither kStatusAdded nor
// kStatusDeleted), or a live slot with a DECIMAL field (type code
// kFieldTypeDecimal in the declaration's field descriptors) that is not a
// valid number. The file must stay open while the checker is used.
class SlotChecker {
 public:
  explicit SlotChecker(const DataFile& d);
  // Why the slot (prefix and data, record length bytes) is damaged, or
  // empty when it is a live or a deleted record.
  std::string Damage(const uint8_t* slot);

  struct Decimal {
    uint16_t offset;  // in the record data
    uint8_t integer_digits, places;
    std::string name;
  };

 private:
  const DataFile& d_;
  std::vector<Decimal> decimals_;
  std::vector<uint8_t> scratch_;
};
// Why slot n of an open data file is damaged (SlotChecker), or empty when
// it is a live or a deleted record, or not a slot of the file.
std::string DamageAt(FileDeclaration& f, RecordNumber n);
// Makes damaged slot n a deleted slot (its data left in place) and
// rebuilds every key, as the repair of a slot no record can be read from:
// DELETE would look for the entries BUILD left out. Returns 0, 40 when the
// rebuild listed duplicates, or 33 "RECORD NOT AVAILABLE" when slot n is
// not damaged. Input/output errors are raised.
uint16_t DeleteDamaged(FileDeclaration& f, RecordNumber n);
// The repair made by the last BUILD statement (empty before any).
const DataRepair& LastRepair();

// Builds the full path of a file name (trailing blanks removed, ".DAT"
// added when there is no extension). Returns 0, 45 (invalid name) or 66 (an
// extension of the engine's own).
[[nodiscard]] uint16_t BuildFileName(std::string_view name, std::string* path);

// ===========================================================================
// Record primitives (on an open file).

// Reads and checks the header into `out` (85 bytes, unscrambled). Raises 36
// (short, signature, checksum) and 47 (bits 1 and 2 differ). Returns true
// when the header is good, false when the file counts as locked.
[[nodiscard]] bool ReadHeader(FileDeclaration& f, uint8_t* out);
// Builds, checksums, scrambles and writes the header at offset 0.
void WriteHeader(FileDeclaration& f);
// Reads record n into the prefix fields and (unless deleted) the record
// buffer, and makes the record the one every key's saved value is of (built
// from it when first asked for). Raises 36 on a short slot.
void ReadRecord(FileDeclaration& f, RecordNumber n);
// The key's saved value: its value of the record last read, added or put
// (key length bytes).
const uint8_t* SavedValue(KeyDeclaration& k);
// Builds the saved values of every key of the file that a read left to be
// built.
void SettleSavedValues(FileDeclaration& f);
// Writes the record buffer under n (its status + 0x04), or as a new record
// when n is 0 (status 0x01, reusing a deleted slot with the reclaim bit).
// Returns the number used.
RecordNumber WriteRecord(FileDeclaration& f, RecordNumber n);
uint8_t ReadStatus(FileDeclaration& f, RecordNumber n);
// Sets the change date and time to now (never equal to the stored ones).
void Stamp(FileDeclaration& f);
inline uint64_t RecordOffset(const DataFile& d, RecordNumber n) {
  return d.data_offset + static_cast<uint64_t>(n - 1) * d.record_length;
}

// Key primitives.
// Reads the 35-byte key header: 0, 37 (not open), 38 (short; key marked not
// open), 27 (entry size differs; key marked not open).
[[nodiscard]] uint16_t ReadKeyHeader(KeyDeclaration& k);
void WriteKeyHeader(KeyDeclaration& k);

// ===========================================================================
// Key trees. A node number outside 1..node count raises 38.

struct SearchResult {
  enum Status : uint8_t { kExact = 1, kBefore = 2, kPastEnd = 4 };
  uint8_t status = kPastEnd;
  uint32_t pointer = 0;  // the entry's RecordNumber (0 past the end)
  uint32_t node = 0;     // the leaf
  uint8_t index = 0;     // the entry's index in the leaf
  NodeImage image{};     // the leaf
};

void ReadNode(KeyDeclaration& k, uint32_t node, uint8_t* image);
void WriteNode(KeyDeclaration& k, uint32_t node, const uint8_t* image);
enum class Link : uint8_t { kNext, kPrevious, kParent };
void SetLink(KeyDeclaration& k, uint32_t node, Link which, uint32_t value);
bool NodeIsFull(KeyDeclaration& k, uint32_t node);
// Search for a key value (exact: also the RecordNumber). 0 or 37.
[[nodiscard]] uint16_t Search(KeyDeclaration& k, const uint8_t* value,
                              RecordNumber number, bool exact,
                              SearchResult* out);
// 1 when an entry with exactly this key value exists; sets the insertion
// hint (0 on a match, else the leaf where the search ended).
int Exists(KeyDeclaration& k, const uint8_t* value);
[[nodiscard]] uint16_t InsertionSearch(KeyDeclaration& k, const uint8_t* value,
                                       RecordNumber number, SearchResult* out);
// Adds (number, key value of the record buffer); 0, or 37 when the key file
// is not open. A null value in a key without kKeyAttrNulls adds nothing.
[[nodiscard]] uint16_t AddEntry(KeyDeclaration& k, RecordNumber number);
// Removes (value, number); 0, or 1019 when a parent lacks its child's
// entry. Raises 46 when the entry is missing, 47 for an index.
[[nodiscard]] uint16_t RemoveEntry(KeyDeclaration& k, const uint8_t* value,
                                   RecordNumber number);

// The structural check of a key tree: orders, counts, links, parents,
// greatest values, header fields and the file's length. Returns the problems
// found (empty when the tree is well formed), each naming the node concerned.
std::vector<std::string> CheckKeyTree(KeyDeclaration& k);
// The structural check of a data file: its length against the header (no
// extra bytes, no partial slot), the deleted count, and the chain of deleted
// records (every link a deleted slot within the record count, no cycle,
// every deleted slot on it). Returns the problems found, empty when sound.
std::vector<std::string> CheckDataFile(FileDeclaration& f);
// The whole check of an open data file and its open keys: CheckDataFile,
// the header's first and last live records against the slots, and for each
// key (not index) CheckKeyTree and its entries against the records: one
// entry for each live, undamaged record whose value the key takes, equal to
// the value built from the record, and no two records sharing a value in a
// key that refuses duplicates (BUILD keeps such records and lists them).
// Returns the problems found, each line naming the key concerned; empty
// when the file is sound. The record buffer is as it was on return.
std::vector<std::string> CheckFile(FileDeclaration& f);
// All leaf entries in key order (pointer, value), by walking the leaves.
struct LeafEntry {
  RecordNumber record;
  std::vector<uint8_t> value;
};
std::vector<LeafEntry> KeyEntries(KeyDeclaration& k);

// ===========================================================================
// Retrieval. Each sets the error register (0 on success) and returns it.
//
// A sequence in key order stands at a point of its key: the entry last read
// (or skipped to), or the value and number a SET asked for (the entry found
// when it matched exactly). NEXT returns the first entry after the point, or
// at it when the position flag 0x20 says so; PREVIOUS the last entry before
// it, or at it under 0x40. After any change to the sequence key the point is
// found again before the next NEXT, PREVIOUS or SKIP, so that a sequence
// goes on correctly across ADD, PUT and DELETE. A read past either end, or
// on a key without entries, leaves the point where it was; on an empty key
// the next read starts afresh.
//
// The forms taking 16-bit operands (OPEN(file operand) and the rest, under
// "Operations on operands" below) are a thin layer over these functions; the
// checks that an operand names a file or a key belong there.
uint16_t Set(FileDeclaration& f);                   // SET(file)
uint16_t Set(FileDeclaration& f, uint32_t number);  // SET(file, number)
uint16_t Set(FileDeclaration& f, KeyDeclaration& by,
             std::optional<RecordNumber> number = std::nullopt);
uint16_t Set(KeyDeclaration& k);  // SET(key)
uint16_t Set(KeyDeclaration& k, KeyDeclaration& by,
             std::optional<RecordNumber> number = std::nullopt);
uint16_t Set(KeyDeclaration& k, uint32_t ordinal);  // SET(key, number)
uint16_t Next(FileDeclaration& f);                  // 0 or 33
uint16_t Previous(FileDeclaration& f);              // 0 or 33
uint16_t Skip(FileDeclaration& f, int32_t count);
uint16_t Get(FileDeclaration& f, RecordNumber number);  // 0 or 35
uint16_t Get(FileDeclaration& f, KeyDeclaration& by);   // 0 or 35
uint16_t Get(KeyDeclaration& k, uint32_t ordinal);      // 0 or 35
int Eof(FileDeclaration& f);
int Bof(FileDeclaration& f);
RecordNumber Pointer(FileDeclaration& f);
uint32_t Pointer(KeyDeclaration& k);

// ===========================================================================
// Update. Each sets the error register and returns it.
uint16_t Add(FileDeclaration& f);     // 0 or 40
uint16_t Put(FileDeclaration& f);     // 0, 33 or 40
uint16_t Delete(FileDeclaration& f);  // 0 or 33
int Duplicate(KeyDeclaration& k);     // 1 when ADD/PUT would be refused
int Duplicate(FileDeclaration& f);

// ===========================================================================
// Key rebuild and transaction rollback (build.cpp, rollback.cpp).
//
// BUILD writes key files afresh from the data file's records: every key of
// a file (indexes skipped), or one key or index. The data file is read once
// per key, sequentially, and never written. Entries are sorted in a work
// list of at most kBuildWorkListLimit entries (fewer when memory runs
// short); a fuller scan spills sorted runs to the work file (the data file's
// path with ".KTP", runs back to back in entry layout, no header), which are
// merged. One work file serves every key of a statement (each key's runs
// from its start) and is deleted when the statement ends. The data file
// and the work file are read through the file position (a seek, then a
// read), not the mapped positional reads, so the pages a rebuild passes
// over do not stay resident in the process; the key file being written is
// never read back (each level above the leaves is made from the last
// entries of the level below, kept as it is written). The tree is written
// bottom-up with full nodes: node 1 the root, each level on consecutive
// numbers, the leaves last; every node but the
// last of its level holds the capacity. Equal values in a key without the
// duplicates attribute all get entries and are listed in the duplicate
// listing (the data file's path with ".BLD", CR LF lines):
//
//   [CR LF, before every heading but the first]
//   The Following record numbers are duplicates for:
//   <key file path>
//   <empty line, then one line per record of each group of equal values>
//   RECORD NUMBER: <n>
//
// The listing is created (emptied) at the first duplicate of a BUILD
// statement only, so a BUILD without duplicates leaves an old one alone.
//
// Build(file) and Build(key) set the error register and return it: 0, or
// 40 "CREATES DUPLICATE KEY" when duplicates were listed. Raised (the
// program ends): 59 naming the ".LOG" file when one is beside the data
// file (before any key file is touched); the data file's opening errors;
// every failure of a rebuild, naming the key file: the operating system's
// error of a create, read or write (text "path :extended", as for every
// input/output error), 8 when not even a small work list can be had, 13
// for a short read of the work file, 36 for a data file whose last slot is
// cut short. Before such a failure is raised the work file is deleted and
// the half-written key file removed, so the next OPEN reports 46 and the
// program rebuilds again. The rebuilt key files are made durable together
// once every key of the statement is written, before the change ends and
// the change marker is removed; a failed flush is raised naming the key
// file it failed on, and the marker stays, so the next OPEN reports 46 too.
// A file BUILD opened itself stays open; after a
// rebuild the key file is open again with an empty node cache (the cache
// layer's release hook runs), the file has no current record, and a
// sequence in that key finds its place again before its next read.
// BUILD calls the break_check hook (FileHooks) in its record loop.
inline constexpr size_t kBuildWorkListLimit = 65535;
uint16_t Build(FileDeclaration& f);
uint16_t Build(KeyDeclaration& k);  // a key or an index
// The work file and listing names of a data file path.
std::string WorkFileName(std::string_view data_path);
std::string ListingFileName(std::string_view data_path);

// Transaction rollback. A logged transaction leaves beside each data file
// it changed a before-image file (the data file's path with ".LOG"), and
// one main log that lists every file of the transaction.
//
// Before-image file:
//   OFFSET SIZE MEANING
//   0      79   full path of the main log, zero-terminated
//   79     8    first trailer: position 0, length 79, file number 0
//   87     ...  entries: the bytes a write overwrote, then their trailer
// Trailer (8 bytes), read from the end of the file:
//   0      4    file position of the write
//   4      2    length of the saved bytes; 0: the write only extended the
//               file, so undoing it cuts the file at the position
//   6      2    number of the file in the main log (0 only at the bottom)
// Main log: 83-byte records, one per file of the transaction:
//   0      2    file number, from 1
//   2      2    owner: 0 for a file with its own before-image file (a data
//               file), else the number of the data file whose before-image
//               file holds its entries (a key or memo file)
//   4      79   full path of the file, zero-terminated
//
// The main log's path is read from offset 0 of a before-image file: full
// paths on this system start with "/" and carry no drive letter, so every
// byte of the stored path is part of the name.
inline constexpr size_t kLogPathSize = 79;
inline constexpr size_t kLogStartSize = 87;  // path and first trailer
inline constexpr size_t kLogTrailerSize = 8;
inline constexpr size_t kTrPosition = 0;
inline constexpr size_t kTrLength = 4;
inline constexpr size_t kTrFile = 6;
inline constexpr size_t kMainLogRecordSize = 83;
inline constexpr size_t kMlFile = 0;
inline constexpr size_t kMlOwner = 2;
inline constexpr size_t kMlPath = 4;
inline constexpr size_t kLogPathOffset = 0;
// The before-image file name of a data (or any) file path.
std::string LogFileName(std::string_view path);
// The main log's path stored in the first bytes of a before-image file
// (up to the first 0 byte, at most kLogPathSize bytes).
std::string MainLogPath(const uint8_t* start, size_t size);
// ROLLBACK: undoes the transaction of a main log, newest entry first, then
// deletes the main log and the before-image files, clears the lock mark of
// the data files it opened itself (except protected ones, whose checksum
// it cannot rewrite: OPEN clears their mark) and closes what it opened.
// Files the program has open stay open with their descriptors read again.
// Returns 0 (also when the main log does not exist) or 59 when the main
// log cannot be had for exclusive use. Raised: 65 "UNABLE TO ROLLBACK
// TRANSACTION" naming the file concerned (a file that cannot be opened, a
// damaged before-image file or main log: a short trailer, a file number
// the main log lacks, a length reaching into the start); every entry is
// checked before its bytes are written back, and the logs stay for the
// next attempt.
uint16_t Rollback(const std::string& main_log_path);

// ===========================================================================
// Operations on operands: the file operations as procedures call them
// (operations.cpp), in the calling convention of the execution layer. Each
// resolves its operands when it runs, in the order of its parameters. A file
// operand names a data file item, a key or index item, or a reference
// parameter bound to one; a number operand is any readable operand, taken
// as a LONG; kOmitted leaves out an optional operand.
//
// The view of a declaration (DeclareFile) is built on the first operation
// that names the file or one of its keys and kept for the run, so the
// DataFile and KeyDescriptor state lives from one operation to the next.
// The declaration tables and data areas must stay in place for the run.
//
// Every operation sets the error register as its engine function does.
// Fatal: an operand of the wrong kind raises 47 "INVALID RECORD
// DECLARATION" with the operation's text ("ERROR IN SET", "ERROR FROM GET",
// ...), except OPEN, which raises the internal error 1013 with "ERROR IN
// OPEN"; a declaration the engine cannot read raises its internal error
// (1023, or kInternalBadDeclaration for a key the view lacks); the
// resolution errors of the execution layer (1011, 25, ...) as there.
//
// Forms by the kinds of the operands:
//   OPEN, CREATE, CLOSE (file)
//   SET (file)                record order from the first record
//   SET (file, number)        record order from that record
//   SET (file, key [, n])     record order from the record with the key's
//                             value in the record buffer (n: exact match)
//   SET (key)                 key order from the first entry
//   SET (key, key [, n])      key order from the value the second key builds
//                             from the record buffer (n: record tie-break)
//   SET (key, number)         key order from that entry ordinal
//   NEXT, PREVIOUS (file); SKIP (file, count)
//   GET (file, number), GET (file, key), GET (key, number)
//   FILEEOF, FILEBOF (file): push 1 or 0 on the number stack
//   POINTER (file): pushes the current record's number, 0 for none
//   POINTER (key): pushes the current record's ordinal in the key, or 0
//   ADD, PUT, DELETE (file); PUT of a closed file is 33 before the operand's
//     kind is checked
//   DUPLICATE (key or file): pushes 1 when ADD or PUT would be refused for a
//     duplicate key value, else 0
// EOF and BOF are named FILEEOF and FILEBOF because EOF is a macro of the C
// library.
void OPEN(exec::Op file);
void CREATE(exec::Op file);
void CLOSE(exec::Op file);
void SET(exec::Op file_or_key, exec::Op key_or_number = exec::kOmitted,
         exec::Op number = exec::kOmitted);
void NEXT(exec::Op file);
void PREVIOUS(exec::Op file);
void SKIP(exec::Op file, exec::Op count);
void GET(exec::Op file_or_key, exec::Op number_or_key);
void FILEEOF(exec::Op file);
void FILEBOF(exec::Op file);
void POINTER(exec::Op file_or_key);
void ADD(exec::Op file);
void PUT(exec::Op file);
void DELETE(exec::Op file);
void DUPLICATE(exec::Op key_or_file);
//   BUILD (file, key or index): Build; any other operand raises 47 "INVALID
//     RECORD DECLARATION" with "ERROR IN BUILD"
void BUILD(exec::Op file_or_key);

// CACHE (file or key [, amount]): an omitted amount is 1.0; any other
//   declaration raises 47 "ERROR IN CACHE" (after an amount of 0 or less
//   has returned). RELEASECACHE (file or key): 47 "ERROR IN RELEASECACHE"
//   for any other declaration.
void CACHE(exec::Op file_or_key, exec::Op amount = exec::kOmitted);
void RELEASECACHE(exec::Op file_or_key);

// Adds the file engine's finder to the execution layer's open_file_path
// list: FILENAMEOF of a file item gives its open data file's full path, of
// a key or index item its open key file's path. Installed by the program's
// start (app::InstallHooks); an engine used without the start installs it
// in its set-up.
void InstallOperandHooks();
// Closes every open file of the views built so far and drops the views
// (for a fresh start, e.g. between tests; the tables may then go).
void ForgetDeclarations();

// ===========================================================================
// Bulk append (bulk.cpp): many new records made durable as one batch, for
// loading a large list, with the guarantees of ADD kept for the batch as a
// whole instead of one flush round per record.
//
//   1. The constructor begins a change (BeginChange: the change marker is
//      durable before the first write).
//   2. Add writes each record buffer as a new live slot (status 0x01, link
//      0) after the header's counted end, gathered into sequential writes
//      of kBulkWriteSize bytes; the header is not touched, deleted slots
//      are not reused (the chain of deleted records stays as it is), and
//      no key is changed.
//   3. Commit writes what is gathered, makes the data file durable, then
//      writes the header once (record count, first and last live record,
//      change stamp) and makes it durable, then rebuilds every key with
//      BUILD (durable, under the marker) and ends the change.
//   4. Abandon (or the destructor of a batch neither committed nor
//      abandoned) cuts the data file back to its counted end, makes it
//      durable and ends the change: the file is as it was.
//
// A stop (a halt, a kill, a power cut) before the header is written leaves
// slots the header never counted, and the marker: the next OPEN reports
// 46 and BUILD of every key repairs the header against the slots, which
// cuts them off, so the file is as it was. After the header write every
// record of the batch is there, and the keys are rebuilt by that BUILD if
// the batch's own did not finish.
//
// The file must be open for writing (not read-only) with its keys; while
// a batch is open only reads by key (Exists, Search, Get by key) and by
// record number up to the old count may be made on it.
inline constexpr size_t kBulkWriteSize = 256 * 1024;
class BulkAppend {
 public:
  explicit BulkAppend(FileDeclaration& f);
  ~BulkAppend();
  BulkAppend(const BulkAppend&) = delete;
  BulkAppend& operator=(const BulkAppend&) = delete;
  // Appends the record buffer: 0, or the DOS error of a write that failed
  // (39 disk full); after an error only Abandon is left.
  [[nodiscard]] uint16_t Add();
  uint32_t added() const { return added_; }
  // 0 or 40 (BUILD listed duplicates); or the DOS error of the data file's
  // last write or flush before the header, the batch then abandoned.
  // Failures after the header write are raised (BUILD's).
  [[nodiscard]] uint16_t Commit();
  void Abandon();

 private:
  [[nodiscard]] uint16_t WriteGathered();
  FileDeclaration& f_;
  uint64_t start_end_ = 0;  // the counted end when the batch began
  uint64_t written_ = 0;    // bytes written after it
  uint32_t added_ = 0;
  std::vector<uint8_t> gathered_;
  bool open_ = true;
};

}  // namespace korvel::files

#endif  // KORVEL_FILES_FILES_H_
