// UPD_BBS (module KORVEL07.PRO): the form through which an entry of the
// directory is added, changed or deleted. The caller leaves the record in
// the buffer of BBS (blank for an add; read by GET for a change or a
// delete) and REQUEST at 1 add, 2 change or 3 delete.
//
// The form is a loop on ACCEPT over its seven fields; what happens after
// each ACCEPT is decided by the field it completed:
//
//   field  completed                  then
//   1      first, passed over         Esc: leave (cancelled); a delete
//                                     goes on to the confirmation (7)
//   2, 3   name, number               a value another record has: the
//                                     duplicate status, beep, back there
//   4, 5   type, description          nothing: ACCEPT goes on
//   6      after the last data field  the write: ADD, PUT or DELETE by
//                                     REQUEST; a duplicate key goes back to
//                                     the name, any other failure shows the
//                                     "Program Stop" dialog; REQUEST := 0
//                                     and leave
//   7      the confirmation           Enter: to 6 (the delete); any other
//                                     key beeps and the pause waits again
//
// Ctrl-Esc anywhere leaves without writing and with REQUEST as it was;
// Ctrl-Enter anywhere takes every field's text and runs the fields'
// completion checks in pass-through up to the write.
#include "app/app.h"
#include "app/screens.h"
#include "files/files.h"
#include "platform/platform.h"
#include "screen/screen.h"

