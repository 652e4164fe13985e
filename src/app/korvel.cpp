// KORVEL, G_OPENFILES and G_OPENFILES2 (module KORVEL.PRO): the main
// procedure and the opening of the directory file.
//
// KORVEL clears the screen in light grey on black, has the file opened,
// cancels the colour override and runs the main menu; when the menu
// returns, so does KORVEL, and the program ends normally.
//
// G_OPENFILES2(file) shows "OPENING FILE: <name>" centred on row 25 and
// OPENs the file. The outcome is decided on the error register:
//   none   the file is open: return
//   46     "REBUILDING KEY FILES FOR <name>" reversed on row 25, BUILD;
//          row 25 is cleared again when the rebuild came back clean
//   2      CREATE (which leaves the file open)
//   73     the memo file is missing
//   other  the file cannot be used
// A failed rebuild or create, and the last two cases, end in the failure
// loop: the message is built on the text stack and shown in the "Program
// Stop" dialog, again and again, until the user ends the program with Esc.
#include "app/app.h"
#include "files/files.h"
#include "screen/screen.h"

namespace korvel::app {

namespace {

using exec::kOmitted;
using exec::kTextTop;
using exec::Op;
using exec::Returned;
using exec::TableBuilder;

// KORVEL's constants: the colours.
struct KorvelLocals {
  Op grey{exec::kNoItem};   // 7: light grey
  Op black{exec::kNoItem};  // 0: black
} K;

// G_OPENFILES2's parameter, its work text and its constants.
struct OpenLocals {
  Op file{exec::kNoItem};  // reference to a data file
  Op work{exec::kNoItem};  // STRING 64: the file's name
  Op row{exec::kNoItem};   // 25
  Op column{exec::kNoItem};
  Op width{exec::kNoItem};  // 80
  Op rows{exec::kNoItem};   // 1
  Op black{exec::kNoItem};
  Op grey{exec::kNoItem};
  Op opening{exec::kNoItem};
  Op rebuilding{exec::kNoItem};
  Op cannot_build{exec::kNoItem};
  Op cannot_create{exec::kNoItem};
  Op cannot_open_memo{exec::kNoItem};
  Op cannot_open{exec::kNoItem};
  Op separator{exec::kNoItem};  // " - Error: "
} L;

}  // namespace

void DeclareKorvel(TableBuilder& b, uint16_t procedure, int) {
  b.ProcedureHeader(procedure, 0);
  K.grey = b.ShortConst(7);
  K.black = b.ShortConst(0);
}

Returned KORVEL() {
  screen::SETCOLORS(K.grey, K.black);
  screen::CLEARAREA();
  exec::INVOKE(0, kGOpenFiles);
  screen::SETCOLORS();
  exec::INVOKE(0, kMainMenu);
  return exec::RETURN(0, kOmitted);
}

void DeclareGOpenFiles(TableBuilder& b, uint16_t procedure, int) {
  b.ProcedureHeader(procedure, 0);
}

Returned G_OPENFILES() {
  exec::INVOKE(0, kGOpenFiles2, kBBS);
  screen::CLEARAREA();
  return exec::RETURN(0, kOmitted);
}

void DeclareGOpenFiles2(TableBuilder& b, uint16_t procedure, int) {
  b.ProcedureHeader(procedure, 1);
  L.file = b.ReferenceParameter(exec::kKindDataFile);
  b.Parameter(L.file);
  L.work = b.StringVar(64);
  L.row = b.ShortConst(25);
  L.column = b.ShortConst(1);
  L.width = b.ShortConst(80);
  L.rows = b.ShortConst(1);
  L.black = b.ShortConst(0);
  L.grey = b.ShortConst(7);
  L.opening = b.StringConst("OPENING FILE: ");
  L.rebuilding = b.StringConst("REBUILDING KEY FILES FOR ");
  L.cannot_build = b.StringConst("Cannot Build ");
  L.cannot_create = b.StringConst("Cannot Create ");
  L.cannot_open_memo = b.StringConst("Cannot Open Memo File for ");
  L.cannot_open = b.StringConst("Cannot Open ");
  L.separator = b.StringConst(" - Error: ");
}

Returned G_OPENFILES2() {
  // A line on row 25: `lead` and the trimmed name, centred in 80 columns.
  auto show_on_last_row = [](Op lead) {
    exec::PUSHTEXT(lead);
    exec::TRIMMEDTEXT(L.work);
    exec::JOINTEXTS();
    exec::CENTREDTEXT(kTextTop, L.width);
    screen::SHOWVALUE(L.row, L.column, kTextTop);
  };
  // The failure loop: `lead` + the name (+ `separator`) + the error text,
  // in the "Program Stop" dialog until Esc ends the program. The dialog
  // shows 46 characters: with a separator the name is trimmed, so that the
  // reason after it is seen instead of the name's padding. Without one (the
  // memo message) the padding is all that keeps name and reason apart.
  auto fail = [](Op lead, Op separator) -> Returned {
    for (;;) {
      exec::PUSHTEXT(lead);
      if (separator != kOmitted) {
        exec::TRIMMEDTEXT(L.work);
        exec::JOINTEXTS();
        exec::APPENDTEXT(separator);
      } else {
        exec::APPENDTEXT(L.work);
      }
      exec::ERRORTEXT();
      exec::JOINTEXTS();
      exec::HALTPROMPT(kTextTop);
    }
  };

  exec::FILENAMEOF(L.file);
  exec::POPTEXT(L.work);
  show_on_last_row(L.opening);
  files::OPEN(L.file);
  exec::ERRORTEXT();
  exec::TRUTHOFTEXT();
  if (!exec::WHENTRUE()) return exec::RETURN(0, kOmitted);

  exec::ERRORNUMBER();
  if (exec::TopIs(46)) {  // KEY FILE MUST BE REBUILT
    exec::DROPNUMBER();
    screen::SETCOLORS(L.black, L.grey);
    show_on_last_row(L.rebuilding);
    files::BUILD(L.file);
    exec::ERRORTEXT();
    exec::TRUTHOFTEXT();
    if (exec::WHENTRUE()) return fail(L.cannot_build, L.separator);
    screen::SETCOLORS(L.grey, L.black);
    screen::CLEARAREA(L.row, L.column, L.rows, L.width);
    return exec::RETURN(0, kOmitted);
  }
  if (exec::TopIs(2)) {  // FILE NOT FOUND
    exec::DROPNUMBER();
    files::CREATE(L.file);
    exec::ERRORTEXT();
    exec::TRUTHOFTEXT();
    if (exec::WHENTRUE()) return fail(L.cannot_create, L.separator);
    return exec::RETURN(0, kOmitted);
  }
  if (exec::TopIs(73)) {  // MEMO FILE NOT FOUND
    exec::DROPNUMBER();
    return fail(L.cannot_open_memo, kOmitted);
  }
  exec::DROPNUMBER();
  return fail(L.cannot_open, L.separator);
}

}  // namespace korvel::app
