// Calls and returns: INVOKE with its parameter binding, RETURN, the
// runtime's own calls, the start of a program and its normal end.
//
// Each active call has a frame holding the caller's context. While an
// argument is looked up, a short-lived frame (kind 9) holds the callee's
// context and the caller's pair is current; it is popped as soon as the
// operand is found, and FatalError pops any that are left.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/core.h"
#include "exec/exec.h"
#include "exec/internal.h"

namespace korvel::exec {
namespace {

using values::Get16;
using values::Get24;
using values::Get32;
using values::Put16;
using values::Put32;

// OperationText goes into the report, so a caller that wants more detail sets it first, as Bind
// does with the parameter's number.
[[noreturn]] void Fatal(uint16_t code) {
  core::FatalError(detail::OperationText(), code);
}

struct Callee {
  Handle unit;
  CodeUnit code;  // a copy: the registry may grow while the callee runs
  uint16_t procedure;
};

// Goes from the procedure's item in the global table to its entry in the global area, and from
// there to the code unit whose handle BindProcedure stored. The checks rely on BadDeclaration not
// returning: the lines after them use the pointers just tested.
Callee FindProcedure(uint16_t procedure) {
  ItemRef p;
  if (!LocateItem(procedure, GlobalTable(), GlobalArea(), &p) ||
      p.item[0] != kKindProcedure) {
    detail::BadDeclaration();
  }
  const uint8_t* entry =
      AreaBytes(GlobalArea(), Get24(p.item + kProcedureEntry), kEntrySize);
  // Entries of another kind are external routines, which this runtime does
  // not call.
  if (entry == nullptr || entry[kEntryKind] != 0) detail::BadDeclaration();
  Handle unit = Get32(entry + kEntryCode);
  const CodeUnit* code = CodeUnitOf(unit);
  if (code == nullptr || code->code == nullptr) detail::BadDeclaration();
  return {unit, *code, p.index};
}

// Unlike FindProcedure this does not halt on a missing procedure, because the start program runs
// with no procedure at all (kNoItem).
uint16_t LinkOf(uint16_t procedure) {
  ItemRef p;
  if (procedure == kNoItem ||
      !LocateItem(procedure, GlobalTable(), GlobalArea(), &p) ||
      p.item[0] != kKindProcedure) {
    return kNoItem;
  }
  return Get16(p.item + kProcedureLink);
}

// Saves whatever is current, so it has to run before MakeCurrent or SetCurrent changes it. The
// three counts start at zero and grow only when BindConstant pushes an entry for this call.
void PushContext(uint8_t kind) {
  uint8_t* f = detail::PushFrame();
  uint16_t procedure = detail::CurrentProcedure();
  Put32(f + kFrameUnit, detail::CurrentUnit());
  // The 16-bit kNoItem is widened to kNoHandle here, and RestoreContext turns it back.
  Put32(f + kFrameWork, procedure == kNoItem ? kNoHandle : procedure);
  Put32(f + kFrameTable, CurrentTable());
  Put32(f + kFrameArea, CurrentArea());
  Put16(f + kFrameLink, LinkOf(procedure));
  Put16(f + kFrameLink2, kNoItem);
  f[kFrameNumbers] = f[kFrameReals] = f[kFrameTexts] = 0;
  f[kFrameKind] = kind;
}

void RestoreContext(const uint8_t* f) {
  SetCurrent(Get32(f + kFrameTable), Get32(f + kFrameArea));
  detail::CurrentUnit() = Get32(f + kFrameUnit);
  uint32_t work = Get32(f + kFrameWork);
  detail::CurrentProcedure() =
      work == kNoHandle ? kNoItem : static_cast<uint16_t>(work);
}

void MakeCurrent(const Callee& c) {
  SetCurrent(c.code.table, c.code.area);
  detail::CurrentUnit() = c.unit;
  detail::CurrentProcedure() = c.procedure;
}

bool IsStackTop(Op operand) {
  return operand == kNumberTop || operand == kRealTop || operand == kTextTop;
}

// Kinds that can only be passed to reference parameters.
bool IsExternalKind(uint8_t kind, bool to_reference) {
  switch (kind) {
    case kKindDataFile:
    case kKindKey:
    case kKindIndex:
    case kKindPlainFile:
    case kKindReport:
    case kKindScreen:
      return true;
    // A memory table is bound as a whole to a reference parameter, but for a value parameter it
    // goes through ValueOf like an ordinary item.
    case kKindMemoryTable:
      return to_reference;
    default:
      return false;
  }
}

void FillSlot(uint8_t* slot, uint32_t item, uint32_t block, Handle table,
              Handle area) {
  Put32(slot + kSlotItem, item);
  Put32(slot + kSlotBlock, block);
  Put32(slot + kSlotTable, table);
  Put32(slot + kSlotArea, area);
}

// r.item must point into the table that r.table names. The slot keeps this offset rather than a
// pointer.
uint32_t OffsetInTable(const ItemRef& r) {
  return static_cast<uint32_t>(r.item - TableOf(r.table).bytes);
}

// What an argument operand names, looked up in the caller's pair.
struct Argument {
  bool stack = false;  // a value stack top (kNumberTop, kRealTop, kTextTop)
  ItemRef item;
  values::Operand value;  // for a value parameter
};

Argument LookUp(Op operand, bool to_reference, Handle caller_table,
                Handle caller_area) {
  // The callee is current at this point, so this frame saves the callee's context while the
  // operand is looked up in the caller's pair.
  PushContext(kFrameArguments);
  SetCurrent(caller_table, caller_area);
  Argument a;
  if (IsStackTop(operand)) {
    a.stack = true;
    // A reference parameter needs no value here: BindToReference names the stack entry itself.
    if (!to_reference) a.value = Resolve(operand, Access::kRead);
  } else {
    if (operand == kOmitted || operand == kInvalid) {
      Fatal(core::kInternalReservedReference);
    }
    if (operand == kReferenceTop) {
      // The reference is taken off its stack and brings its own table and area, which need not be
      // the caller's.
      Reference r = PopReference();
      if (!LocateItem(r.index, r.table, r.area, &a.item)) {
        detail::BadDeclaration();
      }
    } else if (!LocateItem(operand.raw(), caller_table, caller_area, &a.item)) {
      detail::BadDeclaration();
    }
    // For a file, key, report or screen a.value stays unset; Bind must refuse the argument before
    // it converts anything.
    if (!to_reference && !IsExternalKind(a.item.item[0], false)) {
      a.value = ValueOf(a.item, Access::kRead);
    }
  }
  // Makes the callee current again, which Bind needs before it writes to the parameter.
  detail::PopArgumentFrames();
  return a;
}

// Binds a constant to a reference parameter: its value goes on the stack
// of its type and the slot names that entry.
void BindConstant(const ItemRef& arg, uint8_t* slot) {
  const KindInfo* info = KindOf(arg.item[0]);
  // LookUp has popped its own frame by now, so the top frame is the one of the call being made.
  uint8_t* frame = detail::TopFrame();
  if (info->kind_class != kClassConstant) {
    Fatal(core::kErrExternalParameterTypeMismatch);
  }
  values::Operand v = ValueOf(arg, Access::kRead);
  switch (info->type_code) {
    case kTypeByte:
    case kTypeShort:
    case kTypeLong:
      // The push comes first, so that depth - 1 is the index of the new entry. With three numbers
      // on the stack, the slot names entry 3 and the frame's count goes up by one; Leave drops
      // that many entries on return.
      PushLong(values::AsLong(v));
      ++frame[kFrameNumbers];
      FillSlot(slot, static_cast<uint32_t>(NumberDepth() - 1), kNoBlock,
               kNumberStackEntry, kNoHandle);
      break;
    case kTypeReal:
      PushReal(values::AsReal(v));
      ++frame[kFrameReals];
      FillSlot(slot, static_cast<uint32_t>(RealDepth() - 1), kNoBlock,
               kRealStackEntry, kNoHandle);
      break;
    case kTypeString:
      PushText(values::AsText(v));
      ++frame[kFrameTexts];
      FillSlot(slot, static_cast<uint32_t>(TextDepth() - 1), kNoBlock,
               kTextStackEntry, kNoHandle);
      break;
    default:
      Fatal(core::kErrExternalParameterTypeMismatch);
  }
}

// A required kind of 0 accepts an argument of any kind. A stack top has no item kind to compare,
// so only such a parameter can take one.
void BindToReference(Op operand, const Argument& a, uint8_t required,
                     uint8_t* slot) {
  if (a.stack) {
    if (required != 0) Fatal(core::kErrExternalParameterTypeMismatch);
    switch (operand.raw()) {
      case kNumberTop.raw():
        if (NumberDepth() == 0) Fatal(core::kInternalNumberStackEmpty);
        // This entry was there before the call, so the frame's count is left alone and Leave will
        // not drop it for this binding.
        FillSlot(slot, static_cast<uint32_t>(NumberDepth() - 1), kNoBlock,
                 kNumberStackEntry, kNoHandle);
        break;
      case kRealTop.raw():
        if (RealDepth() == 0) Fatal(core::kInternalRealStackEmpty);
        FillSlot(slot, static_cast<uint32_t>(RealDepth() - 1), kNoBlock,
                 kRealStackEntry, kNoHandle);
        break;
      default:
        if (TextDepth() == 0) Fatal(core::kInternalTextStackEmpty);
        FillSlot(slot, static_cast<uint32_t>(TextDepth() - 1), kNoBlock,
                 kTextStackEntry, kNoHandle);
        break;
    }
    return;
  }
  const uint8_t* item = a.item.item;
  uint8_t kind = item[0];
  if (kind == kKindReferenceParameter) {
    // The caller's own parameter: its binding is passed on.
    if (required != 0 && required != item[kParameterKind]) {
      Fatal(core::kErrExternalParameterTypeMismatch);
    }
    const uint8_t* from =
        AreaBytes(a.item.area, Get24(item + kParameterSlot), kSlotSize);
    if (from == nullptr) detail::BadDeclaration();
    // The slot is copied, so the callee refers straight to the first variable and not to the
    // caller's parameter. An omitted parameter, all 0xFF, is passed on as omitted. In a procedure
    // that calls itself both slots can be the same one, hence memmove.
    std::memmove(slot, from, kSlotSize);
    return;
  }
  if (required != 0 && required != kind) {
    Fatal(core::kErrExternalParameterTypeMismatch);
  }
  // What can be written is bound in place, so the callee's changes reach the caller's item. The
  // rest has to be a constant, which gets a stack entry of its own.
  if (IsExternalKind(kind, true) || KindOf(kind)->writable) {
    FillSlot(slot, OffsetInTable(a.item), a.item.block, a.item.table,
             a.item.area);
    return;
  }
  BindConstant(a.item, slot);
}

// Runs with the callee current: item 0 of its table is the header that lists the parameters. The
// caller's pair is handed in only for looking up the arguments.
void Bind(const Op* arguments, int passed, Handle caller_table,
          Handle caller_area) {
  ItemRef header;
  if (!LocateItem(0, CurrentTable(), CurrentArea(), &header) ||
      header.item[0] != kKindProcedureHeader) {
    detail::BadDeclaration();
  }
  int declared = header.item[kProcHeaderCount];
  // Passing fewer arguments than declared is allowed; passing more is fatal.
  if (declared < passed) {
    char text[40];
    std::snprintf(text, sizeof text, "%d DEFINED - %d PASSED", declared,
                  passed);
    detail::OperationText() = text;
    Fatal(core::kErrIncorrectParameterCount);
  }
  uint8_t* flags = nullptr;
  if (declared > 0) {
    flags = AreaBytes(CurrentArea(), Get24(header.item + kProcHeaderFlags),
                      static_cast<size_t>(declared));
    if (flags == nullptr) detail::BadDeclaration();
    // One byte for each declared parameter, cleared at every call and set to 1 only once an
    // argument is bound, so omitted parameters stay at 0.
    std::memset(flags, 0, static_cast<size_t>(declared));
  }
  // The last parameter is bound first. With two references pushed in argument order, the top one
  // belongs to the later parameter, and this order pops them correctly.
  for (int i = declared; i >= 1; --i) {
    char text[24];
    std::snprintf(text, sizeof text, "PARAMETER %d", i);
    detail::OperationText() = text;
    ItemRef param;
    // The header holds 16-bit item numbers, so parameter 3 is found 4 bytes into the list.
    if (!LocateItem(Get16(header.item + kProcHeaderParameters + 2 * (i - 1)),
                    CurrentTable(), CurrentArea(), &param)) {
      detail::BadDeclaration();
    }
    bool to_reference = param.item[0] == kKindReferenceParameter;
    uint8_t* slot = nullptr;
    if (to_reference) {
      slot =
          AreaBytes(param.area, Get24(param.item + kParameterSlot), kSlotSize);
      if (slot == nullptr) detail::BadDeclaration();
    }
    // Parameters without an argument must not keep what an earlier call left: a reference slot is
    // filled with 0xFF and a value parameter is reset.
    if (i > passed) {
      if (to_reference) {
        std::memset(slot, 0xFF, kSlotSize);
      } else {
        detail::ResetItem(param, 0);
      }
      continue;
    }
    Op operand = arguments[i - 1];
    Argument a = LookUp(operand, to_reference, caller_table, caller_area);
    if (to_reference) {
      BindToReference(operand, a, param.item[kParameterKind], slot);
    } else {
      if (!a.stack && IsExternalKind(a.item.item[0], false)) {
        Fatal(core::kErrExternalParameterExpected);
      }
      values::Operand destination = ValueOf(param, Access::kWrite);
      values::Convert(a.value, destination);
    }
    flags[i - 1] = 1;
  }
  // Otherwise a later error in the callee would be reported with the text of the last parameter
  // bound.
  detail::OperationText().clear();
}

void Call(uint8_t frame_kind, uint16_t procedure, int n, const Op* arguments) {
  Callee c = FindProcedure(procedure);
  // Taken before MakeCurrent replaces them. The order below matters too: the frame must save the
  // caller's context, and Bind needs both that frame and the callee's tables.
  Handle caller_table = CurrentTable(), caller_area = CurrentArea();
  PushContext(frame_kind);
  MakeCurrent(c);
  Bind(arguments, n, caller_table, caller_area);
  static_cast<void>(c.code.code());  // RETURN has popped the frame
}

}  // namespace

namespace detail {

void PopArgumentFrames() {
  for (uint8_t* f = TopFrame();
       f != nullptr && f[kFrameKind] == kFrameArguments; f = TopFrame()) {
    // f points at the frame itself, so the context is read back before the frame is popped.
    RestoreContext(f);
    PopFrame();
  }
}

}  // namespace detail

void Invoke(int16_t result_kind, Op procedure, int16_t n, const Op* arguments) {
  if (n < 0) Fatal(core::kInternalReservedReference);
  // The result kind becomes the frame's kind, by which Leave later decides what type of value to
  // hand back.
  if (result_kind < kFrameCall || result_kind > kFrameTextResult) {
    detail::BadDeclaration();
  }
  Call(static_cast<uint8_t>(result_kind), procedure.raw(), n, arguments);
}

namespace {

// Leaves the procedure with the value v (already resolved).
void Leave(const values::Operand& v) {
  // Argument frames may still lie on top; the frame used below has to be the one Call pushed.
  detail::PopArgumentFrames();
  const uint8_t* top = detail::TopFrame();
  // RunProgram pushes no frame, so a RETURN at the start program's level finds none and ends the
  // program.
  if (top == nullptr) {
    core::SetError(core::kEndNormal);
    core::EndProgram(0);
  }
  uint8_t kind = top[kFrameKind];
  int32_t number = 0;
  double real = 0;
  std::string text;
  // The result is converted and held in locals before the frame is popped and the stacks are cut
  // back. For a plain call no kind matches and the value is dropped.
  if (kind == kFrameNumberResult) number = values::AsLong(v);
  if (kind == kFrameRealResult) real = values::AsReal(v);
  if (kind == kFrameTextResult) text = values::AsText(v);
  if (GetExecHooks().close_screens_of != nullptr) {
    // Needs the callee's table, so it has to run before RestoreContext puts the caller's back.
    GetExecHooks().close_screens_of(CurrentTable());
  }
  uint8_t frame[kFrameSize];
  std::memcpy(frame, detail::TopFrame(), kFrameSize);
  detail::PopFrame();
  RestoreContext(frame);
  // The entries made for constants are dropped before the result is pushed; the other way round
  // the result would be on top and be dropped in their place.
  detail::DropNumbers(frame[kFrameNumbers]);
  detail::DropReals(frame[kFrameReals]);
  detail::DropTexts(frame[kFrameTexts]);
  if (kind == kFrameNumberResult) PushLong(number);
  if (kind == kFrameRealResult) PushReal(real);
  if (kind == kFrameTextResult) PushText(text);
}

}  // namespace

Returned RETURN(int16_t literal_flag, Op value) {
  if (literal_flag != 0) Fatal(core::kInternalReservedReference);
  // A RETURN without a value hands back 0, converted to the type the caller asked for.
  values::Operand v = values::ShortTemp(0);
  if (value != kOmitted) v = Resolve(value, Access::kRead);
  Leave(v);
  return Returned();
}

Returned RETURN(int16_t literal_flag, int16_t literal) {
  if (literal_flag == 0) Fatal(core::kInternalReservedReference);
  Leave(values::ShortTemp(literal));
  return Returned();
}

// Stores the unit's handle where FindProcedure reads it. The handle itself is not checked here, so
// one without code halts only when the procedure is called.
bool BindProcedure(Op procedure, Handle unit) {
  ItemRef p;
  if (!LocateItem(procedure.raw(), GlobalTable(), GlobalArea(), &p) ||
      p.item[0] != kKindProcedure) {
    return false;
  }
  uint8_t* entry =
      AreaBytes(GlobalArea(), Get24(p.item + kProcedureEntry), kEntrySize);
  if (entry == nullptr) return false;
  Put32(entry + kEntryCode, unit);
  return true;
}

void RunProgram(Handle start_unit) {
  const CodeUnit* found = CodeUnitOf(start_unit);
  if (found == nullptr || found->code == nullptr) detail::BadDeclaration();
  // A copy for the same reason as in Callee: the registry may grow while the program runs.
  CodeUnit unit = *found;
  SetGlobal(unit.table, unit.area);
  detail::CurrentUnit() = start_unit;
  detail::CurrentProcedure() = kNoItem;
  static_cast<void>(unit.code());
  // Reached when the start code comes back without a RETURN; the program then ends in the same way
  // as in Leave.
  core::SetError(core::kEndNormal);
  core::EndProgram(0);
}

}  // namespace korvel::exec
