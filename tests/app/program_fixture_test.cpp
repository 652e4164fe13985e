// The runner of the program for tests: a procedure runs in its own folder,
// the screen and exit code come back, and the directory fixtures round-trip.
#include "app/program_fixture.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "files/directory_fixture.h"

namespace korvel::app::testing {
namespace {

TEST(ProgramRunner, RunsAProcedureOverAFreshDirectoryAndEndsNormally) {
  files::testing::TempFolder folder;
  RunOptions o;
  o.folder = folder.path();
  const Outcome run = RunProcedure(kTodo, o);
  EXPECT_EQ(run.exit_code, 0);
  // BBS was created as the program creates it when it is missing.
  EXPECT_TRUE(ReadDirectory(folder.path()).empty());
}

TEST(ProgramRunner, DirectoryFixturesRoundTrip) {
  files::testing::TempFolder folder;
  const std::vector<Entry> entries = {{"ALPHA", 5551234, "HST", "First"},
                                      {"BRAVO", 5559876, "V32", "Second"}};
  WriteDirectory(folder.path(), entries);
  const std::vector<Entry> back = ReadDirectory(folder.path());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].name, "BRAVO");
  EXPECT_EQ(back[1].number, 5559876);
  EXPECT_EQ(back[0].desc, "First");
}

}  // namespace
}  // namespace korvel::app::testing
