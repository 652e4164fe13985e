// The builder of declaration tables: items appended in order, each checked
// against the kind table, references by index or by label, and the data
// area laid out beside them.
#include <algorithm>
#include <cstring>
#include <string>

#include "exec/exec.h"

namespace korvel::exec {
namespace {

using values::Put16;
using values::Put24;
using values::Put32;

// An item's index is its byte offset in the table, with kGlobalBit added in a global one. These
// limits bound where an item may start, not where it ends.
constexpr size_t kLocalLimit = 0x7FFF;   // highest local item offset
constexpr size_t kGlobalLimit = 0x7FF9;  // 0xFFF9 is the highest global index
// Items store data offsets in three bytes, which caps the size of the data area.
constexpr uint32_t kDataLimit = 0xFFFFFF;
constexpr Op kNone{kNoItem};  // what an item helper returns after an error

// Turns a braced list into a vector that converts to the span Add and PlaceData take. The
// temporary lasts until the call returns, which is enough because both copy the bytes.
std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> b) { return b; }

// Goes through Put16, so appended fields have the same byte order as those patched in place later.
void Append16(std::vector<uint8_t>& v, uint16_t x) {
  uint8_t b[2];
  Put16(b, x);
  v.insert(v.end(), b, b + 2);
}

void Append24(std::vector<uint8_t>& v, uint32_t x) {
  uint8_t b[3];
  Put24(b, x);
  v.insert(v.end(), b, b + 3);
}

void Append32(std::vector<uint8_t>& v, uint32_t x) {
  uint8_t b[4];
  Put32(b, x);
  v.insert(v.end(), b, b + 4);
}

}  // namespace

TableBuilder::TableBuilder(Scope scope) : scope_(scope) {}

uint16_t TableBuilder::IndexOf(size_t offset) const {
  return static_cast<uint16_t>(scope_ == Scope::kGlobal ? (offset | kGlobalBit)
                                                        : offset);
}

// The first message is kept, so errors that follow from it cannot hide the cause. The building
// methods check ok() and do nothing more after a failure, which lets a caller chain calls and look
// at the result once, in Finish.
void TableBuilder::Fail(const std::string& message) {
  if (error_.empty()) error_ = message;
}

// ---------------------------------------------------------------------------
// Data.
uint32_t TableBuilder::Reserve(size_t n, uint8_t fill) {
  if (!ok()) return kNoData;
  // Open groups place members at base + cursor, and Reserve does not move the cursor. With base
  // 10, cursor 4 and 14 bytes of data, a reservation would start at 14 and the next member would
  // overwrite it.
  if (!open_.empty()) {
    Fail("data reserved while a group or table is open");
    return kNoData;
  }
  size_t offset = data_.size();
  if (offset + n > kDataLimit) {
    Fail("data area beyond 24-bit offsets");
    return kNoData;
  }
  data_.resize(offset + n, fill);
  return static_cast<uint32_t>(offset);
}

// Built on Reserve, so it too is refused while a group or table is open.
uint32_t TableBuilder::Data(std::span<const uint8_t> bytes) {
  uint32_t offset = Reserve(bytes.size());
  if (offset != kNoData) {
    std::copy(bytes.begin(), bytes.end(), data_.begin() + offset);
  }
  return offset;
}

void TableBuilder::PutData(uint32_t offset, std::span<const uint8_t> bytes) {
  if (!ok()) return;
  // The first test keeps the subtraction in the second from wrapping, and comparing this way round
  // avoids a sum that could overflow.
  if (offset > data_.size() || bytes.size() > data_.size() - offset) {
    Fail("PutData outside the data area");
    return;
  }
  std::copy(bytes.begin(), bytes.end(), data_.begin() + offset);
}

