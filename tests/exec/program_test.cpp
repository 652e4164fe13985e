// Loading a program from its table of procedure definitions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core.h"
#include "exec/exec.h"
#include "exec_fixture.h"

namespace korvel::exec {
namespace {

// One body serves the family FIRST and SECOND: their local tables hold the
// same items with different values, and the variant picks its row of the
// differences.
struct {
  // Both family layouts write this one Op, the later over the earlier. FAMILY can use it in either
  // table because DeclareFamily makes the same calls in the same order for each variant, so the
  // item sits in the same place.
  Op label;
} Family;

// Indexed by variant when a table is laid out, while kSteps is indexed by variant when the body
// runs. A further variant needs an entry in both arrays.
const char* const kLabels[] = {"FIRST ROW", "SECOND ROW"};
const int16_t kSteps[] = {10, 20};
std::vector<std::string> g_seen;

void DeclareFamily(TableBuilder& b, uint16_t self, int variant) {
  b.ProcedureHeader(self, 0);
  Family.label = b.StringConst(kLabels[variant]);
}

Returned FAMILY() {
  PUSHTEXT(Family.label);
  // The label comes from the current local table and the number from the running variant, so
  // variant 1 records "SECOND ROW 20". A mismatch between the two would show in the text.
  g_seen.push_back(PopText() + " " + std::to_string(kSteps[CurrentVariant()]));
  return RETURN(0, kOmitted);
}

void DeclareNone(TableBuilder& b, uint16_t self, int) {
  b.ProcedureHeader(self, 0);
}

Returned CALL_BOTH();

// Position matters here: entry i becomes g_items.procedures[i], and neighbours with the same
// module name form one module. LAST reuses FAMILY with a table that declares no label; the tests
// bind it but do not call it.
const ProcedureDefinition kProgram[] = {
    {"MAIN.PRO", "CALL_BOTH", DeclareNone, CALL_BOTH},
    {"ROWS.PRO", "FIRST", DeclareFamily, FAMILY, 0},
    {"ROWS.PRO", "SECOND", DeclareFamily, FAMILY, 1},
    {"LAST.PRO", "LAST", DeclareNone, FAMILY, 0},
};
// Refilled by each Globals call and read by CALL_BOTH only when it runs, so Globals has to come
// before any INVOKE.
ProgramItems g_items;

Returned CALL_BOTH() {
  // SECOND is called before FIRST, the reverse of table order, so the recorded texts show which
  // entry each call reached.
  INVOKE(0, g_items.procedures[2]);
  INVOKE(0, g_items.procedures[1]);
  return RETURN(0, kOmitted);
}

class ProgramLoad : public ExecTest {
 protected:
  void SetUp() override {
    ExecTest::SetUp();
    // The list outlives a single test, and the expected contents and count assume it starts empty.
    g_seen.clear();
  }
  // A global table with the program's modules and procedures.
  Declarations Globals(std::span<const ProcedureDefinition> procedures) {
    TableBuilder g(TableBuilder::Scope::kGlobal);
    g_items = g.Program(ModulesOf(procedures));
    g.ShortVar(0);
    return Finish(g);
  }
};

TEST_F(ProgramLoad, ModulesAreRunsOfDefinitionsWithTheSameModule) {
  const std::vector<ProgramModule> modules = ModulesOf(kProgram);
  ASSERT_EQ(modules.size(), 3u);
  EXPECT_EQ(modules[0].file, "MAIN.PRO");
  EXPECT_EQ(modules[0].procedures, std::vector<std::string_view>{"CALL_BOTH"});
  EXPECT_EQ(modules[1].file, "ROWS.PRO");
  EXPECT_EQ(modules[1].procedures,
            (std::vector<std::string_view>{"FIRST", "SECOND"}));
  EXPECT_EQ(modules[2].procedures, std::vector<std::string_view>{"LAST"});
}

TEST_F(ProgramLoad, BindsEveryEntryToItsOwnTableAndCode) {
  Declarations global = Globals(kProgram);
  LoadedProgram loaded;
  std::string error;
  ASSERT_TRUE(LoadProgram(global, kProgram, &loaded, &error)) << error;
  EXPECT_EQ(GlobalTable(), global.table());
  EXPECT_EQ(CurrentTable(), global.table());
  ASSERT_EQ(loaded.locals.size(), 4u);
  ASSERT_EQ(loaded.units.size(), 4u);
  // No start procedure was passed to LoadProgram, so there is no start handle.
  EXPECT_EQ(loaded.start, kNoHandle);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(kProgram[i].name);
    // The entry's code word names the unit; the unit has the definition's
    // table, code and variant; the table's header names the procedure.
    const uint8_t* item =
        global.items().data() + (g_items.procedures[i].raw() & ~kGlobalBit);
    // With the global bit masked off, the Op is a byte offset into the item table. The 24-bit
    // value read from that item then locates the procedure's entry in the global area.
    const uint8_t* entry = AreaBytes(
        global.area(), values::Get24(item + kProcedureEntry), kEntrySize);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(values::Get32(entry + kEntryCode), loaded.units[i]);
    const CodeUnit* unit = CodeUnitOf(loaded.units[i]);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->table, loaded.locals[i].table());
    EXPECT_EQ(unit->area, loaded.locals[i].area());
    EXPECT_EQ(unit->code, kProgram[i].code);
    EXPECT_EQ(unit->variant, kProgram[i].variant);
    // The header keeps the Op as it stands, global bit included, so it is compared with the
    // unmasked raw value.
    EXPECT_EQ(
        values::Get16(loaded.locals[i].items().data() + kProcHeaderProcedure),
        g_items.procedures[i].raw());
  }
}

