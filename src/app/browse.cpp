// SHO_NAME, SHO_NUMBER, SHO_TYPE, SHO_DESC (modules KORVEL03.PRO to
// KORVEL06.PRO): the four browse tables, one design. Each shows the
// directory as a scrolling list of 19 rows in the order of one key, lets the
// user page through it and hands the selected entry (or a blank one) to the
// update form UPD_BBS for a change, a delete or an add.
//
// The list is backed by the page table, a memory table that holds exactly
// the visible entries, each with its record number: row k of the list shows
// entry k. Scrolling by one line reads one record beyond the first or last
// row and moves the screen with SCROLLAREA; paging refills the table and
// rewrites every row; after an update the table is rebuilt around the
// record the form left current.
//
// State machine of the main loop, one pass per ACCEPT:
//   field 1 completed   leave on Esc, or once an add on an empty file left
//                       the file empty ("list not empty" 0); else go on
//   field 2 completed   Esc: back to field 1; otherwise on to the list
//   field 3 completed   an empty page table: the add form at once;
//                       otherwise the key decides (Ins, Enter, Ctrl-Enter,
//                       Del, Down, PgDn, Ctrl-PgDn, Up, PgUp, Ctrl-PgUp)
//   Ctrl-Esc anywhere   leave
// Leaving empties the page table and releases the key's node cache; the
// RETURN closes the browse window, so the menu under it is seen again.
//
// The four procedures differ only in the data of kVariants: the key, the
// order of the record fields in the page table entry (the key field first,
// which is also the one "key from entry" sets) and the screen (whose own
// differences AddBrowseScreen keeps).
#include <cstdint>

#include "app/app.h"
#include "app/screens.h"
#include "exec/exec.h"
#include "files/files.h"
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
namespace key = platform::key;

// The record's four fields, as the page table and the row name them.
enum RecordField : uint8_t { kFieldName, kFieldNumber, kFieldType, kFieldDesc };
constexpr int kFields = 4;
constexpr Op kRecordFields[kFields] = {kName, kNumber, kType, kDesc};

// What the four browse tables do differently.
struct BrowseVariant {
  Browse screen;
  Op key;
  RecordField order[kFields];  // the entry's fields after the record number
};
constexpr BrowseVariant kVariants[] = {
    {Browse::kByName,
     kByName,
     {kFieldName, kFieldNumber, kFieldType, kFieldDesc}},
    {Browse::kByNumber,
     kByNumber,
     {kFieldNumber, kFieldName, kFieldType, kFieldDesc}},
    {Browse::kByType,
     kByType,
     {kFieldType, kFieldName, kFieldNumber, kFieldDesc}},
    {Browse::kByDesc,
     kByDesc,
     {kFieldDesc, kFieldName, kFieldNumber, kFieldType}},
};
constexpr int kVariantCount = sizeof kVariants / sizeof kVariants[0];

constexpr int16_t kPageSize = kBrowseRows;            // 19 list rows
constexpr int16_t kScrollColumns = kBrowseListWidth;  // 78

// The local items of one browse table, known once its declare function
// has run.
struct BrowseLocals {
  BrowseScreen screen;  // the screen, its row index and row elements
  // Variables.
  Op list_row, list_column;  // screen place of the list's first row
  Op page_size, scroll_rows, scroll_columns;
  Op found;           // 1 when the last read next / previous got a record
  Op target;          // the record the next page display highlights, or 0
  Op saved_request;   // REQUEST as the browse was entered
  Op list_not_empty;  // 0 once an add on an empty file left it empty
  Op saved_row;       // show page, last page
  Op kept_row;        // the bar's row across a delete
  Op count_at_start;  // fill forward
  Op counter;         // fill forward, fill backward
  // The page table and its fields (the entry buffer).
  Op page;
  Op entry_record;
  Op entry[kFields];  // by RecordField
  // Constants.
  Op list_field;    // 3
  Op field_before;  // the field before the one last completed
  Op zero, one, minus_one;
  Op quarter;  // the amount of the key's node cache
  Op ctrl_esc, ctrl_enter;
};
BrowseLocals g_locals[kVariantCount];

}  // namespace

