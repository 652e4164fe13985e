/*
 * Checks how an operand, either an item of a declaration table or the top of a stack, is turned
 * into a form, a length and an address that values can be read from. The fixture builds a global
 * and a local table and makes them current, and the tests then resolve the items directly or
 * through operations such as COPYVALUE. The stacks are shared state, so the order of pushes and
 * reads within a test matters. Misuse ends the program, so those cases run in a child process and
 * are judged by exit code and error text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core.h"
#include "exec/exec.h"
#include "exec_fixture.h"

namespace korvel::exec {
namespace {

using values::Form;

// A local table with one item of each sort the resolver distinguishes, and
// a global table with a LONG variable.
class Operands : public ExecTest {
 protected:
  // The base SetUp comes first because it resets the layer, which would otherwise undo the tables
  // set here. Each table is finished before its handles are made current.
  void SetUp() override {
    ExecTest::SetUp();
    TableBuilder g(TableBuilder::Scope::kGlobal);
    global_long = g.LongVar(77);
    global_ = Finish(g);
    SetGlobal(global_.table(), global_.area());

    TableBuilder b(TableBuilder::Scope::kLocal);
    byte_const = b.ByteConst(200);
    short_var = b.ShortVar(-5);
    long_var = b.LongVar(123456);
    real_const = b.RealConst(2.5);
    decimal_const = b.DecimalConst(12.25);
    decimal_var = b.DecimalVar(13, 0);
    string_const = b.StringConst("BBS.DAT");
    string_var = b.StringVar(30, "STATUS");
    picture = b.Picture(values::TelephonePicture());
    pictured_var = b.PicturedVar(picture, 12);
    // Same kind of item as the one above, but its string picture makes it resolve as a plain
    // string of 23 instead of a pictured variable.
    string_pictured = b.PicturedVar(b.Picture(values::StringPicture(23)), 23);
    // Four characters and a two-byte SHORT give the group its length of 6.
    group = b.BeginGroup();
    b.StringVar(4, "ABCD");
    b.ShortVar(1);
    b.EndGroup();
    // One entry is a four-byte LONG and ten characters, which is the 14 expected for the entry
    // buffer.
    table = b.BeginTable();
    b.LongVar();
    b.StringVar(10);
    b.EndTable();
    unbound = b.ReferenceParameter();
    uint32_t block = b.Reserve(8);
    // The string variable takes the place of the file's record and the constant gives its name; no
    // file is opened here.
    file = b.DataFile(string_var, string_const, block);
    local_ = Finish(b);
    SetCurrent(local_.table(), local_.area());
  }

 public:  // the fatal cases below reach the items
  Op global_long, byte_const, short_var, long_var, real_const, decimal_const,
      decimal_var, string_const, string_var, picture, pictured_var,
      string_pictured, group, table, unbound, file;
  // Kept as members so that tests can name the handles, for example to switch to the other pair.
  Declarations global_, local_;
};

TEST_F(Operands, ItemsResolveToTheFormOfTheirKind) {
  struct Case {
    const char* what;
    Op operand;
    Form form;
    uint16_t length;
  };
  const Case cases[] = {
      {"BYTE constant", byte_const, Form::kByteVar, 1},
      {"SHORT variable", short_var, Form::kShortVar, 2},
      {"LONG variable", long_var, Form::kLongVar, 4},
      {"REAL constant", real_const, Form::kRealVar, 8},
      {"DECIMAL constant, stored as a REAL", decimal_const, Form::kRealVar, 8},
      {"DECIMAL variable of 13 digits", decimal_var, Form::kDecimalVar, 7},
      {"STRING constant", string_const, Form::kStringVar, 7},
      {"STRING variable", string_var, Form::kStringVar, 30},
      {"pictured variable", pictured_var, Form::kPicturedVar, 12},
      {"variable with a string picture", string_pictured, Form::kStringVar, 23},
      {"group", group, Form::kStringVar, 6},
      {"memory table: its entry buffer", table, Form::kStringVar, 14},
      {"global LONG variable", global_long, Form::kLongVar, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    values::Operand op = Resolve(c.operand, Access::kRead);
    EXPECT_EQ(op.form, c.form);
    EXPECT_EQ(op.length, c.length);
    EXPECT_NE(op.declaration, nullptr);
  }
  // The global item is found although the local pair is the current one.
  EXPECT_EQ(values::AsLong(Resolve(global_long, Access::kRead)), 77);
  EXPECT_EQ(values::AsText(Resolve(string_const, Access::kRead)), "BBS.DAT");
  EXPECT_EQ(values::AsReal(Resolve(decimal_const, Access::kRead)), 12.25);
  // Only the first four bytes are text; the rest of the group is the SHORT in binary.
  EXPECT_EQ(values::AsText(Resolve(group, Access::kRead)).substr(0, 4), "ABCD");
}

// A fixed operand may be worked out once and used again, so for those the test also asks for the
// same result twice.
TEST_F(Operands, OnlyOperandsFollowingFromTheItemAloneAreFixed) {
  struct Case {
    const char* what;
    Op operand;
    bool fixed;
  };
  const Case cases[] = {
      {"BYTE constant", byte_const, true},
      {"SHORT variable", short_var, true},
      {"DECIMAL variable", decimal_var, true},
      {"STRING constant", string_const, true},
      {"pictured variable", pictured_var, true},
      {"group", group, true},
      {"memory table", table, true},
      {"global LONG variable", global_long, true},
      {"Picture item: a temporary", picture, false},
      {"reference parameter: can be bound again", unbound, false},
      {"data file", file, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ItemRef item;
    // This must hold before going on, since the checks below use the item it fills in.
    ASSERT_TRUE(
        LocateItem(c.operand.raw(), CurrentTable(), CurrentArea(), &item));
    EXPECT_EQ(ValueIsFixed(item), c.fixed);
    // The others are not resolved here: reading the unbound parameter or the data file as a value
    // ends the program, as the misuse test shows.
    if (!c.fixed) continue;
    // The same operand each time, over the item's own data.
    const values::Operand a = ValueOf(item, Access::kRead);
    const values::Operand b = ValueOf(item, Access::kRead);
    EXPECT_EQ(a.form, b.form);
    // Without this check, two null addresses would pass as equal.
    EXPECT_NE(a.address, nullptr);
    EXPECT_EQ(a.address, b.address);
    EXPECT_EQ(a.length, b.length);
  }
}

TEST_F(Operands, StackTopsPopWhenReadAndPushWhenWritten) {
  PushLong(41);
  PushLong(42);
  values::Operand top = Resolve(kNumberTop, Access::kRead);
  EXPECT_EQ(top.form, Form::kNumberStack);
  EXPECT_EQ(values::AsLong(top), 42);
  // Of 41 and 42 only the upper one is gone; 41 stays until the end of the test.
  EXPECT_EQ(NumberDepth(), 1u);

  PushReal(1.5);
  EXPECT_EQ(Resolve(kRealTop, Access::kRead).form, Form::kRealStack);
  // No value was taken from the operand here, so it is Resolve itself that pops.
  EXPECT_EQ(RealDepth(), 0u);

  PushText("TOP");
  values::Operand text = Resolve(kTextTop, Access::kRead);
  EXPECT_EQ(text.form, Form::kTextStack);
  EXPECT_EQ(values::AsText(text), "TOP");

  // COPYVALUE takes the source first. With a stack top as destination it pushes, so 123456 lands
  // above the 41 still there.
  COPYVALUE(long_var, kNumberTop);
  COPYVALUE(string_var, kTextTop);
  COPYVALUE(real_const, kRealTop);
  EXPECT_EQ(PopLong(), 123456);
  // The variable is 30 long, so the six letters of STATUS come back with 24 blanks.
  EXPECT_EQ(PopText(), std::string("STATUS") + std::string(24, ' '));
  EXPECT_EQ(PopReal(), 2.5);
  // Finding 41 again proves that the copy added an entry and did not overwrite the top.
  EXPECT_EQ(PopLong(), 41);
}

TEST_F(Operands, ReferenceStackNamesAnItemInItsOwnTable) {
  // The reference carries its table and area along with the item number, because the number alone
  // would be looked up in the current pair.
  PushReference({long_var.raw(), local_.table(), local_.area()});
  // Another pair is current; the reference still finds its item.
  SetCurrent(global_.table(), global_.area());
  EXPECT_EQ(values::AsLong(Resolve(kReferenceTop, Access::kRead)), 123456);
  // Reading through the reference uses it up, as with the other stacks.
  EXPECT_EQ(ReferenceDepth(), 0u);
}

TEST_F(Operands, TextsPushedBeyond255CharactersAreCut) {
  PushText(std::string(300, 'x'));
  EXPECT_EQ(PopText().size(), 255u);
}

TEST_F(Operands, ItemOperandsAreFoundThroughResolveItem) {
  ItemRef ref;
  ASSERT_TRUE(ResolveItem(file, &ref));
  EXPECT_EQ(ref.item[0], kKindDataFile);
  EXPECT_EQ(ref.index, file.raw());
  EXPECT_EQ(ref.table, local_.table());
  // The file's block is a 24-bit value stored inside the item at kFileBlock.
  EXPECT_EQ(ref.block, values::Get24(ref.item + kFileBlock));
  PushLong(1);
  // A stack top is no item, so the call reports false and must leave the stack alone.
  EXPECT_FALSE(ResolveItem(kNumberTop, &ref));
  EXPECT_EQ(NumberDepth(), 1u);  // nothing popped
}

struct FatalCase {
  const char* what;
  // A plain function pointer takes only lambdas without captures, so the fixture is passed in as
  // the argument.
  void (*run)(Operands& t);
  int code;
  const char* message;
};

TEST_F(Operands, MisuseEndsTheProgramWithItsErrorNumber) {
  const FatalCase cases[] = {
      {"an omitted operand read",
       [](Operands&) { Resolve(kOmitted, Access::kRead); }, 1011, kInternal},
      {"the invalid operand -6",
       [](Operands&) { Resolve(kInvalid, Access::kWrite); }, 1011, kInternal},
      {"a data file read as a value", [](Operands& t) { PUSHNUMBER(t.file); },
       1000, kInternal},
      {"a constant written", [](Operands& t) { STORELITERAL(1, t.byte_const); },
       1001, kInternal},
      {"an unbound reference parameter",
       [](Operands& t) { PUSHTEXT(t.unbound); }, 25,
       "EXTERNAL PARAMETER NOT PASSED"},
      {"an empty number stack", [](Operands&) { DROPNUMBER(); }, 1002,
       kInternal},
      {"an empty REAL stack",
       [](Operands&) { COPYVALUE(kRealTop, kNumberTop); }, 1003, kInternal},
      {"an empty text stack", [](Operands&) { JOINTEXTS(); }, 1004, kInternal},
      {"an empty reference stack", [](Operands&) { PUSHNUMBER(kReferenceTop); },
       1005, kInternal},
      {"an empty truth stack", [](Operands&) { (void)WHENTRUE(); }, 1007,
       kInternal},
      {"an item past the end of the table",
       [](Operands&) { PUSHNUMBER(Op(0x7000)); }, kInternalBadDeclaration,
       kInternal},
      {"a full number stack",
       [](Operands&) {
         // The loop runs once more than the limit, so the last push is the one that fails.
         for (size_t i = 0; i <= kNumberStackLimit; ++i) PushLong(1);
       },
       8, "INSUFFICIENT MEMORY"},
      {"a full text stack",
       [](Operands& t) {
         for (size_t i = 0; i <= kTextStackLimit; ++i) PUSHTEXT(t.string_const);
       },
       8, "INSUFFICIENT MEMORY"},
  };
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case runs in its own child process, so stacks filled or emptied there do not affect the
    // next. The exit code is 255 for every case; only the text on standard error tells the error
    // numbers apart.
    EXPECT_EXIT(c.run(*this), testing::ExitedWithCode(255),
                FatalText("", c.code, c.message));
  }
}

TEST_F(Operands, TableWithAnItemOfKind57IsRefused) {
  // The constant takes two bytes, so the item of kind 57 starts at offset 2, which is the number
  // Op(2) gives.
  static const uint8_t bad[] = {kKindByteConst, 1, 57, 0, 0, 0};
  static uint8_t area[4];
  SetCurrent(RegisterTable(bad, sizeof bad), RegisterArea(area, sizeof area));
  // The unknown kind does no harm until it is reached: the item before it still reads as 1.
  EXPECT_EQ(values::AsLong(Resolve(Op(0), Access::kRead)), 1);
  EXPECT_EXIT(PUSHNUMBER(Op(2)), testing::ExitedWithCode(255),
              FatalText("", kInternalBadDeclaration, kInternal));
}

TEST_F(Operands, VariableWhoseDataLiesPastItsAreaIsRefused) {
  // A LONG variable at data offset 2 of a 4-byte area.
  static const uint8_t items[] = {kKindLongVar, 0, 2, 0};
  static uint8_t area[4];
  SetCurrent(RegisterTable(items, sizeof items),
             RegisterArea(area, sizeof area));
  // The LONG needs bytes 2 to 5 but the area ends at byte 3, so the read is refused although the
  // item lies within its table.
  EXPECT_EXIT(PUSHNUMBER(Op(0)), testing::ExitedWithCode(255),
              FatalText("", kInternalBadDeclaration, kInternal));
}

}  // namespace
}  // namespace korvel::exec
