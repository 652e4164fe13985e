// Procedures written the way the application writes them: each operation
// one call, in the order the procedure performs them, branch places as C++
// control flow, local subroutines as lambdas.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core.h"
#include "exec/exec.h"
#include "exec_fixture.h"

namespace korvel::exec {
namespace {

// The items each procedure names, filled in when its table is built.
struct {
  Op sum_rows, decide, show_opening, caller;  // global procedures
  Op file, request;                           // global variables
} G;

struct {
  Op page, record, name, row, total, five, stop_at;
} SumRows;

struct {
  Op status, added, changed, deleted, field, one, two;
} Decide;

struct {
  Op file, width, line, work, opening, cannot_open, separator;
} ShowOpening;

struct {
  Op line, width;
} Caller;

std::vector<std::string> g_dialogs;

// SUM_ROWS (result: the sum of the record numbers).
//   1. Empty the page table; for row 1 to 5: record := row, insert.
//   2. total := 0; for row 1 to TABLECOUNT(page): fetch entry row; when its
//      record number is the stop value, RETURN total at once; otherwise
//      total := total + record; remove entry 2 when row is 1 (the limit,
//      taken afresh at each pass, follows).
//   3. RETURN total.
Returned SUM_ROWS() {
  auto insert_row = [] {  // a local subroutine that always comes back
    COPYVALUE(SumRows.row, SumRows.record);
    TABLEINSERT(SumRows.page);
  };
  auto stop_here = []() -> Subroutine {  // one that may leave
    COMPARE(SumRows.record, SumRows.stop_at);
    WASEQUAL();
    if (!WHENTRUE()) return kBack;
    return RETURN(0, SumRows.total);
  };

  TABLEEMPTY(SumRows.page);
  STORELITERAL(1, SumRows.row);
  FIRSTPASS();
  for (;;) {
    COUNTERSTEP(SumRows.five, kOmitted, SumRows.row);
    if (LEAVEIFTRUE()) break;
    insert_row();
  }
  STORELITERAL(0, SumRows.total);
  STORELITERAL(1, SumRows.row);
  FIRSTPASS();
  for (;;) {
    TABLECOUNT(SumRows.page);
    COUNTERSTEP(kNumberTop, kOmitted, SumRows.row);
    if (LEAVEIFTRUE()) break;
    TABLEFETCH(SumRows.page, SumRows.row);
    GOSUB(stop_here());
    ADDINTO(SumRows.record, SumRows.total);
    COMPARELITERAL(SumRows.row, 1);
    WASEQUAL();
    if (!WHENTRUE()) continue;
    PUSHLITERAL(2);
    TABLEFETCH(SumRows.page, kNumberTop);
    TABLEREMOVE(SumRows.page);
  }
  return RETURN(0, SumRows.total);
}

// DECIDE.
//   1. Branch on REQUEST with 3 entries: 1 status := "Record will be Added",
//      2 "Record will be Changed", 3 "Press Enter to Delete"; otherwise the
//      status stays.
//   2. Decide on the field number: 1: status := blank; 2: REQUEST := 0;
//      any other: nothing. (The number is pushed once; each candidate is
//      DUPNUMBER, COMPARETOP, WASEQUAL, WHENTRUE; the chosen branch starts
//      with DROPNUMBER.)
//   3. RETURN.
Returned DECIDE() {
  switch (BRANCHTABLE(G.request, 3)) {
    case 1:
      COPYVALUE(Decide.added, Decide.status);
      break;
    case 2:
      COPYVALUE(Decide.changed, Decide.status);
      break;
    case 3:
      COPYVALUE(Decide.deleted, Decide.status);
      break;
    default:
      break;
  }
  PUSHNUMBER(Decide.field);
  DUPNUMBER();
  COMPARETOP(1);
  WASEQUAL();
  if (!WHENTRUE()) goto field_2;
  DROPNUMBER();
  RESETVALUE(Decide.status);
  goto done;
field_2:
  DUPNUMBER();
  COMPARETOP(2);
  WASEQUAL();
  if (!WHENTRUE()) goto other_field;
  DROPNUMBER();
  STORELITERAL(0, G.request);
  goto done;
other_field:
  DROPNUMBER();
done:
  return RETURN(0, kOmitted);
}

// SHOW_OPENING(file, width, line).
//   1. Work text := FILENAMEOF(file).
//   2. line := CENTREDTEXT("OPENING FILE: " + TRIMMEDTEXT(work text), width).
//   3. When the error register is not 0: HALTPROMPT("Cannot Open " + work
//      text + " - Error: " + ERRORTEXT()).
//   4. RETURN.
Returned SHOW_OPENING() {
  FILENAMEOF(ShowOpening.file);
  POPTEXT(ShowOpening.work);
  PUSHTEXT(ShowOpening.opening);
  TRIMMEDTEXT(ShowOpening.work);
  JOINTEXTS();
  CENTREDTEXT(kTextTop, ShowOpening.width);
  POPTEXT(ShowOpening.line);
  ERRORNUMBER();
  TRUTHOFNUMBER();
  if (!WHENTRUE()) return RETURN(0, kOmitted);
  PUSHTEXT(ShowOpening.cannot_open);
  APPENDTEXT(ShowOpening.work);
  APPENDTEXT(ShowOpening.separator);
  ERRORTEXT();
  JOINTEXTS();
  HALTPROMPT(kTextTop);
  return RETURN(0, kOmitted);
}

// CALLER: SHOW_OPENING(BBS, 80, line), then RETURN.
Returned CALLER() {
  INVOKE(0, G.show_opening, G.file, Caller.width, Caller.line);
  return RETURN(0, kOmitted);
}

// The program: every procedure with the function that lays out its local
// table.
const ProcedureDefinition kProcedures[] = {
    {"PROCS.PRO", "SUM_ROWS",
     [](TableBuilder& b, uint16_t self, int) {
       b.ProcedureHeader(self, 0);
       SumRows.page = b.BeginTable();
       SumRows.record = b.LongVar();
       SumRows.name = b.StringVar(23);
       b.EndTable();
       SumRows.row = b.ByteVar();
       SumRows.total = b.LongVar();
       SumRows.five = b.ShortConst(5);
       SumRows.stop_at = b.LongVar(-1);
     },
     SUM_ROWS},
    {"PROCS.PRO", "DECIDE",
     [](TableBuilder& b, uint16_t self, int) {
       b.ProcedureHeader(self, 1);
       b.Parameter(Decide.field = b.ShortVar());
       Decide.status = b.StringVar(30, "UNCHANGED");
       Decide.added = b.StringConst("Record will be Added");
       Decide.changed = b.StringConst("Record will be Changed");
       Decide.deleted = b.StringConst("Press Enter to Delete");
     },
     DECIDE},
    {"PROCS.PRO", "SHOW_OPENING",
     [](TableBuilder& b, uint16_t self, int) {
       b.ProcedureHeader(self, 3);
       b.Parameter(ShowOpening.file = b.ReferenceParameter(kKindDataFile));
       b.Parameter(ShowOpening.width = b.ShortVar());
       b.Parameter(ShowOpening.line = b.ReferenceParameter());
       ShowOpening.work = b.StringVar(64);
       ShowOpening.opening = b.StringConst("OPENING FILE: ");
       ShowOpening.cannot_open = b.StringConst("Cannot Open ");
       ShowOpening.separator = b.StringConst(" - Error: ");
     },
     SHOW_OPENING},
    {"PROCS.PRO", "CALLER",
     [](TableBuilder& b, uint16_t self, int) {
       b.ProcedureHeader(self, 0);
       Caller.line = b.StringVar(80);
       Caller.width = b.ShortConst(80);
     },
     CALLER},
};

class Procedures : public ExecTest {
 protected:
  void SetUp() override {
    ExecTest::SetUp();
    g_dialogs.clear();
    GetExecHooks().stop_dialog = [](std::string_view text) {
      g_dialogs.emplace_back(text);
    };

    TableBuilder g(TableBuilder::Scope::kGlobal);
    ProgramItems p = g.Program(ModulesOf(kProcedures));
    G.sum_rows = p.procedures[0];
    G.decide = p.procedures[1];
    G.show_opening = p.procedures[2];
    G.caller = p.procedures[3];
    uint32_t record = g.Reserve(4), block = g.Reserve(16);
    Label rec = g.Later(), name = g.Later();
    G.file = g.DataFile(rec, name, block);
    g.Define(rec, g.BeginGroupAt(record, 4));
    g.LongVar();
    g.EndGroup();
    G.request = g.ShortVar(0);
    g.Define(name, g.StringConst("BBS.DAT"));
    global_ = Finish(g);
    std::string error;
    ASSERT_TRUE(LoadProgram(global_, kProcedures, &program_, &error)) << error;
  }

