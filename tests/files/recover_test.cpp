// Recovery after a stop in mid-change: the change marker makes the next
// OPEN report 46, BUILD puts the data file's header and chain of deleted
// records right and removes the marker.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/core.h"
#include "directory_fixture.h"
#include "files/files.h"
#include "testing/platform_doubles.h"
#include "values/values.h"

namespace korvel::files {
namespace {

namespace fs = std::filesystem;
using testing::Entry;

using testing::kDataOffset;
using testing::kSlot;

Entry Board(int i) {
  return {"Board " + std::to_string(i), 5550000 + i, "FIDO",
          "desc " + std::to_string(i)};
}

class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::Directory dir;
    dir.CreateOpen();
    for (int i = 1; i <= 6; ++i) ASSERT_EQ(dir.AddEntry(Board(i)), 0);
    // Slots 2 and 4 deleted: the chain is 4 -> 2.
    for (RecordNumber n : {2u, 4u}) {
      ASSERT_EQ(Get(dir.file(), n), 0);
      ASSERT_EQ(Delete(dir.file()), 0);
    }
    marker_ = ChangeMarkerName(dir.file().data.path);
    EXPECT_TRUE(fs::exists(marker_));
    ASSERT_EQ(Close(dir.file()), 0);
  }

  // Runs `body` in a child that ends without closing anything (a kill).
  void InChild(const std::function<void(testing::Directory&)>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
      testing::Directory dir;
      if (Open(dir.file()) != 0) _exit(3);
      body(dir);
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
  }

  // OPEN as the program does it: on 46 BUILD. Returns OPEN's answer.
  uint16_t OpenAsTheProgram(testing::Directory& dir) {
    const uint16_t e = Open(dir.file());
    if (e == core::kErrKeyMustBeRebuilt) {
      EXPECT_EQ(Build(dir.file()), 0);
    }
    return e;
  }

  static void PutWord(uint64_t offset, uint32_t v) {
    std::vector<uint8_t> b(4);
    values::Put32(b.data(), v);
    testing::WriteBytes("BBS.DAT", offset, b);
  }

  testing::TempFolder folder_;
  std::string marker_;
};

TEST_F(Recovery, ACleanCloseLeavesNoMarkerAndReadingMakesNone) {
  EXPECT_FALSE(fs::exists(marker_));
  testing::Directory dir;
  ASSERT_EQ(Open(dir.file()), 0);
  ASSERT_EQ(Get(dir.file(), 1u), 0);
  EXPECT_FALSE(fs::exists(marker_));
  ASSERT_EQ(Close(dir.file()), 0);
  // A refused ADD writes nothing and makes no marker either.
  ASSERT_EQ(Open(dir.file()), 0);
  EXPECT_EQ(dir.AddEntry(Board(1)), core::kErrDuplicateKey);
  EXPECT_FALSE(fs::exists(marker_));
}

TEST_F(Recovery, AStopAfterAChangeMakesOpenAskForARebuild) {
  InChild([](testing::Directory& dir) { (void)dir.AddEntry(Board(7)); });
  EXPECT_TRUE(fs::exists(marker_));
  testing::Directory dir;
  EXPECT_EQ(Open(dir.file()), core::kErrKeyMustBeRebuilt);
  EXPECT_EQ(dir.file().data.open_state, kOpenClosed);
  EXPECT_EQ(Build(dir.file()), 0);
  EXPECT_FALSE(fs::exists(marker_));
  EXPECT_EQ(Close(dir.file()), 0);
  EXPECT_EQ(Open(dir.file()), 0);
}

TEST_F(Recovery, AHaltInTheMiddleOfAChangeKeepsTheMarker) {
  const pid_t pid = fork();
  if (pid == 0) {
    testing::Directory dir;
    if (Open(dir.file()) != 0) _exit(3);
    // The data round goes through, the first key write fails: a halt.
    platform::faults::Install();
    platform::faults::FailWrite(platform::faults::WriteFault::kIoError, 2);
    (void)dir.AddEntry(Board(8));
    _exit(4);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_TRUE(fs::exists(marker_));
  testing::Directory dir;
  EXPECT_EQ(OpenAsTheProgram(dir), core::kErrKeyMustBeRebuilt);
  EXPECT_TRUE(CheckDataFile(dir.file()).empty());
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(CheckKeyTree(dir.key(k)).empty());
  // The record written before the halt has its entries now.
  dir.Clear();
  dir.SetName("Board 8");
  EXPECT_EQ(Get(dir.file(), dir.by_name()), 0);
}

TEST_F(Recovery, RebuildAtStartPutsTheHeaderAndTheChainRight) {
  struct Case {
    const char* what;
    std::function<void()> damage;
  };
  const Case cases[] = {
      {"first free slot now live (a reused slot, header not yet written)",
       [] {
         PutWord(kHdrFirstFree, 5);
         PutWord(kHdrDeletedCount, 2);
       }},
      {"a chain with a cycle", [] { PutWord(kDataOffset + 1 * kSlot + 1, 4); }},
      {"a deleted slot lost from the chain", [] { PutWord(kHdrFirstFree, 2); }},
      {"a slot appended but never counted",
       [] {
         std::vector<uint8_t> slot(kSlot, ' ');
         slot[0] = kStatusAdded;
         testing::WriteBytes("BBS.DAT", kDataOffset + 6 * kSlot, slot);
       }},
      {"a partial slot at the end",
       [] {
         testing::WriteBytes("BBS.DAT", kDataOffset + 6 * kSlot,
                             std::vector<uint8_t>(30, 1));
       }},
      {"wrong counts and live bounds",
       [] {
         PutWord(kHdrDeletedCount, 0);
         PutWord(kHdrFirstLive, 2);
         PutWord(kHdrLastLive, 4);
       }},
  };
  const std::vector<uint8_t> sound = testing::FileBytes("BBS.DAT");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::resize_file("BBS.DAT", sound.size());
    testing::WriteBytes("BBS.DAT", 0, sound);
    c.damage();
    {
      testing::Directory probe;
      ASSERT_EQ(Open(probe.file()), 0);  // no change: no marker
    }
    // A stop after a change leaves the marker; the damage is what the stop
    // left in the data file.
    InChild([](testing::Directory& dir) {
      ASSERT_EQ(Get(dir.file(), 1u), 0);
      ASSERT_EQ(Put(dir.file()), 0);
    });
    testing::Directory dir;
    ASSERT_EQ(OpenAsTheProgram(dir), core::kErrKeyMustBeRebuilt);
    const DataFile& d = dir.file().data;
    EXPECT_TRUE(CheckDataFile(dir.file()).empty())
        << CheckDataFile(dir.file()).front();
    EXPECT_EQ(d.record_count, 6u);
    EXPECT_EQ(d.deleted_count, 2u);
    EXPECT_EQ(d.first_live, 1u);
    EXPECT_EQ(d.last_live, 6u);
    EXPECT_EQ(testing::FileSize("BBS.DAT"), kDataOffset + 6 * kSlot);
    // Both deleted slots are reused again.
    EXPECT_EQ(dir.AddEntry(Board(20)), 0);
    EXPECT_EQ(dir.AddEntry(Board(21)), 0);
    EXPECT_EQ(dir.file().data.record_count, 6u);
    EXPECT_EQ(dir.file().data.deleted_count, 0u);
    EXPECT_EQ(Close(dir.file()), 0);
    EXPECT_FALSE(fs::exists(marker_));
  }
}

}  // namespace
}  // namespace korvel::files
