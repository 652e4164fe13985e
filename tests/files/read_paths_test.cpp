// Reads of records and nodes after writes of this program and of another,
// a file cut short while open, and a short read: every write is seen by the
// next read, and a missing slot halts naming the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "directory_fixture.h"
#include "files/files.h"
#include "platform/platform.h"
#include "testing/platform_doubles.h"

namespace korvel::files {
namespace {

using testing::Directory;
using testing::Entry;
using testing::TempFolder;

using testing::kDataOffset;
using testing::kSlot;

std::string Name(int i) { return "Board " + std::to_string(1000 + i); }

// A directory of 200 entries in a fresh folder.
struct Filled {
  Filled() {
    dir.CreateOpen();
    testing::NoSync fast;
    for (int i = 1; i <= 200; ++i) {
      EXPECT_EQ(dir.AddEntry({Name(i), 2000000 + i, "T", "D"}), 0);
    }
  }
  TempFolder folder;
  Directory dir;
};

class ReadPaths : public ::testing::Test {
 protected:
  Filled filled_;
  TempFolder& folder_ = filled_.folder;
  Directory& dir_ = filled_.dir;
};

TEST_F(ReadPaths, EveryWriteIsSeenByTheNextRead) {
  ASSERT_EQ(Get(dir_.file(), 150), 0);
  EXPECT_EQ(dir_.Read().name, Name(150));
  // This program's PUT.
  dir_.SetDesc("Changed");
  ASSERT_EQ(Put(dir_.file()), 0);
  ASSERT_EQ(Get(dir_.file(), 149), 0);
  ASSERT_EQ(Get(dir_.file(), 150), 0);
  EXPECT_EQ(dir_.Read().desc, "Changed");
  // Another program's write into the slot's name.
  const int other = ::open(folder_.File("BBS.DAT").c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::pwrite(other, "X", 1, kDataOffset + 149 * kSlot + 5), 1);
  ::close(other);
  ASSERT_EQ(Get(dir_.file(), 150), 0);
  EXPECT_EQ(dir_.Read().name, "X" + Name(150).substr(1));
  // An ADD after the reads is found in key order at once.
  ASSERT_EQ(dir_.AddEntry({"Aardvark", 1, "T", "D"}), 0);
  ASSERT_EQ(Set(dir_.by_name()), 0);
  ASSERT_EQ(Next(dir_.file()), 0);
  EXPECT_EQ(dir_.Read().name, "Aardvark");
}

TEST(ReadPath, AMissingSlotHaltsNamingTheDataFile) {
  const struct {
    const char* what;
    std::function<void(Directory&, const std::string&)> damage;
    std::function<void(Directory&)> read;
  } cases[] = {
      {"cut by another program, GET",
       [](Directory&, const std::string& path) {
         ASSERT_EQ(::truncate(path.c_str(), kDataOffset + 10 * kSlot), 0);
       },
       [](Directory& d) { (void)Get(d.file(), 150); }},
      {"cut by another program, NEXT in key order",
       [](Directory& d, const std::string& path) {
         d.SetName(Name(120));
         ASSERT_EQ(Set(d.by_name(), d.by_name()), 0);
         ASSERT_EQ(::truncate(path.c_str(), kDataOffset + 10 * kSlot), 0);
       },
       [](Directory& d) { (void)Next(d.file()); }},
      {"cut inside the slot read",
       [](Directory&, const std::string& path) {
         ASSERT_EQ(::truncate(path.c_str(), kDataOffset + 199 * kSlot + 30), 0);
       },
       [](Directory& d) { (void)Get(d.file(), 200); }},
      {"short read",
       [](Directory&, const std::string&) {
         platform::faults::Install();
         platform::faults::ShortNextRead(10);
       },
       [](Directory& d) { (void)Get(d.file(), 150); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Filled f;
    // Every page of the file is read once first, so that any view is mapped.
    ASSERT_EQ(Set(f.dir.file()), 0);
    while (Next(f.dir.file()) == 0) {
    }
    EXPECT_EXIT(
        {
          c.damage(f.dir, f.folder.File("BBS.DAT"));
          c.read(f.dir);
          std::exit(0);
        },
        ::testing::ExitedWithCode(255),
        "BBS.DAT.*ERROR CODE:36 INVALID DATA FILE");
  }
}

TEST(ReadPath, FailedSyncOfOneKeyAmongFourNamesThatKeyFile) {
  const char* names[] = {"BBS.K01", "BBS.K02", "BBS.K03", "BBS.K04"};
  for (size_t at = 0; at < 4; ++at) {
    SCOPED_TRACE(names[at]);
    Filled f;
    f.dir.Fill(
        {"New " + std::to_string(at), 9000 + static_cast<int>(at), "T", "D"});
    EXPECT_EXIT(
        {
          platform::faults::Install();
          platform::faults::FailNextFlushMany(at);
          (void)Add(f.dir.file());
          std::exit(0);
        },
        ::testing::ExitedWithCode(255),
        std::string(names[at]) + " :[0-9]+.*ERROR CODE:");
  }
}

}  // namespace
}  // namespace korvel::files