TEST_F(ProgramLoad, OneBodyServesAFamilyByItsVariant) {
  Declarations global = Globals(kProgram);
  LoadedProgram loaded;
  ASSERT_TRUE(LoadProgram(global, kProgram, &loaded, nullptr));
  INVOKE(0, g_items.procedures[0]);
  EXPECT_EQ(g_seen,
            (std::vector<std::string>{"SECOND ROW 20", "FIRST ROW 10"}));
  EXPECT_EQ(CurrentVariant(), 0);  // outside every procedure
  EXPECT_EQ(FrameDepth(), 0u);
}

Returned START() {
  INVOKE(0, g_items.procedures[0]);
  // The exit test runs this in a child process, whose changes to g_seen the parent cannot see. The
  // count therefore goes to stderr, where EXPECT_EXIT matches it.
  std::fprintf(stderr, "seen %zu\n", g_seen.size());
  return RETURN(0, kOmitted);
}

TEST_F(ProgramLoad, StartEntryRunsOnTheGlobalPair) {
  Declarations global = Globals(kProgram);
  LoadedProgram loaded;
  ASSERT_TRUE(LoadProgram(global, kProgram, &loaded, nullptr, START));
  const CodeUnit* start = CodeUnitOf(loaded.start);
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->table, global.table());
  EXPECT_EQ(start->area, global.area());
  // START calls CALL_BOTH, which runs FAMILY twice, hence 2. RunProgram is expected to end the
  // process with code 0.
  EXPECT_EXIT(RunProgram(loaded.start), testing::ExitedWithCode(0), "seen 2");
}

// A second header in one table is the layout error that the bad_table case relies on.
void DeclareTwoHeaders(TableBuilder& b, uint16_t self, int) {
  b.ProcedureHeader(self, 0);
  b.ProcedureHeader(self, 0);
}

TEST_F(ProgramLoad, RefusesDefinitionsThatDoNotMatchTheTable) {
  // This and the next three arrays each differ from kProgram in one entry, so a refusal can be
  // traced to that single change.
  const ProcedureDefinition renamed[] = {
      {"MAIN.PRO", "CALL_BOTH", DeclareNone, CALL_BOTH},
      {"ROWS.PRO", "FIRST", DeclareFamily, FAMILY, 0},
      {"ROWS.PRO", "THIRD", DeclareFamily, FAMILY, 1},
      {"LAST.PRO", "LAST", DeclareNone, FAMILY, 0},
  };
  const ProcedureDefinition moved[] = {
      {"MAIN.PRO", "CALL_BOTH", DeclareNone, CALL_BOTH},
      {"ROWS.PRO", "FIRST", DeclareFamily, FAMILY, 0},
      {"ROWS.PRO", "SECOND", DeclareFamily, FAMILY, 1},
      {"OTHER.PRO", "LAST", DeclareNone, FAMILY, 0},
  };
  const ProcedureDefinition no_code[] = {
      {"MAIN.PRO", "CALL_BOTH", DeclareNone, CALL_BOTH},
      {"ROWS.PRO", "FIRST", DeclareFamily, nullptr, 0},
      {"ROWS.PRO", "SECOND", DeclareFamily, FAMILY, 1},
      {"LAST.PRO", "LAST", DeclareNone, FAMILY, 0},
  };
  const ProcedureDefinition bad_table[] = {
      {"MAIN.PRO", "CALL_BOTH", DeclareNone, CALL_BOTH},
      {"ROWS.PRO", "FIRST", DeclareFamily, FAMILY, 0},
      {"ROWS.PRO", "SECOND", DeclareTwoHeaders, FAMILY, 1},
      {"LAST.PRO", "LAST", DeclareNone, FAMILY, 0},
  };
  struct Case {
    const char* what;
    std::span<const ProcedureDefinition> definitions;
    // Text the error message must contain, so that a refusal for some other reason does not pass.
    const char* named;
  };
  const Case cases[] = {
      {"another name in a procedure's place", renamed, "THIRD"},
      {"another module name", moved, "OTHER.PRO"},
      {"fewer definitions than procedures",
       std::span<const ProcedureDefinition>(kProgram).first(3), "3"},
      {"a definition without code", no_code, "FIRST"},
      {"a table the builder refuses", bad_table, "SECOND"},
  };
  // The global table is always built from the full kProgram; only the definitions handed to
  // LoadProgram vary.
  Declarations global = Globals(kProgram);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadedProgram loaded;
    std::string error;
    EXPECT_FALSE(LoadProgram(global, c.definitions, &loaded, &error));
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
  }

  // A global table that is not a program.
  TableBuilder g(TableBuilder::Scope::kGlobal);
  // Without a call to Program the table holds just this variable, and the error has to mention the
  // program header.
  g.ShortVar(0);
  Declarations plain = Finish(g);
  LoadedProgram loaded;
  std::string error;
  EXPECT_FALSE(LoadProgram(plain, kProgram, &loaded, &error));
  EXPECT_NE(error.find("program header"), std::string::npos) << error;
}

}  // namespace
}  // namespace korvel::exec
