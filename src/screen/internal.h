// The screen engine's own state and helpers, shared by its source files
// (src/screen/*.cpp) and by the tests that look inside it; layers above use
// screen.h only.
//
// The open screens: each ScreenControl is one screen of the stack (the top
// one is the open screen), with its elements as read at opening, its field
// list and the value slots of its fields. EntryState is the program-wide
// state of field entry (the insert toggle, LASTKEY, CHOSENITEM, the trap
// keys). The editors are the per-kind halves of the accept loop
// (accept.cpp): editor.cpp holds the entry field and text box editors,
// menus.cpp the menu and point field editors.
#ifndef KORVEL_SCREEN_INTERNAL_H_
#define KORVEL_SCREEN_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exec/exec.h"
#include "screen/screen.h"
#include "values/values.h"
#include "vm/vm.h"

namespace korvel::screen::detail {

// One menu item of a menu field: its element, absolute place and width
// (its text's length), and its links (item positions, -1 for none).
struct MenuItemEntry {
  size_t element = 0;
  int row = 0, column = 0, width = 0;
  int up = -1, down = -1, left = -1, right = -1;
};
// One field: entered mark, its element, its value slots (one per
// repetition of its group, slot_length characters each, end to end in one
// memory block in memory (vm::kResident); none without a variable) and, for
// a menu field, its items.
struct FieldEntry {
  bool entered = false;
  size_t element = 0;
  size_t slot_length = 0;
  size_t slot_count = 0;
  vm::Block slots;
  std::vector<MenuItemEntry> items;
};
struct ElementEntry {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  uint8_t normal = 0, highlight = 0;  // resolved attributes
  int group = -1;                     // element number of its group
};
// ScreenControl: one open screen.
struct ScreenControl {
  exec::Handle table = exec::kNoHandle;  // where the structure lives
  exec::Handle area = exec::kNoHandle;
  exec::Handle owner = exec::kNoHandle;  // table of the procedure
  const uint8_t* header = nullptr;
  const uint8_t* elements_end = nullptr;
  std::vector<ElementEntry> elements;
  std::vector<FieldEntry> fields;
  size_t current = 0;      // field list index the next ACCEPT edits
  int32_t last_field = 0;  // the field the last ACCEPT ended in
  int32_t completed = 0;   // CURRENTFIELD
  bool next_row = false;
  bool pass_through = false;
  bool jumped = false;  // GOTOFIELD chose the current field
  uint8_t base_colour = 0, colour = 0, border = kNoBorder;
  int top = 1, left = 1, height = kRows, width = kColumns;
  vm::Block saved;                       // SavedRect under a window
  uint16_t field_topic = exec::kNoItem;  // help topic of the current field
};

ScreenControl* Top();  // nullptr when no screen is open

// Elements and their places.
uint8_t KindOf(const ScreenControl& s, size_t element);
uint16_t FlagsOf(const ScreenControl& s, size_t element);
int Repetitions(const ScreenControl& s, size_t element);
int CurrentRepetition(const ScreenControl& s, size_t element);
void Place(const ScreenControl& s, size_t element, int repetition, int* row,
           int* column);
// The repeat group's index variable: its value, 0 without one.
int32_t GroupIndex(const ScreenControl& s, int group);
void SetGroupIndex(const ScreenControl& s, int group, int32_t value);
// Descriptors read now (absent: the fallback, or the empty text).
int32_t DescriptorNumber(const ScreenControl& s, uint16_t index,
                         int32_t fallback);
std::string DescriptorText(const ScreenControl& s, uint16_t index);
// The text of a menu item or string (expanded) or, without one, what
// stands on the screen at its current repetition.
std::string ElementText(const ScreenControl& s, size_t element);
int ElementWidth(const ScreenControl& s, size_t element);

// Fields.
const uint8_t* FieldPicture(const ScreenControl& s, size_t field);
bool FieldHasVariable(const ScreenControl& s, size_t field);
values::Operand FieldVariable(const ScreenControl& s, size_t field,
                              exec::Access access);
FieldPlace PlaceOfField(const ScreenControl& s, size_t field);
// The slot of the field's current repetition as a variable form (pictured
// for non-string pictures, else text of slot_length).
values::Operand SlotOperand(ScreenControl& s, size_t field);
// Draws a text over the field's display width at its current repetition.
void DrawField(const ScreenControl& s, size_t field, std::string_view text,
               uint8_t attribute);
// Variable -> slot -> display (SHOWFIELDS of one field).
void ShowField(ScreenControl& s, size_t field);
// Shows a menu item in the menu field's echo display (its alternative
// value or its text, through the field's picture); nothing without one.
void ShowEcho(const ScreenControl& s, size_t field, size_t item);
// Field number from an operand value (absolute, relative, 0 kept).
int32_t FieldNumberOf(const ScreenControl& s, int32_t value);

// The program-wide entry state.
struct EntryState {
  bool insert = false;  // the insert toggle
  bool trap = false;    // the last key read was a trap key
  uint16_t last_key = 0;
  int32_t chosen = 0;   // CHOSENITEM
  uint16_t pushed = 0;  // a key waited for and not taken
  uint16_t trap_low[kTrapSlots] = {};
  uint16_t trap_high[kTrapSlots] = {};
  EntryHooks hooks;
};
EntryState& Entry();

// The editors: each returns the field's number + 1 to go forwards or - 1
// to go backwards.
int32_t EditText(ScreenControl& s, size_t field, int32_t number);
int32_t EditPictured(ScreenControl& s, size_t field, int32_t number);
int32_t EditTextBox(ScreenControl& s, size_t field, int32_t number);
int32_t EditMenu(ScreenControl& s, size_t field, int32_t number);
int32_t EditPoint(ScreenControl& s, size_t field, int32_t number);
// Menu links of one menu, computed once its items are known.
void LinkMenu(std::vector<MenuItemEntry>& items, bool wrap);
// The required flash: blinking 0xDB over the field in its highlight
// attribute until a key is waiting (which stays for the next read).
void FlashRequired(const ScreenControl& s, size_t field);
// The paint of a rectangle's attribute with the characters kept.
void Colour(int row, int column, int width, uint8_t attribute);

}  // namespace korvel::screen::detail

#endif  // KORVEL_SCREEN_INTERNAL_H_