void DeclareBrowse(TableBuilder& b, uint16_t procedure, int variant) {
  const BrowseVariant& v = kVariants[variant];
  BrowseLocals& L = g_locals[variant];
  L = BrowseLocals{};
  b.ProcedureHeader(procedure, 0);
  exec::Label field_before = b.Later();
  L.screen = AddBrowseScreen(b, v.screen, field_before);
  L.list_row = b.ByteVar(0);
  L.list_column = b.ByteVar(0);
  L.page_size = b.ByteVar(kPageSize);
  L.scroll_rows = b.ByteVar(kPageSize);
  L.scroll_columns = b.ByteVar(kScrollColumns);
  L.found = b.ByteVar(0);
  L.target = b.LongVar(0);
  L.saved_request = b.LongVar(0);
  L.list_not_empty = b.LongVar(0);
  L.saved_row = b.LongVar(0);
  L.kept_row = b.LongVar(0);
  L.count_at_start = b.LongVar(0);
  L.counter = b.LongVar(0);
  // The page table: 73-byte entries, the record number, then the four
  // record fields in the browse's order.
  L.page = b.BeginTable();
  L.entry_record = b.LongVar(0);
  for (RecordField f : v.order) {
    switch (f) {
      case kFieldName:
        L.entry[f] = b.StringVar(kNameLength);
        break;
      case kFieldNumber:
        L.entry[f] = b.DecimalVar(kNumberDigits, 0);
        break;
      case kFieldType:
        L.entry[f] = b.StringVar(kTypeLength);
        break;
      case kFieldDesc:
        L.entry[f] = b.StringVar(kDescLength);
        break;
    }
  }
  b.EndTable();
  L.list_field = b.ShortConst(kBrowseListField);
  L.field_before = b.ShortConst(kFieldBefore);
  b.Define(field_before, L.field_before);
  L.zero = b.ShortConst(0);
  L.one = b.ShortConst(1);
  L.minus_one = b.ShortConst(-1);
  L.quarter = b.RealConst(0.25);
  L.ctrl_esc = b.ShortConst(key::kCtrlEsc);
  L.ctrl_enter = b.ShortConst(key::kCtrlEnter);
}

namespace {

// One run of a browse table: its variant's data and locals, and the
// procedure's local routines. A routine that may leave the procedure
// returns Subroutine.
class BrowseRun {
 public:
  explicit BrowseRun(int variant)
      : v(kVariants[variant]),
        L(g_locals[variant]),
        S(L.screen),
        row_element{S.name, S.number, S.type, S.desc} {}

  Subroutine CopyRecordToEntry();
  Subroutine KeyFromEntry();
  Subroutine ShowEntry();
  Subroutine ReadNext();
  Subroutine ReadPrevious();
  Subroutine PositionAfterLast();
  Subroutine PositionBeforeFirst();
  Subroutine ShowPage();
  Subroutine FirstPage();
  Subroutine LastPage();
  Subroutine FillForward();
  Subroutine FillBackward();
  Subroutine PageFromRecord();
  Subroutine RefreshFromFirstRow();
  Subroutine SelectedRecord();
  Subroutine CallAdd();
  void StayOnList();
  Returned Leave();

  // The procedure's course: Start, then Turn after Turn (one ACCEPT each)
  // until one leaves. A turn hands the field ACCEPT returned to
  // OtherField (the fields around the list), EmptyList (the list with
  // no entry) or ListKey (the list's keys).
  Subroutine Start();
  Subroutine Turn();
  Subroutine OtherField(bool* done);
  Subroutine EmptyList();
  Subroutine ListKey();
  Subroutine Choose();
  Subroutine Remove();