// Places the bytes of a variable: at the end of the area when nothing is open, otherwise at the
// cursor of the innermost group or table. Returns the offset for the item to store, or kNoData
// after an error.
uint32_t TableBuilder::PlaceData(std::span<const uint8_t> bytes) {
  if (!ok()) return kNoData;
  size_t n = bytes.size();
  size_t offset = data_.size();
  if (!open_.empty()) {
    Open& o = open_.back();
    offset = o.base + o.cursor;
    // Only a group begun by BeginGroupAt, or something nested in one, has a limit; others may
    // grow.
    if (o.limit != kNoData && offset + n > o.limit) {
      Fail("members overrun the group's reserved region");
      return kNoData;
    }
    o.cursor += static_cast<uint32_t>(n);
    // Enclosing groups must cover the new bytes as well. With an outer group at base 0 and cursor
    // 2, and an inner one at base 2 and cursor 0, four bytes go to offset 2; the inner cursor
    // becomes 4 and the outer one 6.
    for (Open& outer : open_) {
      outer.cursor = std::max<uint32_t>(
          outer.cursor, static_cast<uint32_t>(offset + n - outer.base));
    }
  }
  if (offset + n > kDataLimit) {
    Fail("data area beyond 24-bit offsets");
    return kNoData;
  }
  // Inside a region that was already reserved the bytes overwrite what is there; the area grows
  // only when they pass its end.
  if (offset + n > data_.size()) data_.resize(offset + n, 0);
  std::copy(bytes.begin(), bytes.end(), data_.begin() + offset);
  return static_cast<uint32_t>(offset);
}

// ---------------------------------------------------------------------------
// Labels and items.
Label TableBuilder::Later() {
  // Label ids are 16 bits wide, so the count stops here.
  if (labels_.size() >= 0xFFFF) {
    Fail("too many labels");
    return {0};
  }
  labels_.emplace_back();
  return {static_cast<uint16_t>(labels_.size() - 1)};
}

// Gives the label its item and fills in the references made before it was known. A label can be
// defined once only; references made afterwards get the index directly from PutRef.
void TableBuilder::Define(Label label, Op item) {
  const uint16_t index = item.raw();
  if (!ok()) return;
  if (label.id >= labels_.size() || labels_[label.id].defined) {
    Fail("label defined twice or never made");
    return;
  }
  LabelState& l = labels_[label.id];
  l.defined = true;
  l.value = index;
  // The uses are kept as offsets rather than pointers, because items_ may move in memory as it
  // grows.
  for (size_t at : l.uses) Put16(items_.data() + at, index);
  l.uses.clear();
}

// Writes a reference into two bytes that must already exist in items_. A plain index is stored as
// it is, without a check that an item starts there.
void TableBuilder::PutRef(size_t at, Ref ref) {
  uint16_t value = ref.index();
  if (ref.is_label()) {
    if (value >= labels_.size()) {
      Fail("unknown label");
      return;
    }
    LabelState& l = labels_[value];
    if (l.defined) {
      value = l.value;
    } else {
      // The field holds kNoItem until Define patches it, and Finish refuses a table in which a
      // label is still open.
      l.uses.push_back(at);
      value = kNoItem;
    }
  }
  Put16(items_.data() + at, value);
}

Op TableBuilder::Add(std::span<const uint8_t> bytes,
                     std::initializer_list<RefAt> refs) {
  // The single way into the item table: it checks the bytes, appends them, resolves the references
  // and updates the open groups. The returned index is what later items use to refer to this one.
  if (!ok()) return kNone;
  size_t size = 0;
  // The length that ItemSize works out from the bytes must match exactly. A missing or extra byte
  // would shift the start of the items that follow.
  if (bytes.empty() || !ItemSize(bytes.data(), bytes.size(), &size) ||
      size != bytes.size()) {
    Fail("item of kind " + std::to_string(bytes.empty() ? -1 : bytes[0]) +
         " with " + std::to_string(bytes.size()) +
         " bytes does not match the kind table");
    return kNone;
  }
  size_t offset = items_.size();
  size_t limit = scope_ == Scope::kGlobal ? kGlobalLimit : kLocalLimit;
  if (offset > limit) {
    Fail("table beyond its item indexes");
    return kNone;
  }
  items_.insert(items_.end(), bytes.begin(), bytes.end());
  // References are written after the append, since PutRef works on offsets in items_ and records
  // them for labels.
  for (const RefAt& r : refs) {
    if (r.byte + 2 > size) {
      Fail("reference field outside the item");
      return kNone;
    }
    PutRef(offset + r.byte, r.ref);
  }
  // An item counts as a member of the groups around it at every depth, not just the innermost. A
  // nested group is added before it is opened, so it counts in its enclosing groups but not in
  // itself.
  for (Open& o : open_) {
    ++o.members;
    o.last = offset;
  }
  return Op(IndexOf(offset));
}

Op TableBuilder::Raw(std::span<const uint8_t> bytes,
                     std::initializer_list<RefAt> refs) {
  return Add(bytes, refs);
}

// ---------------------------------------------------------------------------
// Constants.
Op TableBuilder::ByteConst(uint8_t v) {
  return Add(Bytes({kKindByteConst, v}), {});
}