namespace korvel::app {

namespace {

using exec::kNumberTop;
using exec::kOmitted;
using exec::Op;
using exec::Returned;
using screen::KeyIs;

namespace key = platform::key;
// The error ADD and PUT give for a key value another record has.
constexpr int16_t kDuplicateKeyError = 40;
// The write failure's message is cut to this many characters.
constexpr uint8_t kMessageLength = 32;

// The form's local items (the declare function fills them in).
struct Locals {
  Op screen, status;            // the form and its status line element
  Op message;                   // STRING 32: the write failure's message
  Op name_field, number_field;  // field numbers as operands
  Op write_field, confirm_field;
  Op ctrl_enter, ctrl_esc;                  // trap keys
  Op added, changed, to_delete, duplicate;  // status texts
  Op adding, changing, deleting;            // operation texts
  Op error_prefix, blank;                   // "Error: " and " "
};
Locals L;

}  // namespace

void DeclareUpdBbs(exec::TableBuilder& b, uint16_t procedure, int) {
  b.ProcedureHeader(procedure, 0);
  const UpdateScreen form = AddUpdateScreen(b);
  L.screen = form.screen;
  L.status = form.status;
  L.message = b.StringVar(kMessageLength);
  L.name_field = b.ShortConst(kUpdateNameField);
  L.number_field = b.ShortConst(kUpdateNumberField);
  L.write_field = b.ShortConst(kUpdateWriteField);
  L.confirm_field = b.ShortConst(kUpdateConfirmField);
  L.ctrl_enter = b.ShortConst(key::kCtrlEnter);
  L.ctrl_esc = b.ShortConst(key::kCtrlEsc);
  L.added = b.StringConst("Record will be Added");
  L.changed = b.StringConst("Record will be Changed");
  L.to_delete = b.StringConst("Press Enter to Delete");
  L.duplicate = b.StringConst("CREATES DUPLICATE ENTRY");
  L.adding = b.StringConst("Adding to BBS");
  L.changing = b.StringConst("Changing BBS");
  L.deleting = b.StringConst("Deleting from BBS");
  L.error_prefix = b.StringConst("Error: ");
  L.blank = b.StringConst(" ");
}

namespace {

// A failed write's message in the "Program Stop" dialog: "Error: " + the
// error's text + " " + the operation's text, cut to the 32 characters of
// the message variable.
exec::Subroutine ShowWriteFailure() {
  exec::PUSHTEXT(L.error_prefix);
  exec::ERRORTEXT();
  exec::JOINTEXTS();
  exec::APPENDTEXT(L.blank);
  switch (exec::BRANCHTABLE(kRequest, 3)) {
    case 1:
      exec::APPENDTEXT(L.adding);
      break;
    case 2:
      exec::APPENDTEXT(L.changing);
      break;
    case 3:
      exec::APPENDTEXT(L.deleting);
      break;
    default:
      break;
  }
  exec::POPTEXT(L.message);
  exec::HALTPROMPT(L.message);
  return exec::kBack;
}

// The write of field 6: ADD, PUT or DELETE by REQUEST. Leaves the
// procedure, except after a duplicate key, which sends the user back to
// the name.
exec::Subroutine WriteRecord() {
  switch (exec::BRANCHTABLE(kRequest, 3)) {
    case 1:
      files::ADD(kBBS);
      break;
    case 2:
      files::PUT(kBBS);
      break;
    case 3:
      files::DELETE(kBBS);
      break;
    default:
      break;
  }
  exec::ERRORNUMBER();
  exec::COMPARETOP(kDuplicateKeyError);
  exec::WASEQUAL();
  if (exec::WHENTRUE()) {
    exec::ERRORTEXT();
    exec::POPTEXT(kStatusText);
    screen::GOTOFIELD(L.name_field);
    return exec::kBack;
  }
  exec::ERRORTEXT();
  exec::TRUTHOFTEXT();
  if (exec::WHENTRUE()) GOSUB(ShowWriteFailure());
  exec::STORELITERAL(0, kRequest);
  return exec::RETURN(0, kOmitted);
}

// The status line shows the status, except while a pass-through moves
// forwards through the middle fields: CURRENTFIELD() > 1, LASTKEY() = 0
// and PENDINGFIELD() > CURRENTFIELD().
exec::Subroutine ShowStatus() {
  exec::CENTREDTEXT(kStatusText);
  exec::POPTEXT(kStatusText);
  screen::CURRENTFIELD();
  exec::COMPARETOP(1);
  exec::WASGREATER();
  screen::LASTKEY();
  exec::COMPARETOP(0);
  exec::WASEQUAL();
  exec::BOTHTRUE();
  exec::PENDINGFIELD();
  screen::CURRENTFIELD();
  exec::COMPARETWO();
  exec::WASGREATER();
  exec::BOTHTRUE();
  exec::NEGATETRUTH();
  if (exec::WHENTRUE()) exec::COPYVALUE(kStatusText, L.status);
  return exec::kBack;
}

// One ACCEPT with Ctrl-Enter and Ctrl-Esc as the only trap keys; Ctrl-Esc
// leaves without writing.
exec::Subroutine AcceptField() {
  screen::TRAPKEY();
  screen::TRAPKEY(L.ctrl_enter);
  screen::TRAPKEY(L.ctrl_esc);
  screen::ACCEPT();
  if (KeyIs(key::kCtrlEsc)) return exec::RETURN(0, kOmitted);
  return exec::kBack;
}

// The status that the request gives.
exec::Subroutine StatusOfRequest() {
  switch (exec::BRANCHTABLE(kRequest, 3)) {
    case 1:
      exec::COPYVALUE(L.added, kStatusText);
      break;
    case 2:
      exec::COPYVALUE(L.changed, kStatusText);
      break;
    case 3:
      exec::COPYVALUE(L.to_delete, kStatusText);
      break;
    default:
      break;
  }
  return exec::kBack;
}

// Ctrl-Enter: every field's text into its variable, then the fields' checks
// from this field on, without waiting for keys.
exec::Subroutine TakeEveryField() {
  screen::TAKEFIELDS();
  screen::CURRENTFIELD();
  screen::GOTOFIELD(kNumberTop);
  screen::GOTOFIELD();
  return exec::kBack;
}

// Field 1 completed: Esc leaves; a delete goes on to the confirmation.
exec::Subroutine AfterFirstField() {
  if (KeyIs(key::kEsc)) return exec::RETURN(0, kOmitted);
  if (exec::ValueIs(kRequest, 3)) screen::GOTOFIELD(L.confirm_field);
  return exec::kBack;
}

// The name or the number completed: a value another record has under that
// key shows the duplicate status, beeps and goes back to the field.
exec::Subroutine CheckDuplicate(Op by_key, Op field) {
  files::DUPLICATE(by_key);
  exec::TRUTHOFNUMBER();
  if (exec::WHENTRUE()) {
    exec::COPYVALUE(L.duplicate, kStatusText);
    screen::GOTOFIELD(field);
    screen::SOUNDTONE();
  }
  return exec::kBack;
}

// The confirmation completed: Enter goes to the write (the delete); any
// other key beeps and the pause waits again.
exec::Subroutine AfterConfirmation() {
  if (KeyIs(key::kEnter)) {
    screen::GOTOFIELD(L.write_field);
  } else {
    screen::SOUNDTONE();
  }
  return exec::kBack;
}

// What follows the field the ACCEPT completed (the table at the top).
exec::Subroutine AfterField() {
  screen::CURRENTFIELD();
  if (exec::TopIs(kUpdateFirstField)) {
    exec::DROPNUMBER();
    GOSUB(AfterFirstField());
  } else if (exec::TopIs(kUpdateNameField)) {
    exec::DROPNUMBER();
    GOSUB(CheckDuplicate(kByName, L.name_field));
  } else if (exec::TopIs(kUpdateNumberField)) {
    exec::DROPNUMBER();
    GOSUB(CheckDuplicate(kByNumber, L.number_field));
  } else if (exec::TopIs(kUpdateWriteField)) {
    exec::DROPNUMBER();
    GOSUB(WriteRecord());
  } else if (exec::TopIs(kUpdateConfirmField)) {
    exec::DROPNUMBER();
    GOSUB(AfterConfirmation());
  } else {
    exec::DROPNUMBER();
  }
  return exec::kBack;
}

}  // namespace

Returned UPD_BBS() {
  screen::OPENSCREEN(L.screen);
  screen::PLACECURSOR();
  screen::SHOWFIELDS();
  for (;;) {
    GOSUB(ShowStatus());
    GOSUB(AcceptField());
    GOSUB(StatusOfRequest());
    if (KeyIs(key::kCtrlEnter)) {
      GOSUB(TakeEveryField());
      continue;
    }
    GOSUB(AfterField());
  }
}

}  // namespace korvel::app