  const BrowseVariant& v;
  const BrowseLocals& L;
  const BrowseScreen& S;
  const Op row_element[kFields];  // the row's elements, by RecordField
};

// Entry := the record's fields and POINTER(BBS).
Subroutine BrowseRun::CopyRecordToEntry() {
  for (int f = 0; f < kFields; ++f) {
    exec::COPYVALUE(kRecordFields[f], L.entry[f]);
  }
  files::POINTER(kBBS);
  exec::POPNUMBER(L.entry_record);
  return exec::kBack;
}

// The key field of the record := the entry's (the first after the
// record number).
Subroutine BrowseRun::KeyFromEntry() {
  exec::COPYVALUE(L.entry[v.order[0]], kRecordFields[v.order[0]]);
  return exec::kBack;
}

// The row elements at the row index := the entry.
Subroutine BrowseRun::ShowEntry() {
  for (int f = 0; f < kFields; ++f) {
    exec::COPYVALUE(L.entry[f], row_element[f]);
  }
  return exec::kBack;
}

// Appends the next record of the key, dropping the first entry when the
// table grows beyond the page size (a fetch of position 0 or less finds
// nothing, and the remove after it is refused).
Subroutine BrowseRun::ReadNext() {
  exec::STORELITERAL(0, L.found);
  files::FILEEOF(kBBS);
  exec::COMPARETOP(0);
  exec::WASEQUAL();
  if (exec::WHENTRUE()) {
    files::NEXT(kBBS);
    exec::STORELITERAL(1, L.found);
    GOSUB(CopyRecordToEntry());
    exec::TABLEINSERT(L.page);
    exec::TABLECOUNT(L.page);
    exec::TOPMINUS(L.page_size);
    exec::TABLEFETCH(L.page, kNumberTop);
    exec::TABLEREMOVE(L.page);
  }
  return exec::kBack;
}

// Puts the previous record of the key in front, dropping the entry after
// the page size (only there when the table grew beyond it).
Subroutine BrowseRun::ReadPrevious() {
  exec::STORELITERAL(0, L.found);
  files::FILEBOF(kBBS);
  exec::COMPARETOP(0);
  exec::WASEQUAL();
  if (exec::WHENTRUE()) {
    files::PREVIOUS(kBBS);
    exec::STORELITERAL(1, L.found);
    GOSUB(CopyRecordToEntry());
    exec::TABLEINSERT(L.page, L.one);
    exec::PUSHNUMBER(L.page_size);
    exec::TOPINCREMENT();
    exec::TABLEFETCH(L.page, kNumberTop);
    exec::TABLEREMOVE(L.page);
  }
  return exec::kBack;
}

// The key positioned on the last row's record, read again, so that the
// next NEXT reads the record after it.
Subroutine BrowseRun::PositionAfterLast() {
  exec::TABLECOUNT(L.page);
  exec::TABLEFETCH(L.page, kNumberTop);
  GOSUB(KeyFromEntry());
  files::SET(v.key, v.key, L.entry_record);
  files::NEXT(kBBS);
  return exec::kBack;
}

// The same on the first row, read backwards.
Subroutine BrowseRun::PositionBeforeFirst() {
  exec::TABLEFETCH(L.page, L.one);
  GOSUB(KeyFromEntry());
  files::SET(v.key, v.key, L.entry_record);
  files::PREVIOUS(kBBS);
  return exec::kBack;
}

// Every entry on its row (the target's row becomes the bar's), the rows
// after the last entry blanked, the record buffer blank.
Subroutine BrowseRun::ShowPage() {
  exec::COPYVALUE(S.row_index, L.saved_row);
  exec::STORELITERAL(1, S.row_index);
  exec::FIRSTPASS();
  for (;;) {
    exec::TABLECOUNT(L.page);
    exec::COUNTERSTEP(kNumberTop, kOmitted, S.row_index);
    if (exec::LEAVEIFTRUE()) break;
    exec::TABLEFETCH(L.page, S.row_index);
    GOSUB(ShowEntry());
    exec::COMPARE(L.entry_record, L.target);
    exec::WASEQUAL();
    if (exec::WHENTRUE()) exec::COPYVALUE(S.row_index, L.saved_row);
  }
  for (;;) {
    exec::COMPARE(S.row_index, L.page_size);
    exec::WASGREATER();
    if (exec::LEAVEIFTRUE()) break;
    // The list field's row at this repetition; CLEARAREA takes its
    // operands from the top of the stack down.
    screen::FIELDCOLS(L.list_field);
    screen::FIELDROWS(L.list_field);
    screen::FIELDCOL(L.list_field);
    screen::FIELDROW(L.list_field);
    screen::CLEARAREA(kNumberTop, kNumberTop, kNumberTop, kNumberTop);
    exec::STEPUP(S.row_index);
  }
  exec::COPYVALUE(L.saved_row, S.row_index);
  exec::STORELITERAL(0, L.target);
  exec::RESETVALUE(kBBS);
  return exec::kBack;
}

// The first page of the key, the bar on row 1.
Subroutine BrowseRun::FirstPage() {
  exec::TABLEEMPTY(L.page);
  exec::RESETVALUE(kBBS, L.minus_one);
  files::SET(v.key);
  exec::STORELITERAL(1, S.row_index);
  exec::FIRSTPASS();
  for (;;) {
    exec::COUNTERSTEP(L.page_size, kOmitted, S.row_index);
    if (exec::LEAVEIFTRUE()) break;
    GOSUB(ReadNext());
    exec::COMPARELITERAL(L.found, 0);
    exec::WASEQUAL();
    if (exec::LEAVEIFTRUE()) break;
  }
  exec::STORELITERAL(1, S.row_index);
  return ShowPage();
}

// The last page of the key, the bar where it was.
Subroutine BrowseRun::LastPage() {
  exec::COPYVALUE(S.row_index, L.saved_row);
  exec::TABLEEMPTY(L.page);
  exec::RESETVALUE(kBBS, L.one);
  files::SET(v.key);
  exec::COPYVALUE(L.page_size, S.row_index);
  exec::FIRSTPASS();
  for (;;) {
    exec::COUNTERSTEP(L.one, L.minus_one, S.row_index);
    if (exec::LEAVEIFTRUE()) break;
    GOSUB(ReadPrevious());
    exec::COMPARELITERAL(L.found, 0);
    exec::WASEQUAL();
    if (exec::LEAVEIFTRUE()) break;
  }
  exec::COPYVALUE(L.saved_row, S.row_index);
  return ShowPage();
}

// Up to a page of the following records; a table that was empty and
// runs out before a page is full becomes the last page instead.
Subroutine BrowseRun::FillForward() {
  exec::TABLECOUNT(L.page);
  exec::POPNUMBER(L.count_at_start);
  exec::STORELITERAL(1, L.counter);
  exec::FIRSTPASS();
  for (;;) {
    exec::COUNTERSTEP(L.page_size, kOmitted, L.counter);
    if (exec::LEAVEIFTRUE()) break;
    GOSUB(ReadNext());
    exec::COMPARELITERAL(L.found, 0);
    exec::WASEQUAL();
    if (exec::WHENTRUE()) {
      exec::COMPARELITERAL(L.count_at_start, 0);
      exec::WASEQUAL();
      if (exec::WHENTRUE()) return LastPage();
      break;
    }
  }
  return ShowPage();
}

// Up to a page of the preceding records.
Subroutine BrowseRun::FillBackward() {
  exec::STORELITERAL(1, L.counter);
  exec::FIRSTPASS();
  for (;;) {
    exec::COUNTERSTEP(L.page_size, kOmitted, L.counter);
    if (exec::LEAVEIFTRUE()) break;
    GOSUB(ReadPrevious());
    exec::COMPARELITERAL(L.found, 0);
    exec::WASEQUAL();
    if (exec::LEAVEIFTRUE()) break;
  }
  return ShowPage();
}

// The page that starts at the target record (or, with target 0, at the
// first record not below the key value in the record buffer), or the
// last page when fewer than a page remain from it.
Subroutine BrowseRun::PageFromRecord() {
  files::SET(v.key, v.key, L.target);
  if (exec::ValueIs(L.target, 0)) {
    files::NEXT(kBBS);
    files::POINTER(kBBS);
    exec::POPNUMBER(L.target);
    files::SKIP(kBBS, L.minus_one);
  }
  exec::TABLEEMPTY(L.page);
  return FillForward();
}

// The page again from the first row's record (or the one after it, when
// it is gone).
Subroutine BrowseRun::RefreshFromFirstRow() {
  exec::TABLEFETCH(L.page, L.one);
  GOSUB(KeyFromEntry());
  files::SET(v.key, v.key, L.entry_record);
  exec::TABLEEMPTY(L.page);
  return FillForward();
}

// The bar's entry read into the record buffer (ERRORTEXT tells whether
// the read failed).
Subroutine BrowseRun::SelectedRecord() {
  exec::TABLEFETCH(L.page, S.row_index);
  files::GET(kBBS, L.entry_record);
  return exec::kBack;
}

// An add through the update form with a blank record.
Subroutine BrowseRun::CallAdd() {
  exec::RESETVALUE(kBBS);
  exec::STORELITERAL(1, kRequest);
  files::GET(kBBS, L.zero);
  exec::INVOKE(0, kUpdBbs);
  return exec::kBack;
}

// A form left without writing (Esc, Ctrl-Esc) leaves its last key in
// LASTKEY. The next ACCEPT would pass over fields 1 and 2 without
// reading a key, and the browse would take that Esc or Ctrl-Esc as its
// own and leave too; so the list field is made current again and the
// next ACCEPT waits there for a key of the browse's own.
void BrowseRun::StayOnList() { screen::GOTOFIELD(L.list_field); }

// The way out: the page table emptied and the key's node cache released
// before the RETURN, which closes the browse window.
Returned BrowseRun::Leave() {
  exec::TABLEEMPTY(L.page);
  files::RELEASECACHE(v.key);
  return exec::RETURN(0, kOmitted);
}

// --- The start: the screen, the list's place, the cache, the first page.
Subroutine BrowseRun::Start() {
  exec::COPYVALUE(kRequest, L.saved_request);
  screen::OPENSCREEN(S.screen);
  screen::PLACECURSOR();
  exec::STORELITERAL(1, S.row_index);
  screen::FIELDROW(L.list_field);
  exec::POPNUMBER(L.list_row);
  screen::FIELDCOL(L.list_field);
  exec::POPNUMBER(L.list_column);
  exec::STORELITERAL(1, L.list_not_empty);
  files::CACHE(v.key, L.quarter);
  exec::STORELITERAL(1, S.row_index);
  GOSUB(FirstPage());
  exec::STORELITERAL(1, L.list_not_empty);
  return exec::kBack;
}

// --- One turn of the main loop: ACCEPT, then what the field and key ask.
Subroutine BrowseRun::Turn() {
  exec::COPYVALUE(L.saved_request, kRequest);
  screen::TRAPKEY();
  screen::TRAPKEY(L.ctrl_esc);
  screen::TRAPKEY(L.ctrl_enter);
  screen::ACCEPT();
  if (screen::KeyIs(key::kCtrlEsc)) return Leave();
  bool done = false;
  GOSUB(OtherField(&done));
  if (done) return exec::kBack;
  // The list field with an empty page table: the file has no record in
  // this key, so the add form opens at once.
  exec::TABLECOUNT(L.page);
  exec::COMPARETOP(0);
  exec::WASEQUAL();
  if (exec::WHENTRUE()) return EmptyList();
  return ListKey();
}

// Ctrl-Enter outside the list, and the fields before and after it; *done
// unless the list field is the one to act on.
Subroutine BrowseRun::OtherField(bool* done) {
  *done = true;
  // Ctrl-Enter outside the list: every field's checks in pass-through.
  screen::LASTKEY();
  exec::COMPARETOP(key::kCtrlEnter);
  exec::WASEQUAL();
  screen::CURRENTFIELD();
  exec::COMPARETOP(kBrowseListField);
  exec::WASUNEQUAL();
  exec::BOTHTRUE();
  if (exec::WHENTRUE()) {
    screen::TAKEFIELDS();
    screen::CURRENTFIELD();
    screen::GOTOFIELD(kNumberTop);
    screen::GOTOFIELD();
    return exec::kBack;
  }
  screen::CURRENTFIELD();
  switch (exec::BRANCHTABLE(kNumberTop, 3)) {
    case 1:
      screen::LASTKEY();
      exec::COMPARETOP(key::kEsc);
      exec::WASEQUAL();
      exec::COMPARELITERAL(L.list_not_empty, 0);
      exec::WASEQUAL();
      exec::EITHERTRUE();
      if (exec::WHENTRUE()) return Leave();
      return exec::kBack;
    case 2:
      if (screen::KeyIs(key::kEsc)) {
        screen::GOTOFIELD(L.field_before);
      } else {
        screen::GOTOFIELD(L.list_field);
      }
      return exec::kBack;
    case 3:
      *done = false;
      return exec::kBack;
    default:
      return exec::kBack;
  }
}

// The list without an entry: the add form, then the list again (or the
// field before it when the file stays empty).
Subroutine BrowseRun::EmptyList() {
  GOSUB(CallAdd());
  files::POINTER(kBBS);
  exec::POPNUMBER(L.target);
  GOSUB(FirstPage());
  exec::TABLECOUNT(L.page);
  exec::COMPARETOP(0);
  exec::WASEQUAL();
  if (exec::WHENTRUE()) {
    exec::STORELITERAL(0, L.list_not_empty);
    screen::GOTOFIELD(L.one);
  }
  return exec::kBack;
}

// Enter or Ctrl-Enter on the list: the form to change the entry chosen.
Subroutine BrowseRun::Choose() {
  GOSUB(SelectedRecord());
  exec::ERRORTEXT();
  exec::TRUTHOFTEXT();
  if (exec::WHENTRUE()) {
    // The record cannot be read (deleted meanwhile): the list is rebuilt
    // around the file's position instead.
    files::POINTER(kBBS);
    exec::POPNUMBER(L.target);
    return PageFromRecord();
  }
  exec::STORELITERAL(2, kRequest);
  exec::INVOKE(0, kUpdBbs);
  if (exec::ValueIs(kRequest, 0)) {
    files::POINTER(kBBS);
    exec::POPNUMBER(L.target);
    return PageFromRecord();
  }
  StayOnList();
  return exec::kBack;
}

// Del on the list: the form to delete the entry chosen.
Subroutine BrowseRun::Remove() {
  GOSUB(SelectedRecord());
  exec::ERRORTEXT();
  exec::TRUTHOFTEXT();
  if (exec::WHENTRUE()) return exec::kBack;
  exec::STORELITERAL(3, kRequest);
  exec::INVOKE(0, kUpdBbs);
  if (exec::ValueIs(kRequest, 0)) {
    exec::COPYVALUE(S.row_index, L.kept_row);
    GOSUB(RefreshFromFirstRow());
    exec::COPYVALUE(L.kept_row, S.row_index);
  } else {
    StayOnList();
  }
  return exec::kBack;
}

// The list field: the key decides. LASTKEY stays on the number stack
// while it is tested and is dropped by the branch that matches.
Subroutine BrowseRun::ListKey() {
  screen::LASTKEY();
  if (exec::TopIs(key::kIns)) {
    exec::DROPNUMBER();
    GOSUB(CallAdd());
    if (exec::ValueIs(kRequest, 0)) {
      files::POINTER(kBBS);
      exec::POPNUMBER(L.target);
      GOSUB(PageFromRecord());
    } else {
      StayOnList();
    }
    return exec::kBack;
  }
  exec::DUPNUMBER();
  exec::COMPARETOP(key::kEnter);
  exec::WASEQUAL();
  exec::DUPNUMBER();
  exec::COMPARETOP(key::kCtrlEnter);
  exec::WASEQUAL();
  exec::EITHERTRUE();
  if (exec::WHENTRUE()) {
    exec::DROPNUMBER();
    return Choose();
  }
  if (exec::TopIs(key::kDel)) {
    exec::DROPNUMBER();
    return Remove();
  }
  if (exec::TopIs(key::kDown)) {
    exec::DROPNUMBER();
    GOSUB(PositionAfterLast());
    GOSUB(ReadNext());
    if (exec::ValueIs(L.found, 1)) {
      screen::FIELDROWS(L.list_field);
      screen::SCROLLAREA(L.list_row, L.list_column, L.scroll_rows,
                         L.scroll_columns, kNumberTop);
      exec::TABLECOUNT(L.page);
      exec::TABLEFETCH(L.page, kNumberTop);
      GOSUB(ShowEntry());
    }
    return exec::kBack;
  }
  if (exec::TopIs(key::kPgDn)) {
    exec::DROPNUMBER();
    GOSUB(PositionAfterLast());
    return FillForward();
  }
  if (exec::TopIs(key::kCtrlPgDn)) {
    exec::DROPNUMBER();
    GOSUB(LastPage());
    exec::TABLECOUNT(L.page);
    exec::POPNUMBER(S.row_index);
    return exec::kBack;
  }
  if (exec::TopIs(key::kUp)) {
    exec::DROPNUMBER();
    GOSUB(PositionBeforeFirst());
    GOSUB(ReadPrevious());
    if (exec::ValueIs(L.found, 1)) {
      screen::FIELDROWS(L.list_field);
      exec::TOPNEGATE();
      screen::SCROLLAREA(L.list_row, L.list_column, L.scroll_rows,
                         L.scroll_columns, kNumberTop);
      exec::TABLEFETCH(L.page, L.one);
      GOSUB(ShowEntry());
    }
    return exec::kBack;
  }
  if (exec::TopIs(key::kPgUp)) {
    exec::DROPNUMBER();
    GOSUB(PositionBeforeFirst());
    return FillBackward();
  }
  if (exec::TopIs(key::kCtrlPgUp)) {
    exec::DROPNUMBER();
    GOSUB(FirstPage());
    exec::STORELITERAL(1, S.row_index);
    return exec::kBack;
  }
  exec::DROPNUMBER();  // any other key: nothing
  return exec::kBack;
}

}  // namespace

Returned SHO_BROWSE() {
  BrowseRun run(exec::CurrentVariant());
  GOSUB(run.Start());
  for (;;) GOSUB(run.Turn());
}

}  // namespace korvel::app