Op TableBuilder::ShortConst(int16_t v) {
  std::vector<uint8_t> b = {kKindShortConst};
  Append16(b, static_cast<uint16_t>(v));
  return Add(b, {});
}

Op TableBuilder::LongConst(int32_t v) {
  std::vector<uint8_t> b = {kKindLongConst};
  Append32(b, static_cast<uint32_t>(v));
  return Add(b, {});
}

Op TableBuilder::RealConst(double v) {
  // One kind byte and the eight bytes of the real.
  std::vector<uint8_t> b(9, 0);
  b[0] = kKindRealConst;
  values::PutReal(b.data() + kConstValue, v);
  return Add(b, {});
}

Op TableBuilder::DecimalConst(double v) {
  std::vector<uint8_t> b(9, 0);
  // The value is held as an eight-byte real here too; only the kind byte differs from RealConst.
  b[0] = kKindDecimalConst;
  values::PutReal(b.data() + kConstValue, v);
  return Add(b, {});
}

Op TableBuilder::StringConst(std::string_view text) {
  // The length is stored in a single byte.
  if (text.size() > values::kMaxText) {
    Fail("string constant beyond 255 characters");
    return kNone;
  }
  std::vector<uint8_t> b = {kKindStringConst,
                            static_cast<uint8_t>(text.size())};
  b.insert(b.end(), text.begin(), text.end());
  return Add(b, {});
}

// The record gives its own size, so the pointer must lead to a complete one.
Op TableBuilder::Picture(const uint8_t* record) {
  std::vector<uint8_t> b = {kKindPicture};
  b.insert(b.end(), record, record + values::PictureRecordSize(record));
  return Add(b, {});
}

// ---------------------------------------------------------------------------
// Variables.
Op TableBuilder::ByteVar(uint8_t initial) {
  // The variables share one pattern: the initial value goes into the data area first, then an item
  // holding its offset. If placing fails, Add finds the error and returns kNone, so the bad offset
  // does not reach the table.
  uint32_t at = PlaceData(Bytes({initial}));
  std::vector<uint8_t> b = {kKindByteVar};
  Append24(b, at);
  return Add(b, {});
}

Op TableBuilder::ShortVar(int16_t initial) {
  uint8_t v[2];
  Put16(v, static_cast<uint16_t>(initial));
  uint32_t at = PlaceData(v);
  std::vector<uint8_t> b = {kKindShortVar};
  Append24(b, at);
  return Add(b, {});
}

Op TableBuilder::LongVar(int32_t initial) {
  uint8_t v[4];
  Put32(v, static_cast<uint32_t>(initial));
  uint32_t at = PlaceData(v);
  std::vector<uint8_t> b = {kKindLongVar};
  Append24(b, at);
  return Add(b, {});
}

Op TableBuilder::RealVar(double initial) {
  uint8_t v[8];
  values::PutReal(v, initial);
  uint32_t at = PlaceData(v);
  std::vector<uint8_t> b = {kKindRealVar};
  Append24(b, at);
  return Add(b, {});
}

Op TableBuilder::DecimalVar(int digits, int places, double initial) {
  if (digits < 0 || places < 0 ||
      digits + places > static_cast<int>(2 * values::kMaxDecimal - 1)) {
    Fail("DECIMAL shape out of range");
    return kNone;
  }
  // The bytes start at zero, and a zero initial value is left that way without a conversion.
  std::vector<uint8_t> v(values::DecimalSize(digits, places), 0);
  if (initial != 0) values::RealToDecimal(initial, v.data(), digits, places);
  uint32_t at = PlaceData(v);
  std::vector<uint8_t> b = {kKindDecimalVar};
  Append24(b, at);
  b.push_back(static_cast<uint8_t>(digits));
  b.push_back(static_cast<uint8_t>(places));
  return Add(b, {});
}

Op TableBuilder::StringVar(uint8_t length, std::string_view initial) {
  if (length == 0) {
    Fail("STRING variable of length 0");
    return kNone;
  }
  // Blanks fill what the initial text leaves: length 5 with "AB" stores "AB" and three blanks.
  // Longer text is cut.
  std::vector<uint8_t> v(length, ' ');
  std::copy_n(initial.begin(), std::min<size_t>(initial.size(), length),
              v.begin());
  uint32_t at = PlaceData(v);
  std::vector<uint8_t> b = {kKindStringVar};
  Append24(b, at);
  b.push_back(length);
  return Add(b, {});
}

