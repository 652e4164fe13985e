/*
 * Calls small procedures through INVOKE and RETURN and checks how arguments reach parameters, how
 * results come back and what is restored afterwards. The fixture builds a global table, loads the
 * procedures with their local tables and makes a caller's table current. A callee resolves its
 * parameters while its own table is current and notes what it saw in a shared World, which the
 * test reads after the return. The layout functions store their items there too, so w must be set
 * before the program is built. Binding faults end the process and are therefore checked in child
 * processes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/core.h"
#include "exec/exec.h"
#include "exec_fixture.h"

namespace korvel::exec {
namespace {

using values::Get32;

// The procedures under test and what they saw. Procedures are plain
// functions, so they reach their items and record their observations here.
struct World {
  Declarations global;
  LoadedProgram program;
  Declarations caller;
  // Global items.
  Op two, one, file_ref, any_ref, var_ref, pass_on, result, recurse, table_ref,
      pair;
  Op g_short, g_text, g_short_const, g_real_const, g_decimal_const, g_file,
      g_table;
  // Local items of the callees.
  Op two_a, two_b, one_a, file_p, any_p, var_p, pass_p, result_v, table_p,
      pair_a, pair_b;
  // Observations.
  uint8_t flags[2];
  int32_t seen_a, seen_b;
  std::string seen_text;
  size_t seen_texts, seen_numbers;
  uint8_t seen_frame_texts;
  int32_t seen_count;
  // Zero makes RESULT return its text constant; another value is returned as a literal number.
  int16_t result_kind_value;
};
// Points into the running test's fixture and is set anew by each SetUp.
World* w;

// Leaves the second parameter alone, because using it when no argument was bound would end the
// program.
Returned TWO() {
  w->seen_a = values::AsLong(Resolve(w->two_a, Access::kRead));
  // The header holds the offset of the passed flags in the callee's area, one byte for each
  // parameter. They must be read before RETURN, while table and area are still the callee's.
  const uint8_t* flags = AreaBytes(
      CurrentArea(),
      values::Get24(TableOf(CurrentTable()).bytes + kProcHeaderFlags), 2);
  w->flags[0] = flags[0];
  w->flags[1] = flags[1];
  return RETURN(0, kOmitted);
}

// Does nothing, for tests in which just the binding or the return matters.
Returned ONE() { return RETURN(0, kOmitted); }

Returned PAIR() {
  w->seen_a = values::AsLong(Resolve(w->pair_a, Access::kRead));
  w->seen_b = values::AsLong(Resolve(w->pair_b, Access::kRead));
  return RETURN(0, kOmitted);
}

Returned FILE_REF() {
  FILENAMEOF(w->file_p);
  w->seen_text = PopText();
  return RETURN(0, kOmitted);
}

// Pops its own text before it reads the depths, so what they count is the entry pushed for the
// call.
Returned ANY_REF() {
  PUSHTEXT(w->any_p);
  w->seen_text = PopText();
  w->seen_texts = TextDepth();
  w->seen_numbers = NumberDepth();
  // Frame 0 is the frame of the running call; this byte tells how many texts RETURN has to remove.
  w->seen_frame_texts = FrameAt(0)[kFrameTexts];
  return RETURN(0, kOmitted);
}

// Stores through the reference, so the caller's item changes and not a copy.
Returned VAR_REF() {
  STORELITERAL(42, w->var_p);
  return RETURN(0, kOmitted);
}

// Hands on its own parameter, so VAR_REF must reach the variable that was bound one call further
// up.
Returned PASS_ON() {
  INVOKE(0, w->var_ref, w->pass_p);
  return RETURN(0, kOmitted);
}

// The first argument of RETURN tells whether the second is a literal value or an item.
Returned RESULT() {
  if (w->result_kind_value != 0) return RETURN(1, w->result_kind_value);
  return RETURN(0, w->result_v);
}

// Has no end condition, so it uses one more frame at each level.
Returned RECURSE() {
  INVOKE(0, w->recurse);
  return RETURN(0, kOmitted);
}

Returned TABLE_REF() {
  TABLECOUNT(w->table_p);
  w->seen_count = PopLong();
  return RETURN(0, kOmitted);
}

// The program: every procedure with the function that lays out its local
// table.
const ProcedureDefinition kProcedures[] = {
    {"CALLS.PRO", "TWO",
     [](TableBuilder& b, uint16_t self, int) {
       b.ProcedureHeader(self, 2);
       // Starts at 99 so that a call without the argument proves the value is set to zero and not
       // left at its initial one.
       w->two_a = b.ShortVar(99);
       w->two_b = b.ReferenceParameter();
       b.Parameter(w->two_a);
       b.Parameter(w->two_b);
     },
     TWO},
    {"CALLS.PRO", "ONE",
     [](TableBuilder& b, uint16_t self, int) {
       b.ProcedureHeader(self, 1);
       // The inner call declares the item and the outer one enters it in the header's list.
       b.Parameter(w->one_a = b.StringVar(10));
     },
     ONE},
    {"CALLS.PRO", "FILE_REF",
     [](TableBuilder& b, uint16_t self, int) {
       b.ProcedureHeader(self, 1);
       b.Parameter(w->file_p = b.ReferenceParameter(kKindDataFile));
     },
     FILE_REF},
    {"CALLS.PRO", "ANY_REF",
     [](TableBuilder& b, uint16_t self, int) {
       b.ProcedureHeader(self, 1);
       b.Parameter(w->any_p = b.ReferenceParameter());
     },
     ANY_REF},
    {"CALLS.PRO", "VAR_REF",
     [](TableBuilder& b, uint16_t self, int) {
       b.ProcedureHeader(self, 1);
       b.Parameter(w->var_p = b.ReferenceParameter());
     },
     VAR_REF},
    {"CALLS.PRO", "PASS_ON",
     [](TableBuilder& b, uint16_t self, int) {
       b.ProcedureHeader(self, 1);
       b.Parameter(w->pass_p = b.ReferenceParameter());
     },
     PASS_ON},
    {"CALLS.PRO", "RESULT",
     [](TableBuilder& b, uint16_t self, int) {
       b.ProcedureHeader(self, 0);
       // A text, so that a number or a real result has to be converted.
       w->result_v = b.StringConst("12.5");
     },
     RESULT},
    {"CALLS.PRO", "RECURSE",
     [](TableBuilder& b, uint16_t self, int) { b.ProcedureHeader(self, 0); },
     RECURSE},
    {"CALLS.PRO", "TABLE_REF",
     [](TableBuilder& b, uint16_t self, int) {
       b.ProcedureHeader(self, 1);
       b.Parameter(w->table_p = b.ReferenceParameter(kKindMemoryTable));
     },
     TABLE_REF},
    {"CALLS.PRO", "PAIR",
     [](TableBuilder& b, uint16_t self, int) {
       b.ProcedureHeader(self, 2);
       b.Parameter(w->pair_a = b.ShortVar());
       b.Parameter(w->pair_b = b.ShortVar());
     },
     PAIR},
};

class Calls : public ExecTest {
 protected:
  void SetUp() override {
    ExecTest::SetUp();
    world_ = World{};
    // Must come before the tables are built, since the layout functions write through w.
    w = &world_;
    TableBuilder g(TableBuilder::Scope::kGlobal);
    ProgramItems p = g.Program(ModulesOf(kProcedures));
    // The order must match kProcedures, because the items are handed out by position. The tests
    // also pick local tables by that position: 0 is TWO, 1 is ONE and 5 is PASS_ON.
    Op* items[] = {&w->two,       &w->one,     &w->file_ref, &w->any_ref,
                   &w->var_ref,   &w->pass_on, &w->result,   &w->recurse,
                   &w->table_ref, &w->pair};
    for (size_t i = 0; i < p.procedures.size(); ++i) {
      *items[i] = p.procedures[i];
    }
    w->g_short = g.ShortVar(5);
    w->g_text = g.StringConst("BBS.DAT");
    w->g_short_const = g.ShortConst(12);
    w->g_real_const = g.RealConst(2.5);
    w->g_decimal_const = g.DecimalConst(1.25);
    uint32_t block = g.Reserve(8);
    w->g_file = g.DataFile(w->g_short, w->g_text, block);
    w->g_table = g.BeginTable();
    g.LongVar();
    g.EndTable();
    w->global = Finish(g);
    std::string error;
    ASSERT_TRUE(LoadProgram(w->global, kProcedures, &w->program, &error))
        << error;

    // The test body calls as a procedure with a table of its own.
    TableBuilder caller(TableBuilder::Scope::kLocal);
    text_var = caller.StringVar(10, "LOCAL");
    long_var = caller.LongVar(0);
    w->caller = Finish(caller);
    // text_var and long_var are local items and resolve against the current table, so they are
    // usable just while this pair is current.
    SetCurrent(w->caller.table(), w->caller.area());
  }

  World world_;

 public:
  // Public because the fault table's lambdas reach text_var through a Calls reference, which
  // protected access from a derived test class would not allow.
  Op text_var, long_var;
};

TEST_F(Calls, FewerArgumentsThanParametersLeaveTheRestBlankOrUnbound) {
  INVOKE(0, w->two, w->g_short_const);
  EXPECT_EQ(w->seen_a, 12);
  EXPECT_EQ(w->flags[0], 1);
  EXPECT_EQ(w->flags[1], 0);
  // Looks into TWO's area after the return: the slot of the parameter that got no argument is
  // still marked unbound.
  const uint8_t* slot =
      AreaBytes(w->program.locals[0].area(),
                values::Get24(w->program.locals[0].items().data() +
                              w->two_b.raw() + kParameterSlot),
                kSlotSize);
  for (size_t i = 0; i < kSlotSize; ++i) EXPECT_EQ(slot[i], 0xFF);

  INVOKE(0, w->two);  // the value parameter is set to zero
  EXPECT_EQ(w->seen_a, 0);
  EXPECT_EQ(w->flags[0], 0);
}

// Both arguments name the top of the number stack, so the order of binding decides: the second
// parameter is bound first and takes 2, which leaves 1 for the first.
TEST_F(Calls, ArgumentsAreBoundFromTheLastToTheFirst) {
  PushLong(1);
  PushLong(2);
  INVOKE(0, w->pair, kNumberTop, kNumberTop);
  EXPECT_EQ(w->seen_a, 1);
  EXPECT_EQ(w->seen_b, 2);  // the last parameter took the top
  EXPECT_EQ(NumberDepth(), 0u);
}

// A constant has no place the callee may write to, so a copy goes on the stack that suits its
// kind, and RETURN takes it off again. The depths are 1 inside the call and 0 after it.
TEST_F(Calls, ConstantByReferenceIsPushedForTheCallAndRemovedAtReturn) {
  INVOKE(0, w->any_ref, w->g_text);
  EXPECT_EQ(w->seen_text, "BBS.DAT");
  EXPECT_EQ(w->seen_texts, 1u);
  EXPECT_EQ(w->seen_frame_texts, 1);
  EXPECT_EQ(TextDepth(), 0u);

  INVOKE(0, w->any_ref, w->g_short_const);  // on the number stack
  EXPECT_EQ(w->seen_text, "12");
  EXPECT_EQ(w->seen_numbers, 1u);
  INVOKE(0, w->any_ref, w->g_real_const);
  EXPECT_EQ(w->seen_text, "2.5");
  EXPECT_EQ(NumberDepth() + RealDepth() + TextDepth(), 0u);
  EXPECT_EQ(FrameDepth(), 0u);
}

TEST_F(Calls, VariableByReferenceIsAssignedByTheCallee) {
  INVOKE(0, w->var_ref, long_var);
  EXPECT_EQ(values::AsLong(Resolve(long_var, Access::kRead)), 42);
  INVOKE(0, w->pass_on, w->g_short);  // passed on through a parameter
  EXPECT_EQ(values::AsLong(Resolve(w->g_short, Access::kRead)), 42);
  // This entry belongs to the caller and stays after the return, unlike one pushed for a constant;
  // the callee has changed it from 7 to 42.
  PushLong(7);  // a stack entry to a parameter of any kind
  INVOKE(0, w->var_ref, kNumberTop);
  EXPECT_EQ(PopLong(), 42);
}

TEST_F(Calls, FilesAndTablesGoToReferenceParameters) {
  INVOKE(0, w->file_ref, w->g_file);
  EXPECT_EQ(w->seen_text, "BBS.DAT");
  TABLEINSERT(w->g_table);
  TABLEINSERT(w->g_table);
  INVOKE(0, w->table_ref, w->g_table);
  EXPECT_EQ(w->seen_count, 2);
  INVOKE(0, w->one, w->g_table);  // a table by value: its entry buffer
}

TEST_F(Calls, ResultCallsPushTheConvertedResult) {
  INVOKE(1, w->result);
  EXPECT_EQ(PopLong(), 12);
  INVOKE(2, w->result);
  EXPECT_EQ(PopReal(), 12.5);
  INVOKE(3, w->result);
  EXPECT_EQ(PopText(), "12.5");
  w->result_kind_value = 7;  // a literal
  INVOKE(3, w->result);
  EXPECT_EQ(PopText(), "7");
  INVOKE(0, w->result);  // a plain call pushes nothing
  EXPECT_EQ(NumberDepth() + RealDepth() + TextDepth(), 0u);
}

Handle g_closed;

TEST_F(Calls, ReturnRestoresTheCallerAndClosesTheCalleesScreens) {
  Handle table = CurrentTable(), area = CurrentArea();
  // Emptied first, so that a hook that was not called would show as a missing handle.
  g_closed = kNoHandle;
  // The lambda captures nothing, so what it sees goes into a variable outside the test.
  GetExecHooks().close_screens_of = [](Handle t) { g_closed = t; };
  INVOKE(0, w->one);
  EXPECT_EQ(g_closed, w->program.locals[1].table());
  EXPECT_EQ(CurrentTable(), table);
  EXPECT_EQ(CurrentArea(), area);
  EXPECT_EQ(FrameDepth(), 0u);
}

// operation, code and message are the parts of the fatal text expected on the error output; the
// exit code is 255 in all rows.
struct BindingFault {
  const char* what;
  void (*call)(Calls& t);
  const char* operation;
  int code;
  const char* message;
};

TEST_F(Calls, BindingFaultsEndTheProgramNamingTheParameter) {
  const BindingFault faults[] = {
      {"two arguments for one parameter",
       [](Calls&) { INVOKE(0, w->one, w->g_text, w->g_text); },
       "1 DEFINED - 2 PASSED", 22, "INCORRECT NUMBER OF PARAMETERS"},
      {"a file to a value parameter",
       [](Calls&) { INVOKE(0, w->one, w->g_file); }, "PARAMETER 1", 61,
       "EXTERNAL PARAMETER EXPECTED"},
      {"a variable where a file is declared",
       [](Calls&) { INVOKE(0, w->file_ref, w->g_short); }, "PARAMETER 1", 57,
       "EXTERNAL PARAMETER TYPE MISMATCH"},
      {"a stack value where a file is declared",
       [](Calls&) {
         // Happens in the child process, so the value is not left on the stack for the next row.
         PushLong(1);
         INVOKE(0, w->file_ref, kNumberTop);
       },
       "PARAMETER 1", 57, "EXTERNAL PARAMETER TYPE MISMATCH"},
      {"a DECIMAL constant by reference",
       [](Calls&) { INVOKE(0, w->any_ref, w->g_decimal_const); }, "PARAMETER 1",
       57, "EXTERNAL PARAMETER TYPE MISMATCH"},
      {"the second of two parameters",
       [](Calls& t) { INVOKE(0, w->two, t.text_var, w->g_decimal_const); },
       "PARAMETER 2", 57, "EXTERNAL PARAMETER TYPE MISMATCH"},
      {"an omitted argument", [](Calls&) { INVOKE(0, w->one, kOmitted); },
       "PARAMETER 1", 1011, kInternal},
      {"a negative argument count",
       [](Calls&) {
         // Calls Invoke directly, since this is the form that takes the count as an argument of
         // its own.
         const Op list[] = {w->g_text, kOmitted};
         Invoke(0, w->one, -1, list);
       },
       "", 1011, kInternal},
  };
  for (const BindingFault& f : faults) {
    SCOPED_TRACE(f.what);
    EXPECT_EXIT(f.call(*this), testing::ExitedWithCode(255),
                FatalText(f.operation, f.code, f.message));
  }
}

// Runs with PASS_ON's table and area, so pass_p is valid in it.
Returned TABLE_PASS_ON() {
  INVOKE(0, w->table_ref, w->pass_p);
  return RETURN(0, kOmitted);
}

TEST_F(Calls, ParameterPassedOnMustHaveTheDeclaredKind) {
  // PASS_ON's parameter is declared for any kind; TABLE_REF's for a table.
  Handle unit = RegisterCodeUnit({w->program.locals[5].table(),
                                  w->program.locals[5].area(), TABLE_PASS_ON});
  // Puts other code behind PASS_ON's item while its table stays the same.
  ASSERT_TRUE(BindProcedure(w->pass_on, unit));
  // The argument really is a table and is still refused: what counts is the kind the passing
  // parameter was declared with.
  EXPECT_EXIT(INVOKE(0, w->pass_on, w->g_table), testing::ExitedWithCode(255),
              FatalText("PARAMETER 1", 57, "EXTERNAL PARAMETER TYPE MISMATCH"));
}

TEST_F(Calls, UsingAnUnboundParameterEndsTheProgram) {
  // The fault arises when the callee uses the parameter, not while arguments are bound, so no
  // parameter is named.
  EXPECT_EXIT(INVOKE(0, w->any_ref), testing::ExitedWithCode(255),
              FatalText("", 25, "EXTERNAL PARAMETER NOT PASSED"));
  // Passing it on by value fails while the arguments are bound.
  Handle unit = RegisterCodeUnit(
      {w->program.locals[5].table(), w->program.locals[5].area(), [] {
         INVOKE(0, w->one, w->pass_p);
         return RETURN(0, kOmitted);
       }});
  ASSERT_TRUE(BindProcedure(w->pass_on, unit));
  // The outer call is accepted without its argument; the inner one fails while binding and so
  // names its first parameter.
  EXPECT_EXIT(INVOKE(0, w->pass_on), testing::ExitedWithCode(255),
              FatalText("PARAMETER 1", 25, "EXTERNAL PARAMETER NOT PASSED"));
}

// The C++ stack grows with these calls as well, so the frames must run out first for the error to
// be reported.
TEST_F(Calls, EndlessRecursionRunsOutOfFrames) {
  EXPECT_EXIT(INVOKE(0, w->recurse), testing::ExitedWithCode(255),
              FatalText("", 8, "INSUFFICIENT MEMORY"));
}

// Writes to the error output because that is the text EXPECT_EXIT compares.
void ShowRegisterAtEnd() {
  std::fprintf(stderr, "register %d\n", core::ErrorNumber());
}

TEST_F(Calls, ReturnWithNoFrameLeftEndsTheProgramNormally) {
  EXPECT_EXIT(
      {
        core::AtEndOfProgram(ShowRegisterAtEnd);
        (void)RETURN(0, kOmitted);
      },
      testing::ExitedWithCode(0), "register 69");
}

TEST_F(Calls, ProgramRunsItsStartEntryAndEndsWithExitCodeZero) {
  // The start entry's pair is the global one; it INVOKEs a procedure and
  // comes back to the runtime.
  Handle start = RegisterCodeUnit(
      {w->global.table(), w->global.area(), [] {
         // VAR_REF stores 42 over the initial 5. The RETURN below then finds no frame left and
         // ends the program, as in the test before.
         INVOKE(0, w->var_ref, w->g_short);
         std::fprintf(stderr, "g_short %d\n",
                      values::AsLong(Resolve(w->g_short, Access::kRead)));
         return RETURN(0, kOmitted);
       }});
  // The two lines in this order show that the routine registered for the end runs after the start
  // entry has finished its work.
  EXPECT_EXIT(
      {
        core::AtEndOfProgram(ShowRegisterAtEnd);
        RunProgram(start);
      },
      testing::ExitedWithCode(0), "g_short 42\nregister 69");
}

}  // namespace
}  // namespace korvel::exec
