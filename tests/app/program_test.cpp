// The directory program's table of procedures, loaded over its global
// declarations.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/app.h"
#include "app/program_fixture.h"
#include "core/core.h"
#include "exec/exec.h"
#include "files/directory_fixture.h"
#include "platform/platform.h"
#include "testing/platform_doubles.h"
#include "testing/reset.h"

namespace korvel::app {
namespace {

class DirectoryProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    exec::Reset();
    exec::GetExecHooks() = exec::ExecHooks{};
    core::ClearError();
    std::string error;
    ASSERT_TRUE(LoadDirectoryProgram(&program_, &error)) << error;
  }
  void TearDown() override { exec::GetExecHooks() = exec::ExecHooks{}; }

  // The local procedure header of a loaded procedure.
  const uint8_t* Header(size_t i) {
    return program_.loaded.locals[i].items().data();
  }

  Program program_;
};

TEST_F(DirectoryProgram, EveryProcedureIsBoundWithItsDeclaredParameters) {
  struct Case {
    exec::Op item;
    const char* name;
    uint8_t parameters;
  };
  const Case cases[] = {
      {kKorvel, "KORVEL", 0},
      {kGOpenFiles, "G_OPENFILES", 0},
      {kGOpenFiles2, "G_OPENFILES2", 1},
      {kMainMenu, "MAIN_MENU", 0},
      {kReports, "REPORTS", 0},
      {kShoName, "SHO_NAME", 0},
      {kShoNumber, "SHO_NUMBER", 0},
      {kShoType, "SHO_TYPE", 0},
      {kShoDesc, "SHO_DESC", 0},
      {kUpdBbs, "UPD_BBS", 0},
      {kRptName, "RPT_NAME", 0},
      {kRptNumber, "RPT_NUMBER", 0},
      {kRptType, "RPT_TYPE", 0},
      {kRptDesc, "RPT_DESC", 0},
      {kTodo, "TODO", 0},
  };
  ASSERT_EQ(Procedures().size(), std::size(cases));
  ASSERT_EQ(program_.loaded.locals.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Procedures()[i].name, c.name);
    const uint8_t* h = Header(i);
    EXPECT_EQ(h[0], exec::kKindProcedureHeader);
    EXPECT_EQ(values::Get16(h + exec::kProcHeaderProcedure), c.item.raw());
    EXPECT_EQ(h[exec::kProcHeaderCount], c.parameters);
  }
  // G_OPENFILES2 takes a reference to a data file.
  const uint8_t* h = Header(2);
  const uint8_t* parameter = program_.loaded.locals[2].items().data() +
                             values::Get16(h + exec::kProcHeaderParameters);
  EXPECT_EQ(parameter[0], exec::kKindReferenceParameter);
  EXPECT_EQ(parameter[exec::kParameterKind], exec::kKindDataFile);
}

TEST_F(DirectoryProgram, TodoStoresZeroIntoRequest) {
  exec::STORELITERAL(2, kRequest);
  exec::INVOKE(0, kTodo);
  EXPECT_EQ(values::AsLong(exec::Resolve(kRequest, exec::Access::kRead)), 0);
  EXPECT_EQ(exec::FrameDepth(), 0u);
}

// The start entry runs KORVEL, which opens BBS (G_OPENFILES passes the
// file to G_OPENFILES2) and runs the main menu; Ctrl-Esc there returns all
// the way and the program ends normally. Run in a folder of its own.
TEST(DirectoryProgramRun, StartEntryRunsTheMainProcedureAndEndsNormally) {
  files::testing::TempFolder folder;
  testing::RunOptions o;
  o.folder = folder.path();
  o.script = [] { platform::virtualterm::PushKey(platform::key::kCtrlEsc); };
  const testing::Outcome run = testing::RunProgram(o);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(testing::ReadDirectory(folder.path()).empty());
}

}  // namespace
}  // namespace korvel::app
