// ResolveName in real temporary folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "temp_folder.h"

namespace korvel::platform {
namespace {

using testing::TempFolder;

// Runs each test inside <temp>/Work, a folder with mixed-case entries.
class ResolveNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before anything can fail, because gtest runs TearDown even when an ASSERT ends SetUp
    // early.
    saved_ = std::filesystem::current_path();
    work_ = dir_.Path("Work");
    ASSERT_EQ(::mkdir(work_.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((work_ + "/Data").c_str(), 0755), 0);
    ASSERT_EQ(::chdir(work_.c_str()), 0);
    // If the temporary path runs through a symbolic link, its first spelling would differ from the
    // resolved names.
    work_ = std::filesystem::current_path().string();  // as getcwd names it
    top_ = std::filesystem::path(work_).parent_path().string();
    dir_.Write("Work/bbs.dat", "");
    dir_.Write("Work/Data/Bbs.K01", "");
    // This name and the next differ only in case, as do the two k03 files, so the folder needs a
    // case-sensitive file system.
    dir_.Write("Work/Data/BBS.K02", "");
    dir_.Write("Work/Data/bbs.k02", "");
    dir_.Write("Work/Data/bBs.k03", "");
    dir_.Write("Work/Data/Bbs.k03", "");
  }
  // Leaves the temporary folder before dir_ is destroyed, so later tests don't start in a deleted
  // directory.
  void TearDown() override { std::filesystem::current_path(saved_); }

  TempFolder dir_;
  std::filesystem::path saved_;
  std::string work_;  // the current directory
  std::string top_;   // its parent
};

std::string Dos(std::string linux_path) {
  for (char& c : linux_path) {
    if (c == '/') c = '\\';
  }
  return linux_path;
}

// Parts that exist take their spelling on disk, whatever case was asked for; parts that don't are
// put in upper case. An exact match wins over other spellings. Without one, the expected choice is
// the first in byte order: BBS.K03 finds Bbs.k03 before bBs.k03.
TEST_F(ResolveNameTest, MapsDosNamesOntoTheFolders) {
  // Parent steps cancel the part before them even if it doesn't exist, and at the root they have
  // no effect.
  const struct {
    std::string name;
    std::string want;
  } cases[] = {
      {"BBS.DAT", work_ + "/bbs.dat"},
      {"bbs.dat", work_ + "/bbs.dat"},
      {"C:BBS.DAT", work_ + "/bbs.dat"},
      {"NEW.DAT", work_ + "/NEW.DAT"},
      {"new.k01", work_ + "/NEW.K01"},
      {"DATA\\BBS.K01", work_ + "/Data/Bbs.K01"},
      {"data/bbs.k01", work_ + "/Data/Bbs.K01"},
      {"Data\\\\/bbs.k01", work_ + "/Data/Bbs.K01"},
      {"DATA\\BBS.K02", work_ + "/Data/BBS.K02"},
      {"data\\bbs.k02", work_ + "/Data/bbs.k02"},
      {"data\\Bbs.K02", work_ + "/Data/BBS.K02"},
      {"DATA\\BBS.K03", work_ + "/Data/Bbs.k03"},
      {"NODIR\\bbs.dat", work_ + "/NODIR/BBS.DAT"},
      {"bbs.dat\\x.dat", work_ + "/bbs.dat/X.DAT"},
      {"..\\X", top_ + "/X"},
      {"..\\work\\BBS.DAT", top_ + "/Work/bbs.dat"},
      {".\\DATA\\..\\.\\BBS.DAT", work_ + "/bbs.dat"},
      {"NODIR\\..\\BBS.DAT", work_ + "/bbs.dat"},
      {"", work_},
      {"C:", work_},
      {"DATA\\", work_ + "/Data"},
      {"c:" + Dos(work_) + "\\DATA\\BBS.K01", work_ + "/Data/Bbs.K01"},
      {Dos(work_) + "/BBS.DAT", work_ + "/bbs.dat"},
      {"\\..\\..\\" + Dos(work_) + "\\BBS.DAT", work_ + "/bbs.dat"},
      {"\\", "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveName(c.name), c.want) << "name \"" << c.name << "\"";
  }
}

TEST_F(ResolveNameTest, KeepsTheCaseOfTheCurrentDirectory) {
  ASSERT_EQ(::chdir("Data"), 0);
  EXPECT_EQ(ResolveName("X.DAT"), work_ + "/Data/X.DAT");
  // Climbs from Data to the parent of Work, then finds both folders again by case-blind matching.
  EXPECT_EQ(ResolveName("..\\..\\WORK\\DATA\\x.dat"), work_ + "/Data/X.DAT");
}

TEST_F(ResolveNameTest, DriveRootNamesStartAtTheLinuxRoot) {
  for (const auto& entry : std::filesystem::directory_iterator("/")) {
    std::string name = entry.path().filename().string();
    for (char& c : name) c = static_cast<char>(std::toupper(c));
    // Any spelling of SUB in the real root would be matched and change the expected result.
    if (name == "SUB") GTEST_SKIP() << "the root holds " << entry.path();
  }
  EXPECT_EQ(ResolveName("C:\\SUB\\X.DAT"), "/SUB/X.DAT");
  EXPECT_EQ(ResolveName("\\sub\\x.dat"), "/SUB/X.DAT");
}

TEST_F(ResolveNameTest, ARemovedCurrentDirectoryGivesARelativeName) {
  ASSERT_EQ(::mkdir("Gone", 0755), 0);
  ASSERT_EQ(::chdir("Gone"), 0);
  // Uses the full path because the process is standing inside the folder it removes.
  ASSERT_EQ(::rmdir((work_ + "/Gone").c_str()), 0);
  // With no current directory there is nothing to search or prepend, so the name is just put in
  // upper case. The rooted name below doesn't depend on it.
  EXPECT_EQ(ResolveName("bbs.dat"), "BBS.DAT");
  EXPECT_EQ(ResolveName("C:\\SUB\\..\\KORVEL.NONE"), "/KORVEL.NONE");
}

}  // namespace
}  // namespace korvel::platform
