// exec/internal.h: what the execution layer's own sources share and no
// other layer may use. The registry, the stacks and the frame stack behind
// the contract in exec.h, the array kinds, and the primitive that empties
// the layer's state (used by the test library's reset, never by the
// program).
#ifndef KORVEL_EXEC_INTERNAL_H_
#define KORVEL_EXEC_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "exec/exec.h"

namespace korvel::exec::detail {

// Kinds 29 to 36: the arrays of groups, BYTE, SHORT, LONG, REAL, DECIMAL,
// STRING and pictured elements.
constexpr bool IsArrayKind(uint8_t kind) {
  return kind >= kKindGroupArray && kind <= kKindPicturedArray;
}

// Fatal kInternalBadDeclaration with the operation text in force.
[[noreturn]] void BadDeclaration();
// The operation text of fatal errors raised while arguments are bound
// ("PARAMETER %d"); empty otherwise.
std::string& OperationText();
// Storage of a value stack entry counted from the bottom; nullptr when
// there is no such entry.
uint8_t* NumberEntry(size_t place);
uint8_t* RealEntry(size_t place);
std::string* TextEntry(size_t place);
// Removes up to n entries from the top of a stack.
void DropNumbers(size_t n);
void DropReals(size_t n);
void DropTexts(size_t n);
// The frame stack.
uint8_t* PushFrame();  // fatal 8 when full
void PopFrame();
uint8_t* TopFrame();  // nullptr when empty
// The code unit and procedure item in force.
Handle& CurrentUnit();
uint16_t& CurrentProcedure();
// Follows a reference parameter: true with the bound item, false when it is
// bound to a value stack entry (ValueOf gives that entry). Any other item
// comes back as it is. Fatal 25 when unbound.
bool FollowParameter(const ItemRef& item, ItemRef* bound);
// The element of an array item at a data offset, as a variable of the
// array's element type.
values::Operand ArrayElement(const ItemRef& array, uint32_t offset);
// RESETVALUE of one item by its kind; sign < 0 lowest, > 0 highest.
void ResetItem(const ItemRef& item, int sign);
// The memory tables' entry lists.
void ResetEntryLists();
// Pops every kind-9 frame on top, restoring the context each saved.
void PopArgumentFrames();
// Empties every stack, the frame stack, the registry and the entry lists,
// and clears the pairs, the comparison result and the operation text. The
// hooks are left as they are.
void ClearState();

}  // namespace korvel::exec::detail

#endif  // KORVEL_EXEC_INTERNAL_H_
