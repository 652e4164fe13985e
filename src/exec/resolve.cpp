// Resolving operands: from a 16-bit operand to the item it names (through
// reference parameters and the reference stack) and to a values::Operand of
// the right value form over the item's storage.
#include <string>

#include "core/core.h"
#include "exec/exec.h"
#include "exec/internal.h"

namespace korvel::exec {
namespace {

using values::Operand;

// Raises the error under the text of the operation in progress. It does not return, and the
// callers go on as if the failed condition were ruled out.
[[noreturn]] void Fatal(uint16_t code) {
  core::FatalError(detail::OperationText(), code);
}

// Each kind keeps its block offset at a place of its own, so the kind byte decides where to read.
// Kinds that have no block give kNoBlock, which lets LocateItem fill in the block for any item.
uint32_t BlockOf(const uint8_t* item) {
  switch (item[0]) {
    case kKindDataFile:
      return values::Get24(item + kFileBlock);
    case kKindKey:
    case kKindIndex:
      return values::Get24(item + kKeyBlock);
    case kKindPlainFile:
      return values::Get24(item + kPlainFileState);
    case kKindMemoryTable:
      return values::Get24(item + kTableBlock);
    case kKindReport:
      return values::Get24(item + kReportBlock);
    default:
      return kNoBlock;
  }
}

// What an item operand comes to once reference parameters are followed.
struct Bound {
  bool stack = false;  // a value stack entry rather than an item
  Handle stack_mark = kNoHandle;
  size_t place = 0;
  ItemRef item;
};

// Follows a reference parameter to what its slot names; other items stay.
Bound Follow(const ItemRef& ref) {
  Bound b;
  b.item = ref;
  if (ref.item[0] != kKindReferenceParameter) return b;
  const uint8_t* slot =
      AreaBytes(ref.area, values::Get24(ref.item + kParameterSlot), kSlotSize);
  // A slot outside the area is a fault of the declaration, while a slot whose table is kNoHandle
  // means that no argument was passed; the two raise different errors.
  if (slot == nullptr) detail::BadDeclaration();
  Handle table = values::Get32(slot + kSlotTable);
  uint32_t item = values::Get32(slot + kSlotItem);
  if (table == kNoHandle) Fatal(core::kErrExternalParameterNotPassed);
  // Three marks can stand in place of a table handle. The slot's item field is then not a table
  // offset but the entry's place in that stack, counted from the bottom.
  if (table == kNumberStackEntry || table == kRealStackEntry ||
      table == kTextStackEntry) {
    b.stack = true;
    b.stack_mark = table;
    b.place = item;
    return b;
  }
  Table t = TableOf(table);
  size_t size = 0;
  // The slot must name a sized item inside its table, and that item may not be a reference
  // parameter itself. One step therefore always ends at a real item or a stack entry, and no loop
  // is needed.
  if (t.bytes == nullptr || item >= t.size ||
      !ItemSize(t.bytes + item, t.size - item, &size) ||
      t.bytes[item] == kKindReferenceParameter) {
    detail::BadDeclaration();
  }
  b.item.item = t.bytes + item;
  b.item.size = size;
  // The slot holds a plain offset. kGlobalBit is added for the global table so that the index can
  // be given to LocateItem again under any current pair.
  b.item.index = static_cast<uint16_t>(
      table == GlobalTable() ? (item | kGlobalBit) : item);
  b.item.table = table;
  // Area and block come from the slot, not from the current pair or the item's bytes, so the
  // parameter keeps naming the storage it was bound to.
  b.item.area = values::Get32(slot + kSlotArea);
  b.item.block = values::Get32(slot + kSlotBlock);
  return b;
}

// The item named by an operand below kInvalid, or popped with
// kReferenceTop, followed through a reference parameter.
Bound FindItem(Op operand) {
  ItemRef ref;
  if (operand == kReferenceTop) {
    // A popped reference brings its own table and area, while an operand in the code is looked up
    // under the current pair. The pop uses the reference up, so resolving the same operand again
    // takes the next one down.
    Reference r = PopReference();
    if (!LocateItem(r.index, r.table, r.area, &ref)) {
      detail::BadDeclaration();
    }
  } else if (!LocateItem(operand.raw(), CurrentTable(), CurrentArea(), &ref)) {
    detail::BadDeclaration();
  }
  return Follow(ref);
}

// Builds a variable over the entry's own bytes, so a write through the parameter changes the entry
// in the stack. Nothing is popped. The entry must still exist: a place at or beyond the stack's
// present depth raises that stack's empty error.
Operand StackEntry(const Bound& b) {
  if (b.stack_mark == kNumberStackEntry) {
    uint8_t* p = detail::NumberEntry(b.place);
    if (p == nullptr) Fatal(core::kInternalNumberStackEmpty);
    return values::LongVar(p);
  }
  if (b.stack_mark == kRealStackEntry) {
    uint8_t* p = detail::RealEntry(b.place);
    if (p == nullptr) Fatal(core::kInternalRealStackEmpty);
    return values::RealVar(p);
  }
  std::string* s = detail::TextEntry(b.place);
  if (s == nullptr) Fatal(core::kInternalTextStackEmpty);
  // The operand points at the string's characters with their present length, so the string must
  // not be resized or popped while the operand is in use.
  return values::StringVar(reinterpret_cast<uint8_t*>(s->data()),
                           static_cast<uint16_t>(s->size()));
}

// Turns an area offset into a pointer after checking that the whole length lies in the item's
// area. It does not return on a bad range, so callers use the result without a null test.
uint8_t* DataOf(const ItemRef& ref, uint32_t offset, size_t length) {
  uint8_t* p = AreaBytes(ref.area, offset, length);
  if (p == nullptr) detail::BadDeclaration();
  return p;
}

// The index is looked up in the item's own table, which can differ from the current one once a
// reference parameter has been followed; an index with kGlobalBit still goes to the global table.
// The result points past the kind byte, at the picture itself.
const uint8_t* PictureOf(const ItemRef& ref, uint16_t index) {
  ItemRef pic;
  if (!LocateItem(index, ref.table, ref.area, &pic) ||
      pic.item[0] != kKindPicture) {
    detail::BadDeclaration();
  }
  return pic.item + 1;
}

// The item does not store the length of a pictured value, so the length to check against the area
// is worked out from the picture first.
Operand Pictured(const ItemRef& ref, uint32_t offset, uint16_t picture) {
  const uint8_t* pic = PictureOf(ref, picture);
  return values::PicturedVar(DataOf(ref, offset, values::PictureWidth(pic)),
                             pic);
}

// The value of a variable-like element of an array (element 0) or of a
// plain variable: `kind` is the element's own kind, `p` the item's bytes
// holding its shape (digits, places, length, picture) at `shape`.
Operand ElementOperand(const ItemRef& ref, uint8_t kind, uint32_t offset,
                       const uint8_t* p, size_t shape) {
  using values::Get16;
  switch (kind) {
    case kKindByteVar:
      return values::ByteVar(DataOf(ref, offset, 1));
    case kKindShortVar:
      return values::ShortVar(DataOf(ref, offset, 2));
    case kKindLongVar:
      return values::LongVar(DataOf(ref, offset, 4));
    case kKindRealVar:
      return values::RealVar(DataOf(ref, offset, 8));
    case kKindDecimalVar: {
      int i = p[shape], d = p[shape + 1];
      return values::DecimalVar(DataOf(ref, offset, values::DecimalSize(i, d)),
                                i, d);
    }
    // The length is a single byte, so a string variable holds at most 255 bytes. A group's length
    // takes two bytes, and the group is handled as one string over all its members.
    case kKindStringVar:
      return values::StringVar(DataOf(ref, offset, p[shape]), p[shape]);
    case kKindPicturedVar:
      return Pictured(ref, offset, Get16(p + shape));
    case kKindGroup: {
      uint16_t length = Get16(p + shape);
      return values::StringVar(DataOf(ref, offset, length), length);
    }
    default:
      detail::BadDeclaration();
  }
}

// Chooses the operand's form by kind. Constants are used where they lie in the table, variables
// where they lie in the area. It expects reference parameters to have been followed already; one
// that gets here ends as a bad declaration.
Operand ItemOperand(const ItemRef& ref, Access access) {
  using values::Get16;
  using values::Get24;
  const uint8_t* p = ref.item;
  // Operands take a writable pointer, hence the cast on table bytes. Nothing here looks at whether
  // the kind may be written; BoundValue does that before it calls.
  uint8_t* value = const_cast<uint8_t*>(p) + kConstValue;
  // An array read or written as a whole stands for its first element.
  if (detail::IsArrayKind(p[0])) {
    return detail::ArrayElement(ref, Get24(p + kArrayData));
  }
  switch (p[0]) {
    case kKindByteConst:
      return values::ByteVar(value);
    case kKindShortConst:
      return values::ShortVar(value);
    case kKindLongConst:
      return values::LongVar(value);
    case kKindRealConst:
    // A decimal constant is stored as a REAL, unlike a decimal variable, which has its own digits
    // and places.
    case kKindDecimalConst:
      return values::RealVar(value);
    case kKindStringConst:
      return values::StringVar(const_cast<uint8_t*>(p) + kStringConstText,
                               p[kStringConstLength]);
    case kKindPicture:
      return values::StringTemp("");
    case kKindGroup:
      return ElementOperand(ref, kKindGroup, Get24(p + kVarData), p,
                            kGroupLength);
    case kKindByteVar:
    case kKindShortVar:
    case kKindLongVar:
    case kKindRealVar:
    case kKindDecimalVar:
    case kKindStringVar:
    case kKindPicturedVar:
      // The shape of a plain variable starts at byte 4 of its item, that of an array's element at
      // kArrayElement.
      return ElementOperand(ref, p[0], Get24(p + kVarData), p, 4);
    case kKindMemo:
    // A memory table is read with the memo's offsets, so the two layouts must agree in their
    // length and data fields.
    case kKindMemoryTable: {
      uint16_t length = Get16(p + kMemoLength);
      return values::StringVar(DataOf(ref, Get24(p + kMemoData), length),
                               length);
    }
    case kKindReportLine: {
      uint16_t length = Get16(p + kLineLength);
      return values::StringVar(DataOf(ref, Get24(p + kLineText), length),
                               length);
    }
    case kKindPrintField:
      return values::StringVar(
          DataOf(ref, Get24(p + kPrintPlace), p[kPrintLength]),
          p[kPrintLength]);
    case kKindPicturedPrintField:
      return Pictured(ref, Get24(p + kPrintPlace), Get16(p + kPrintPicture));
    case kKindMenuItem:
    case kKindStringElement:
    case kKindPicturedElement:
    case kKindValueItem: {
      Operand out;
      // The value of these kinds is not found through the table and area here, so a hook supplies
      // it. With no hook, or when the hook declines, the operand is an empty temporary text, for
      // reads and writes alike.
      if (GetExecHooks().element_value != nullptr &&
          GetExecHooks().element_value(ref, access, &out)) {
        return out;
      }
      return values::StringTemp("");
    }
    default:
      detail::BadDeclaration();
  }
}

}  // namespace

namespace detail {

// An item that is not a reference parameter comes back unchanged. When the parameter is bound to a
// stack entry the result is false and bound is not written, as there is no item to give.
bool FollowParameter(const ItemRef& item, ItemRef* bound) {
  Bound b = Follow(item);
  if (b.stack) return false;
  *bound = b.item;
  return true;
}

// The caller supplies the element's offset in the area. It is checked against the area's range
// when the operand is made, not against the array's own bounds.
Operand ArrayElement(const ItemRef& array, uint32_t offset) {
  static constexpr uint8_t kElement[] = {
      kKindGroup,   kKindByteVar,    kKindShortVar,  kKindLongVar,
      kKindRealVar, kKindDecimalVar, kKindStringVar, kKindPicturedVar};
  uint8_t kind = array.item[0];
  if (!IsArrayKind(kind)) BadDeclaration();
  // Array kinds are numbered in the order of kElement, starting at kKindGroupArray, so
  // kKindGroupArray + 2 picks kKindShortVar. Renumbering the kinds or reordering the table would
  // break this.
  return ElementOperand(array, kElement[kind - kKindGroupArray], offset,
                        array.item, kArrayElement);
}

}  // namespace detail

// Finds the item at index in the given table, unless kGlobalBit is set: then the global table and
// area replace both arguments together. An index of kNoItem, an unknown table, an offset past its
// end or an item that cannot be sized gives false and leaves out untouched.
bool LocateItem(uint16_t index, Handle table, Handle area, ItemRef* out) {
  if (index == kNoItem) return false;
  uint32_t offset = index;
  if (index & kGlobalBit) {
    table = GlobalTable();
    area = GlobalArea();
    offset = index & ~kGlobalBit;
  }
  Table t = TableOf(table);
  size_t size = 0;
  if (t.bytes == nullptr || offset >= t.size ||
      !ItemSize(t.bytes + offset, t.size - offset, &size)) {
    return false;
  }
  out->item = t.bytes + offset;
  out->size = size;
  // An item of the global table gets the same index however it was reached: offset 0x40 through
  // the global handle and kGlobalBit | 0x40 both give the latter.
  out->index = static_cast<uint16_t>(
      table == GlobalTable() ? (offset | kGlobalBit) : offset);
  out->table = table;
  out->area = area;
  out->block = BlockOf(out->item);
  return true;
}

// False means that the operand stands for a stack entry and not an item. The number, REAL and text
// tops are not popped here, but kReferenceTop is popped even when it turns out to lead to a stack
// entry.
bool ResolveItem(Op operand, ItemRef* out) {
  if (operand == kOmitted || operand == kInvalid) {
    Fatal(core::kInternalReservedReference);
  }
  if (operand == kNumberTop || operand == kRealTop || operand == kTextTop) {
    return false;
  }
  Bound b = FindItem(operand);
  if (b.stack) return false;
  *out = b.item;
  return true;
}

namespace {

// ValueOf of an item that is not a reference parameter. Its one named
// result is built in the caller's place, not copied there.
Operand BoundValue(const ItemRef& item, Access access) {
  const KindInfo* info = KindOf(item.item[0]);
  // Access is checked before the operand is built, so a refused access never reaches the
  // element_value hook.
  if (access == Access::kRead && !info->readable) {
    Fatal(core::kInternalNotReadable);
  }
  if (access == Access::kWrite && !info->writable) {
    Fatal(core::kInternalNotWritable);
  }
  Operand op = ItemOperand(item, access);
  op.declaration = item.item;
  // The bounds are those of the item's area whatever the kind. For a constant, the value itself
  // lies in the table and not between them.
  Area a = AreaOf(item.area);
  if (a.bytes != nullptr) {
    op.area_start = a.bytes;
    op.area_end = a.bytes + a.size;
  }
  return op;
}

}  // namespace

// True for the kinds whose operand follows from the table and area bytes alone. Kinds answered by
// the element_value hook give false, as do pictures and reference parameters. A kind added to
// ItemOperand needs a decision here too.
bool ValueIsFixed(const ItemRef& item) {
  const uint8_t kind = item.item[0];
  if (detail::IsArrayKind(kind)) return true;
  switch (kind) {
    case kKindByteConst:
    case kKindShortConst:
    case kKindLongConst:
    case kKindRealConst:
    case kKindDecimalConst:
    case kKindStringConst:
    case kKindGroup:
    case kKindByteVar:
    case kKindShortVar:
    case kKindLongVar:
    case kKindRealVar:
    case kKindDecimalVar:
    case kKindStringVar:
    case kKindPicturedVar:
    case kKindMemo:
    case kKindMemoryTable:
    case kKindReportLine:
    case kKindPrintField:
    case kKindPicturedPrintField:
      return true;
    default:
      return false;
  }
}

Operand ValueOf(const ItemRef& item, Access access) {
  if (item.item[0] != kKindReferenceParameter) return BoundValue(item, access);
  const Bound b = Follow(item);
  // A stack entry is no item and has no area, so it skips the access check and gets no declaration
  // or area bounds.
  if (b.stack) return StackEntry(b);
  return BoundValue(b.item, access);
}

// Reading a stack top pops it at once, so the order of calls matters: with 3 pushed and then 5,
// the first read of kNumberTop gets 5 and the second 3. For writing, nothing is popped and the
// operand is a destination for the stack.
Operand Resolve(Op operand, Access access) {
  bool read = access == Access::kRead;
  switch (operand.raw()) {
    case kOmitted.raw():
    case kInvalid.raw():
      Fatal(core::kInternalReservedReference);
    case kNumberTop.raw():
      return read ? values::NumberStackSource(PopLong())
                  : values::NumberStackDest();
    case kRealTop.raw():
      return read ? values::RealStackSource(PopReal())
                  : values::RealStackDest();
    case kTextTop.raw():
      return read ? values::TextStackSource(PopText())
                  : values::TextStackDest();
    default:
      break;
  }
  Bound b = FindItem(operand);
  if (b.stack) return StackEntry(b);
  // FindItem has already followed any parameter and never returns one, so ValueOf goes straight on
  // to BoundValue.
  return ValueOf(b.item, access);
}

}  // namespace korvel::exec