Op TableBuilder::PicturedVar(Ref picture, uint8_t width) {
  std::vector<uint8_t> v(width, ' ');
  uint32_t at = PlaceData(v);
  std::vector<uint8_t> b = {kKindPicturedVar};
  Append24(b, at);
  // A placeholder for the picture reference, which Add then writes over, so the picture may be a
  // label defined later.
  Append16(b, kNoItem);
  return Add(b, {{kPicturedPicture, picture}});
}

// The zero bytes reserve the fields that EndGroup or EndTable fill in, because length and member
// count are unknown until the members have been added.
Op TableBuilder::BeginNested(uint8_t kind, size_t zero_bytes, bool table) {
  if (!ok()) return kNone;
  // A nested group or table starts where its enclosing one has got to and
  // may fill what that one may; an outermost one starts a new data region.
  uint32_t base = static_cast<uint32_t>(data_.size());
  uint32_t limit = kNoData;
  bool placed = false;
  if (!open_.empty()) {
    base = open_.back().base + open_.back().cursor;
    limit = open_.back().limit;
    placed = open_.back().placed;
  }
  std::vector<uint8_t> b = {kind};
  Append24(b, base);
  b.resize(b.size() + zero_bytes, 0);
  // Taken before Add appends, so it is the offset of the new item. It also serves as the last
  // member until a real one arrives.
  size_t item = items_.size();
  Op index = Add(b, {});
  if (index != kNone) {
    open_.push_back({item, base, 0, limit, 0, placed, table, 0, item});
  }
  return index;
}

// Group item: data offset, then length and member count, filled at the end.
Op TableBuilder::BeginGroup() { return BeginNested(kKindGroup, 4, false); }

// Lays a group over data reserved earlier. Its members overwrite that region and may not pass its
// end, and the same bytes can be described again by a further group. It can only be an outermost
// group.
Op TableBuilder::BeginGroupAt(uint32_t offset, uint16_t length) {
  if (!ok()) return kNone;
  if (!open_.empty() || offset > data_.size() ||
      length > data_.size() - offset) {
    Fail("BeginGroupAt outside the reserved data or inside a group");
    return kNone;
  }
  std::vector<uint8_t> b = {kKindGroup};
  Append24(b, offset);
  Append16(b, length);
  Append16(b, 0);
  size_t item = items_.size();
  Op index = Add(b, {});
  if (index != kNone) {
    open_.push_back(
        {item, offset, 0, offset + length, length, true, false, 0, item});
  }
  return index;
}

void TableBuilder::EndGroup() {
  if (!ok()) return;
  if (open_.empty() || open_.back().table) {
    Fail("EndGroup without an open group");
    return;
  }
  Open o = open_.back();
  open_.pop_back();
  // A group over reserved data keeps the length it was given, even if its members fill less; any
  // other is as long as its members reached.
  uint32_t length = o.length != 0 ? o.length : o.cursor;
  if (length > 0xFFFF) {
    Fail("group longer than 65535 bytes");
    return;
  }
  Put16(items_.data() + o.item + kGroupLength, static_cast<uint16_t>(length));
  // The count includes members of nested groups, as Add counted them.
  Put16(items_.data() + o.item + kGroupMembers, o.members);
  for (Open& outer : open_) {
    outer.cursor =
        std::max<uint32_t>(outer.cursor, o.base + length - outer.base);
  }
}

// Memory table item: data offset, then entry length, member count and the
// run-time block's offset, filled at the end.
Op TableBuilder::BeginTable() { return BeginNested(kKindMemoryTable, 7, true); }

// Closes the table and gives it a run-time block of its own. The entry is taken off the open list
// first, so the block lies after the entry and does not count in the entry length. Within an outer
// group the block takes up room there.
void TableBuilder::EndTable() {
  if (!ok()) return;
  if (open_.empty() || !open_.back().table) {
    Fail("EndTable without an open table");
    return;
  }
  Open o = open_.back();
  open_.pop_back();
  if (o.cursor > 0xFFFF) {
    Fail("table entry longer than 65535 bytes");
    return;
  }
  // The outer cursors must stand past the entry before the block is placed, or the two would
  // overlap.
  for (Open& outer : open_) {
    outer.cursor =
        std::max<uint32_t>(outer.cursor, o.base + o.cursor - outer.base);
  }
  // The run-time block: no list, no current entry, the last field.
  std::vector<uint8_t> block(kTableBlockSize, 0xFF);
  // For a table without fields this is the index of the table item itself.
  Put16(block.data() + kBlockLastField, IndexOf(o.last));
  block[kBlockTouched + 1] = 0x00;
  uint32_t at = PlaceData(block);
  uint8_t* item = items_.data() + o.item;
  Put16(item + kTableEntryLength, static_cast<uint16_t>(o.cursor));
  Put16(item + kTableFields, o.members);
  Put24(item + kTableBlock, at);
}

