// MAIN_MENU (module KORVEL01.PRO) and REPORTS (KORVEL02.PRO): the two menu
// windows, one pattern.
//
// Each opens its screen, hides the cursor, empties the menu text and loops:
// (the main menu writes today's date,) traps Ctrl-Esc and Ctrl-Enter,
// ACCEPTs, and decides:
//   last key Ctrl-Esc             return
//   last key Ctrl-Enter           take every field, stay on the current
//                                 field and pass through them all
//   field 1                       Esc: return
//   field 2                       Esc: go to the field before; otherwise
//                                 to the field after
//   field 3 (the menu)            the chosen item: INVOKE its procedure
//                                 and go back to the menu field, or
//                                 return for Quit; any other number does
//                                 nothing
// The menu field goes back to the field before it, so Esc there makes
// ACCEPT return field 2 with Esc; the menu then goes to field 1, whose
// ACCEPT returns with Esc at once, and the menu returns. The menu screen
// stays open under what a chosen procedure opens; RETURN removes it.
#include "app/app.h"
#include "app/screens.h"
#include "platform/platform.h"
#include "screen/screen.h"

namespace korvel::app {

namespace {

using exec::kNumberTop;
using exec::kOmitted;
using exec::Op;
using exec::Returned;
using exec::Subroutine;
using exec::TableBuilder;

using platform::key::kCtrlEnter;
using platform::key::kCtrlEsc;
using platform::key::kEsc;
// GOTOFIELD's relative base: the current field itself.
constexpr int16_t kRelative = -screen::kRelativeBase;

struct MenuLocals {
  MenuScreen screen;
  Op ctrl_esc{exec::kNoItem};    // 279
  Op ctrl_enter{exec::kNoItem};  // 280
  Op current{exec::kNoItem};     // the relative base: the current field
  Op empty{exec::kNoItem};       // the empty text
};
MenuLocals g_main, g_reports;

void DeclareConstants(TableBuilder& b, MenuLocals& m) {
  m.ctrl_esc = b.ShortConst(kCtrlEsc);
  m.ctrl_enter = b.ShortConst(kCtrlEnter);
  m.current = b.ShortConst(kRelative);
  m.empty = b.StringConst("");
}

// One pass of a menu's loop after the date: traps, ACCEPT and the
// decisions. `choose` runs the item chosen in the menu field and returns
// the procedure's way out when it is Quit. kBack: the loop starts again.
template <class Choose>
Subroutine MenuPass(const MenuLocals& m, Choose choose) {
  screen::TRAPKEY();
  screen::TRAPKEY(m.ctrl_esc);
  screen::TRAPKEY(m.ctrl_enter);
  screen::ACCEPT();
  if (screen::KeyIs(kCtrlEsc)) return exec::RETURN(0, kOmitted);
  if (screen::KeyIs(kCtrlEnter)) {
    screen::TAKEFIELDS();
    screen::GOTOFIELD(m.current);
    screen::GOTOFIELD();
    return exec::kBack;
  }
  screen::CURRENTFIELD();
  if (exec::TopIs(kMenuFirstField)) {
    exec::DROPNUMBER();
    if (screen::KeyIs(kEsc)) return exec::RETURN(0, kOmitted);
    return exec::kBack;
  }
  if (exec::TopIs(kMenuSecondField)) {
    exec::DROPNUMBER();
    if (screen::KeyIs(kEsc)) {
      exec::PUSHLITERAL(kRelative);
      exec::TOPDECREMENT();  // the field before
      screen::GOTOFIELD(kNumberTop);
    } else {
      exec::PUSHLITERAL(1);
      exec::TOPPLUSLITERAL(kRelative);  // the field after
      screen::GOTOFIELD(kNumberTop);
    }
    return exec::kBack;
  }
  if (exec::TopIs(kMenuChoiceField)) {
    exec::DROPNUMBER();
    screen::CHOSENITEM();
    return choose(m);
  }
  exec::DROPNUMBER();
  return exec::kBack;
}

// A chosen item's procedure, then the menu field again. The procedure may
// have ended with Esc or Ctrl-Esc, and LASTKEY keeps that key: without the
// GOTOFIELD the next ACCEPT would wrap round to field 1 without reading a
// key and the menu would leave as if that key had been pressed in it.
void Run(Op procedure, const MenuLocals& m) {
  exec::INVOKE(0, procedure);
  screen::GOTOFIELD(m.current);
}

}  // namespace

void DeclareMainMenu(TableBuilder& b, uint16_t procedure, int) {
  b.ProcedureHeader(procedure, 0);
  g_main.screen = AddMainMenuScreen(b);
  DeclareConstants(b, g_main);
}

Returned MAIN_MENU() {
  const MenuLocals& m = g_main;
  screen::OPENSCREEN(m.screen.screen);
  screen::PLACECURSOR();
  exec::COPYVALUE(m.empty, m.screen.menu_text);
  for (;;) {
    exec::DATENUMBER();
    exec::POPNUMBER(m.screen.date);
    auto choose = [](const MenuLocals& m) -> Subroutine {
      switch (exec::BRANCHTABLE(kNumberTop, kMainMenuItems)) {
        case 1:
          Run(kShoName, m);
          break;
        case 2:
          Run(kShoNumber, m);
          break;
        case 3:
          Run(kShoType, m);
          break;
        case 4:
          Run(kShoDesc, m);
          break;
        case 5:
          Run(kReports, m);
          break;
        case 6:
          return exec::RETURN(0, kOmitted);
        default:
          break;
      }
      return exec::kBack;
    };
    GOSUB(MenuPass(m, choose));
  }
}

void DeclareReports(TableBuilder& b, uint16_t procedure, int) {
  b.ProcedureHeader(procedure, 0);
  g_reports.screen = AddReportsMenuScreen(b);
  DeclareConstants(b, g_reports);
}

Returned REPORTS() {
  const MenuLocals& m = g_reports;
  screen::OPENSCREEN(m.screen.screen);
  screen::PLACECURSOR();
  exec::COPYVALUE(m.empty, m.screen.menu_text);
  for (;;) {
    auto choose = [](const MenuLocals& m) -> Subroutine {
      switch (exec::BRANCHTABLE(kNumberTop, kReportsMenuItems)) {
        case 1:
          Run(kRptName, m);
          break;
        case 2:
          Run(kRptNumber, m);
          break;
        case 3:
          Run(kRptType, m);
          break;
        case 4:
          Run(kRptDesc, m);
          break;
        case 5:
          return exec::RETURN(0, kOmitted);
        default:
          break;
      }
      return exec::kBack;
    };
    GOSUB(MenuPass(m, choose));
  }
}

}  // namespace korvel::app
