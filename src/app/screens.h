// app screens: the directory program's stored screens (the main menu, the
// reports menu, the four browse tables, the update form), laid into a
// procedure's local declaration table through screen::ScreenBuilder.
//
// Each Add...Screen function appends, at the end of the given local
// TableBuilder, the screen structure (header and elements), then the
// items the screen itself refers to (its variables, pictures and
// constants, in the order given with each function), and returns the
// items that the procedure's code names: the screen for OPENSCREEN, its
// variables, its display elements. The procedure owns the table; the
// items are good once it is finished. Nothing is drawn here. On a fault
// the TableBuilder (or the screen builder, whose fault is copied into the
// returned `error`) fails, and Finish reports it; the returned items are
// then exec::kNoItem.
//
// Field numbers are fixed by the layouts and named below; relative field
// numbers (exec's −16384 base) are the procedures' business.
#ifndef KORVEL_APP_SCREENS_H_
#define KORVEL_APP_SCREENS_H_

#include <cstdint>
#include <string>

#include "app/app.h"
#include "exec/exec.h"

namespace korvel::app {

// The value every menu and list field names as its way back: the field
// before the one the last ACCEPT ended in (a relative field number).
inline constexpr int16_t kFieldBefore = -16385;

// ---------------------------------------------------------------------------
// The menus: two entry fields without picture (1 and 2, passed over by
// ACCEPT) and the menu field (3) over the items, which goes back to the
// field before it, so that Esc in the menu makes ACCEPT return field 2.
inline constexpr int32_t kMenuFirstField = 1;
inline constexpr int32_t kMenuSecondField = 2;
inline constexpr int32_t kMenuChoiceField = 3;
inline constexpr uint8_t kMainMenuRows = 23, kMainMenuColumns = 41;
inline constexpr uint8_t kReportsMenuRows = 14, kReportsMenuColumns = 27;
inline constexpr int kMainMenuItems = 6, kReportsMenuItems = 5;

struct MenuScreen {
  exec::Op screen{exec::kNoItem};     // the header, for OPENSCREEN
  exec::Op menu_text{exec::kNoItem};  // string of 32: the menu's variable
  exec::Op date{exec::kNoItem};       // main menu: the date element
  std::string error;                  // the screen builder's fault
};
// The main menu: a 23 x 41 window in 0x3F. After the screen come the
// menu text, the date picture (8 positions) and the field-before
// constant.
MenuScreen AddMainMenuScreen(exec::TableBuilder& b);
// The reports menu: a 14 x 27 window in 0x3F whose items highlight in
// their colour reversed. After the screen: the menu text and the
// field-before constant.
MenuScreen AddReportsMenuScreen(exec::TableBuilder& b);

// ---------------------------------------------------------------------------
// The browse tables: a window of the screen's size (25 x 80, so that what
// it covers comes back when it closes) in 0x1F with two entry fields without
// picture (1 and 2) and the list field (3), a point field over a repeat
// group of 19 rows whose index variable is the row index.
inline constexpr int32_t kBrowseListField = 3;
inline constexpr uint8_t kBrowseRows = 19;       // list rows (page size)
inline constexpr uint8_t kBrowseListWidth = 78;  // the bar and the rows
inline constexpr int kBrowseListTop = 6;         // screen row of row 1
inline constexpr int kBrowseListColumn = 2;

enum class Browse : uint8_t { kByName, kByNumber, kByType, kByDesc };

struct BrowseScreen {
  exec::Op screen{exec::kNoItem};
  exec::Op row_index{exec::kNoItem};  // byte: the group's index variable
  // The row's display elements (shown at the row index's repetition).
  exec::Op name{exec::kNoItem};    // string of 23
  exec::Op number{exec::kNoItem};  // pictured, the telephone picture
  exec::Op type{exec::kNoItem};    // string of 12
  exec::Op desc{exec::kNoItem};    // string of 27
  exec::Op number_picture{exec::kNoItem};
  std::string error;
};
// One browse screen. After the screen come the row index (a byte, 0),
// the telephone picture and, unless `field_before` names the item that
// holds kFieldBefore (any constant of the procedure, or a Label defined
// later), a SHORT constant kFieldBefore of its own.
BrowseScreen AddBrowseScreen(exec::TableBuilder& b, Browse which,
                             exec::Ref field_before = exec::kNoItem);

// ---------------------------------------------------------------------------
// The update form: a 10 x 38 window in 0x4F placed from CurrentPosition.
inline constexpr int32_t kUpdateFirstField = 1;  // no picture
inline constexpr int32_t kUpdateNameField = 2;
inline constexpr int32_t kUpdateNumberField = 3;
inline constexpr int32_t kUpdateTypeField = 4;
inline constexpr int32_t kUpdateDescField = 5;
inline constexpr int32_t kUpdateWriteField = 6;    // no picture
inline constexpr int32_t kUpdateConfirmField = 7;  // pause field
inline constexpr uint8_t kUpdateRows = 10, kUpdateColumns = 38;

struct UpdateScreen {
  exec::Op screen{exec::kNoItem};
  exec::Op status{exec::kNoItem};  // the status line: a string of 30
  std::string error;
};
// The update form. After the screen come the three string pictures (23,
// 12, 27), the telephone picture and the pause field's empty prompt.
UpdateScreen AddUpdateScreen(exec::TableBuilder& b);

}  // namespace korvel::app

#endif  // KORVEL_APP_SCREENS_H_