// ---------------------------------------------------------------------------
// Parameters.
Op TableBuilder::ProcedureHeader(Ref procedure, uint8_t n) {
  if (!ok()) return kNone;
  // Parameter writes at a fixed distance from the start of items_, which is right only when the
  // header sits at offset 0.
  if (scope_ != Scope::kLocal || !items_.empty()) {
    Fail("the procedure header must be the first item of a local table");
    return kNone;
  }
  uint32_t flags = kNoData;
  // One zeroed flag byte per parameter; with none, kNoData is stored as the offset.
  if (n > 0) flags = PlaceData(std::vector<uint8_t>(n, 0));
  std::vector<uint8_t> b = {kKindProcedureHeader};
  Append16(b, kNoItem);
  b.push_back(n);
  Append24(b, flags);
  // One slot per parameter, filled in by Parameter as the items are made.
  for (int i = 0; i < n; ++i) Append16(b, kNoItem);
  // Finish compares these two, so each declared parameter must have been named by then.
  header_params_ = n;
  header_given_ = 0;
  return Add(b, {{kProcHeaderProcedure, procedure}});
}

// Names the next parameter in the order of the calls. The third call writes at
// kProcHeaderParameters + 4, as each slot takes two bytes.
void TableBuilder::Parameter(Op item) {
  if (!ok()) return;
  if (header_given_ >= header_params_) {
    Fail("more parameters than the header declares");
    return;
  }
  Put16(items_.data() + kProcHeaderParameters + 2 * header_given_, item.raw());
  ++header_given_;
}

Op TableBuilder::ReferenceParameter(uint8_t required_kind) {
  // The slot that the item points to starts out filled with 0xFF bytes.
  uint32_t slot = PlaceData(std::vector<uint8_t>(kSlotSize, 0xFF));
  std::vector<uint8_t> b = {kKindReferenceParameter, required_kind};
  Append24(b, slot);
  return Add(b, {});
}

// ---------------------------------------------------------------------------
// Files.
Op TableBuilder::DataFile(Ref record, Ref name, uint32_t block, Ref owner,
                          Ref memo) {
  std::vector<uint8_t> b = {kKindDataFile};
  // Placeholders for record, name, owner and memo; Add overwrites the four, so the items may come
  // later by way of labels.
  for (int i = 0; i < 4; ++i) Append16(b, kNoItem);
  Append24(b, block);
  return Add(b, {{kFileRecord, record},
                 {kFileName, name},
                 {kFileOwner, owner},
                 {kFileMemo, memo}});
}

// Builds a key or, with index set, an index item of the same layout. The number of components
// varies, so their references are written after Add instead of being passed in its fixed list.
Op TableBuilder::Key(uint32_t block, uint16_t key_length, Ref file,
                     std::initializer_list<Ref> components, uint8_t byte4,
                     bool index) {
  if (!ok()) return kNone;
  if (components.size() > 0xFF) {
    Fail("key with more than 255 components");
    return kNone;
  }
  std::vector<uint8_t> b = {index ? kKindIndex : kKindKey};
  Append24(b, block);
  b.push_back(byte4);
  Append16(b, key_length);
  Append16(b, kNoItem);
  b.push_back(static_cast<uint8_t>(components.size()));
  for (size_t i = 0; i < components.size(); ++i) Append16(b, kNoItem);
  // The components are patched relative to the start of the item, which must be noted before Add
  // appends it.
  size_t at = items_.size();
  Op key = Add(b, {{kKeyFile, file}});
  if (key == kNone) return key;
  size_t i = 0;
  for (const Ref& c : components) PutRef(at + kKeyComponents + 2 * i++, c);
  return key;
}

// ---------------------------------------------------------------------------
// The program.
Op TableBuilder::ProgramHeader(Ref main, Ref count) {
  std::vector<uint8_t> b = {kKindProgram};
  Append16(b, kNoItem);
  Append16(b, kNoItem);
  return Add(b, {{kProgramMain, main}, {kProgramCount, count}});
}

Op TableBuilder::Count(uint16_t n) {
  std::vector<uint8_t> b = {kKindCount};
  Append16(b, n);
  return Add(b, {});
}

