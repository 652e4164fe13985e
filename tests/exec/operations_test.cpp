/*
 * Checks the operations that generated procedures are built from, one group per test: stack
 * arithmetic, texts, comparisons, truth values, loops, resets, errors and dialogs. The fixture
 * lays out a local table of variables and constants, and the tests hand those items, or the tops
 * of the number and text stacks, to the operations. Results come back through the stacks, the
 * comparison result, the items themselves or hooks that record a call. Many tests also check that
 * the stacks end empty, because a value left behind would become an operand of the next operation.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/core.h"
#include "exec/exec.h"
#include "exec_fixture.h"
#include "platform/platform.h"
#include "testing/platform_doubles.h"

namespace korvel::exec {
namespace {

// Empties the number stack and returns it bottom first. Each pop yields the current top, so
// inserting at the front restores the order of pushing: 7, 5, -8 pushed comes back as {7, 5, -8}.
std::vector<int32_t> DrainNumbers() {
  std::vector<int32_t> out;
  while (NumberDepth() > 0) out.insert(out.begin(), PopLong());
  return out;
}

// A procedure's worth of variables and constants.
class Operations : public ExecTest {
 protected:
  // The base fixture is set up first, then the items are declared in one local table that becomes
  // the current one. The start values matter to the tests: s sits at the top of the SHORT range so
  // that one step wraps it, and t holds five letters in ten places so that padding shows.
  void SetUp() override {
    ExecTest::SetUp();
    TableBuilder b(TableBuilder::Scope::kLocal);
    s = b.ShortVar(32767);
    l = b.LongVar(10);
    y = b.ByteVar(0);
    r = b.RealVar(1);
    d = b.DecimalVar(5, 2);
    d_even = b.DecimalVar(2, 2);
    t = b.StringVar(10, "HELLO");
    cd = b.StringConst("CD");
    c0 = b.ShortConst(0);
    c1 = b.ShortConst(1);
    c2 = b.ShortConst(2);
    c3 = b.ShortConst(3);
    c5 = b.ShortConst(5);
    c19 = b.ShortConst(19);
    cm1 = b.ShortConst(-1);
    l0 = b.LongConst(0);
    r05 = b.RealConst(0.5);
    r15 = b.RealConst(1.5);
    r29 = b.RealConst(2.9);
    rm05 = b.RealConst(-0.5);
    d3 = b.DecimalVar(3, 0);
    r17 = b.RealConst(1.7);
    local_ = Finish(b);
    UseLocal(local_);
  }

  int32_t Long(Op item) { return values::AsLong(Resolve(item, Access::kRead)); }
  double Real(Op item) { return values::AsReal(Resolve(item, Access::kRead)); }
  std::string Text(Op item) {
    return values::AsText(Resolve(item, Access::kRead));
  }
  // Returns the stored bytes of an item as they lie in memory. The reset test needs this for what
  // a conversion to number or text would hide, such as the sign and pad nibbles of a DECIMAL.
  std::vector<uint8_t> Bytes(Op item) {
    values::Operand op = Resolve(item, Access::kRead);
    return std::vector<uint8_t>(op.address, op.address + op.length);
  }

 public:  // the cases below name the items
  // These must be public: each TEST_F body belongs to a class derived from Operations, and a
  // derived class may not reach protected members through a plain Operations&, as the case lambdas
  // do, or form &Operations::y.
  Op s, l, y, r, d, d_even, t, cd, c0, c1, c2, c3, c5, c19, cm1, l0, r05, r15,
      r29, rm05, d3, r17;
  Declarations local_;
};

TEST_F(Operations, ValueOperationsMoveAndCountThroughTheStack) {
  // Traced: 7 is doubled and the copy becomes 5; l adds 10, less 3 is 7, plus 1 is 8, negated is
  // -8. The lower two numbers must stay untouched throughout.
  PUSHLITERAL(7);
  DUPNUMBER();
  TOPPLUSLITERAL(-2);  // 7 5
  PUSHNUMBER(l);
  TOPMINUS(c3);  // 7 5 7
  TOPINCREMENT();
  TOPNEGATE();  // 7 5 -8
  EXPECT_EQ(DrainNumbers(), (std::vector<int32_t>{7, 5, -8}));

  // LONG arithmetic wraps at both ends: the highest value plus 1 gives the lowest, the lowest
  // minus 1 gives the highest, and the lowest negated is itself because its positive counterpart
  // does not fit in 32 bits.
  PushLong(INT32_MAX);
  TOPINCREMENT();
  PushLong(INT32_MIN);
  TOPDECREMENT();
  PushLong(INT32_MIN);
  TOPNEGATE();
  EXPECT_EQ(DrainNumbers(),
            (std::vector<int32_t>{INT32_MIN, INT32_MAX, INT32_MIN}));

  STEPUP(s);  // SHORT 32767 wraps
  EXPECT_EQ(Long(s), -32768);
  // In ADDINTO and SUBTRACTINTO the amount comes first and the target second: r becomes -3 + 1.5 =
  // -1.5, and l becomes 10 - 3 = 7.
  STORELITERAL(-3, r);
  ADDINTO(r15, r);
  EXPECT_EQ(Real(r), -1.5);
  SUBTRACTINTO(c3, l);
  EXPECT_EQ(Long(l), 7);
  PushLong(4);
  STEPUP(kNumberTop);  // the top is stepped in place
  POPNUMBER(y);
  EXPECT_EQ(Long(y), 5);
  EXPECT_EQ(NumberDepth(), 0u);

  // The number's text is the bare digit 7; storing it in the ten-place variable pads it with nine
  // blanks.
  PUSHTEXT(l);
  POPTEXT(t);
  EXPECT_EQ(Text(t), "7         ");
  PushLong(9);
  DROPNUMBER();
  EXPECT_EQ(NumberDepth(), 0u);
}

// Each case must end with exactly one text on the stack, whether its operation replaces the top,
// joins two texts or pushes a new one from a variable.
TEST_F(Operations, TextOperationsBuildTheTopText) {
  struct Case {
    const char* what;
    std::function<void(Operations&)> run;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"APPENDTEXT adds the operand's text",
       [](Operations& o) {
         PushText("AB");
         APPENDTEXT(o.cd);
       },
       "ABCD"},
      {"APPENDTEXT cuts at 255",
       [](Operations& o) {
         // 254 characters plus 2 make 256, one more than a text may hold, so the C is kept and the
         // D is lost.
         PushText(std::string(254, 'x'));
         APPENDTEXT(o.cd);
       },
       std::string(254, 'x') + "C"},
      {"JOINTEXTS puts the lower text first",
       [](Operations&) {
         PushText("LOWER");
         PushText("TOP");
         JOINTEXTS();
       },
       "LOWERTOP"},
      {"JOINTEXTSREVERSED keeps 255 - 200 of the lower text",
       [](Operations&) {
         // The top text now comes first and is kept whole; of the 300 characters in all, the cut
         // at 255 falls on the lower text and leaves 55 of its 100.
         PushText(std::string(100, 'l'));
         PushText(std::string(200, 't'));
         JOINTEXTSREVERSED();
       },
       std::string(200, 't') + std::string(55, 'l')},
      {"TRIMMEDTEXT keeps leading blanks",
       [](Operations&) {
         PushText("  A  ");
         TRIMMEDTEXT(kTextTop);
       },
       "  A"},
      {"TRIMMEDTEXT of blanks is empty",
       [](Operations&) {
         PushText("   ");
         TRIMMEDTEXT(kTextTop);
       },
       ""},
      {"TRIMMEDTEXT of a padded variable",
       [](Operations& o) { TRIMMEDTEXT(o.t); }, "HELLO"},
      {"CENTREDTEXT of AB in 5",
       [](Operations& o) {
         // AB in 5 leaves 3 blanks to share out, and the odd one goes to the left: 2 before, 1
         // after.
         PushText("AB");
         CENTREDTEXT(kTextTop, o.c5);
       },
       "  AB "},
      {"CENTREDTEXT of five blanks in 3",
       [](Operations& o) {
         PushText("     ");
         CENTREDTEXT(kTextTop, o.c3);
       },
       "   "},
      {"CENTREDTEXT in its own length moves leading blanks",
       [](Operations&) {
         // The leading blanks are not part of what is centred: X alone in a width of 4 leaves 3
         // blanks, 2 before and 1 after. Without a width argument the text's own length, here 4,
         // is used.
         PushText("   X");
         CENTREDTEXT(kTextTop);
       },
       "  X "},
      {"CENTREDTEXT cuts to the width",
       [](Operations& o) {
         PushText("ABCDEFG");
         CENTREDTEXT(kTextTop, o.c3);
       },
       "ABC"},
      {"CENTREDTEXT of 21 characters in 80",
       [](Operations&) {
         // Text and width come from different stacks, so both can be tops at once. 80 - 21 = 59
         // blanks, shared as 30 and 29.
         PushText("OPENING FILE: BBS.DAT");
         PushLong(80);
         CENTREDTEXT(kTextTop, kNumberTop);
       },
       std::string(30, ' ') + "OPENING FILE: BBS.DAT" + std::string(29, ' ')},
      {"CENTREDTEXT of an empty text",
       [](Operations&) {
         PushText("");
         CENTREDTEXT(kTextTop);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.run(*this);
    // An assertion that ends the test, so that PopText does not run on an empty stack and a
    // surplus text does not spill into the next case.
    ASSERT_EQ(TextDepth(), 1u);
    EXPECT_EQ(PopText(), c.expected);
  }
}

// Comparisons leave -1, 0 or 1 in a separate result, not on a stack. Each of the four WAS tests
// turns that result into a truth value on the truth stack.
TEST_F(Operations, ComparisonsSetTheResultThatTheTestsRead) {
  struct Case {
    const char* what;
    std::function<void(Operations&)> compare;
    int result;
  };
  // The sign is that of the first operand against the second. A text that is no number, CD,
  // compares equal to the literal 0.
  const std::vector<Case> cases = {
      {"COMPARE of 32767 with 10", [](Operations& o) { COMPARE(o.s, o.l); }, 1},
      {"COMPARELITERAL equal", [](Operations& o) { COMPARELITERAL(o.l, 10); },
       0},
      {"COMPARELITERAL of a text and a number",
       [](Operations& o) { COMPARELITERAL(o.cd, 0); }, 0},
      {"COMPARETOP pops the top",
       [](Operations&) {
         PushLong(5);
         COMPARETOP(7);
       },
       -1},
      {"COMPARETWO compares the next with the top",
       [](Operations&) {
         // The number pushed first is the left operand: 9 against 2 gives 1, not -1.
         PushLong(9);
         PushLong(2);
         COMPARETWO();
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.compare(*this);
    EXPECT_EQ(ComparisonResult(), c.result);
    EXPECT_EQ(NumberDepth(), 0u);
    // The four tests read the result without changing it.
    WASEQUAL();
    WASGREATER();
    WASUNEQUAL();
    WASNOTGREATER();
    // The truth values come off in the reverse of the order in which they were pushed, so
    // WASNOTGREATER is checked first and WASEQUAL last.
    EXPECT_EQ(PopTruth(), c.result <= 0);
    EXPECT_EQ(PopTruth(), c.result != 0);
    EXPECT_EQ(PopTruth(), c.result > 0);
    EXPECT_EQ(PopTruth(), c.result == 0);
    EXPECT_EQ(ComparisonResult(), c.result);
  }
}

TEST_F(Operations, StackComparisonsOrderAsTheComparisonOfTheirForms) {
  // COMPARETOP and COMPARETWO compare the numbers directly; the result must
  // be what values::Compare gives for a LONG against a SHORT literal or a
  // LONG, at the edges of both types.
  const int32_t numbers[] = {INT32_MIN, -32769, -32768, -1,    0,
                             1,         32767,  32768,  65535, INT32_MAX};
  const int16_t literals[] = {INT16_MIN, -1, 0, 1, INT16_MAX};
  for (int32_t top : numbers) {
    for (int16_t literal : literals) {
      SCOPED_TRACE(std::to_string(top) + " against " + std::to_string(literal));
      PushLong(top);
      COMPARETOP(literal);
      EXPECT_EQ(
          ComparisonResult(),
          values::Compare(values::LongTemp(top), values::ShortTemp(literal)));
    }
    // Despite its name, top is pushed first here and lies below second. COMPARETWO takes the lower
    // number as its left operand, which is why the expected value is Compare(top, second).
    for (int32_t second : numbers) {
      SCOPED_TRACE(std::to_string(top) + " against " + std::to_string(second));
      PushLong(top);
      PushLong(second);
      COMPARETWO();
      EXPECT_EQ(ComparisonResult(), values::Compare(values::LongTemp(top),
                                                    values::LongTemp(second)));
    }
  }
  // Checked once after all the pairs: a single operand left behind by either operation would show
  // here.
  EXPECT_EQ(NumberDepth(), 0u);
}

// The sign is taken from the value itself, so -0.5 counts as negative and is not cut to 0 first. A
// text is judged by whether it has a non-blank character, not by its number, so the text 0 is
// true.
TEST_F(Operations, TruthOfAValueIsItsSignOrANonBlankText) {
  struct Case {
    const char* what;
    std::function<void(Operations&)> run;
    int sign;
  };
  const std::vector<Case> cases = {
      {"LONG 0", [](Operations& o) { TRUTH(o.l0); }, 0},
      {"REAL -0.5", [](Operations& o) { TRUTH(o.rm05); }, -1},
      {"a padded text", [](Operations& o) { TRUTH(o.t); }, 1},
      {"the text 0",
       [](Operations&) {
         PushText("0");
         TRUTHOFTEXT();
       },
       1},
      {"a text of blanks",
       [](Operations&) {
         PushText("    ");
         TRUTHOFTEXT();
       },
       0},
      {"a number on the stack",
       [](Operations&) {
         PushLong(-4);
         TRUTHOFNUMBER();
       },
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.run(*this);
    EXPECT_EQ(ComparisonResult(), c.sign);
    // The truth value drops the sign that the comparison result keeps: -1 and 1 both give kTrue.
    EXPECT_EQ(PopTruth(), c.sign != 0 ? kTrue : kFalse);
    EXPECT_EQ(NumberDepth() + TextDepth(), 0u);
  }
  // Combining: bitwise on the bytes, so the first-pass mark survives OR.
  PushTruth(kFirstPassMark);
  PushTruth(kTrue);
  BOTHTRUE();
  EXPECT_EQ(PopTruth(), kTrue);
  PushTruth(kFalse);
  PushTruth(kFirstPassMark);
  EITHERTRUE();
  EXPECT_EQ(PopTruth(), kFirstPassMark);
  // Negation is logical where the two combining operations are bitwise: the mark counts as set and
  // turns into plain kFalse.
  PushTruth(kFirstPassMark);
  NEGATETRUTH();
  EXPECT_EQ(PopTruth(), kFalse);
  PushTruth(kFalse);
  NEGATETRUTH();
  EXPECT_EQ(PopTruth(), kTrue);
}

// Counts the calls to the break poll. It is a global because the hook lambdas capture nothing, and
// it outlives each fixture, so a test sets it to 0 before counting.
int g_polls = 0;

// The first-pass mark is where the two conditionals differ: WHENTRUE does not run on for it, while
// LEAVEIFTRUE does leave.
TEST_F(Operations, ConditionalsTakeTheirBranchPlaceAndPollBreak) {
  GetExecHooks().poll_break = [] { ++g_polls; };
  g_polls = 0;
  struct Case {
    uint8_t truth;
    bool when_true_runs_on, leave_if_true_leaves;
  };
  const Case cases[] = {{kTrue, true, true},
                        {kFalse, false, false},
                        {kFirstPassMark, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.truth));
    // Each conditional takes the truth value off the stack, so it is pushed again for the second
    // one.
    PushTruth(c.truth);
    EXPECT_EQ(WHENTRUE(), c.when_true_runs_on);
    PushTruth(c.truth);
    EXPECT_EQ(LEAVEIFTRUE(), c.leave_if_true_leaves);
  }
  // Three cases with two conditionals each, one poll apiece.
  EXPECT_EQ(g_polls, 6);
  EXPECT_EQ(BRANCHTABLE(c2, 3), 2);
  EXPECT_EQ(g_polls, 6);  // BRANCHTABLE does not poll
}

TEST_F(Operations, TestHelpersDecideAsTheirOperationsDoAndPollOnce) {
  GetExecHooks().poll_break = [] { ++g_polls; };
  // A field number pushed once and tested against candidates: the number
  // stays, the comparison result is the last one's, one poll per test.
  g_polls = 0;
  PushLong(3);
  EXPECT_FALSE(TopIs(2));
  EXPECT_EQ(ComparisonResult(), 1);
  EXPECT_TRUE(TopIs(3));
  EXPECT_EQ(ComparisonResult(), 0);
  // Shows that the tested number is still there, and empties the stack, which the depth checks in
  // the loop below rely on.
  EXPECT_EQ(DrainNumbers(), std::vector<int32_t>{3});
  EXPECT_EQ(TruthDepth(), 0u);
  EXPECT_EQ(g_polls, 2);

  struct Case {
    Op operand;
    int16_t literal;
    bool equal;
    int result;
  };
  // The result is that of the operand against the literal: 10 against 11 gives -1, 5 against 3
  // gives 1.
  const Case cases[] = {{l, 10, true, 0},
                        {l, 11, false, -1},
                        {c5, 3, false, 1},
                        {cm1, -1, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    EXPECT_EQ(ValueIs(c.operand, c.literal), c.equal);
    EXPECT_EQ(ComparisonResult(), c.result);
    EXPECT_EQ(TruthDepth(), 0u);
    EXPECT_EQ(NumberDepth(), 0u);
  }
}

// The value is made a SHORT before it is checked against 1 to n. So 2.9 is cut to 2, not rounded
// to 3, and 65537 = 65536 + 1 keeps its low 16 bits and selects place 1. Whatever lies outside the
// range gives 0, the otherwise branch.
TEST_F(Operations, BranchTableTakesOneToNAndOtherwiseZero) {
  struct Case {
    const char* what;
    std::function<Op(Operations&)> value;
    int16_t n;
    int expected;
  };
  const std::vector<Case> cases = {
      {"0", [](Operations& o) { return o.c0; }, 3, 0},
      {"-1", [](Operations& o) { return o.cm1; }, 3, 0},
      {"1", [](Operations& o) { return o.c1; }, 3, 1},
      {"3", [](Operations& o) { return o.c3; }, 3, 3},
      {"4 above n",
       [](Operations&) {
         PushLong(4);
         return kNumberTop;
       },
       3, 0},
      {"REAL 2.9 taken as the SHORT 2", [](Operations& o) { return o.r29; }, 3,
       2},
      {"65537 taken as the SHORT 1",
       [](Operations&) {
         PushLong(65537);
         return kNumberTop;
       },
       3, 1},
      {"no branch places", [](Operations& o) { return o.c1; }, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BRANCHTABLE(c.value(*this), c.n), c.expected);
  }
}

// Each pass is COUNTERSTEP followed by LEAVEIFTRUE. After FIRSTPASS the first step tests the start
// value without adding to it; later steps add first and then test against the limit, in the
// direction of the step's sign.
TEST_F(Operations, CountingLoopsRunTheirPasses) {
  struct Case {
    const char* what;
    std::function<Op(Operations&)> counter;  // set to its start
    std::function<Op(Operations&)> limit;
    std::function<Op(Operations&)> step;
    bool first_pass;
    std::vector<double> passes;
  };
  const std::vector<Case> cases = {
      {"1 to 0 without a step runs no pass",
       [](Operations& o) {
         STORELITERAL(1, o.l);
         return o.l;
       },
       [](Operations& o) { return o.l0; },
       [](Operations&) { return kOmitted; },
       true,
       {}},
      {"19 down to 1 by -1",
       [](Operations& o) {
         STORELITERAL(19, o.s);
         return o.s;
       },
       [](Operations& o) { return o.c1; },
       [](Operations& o) { return o.cm1; },
       true,
       {19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"a BYTE counter counts in whole numbers",
       [](Operations& o) {
         STORELITERAL(1, o.y);
         return o.y;
       },
       [](Operations& o) { return o.c3; },
       [](Operations& o) { return o.r15; },
       true,
       {1, 2, 3}},
      {"a REAL counter by 0.5 from 1 to 2",
       [](Operations& o) {
         STORELITERAL(1, o.r);
         return o.r;
       },
       [](Operations& o) { return o.c2; },
       [](Operations& o) { return o.r05; },
       true,
       {1, 1.5, 2}},
      {"a DECIMAL(3,0) counter decides on the 2 it stores, not on 1.5",
       [](Operations& o) {
         // 1 + 0.5 = 1.5 is below the limit 1.7, but a DECIMAL without decimals stores it as 2.
         // Because the stored 2 is what gets tested, the loop ends after one pass.
         STORELITERAL(1, o.d3);
         return o.d3;
       },
       [](Operations& o) { return o.r17; },
       [](Operations& o) { return o.r05; },
       true,
       {1}},
      {"a limit taken from the number stack",
       [](Operations& o) {
         STORELITERAL(1, o.l);
         return o.l;
       },
       [](Operations&) {
         // A limit on the number stack is used up by each step, so it has to be pushed again for
         // every pass.
         PushLong(2);
         return kNumberTop;
       },
       [](Operations&) { return kOmitted; },
       true,
       {1, 2}},
      {"without FIRSTPASS the counter steps before the first pass",
       [](Operations& o) {
         STORELITERAL(1, o.l);
         return o.l;
       },
       [](Operations& o) { return o.c3; },
       [](Operations&) { return kOmitted; },
       false,
       {2, 3}},
      {"a BYTE counter to 255 ends",
       [](Operations& o) {
         // After 255 the next value is 256, which a BYTE cannot hold. If the wrapped 0 were tested
         // against the limit 255, the loop would run on without end.
         STORELITERAL(254, o.y);
         return o.y;
       },
       [](Operations&) {
         PushLong(255);
         return kNumberTop;
       },
       [](Operations&) { return kOmitted; },
       true,
       {254, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Called once, before the loop, since it also stores the start value; calling it in each pass
    // would start the count again.
    Op counter = c.counter(*this);
    if (c.first_pass) FIRSTPASS();
    std::vector<double> passes;
    // The bound keeps a loop that fails to end from hanging the test; its surplus passes then fail
    // the comparison with the expected list.
    for (int guard = 0; guard < 100; ++guard) {
      // The limit is worked out in its own statement because C++ does not fix the order in which
      // call arguments are evaluated, and a limit lambda may push on the number stack.
      Op limit = c.limit(*this);
      COUNTERSTEP(limit, c.step(*this), counter);
      if (LEAVEIFTRUE()) break;
      passes.push_back(Real(counter));
    }
    EXPECT_EQ(passes, c.passes);
    EXPECT_EQ(TruthDepth(), 0u);
    EXPECT_EQ(NumberDepth(), 0u);
  }
}

// The direction's sign picks the value: negative the lowest, positive the highest, zero or omitted
// the blank. The lowest SHORT and LONG are the negated highest ones, -32767 and -2147483647, one
// above what the types can hold.
TEST_F(Operations, ResetValueGivesBlankLowestAndHighestByKind) {
  struct Case {
    const char* what;
    Op Operations::*item;
    double blank, lowest, highest;
  };
  const Case cases[] = {
      {"BYTE", &Operations::y, 0, 0, 255},
      {"SHORT", &Operations::s, 0, -32767, 32767},
      {"LONG", &Operations::l, 0, -2147483647.0, 2147483647.0},
      {"REAL", &Operations::r, 0, -1.7976931348623E+308, 1.7976931348623E+308},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The blank comes last so that it is checked on an item that holds the highest value, not on
    // one that might already be 0.
    RESETVALUE(this->*c.item, cm1);
    EXPECT_EQ(Real(this->*c.item), c.lowest);
    RESETVALUE(this->*c.item, c1);
    EXPECT_EQ(Real(this->*c.item), c.highest);
    RESETVALUE(this->*c.item);
    EXPECT_EQ(Real(this->*c.item), c.blank);
  }
  // Were -0.5 cut to a whole number first, it would be 0 and give blanks instead of the lowest
  // text.
  RESETVALUE(t, rm05);  // only the sign of the direction counts
  EXPECT_EQ(Bytes(t), std::vector<uint8_t>(10, 0x00));
  RESETVALUE(t, c19);
  EXPECT_EQ(Bytes(t), std::vector<uint8_t>(10, 0xFF));
  RESETVALUE(t, c0);
  EXPECT_EQ(Text(t), std::string(10, ' '));

  // Five digits before and two after the point make seven nines, which with the leading sign
  // nibble fill 4 bytes: 0 for positive, 8 for negative.
  RESETVALUE(d, c1);
  EXPECT_EQ(Bytes(d), (std::vector<uint8_t>{0x09, 0x99, 0x99, 0x99}));
  RESETVALUE(d, cm1);
  EXPECT_EQ(Bytes(d), (std::vector<uint8_t>{0x89, 0x99, 0x99, 0x99}));
  // Two and two digits with the sign make five nibbles, so the third byte is only half used.
  RESETVALUE(d_even, cm1);  // the pad nibble stays 0
  EXPECT_EQ(Bytes(d_even), (std::vector<uint8_t>{0x89, 0x99, 0x90}));
  RESETVALUE(d);
  EXPECT_EQ(Bytes(d), std::vector<uint8_t>(4, 0));

  RESETVALUE(cd, c1);  // a constant keeps its value
  EXPECT_EQ(Text(cd), "CD");
}

TEST_F(Operations, ResetValueStopsItsWalkAtAKindAbove56) {
  // A group of three members whose second item is of kind 57: the SHORT
  // before it is reset, the walk stops there and the SHORT after it keeps
  // its value.
  static const uint8_t items[] = {
      kKindGroup,
      0,
      0,
      0,
      4,
      0,
      3,
      0,  // data 0, length 4, 3 members
      kKindShortVar,
      0,
      0,
      0,   // data 0
      57,  // no size
      kKindShortVar,
      0,
      0,
      2,  // data 2
  };
  static uint8_t area[4];
  // Start values that differ from each other and from 32767, so that a reset member and an
  // untouched one can be told apart.
  values::Put16(area, 5);
  values::Put16(area + 2, 7);
  SetCurrent(RegisterTable(items, sizeof items),
             RegisterArea(area, sizeof area));
  PushLong(1);  // highest
  // Op(0) names the item at the start of the table, the group itself, so the reset walks its
  // members.
  RESETVALUE(Op(0), kNumberTop);
  // The result is read from the array itself, so the registered area must be worked on in place
  // and not in a copy.
  EXPECT_EQ(static_cast<int16_t>(values::Get16(area)), 32767);
  EXPECT_EQ(values::Get16(area + 2), 7);
}

TEST_F(Operations, ResetValueRefusesAGroupCutShort) {
  // The group claims two members; the table ends after one.
  static const uint8_t items[] = {
      kKindGroup,    0, 0, 0, 4, 0, 2, 0,  // data 0, length 4, 2 members
      kKindShortVar, 0, 0, 0,              // data 0
  };
  static uint8_t area[4];
  SetCurrent(RegisterTable(items, sizeof items),
             RegisterArea(area, sizeof area));
  // EXPECT_EXIT runs the reset in a child process, so the fatal stop with code 255 ends that child
  // and not the test program. The size given with the table is what lets the walk notice the end
  // before the second member.
  EXPECT_EXIT(RESETVALUE(Op(0)), testing::ExitedWithCode(255),
              FatalText("", kInternalBadDeclaration, kInternal));
}

TEST_F(Operations, ErrorOperationsReadTheRegisterAndNoneChangeIt) {
  // The number and the text of error 46 go to different stacks, so they can be popped in either
  // order.
  core::SetError(46);
  ERRORNUMBER();
  ERRORTEXT();
  EXPECT_EQ(PopText(), "KEY FILE MUST BE REBUILT");
  EXPECT_EQ(PopLong(), 46);
  // Value, text, comparison and control operations leave the register.
  STEPUP(l);
  PushText("X");
  TRIMMEDTEXT(kTextTop);
  COMPARE(l, s);
  // FIRSTPASS leaves a truth value behind, which the LEAVEIFTRUE after it takes off again; its
  // answer does not matter here.
  FIRSTPASS();
  (void)LEAVEIFTRUE();
  EXPECT_EQ(core::ErrorNumber(), 46);
  core::SetError(0);
  ERRORTEXT();
  EXPECT_EQ(PopText(), "");
}

// Holds a copy of the last dialog text, since the string_view given to the hook need not stay
// valid after the call.
std::string g_dialog;

// Quotes are added up to 251 characters, 253 with the quotes; at 252 the message is shown bare but
// whole. The standard message for an omitted text has no quotes either.
TEST_F(Operations, HaltPromptQuotesShortMessages) {
  GetExecHooks().stop_dialog = [](std::string_view text) { g_dialog = text; };
  HALTPROMPT();
  EXPECT_EQ(g_dialog, "NO REASON GIVEN");
  PushText("STOP");
  HALTPROMPT(kTextTop);
  EXPECT_EQ(g_dialog, "'STOP'");
  PushText(std::string(251, 'm'));
  HALTPROMPT(kTextTop);
  EXPECT_EQ(g_dialog, "'" + std::string(251, 'm') + "'");
  PushText(std::string(252, 'm'));
  HALTPROMPT(kTextTop);
  EXPECT_EQ(g_dialog, std::string(252, 'm'));

  GetExecHooks().stop_dialog =
      nullptr;  // until the screen engine: standard error
  // Capturing starts before the call that writes. The variable is quoted with its padding, five
  // blanks after HELLO, and a line end follows.
  testing::internal::CaptureStderr();
  HALTPROMPT(t);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "'HELLO     '\n");
}

// Without a hook the pending field is 0; with one, the hook's number is pushed.
TEST_F(Operations, PendingFieldAndDateNumberPushNumbers) {
  PENDINGFIELD();
  EXPECT_EQ(PopLong(), 0);
  GetExecHooks().pending_field = [] { return 4; };
  PENDINGFIELD();
  EXPECT_EQ(PopLong(), 4);

  // A fixed day makes the result repeatable: 1 January 2000 gives 72687. The fake clock is taken
  // out as soon as the date has been read, before the check.
  platform::DateTime day{};
  day.year = 2000;
  day.month = 1;
  day.day = 1;
  platform::fakeclock::Install(day);
  DATENUMBER();
  platform::fakeclock::Uninstall();
  EXPECT_EQ(PopLong(), 72687);
}

}  // namespace
}  // namespace korvel::exec