  // A local item's value, looked up in its procedure's table.
  std::string TextIn(size_t procedure, Op item) {
    Handle t = CurrentTable(), a = CurrentArea();
    SetCurrent(program_.locals[procedure].table(),
               program_.locals[procedure].area());
    std::string s = values::AsText(Resolve(item, Access::kRead));
    SetCurrent(t, a);
    return s;
  }

  Declarations global_;
  LoadedProgram program_;
};

TEST_F(Procedures, CountingLoopOverAMemoryTableFollowsItsCount) {
  // Rows 1..5; after the first pass entry 2 goes, so the loop sees 1, 3, 4
  // and 5 at positions 1 to 4.
  INVOKE(1, G.sum_rows);
  EXPECT_EQ(PopLong(), 1 + 3 + 4 + 5);
  EXPECT_EQ(TruthDepth(), 0u);
  EXPECT_EQ(NumberDepth(), 0u);

  // The subroutine that leaves: RETURN from inside it ends the procedure.
  Handle t = CurrentTable(), a = CurrentArea();
  SetCurrent(program_.locals[0].table(), program_.locals[0].area());
  PushLong(4);
  POPNUMBER(SumRows.stop_at);
  SetCurrent(t, a);
  INVOKE(1, G.sum_rows);
  EXPECT_EQ(PopLong(), 1 + 3);
  EXPECT_EQ(FrameDepth(), 0u);
}

TEST_F(Procedures, DecisionOnAValueTakesItsBranchPlace) {
  struct Case {
    int16_t request, field;
    const char* status;
    int16_t request_after;
  };
  const Case cases[] = {
      {1, 3, "Record will be Added", 1},
      {2, 3, "Record will be Changed", 2},
      {3, 2, "Press Enter to Delete", 0},
      {4, 3, "Press Enter to Delete", 4},  // otherwise: status unchanged
      {0, 1, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    STORELITERAL(c.request, G.request);
    PUSHLITERAL(c.field);
    INVOKE(0, G.decide, kNumberTop);
    std::string status = TextIn(1, Decide.status);
    EXPECT_EQ(status.substr(0, status.find_last_not_of(' ') + 1), c.status);
    EXPECT_EQ(values::AsLong(Resolve(G.request, Access::kRead)),
              c.request_after);
    EXPECT_EQ(NumberDepth(), 0u);
  }
}

TEST_F(Procedures, CallWithValueAndReferenceParameters) {
  INVOKE(0, G.caller);
  std::string line = TextIn(3, Caller.line);
  EXPECT_EQ(line, std::string(30, ' ') + "OPENING FILE: BBS.DAT" +
                      std::string(29, ' '));
  EXPECT_TRUE(g_dialogs.empty());

  core::SetError(2);
  INVOKE(0, G.caller);
  ASSERT_EQ(g_dialogs.size(), 1u);
  EXPECT_EQ(g_dialogs[0], "'Cannot Open BBS.DAT" + std::string(57, ' ') +
                              " - Error: FILE NOT FOUND'");
  EXPECT_EQ(TextDepth(), 0u);
  EXPECT_EQ(FrameDepth(), 0u);
}

}  // namespace
}  // namespace korvel::exec