// A name that is too long is cut to one byte less than the field, so the last byte keeps the fill
// from Reserve.
uint32_t TableBuilder::ModuleNameField(std::string_view file) {
  uint32_t at = Reserve(kModuleNameSize);
  if (at != kNoData) {
    size_t n = std::min(file.size(), kModuleNameSize - 1);
    std::copy_n(file.begin(), n, data_.begin() + at);
  }
  return at;
}

// The name is cut in the same way inside its part of the entry; the rest of the entry keeps the
// fill.
uint32_t TableBuilder::ProcedureEntry(std::string_view name) {
  uint32_t at = Reserve(kEntrySize);
  if (at != kNoData) {
    size_t n = std::min(name.size(), kEntryNameSize - 1);
    std::copy_n(name.begin(), n, data_.begin() + at + kEntryName);
  }
  return at;
}

Op TableBuilder::Module(uint8_t procedures, uint32_t name, Ref parent) {
  std::vector<uint8_t> b = {kKindModule, procedures, 0};
  Append24(b, name);
  Append16(b, kNoItem);
  return Add(b, {{kModuleParent, parent}});
}

Op TableBuilder::Procedure(uint32_t entry, Ref module, uint16_t link) {
  std::vector<uint8_t> b = {kKindProcedure};
  Append16(b, link);
  Append24(b, entry);
  Append16(b, kNoItem);
  return Add(b, {{kProcedureModule, module}});
}

// Lays out the start of a global table: header, count, then each module followed by its
// procedures. In the data area a module's name field comes first and its procedure entries follow
// it directly. The returned items are usable only if no error was recorded.
ProgramItems TableBuilder::Program(const std::vector<ProgramModule>& modules) {
  ProgramItems out;
  if (!ok()) return out;
  if (scope_ != Scope::kGlobal || !items_.empty() || !data_.empty()) {
    Fail("the program must come first in an empty global table");
    return out;
  }
  // The count covers modules as well as procedures: two modules with three procedures and one give
  // 6.
  size_t total = modules.size();
  for (const ProgramModule& m : modules) {
    total += m.procedures.size();
    if (m.procedures.size() > 0xFF) Fail("module with over 255 procedures");
  }
  if (total > 0xFFFF) Fail("too many modules and procedures");
  // The header comes first but refers to items that do not exist yet, so it is built with labels.
  Label main = Later(), count = Later();
  out.header = ProgramHeader(main, count);
  out.count = Count(static_cast<uint16_t>(total));
  Define(count, out.count);
  for (const ProgramModule& m : modules) {
    uint32_t name = ModuleNameField(m.file);
    // The entries are reserved before the module item is added, and the procedure items are made
    // from them afterwards in the same order.
    std::vector<uint32_t> entries;
    for (std::string_view p : m.procedures) {
      entries.push_back(ProcedureEntry(p));
    }
    Op module = Module(static_cast<uint8_t>(m.procedures.size()), name);
    out.modules.push_back(module);
    for (uint32_t entry : entries) {
      Op procedure = Procedure(entry, module);
      // The main procedure is the first one in the list, even when modules without procedures
      // stand before it.
      if (out.procedures.empty()) Define(main, procedure);
      out.procedures.push_back(procedure);
    }
  }
  // Without this the label would stay open and Finish would refuse the table; the header then
  // holds the index of kNone.
  if (out.procedures.empty()) Define(main, kNone);
  return out;
}

// ---------------------------------------------------------------------------
bool TableBuilder::Finish(Declarations* out) {
  // These checks can be made only at the end. When one fails, or an earlier error stands, *out is
  // left untouched.
  if (!open_.empty()) Fail("a group or table left open");
  for (const LabelState& l : labels_) {
    // This holds even for a label that nothing refers to.
    if (!l.defined) Fail("a label was never defined");
  }
  if (header_given_ != header_params_) {
    Fail("fewer parameters named than the header declares");
  }
  if (!ok()) return false;
  out->items_ = std::move(items_);
  out->data_ = std::move(data_);
  // Registered after the moves, so the addresses passed on belong to the vectors that *out owns.
  out->table_ = RegisterTable(out->items_.data(), out->items_.size());
  out->area_ = RegisterArea(out->data_.data(), out->data_.size());
  // A moved-from vector has no guaranteed contents, so both are emptied explicitly.
  items_.clear();
  data_.clear();
  return true;
}

}  // namespace korvel::exec
