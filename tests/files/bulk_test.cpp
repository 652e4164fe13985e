// The bulk append of an import: one batch of new records, counted by one
// header write and made durable without a flush round per record.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/core.h"
#include "directory_fixture.h"
#include "files/files.h"
#include "platform/platform.h"
#include "testing/platform_doubles.h"

namespace korvel::files {
namespace {

using testing::Directory;
using testing::Entry;

// Name and number differ for every i, while the type has two values and the description seven, so
// the batch meets both unique and heavily repeated values. Board(9) is "Board 9", 5000009, "FIDO",
// "about 2".
Entry Board(int i) {
  return {"Board " + std::to_string(i), 5000000 + i, i % 2 ? "FIDO" : "WWIV",
          "about " + std::to_string(i % 7)};
}

// Counts the flushes (single and together) while it lives.
class CountFlushes {
 public:
  CountFlushes() : previous_(&platform::Current()), table_(*previous_) {
    // The replacement functions are plain function pointers and can't capture this, so the table
    // below and the count are static. Two counters alive at once would therefore overwrite each
    // other's state.
    g_previous = previous_;
    g_count = 0;
    table_.file.flush = [](platform::Handle h) -> uint16_t {
      ++g_count;
      return g_previous->file.flush(h);
    };
    table_.file.flush_many = [](const platform::Handle* h, size_t n,
                                size_t* failed) -> uint16_t {
      // A joint flush counts once, however many handles it covers.
      ++g_count;
      return g_previous->file.flush_many(h, n, failed);
    };
    platform::Install(&table_);
  }
  // The installed table is a member of this object, so the previous one must be back in force
  // before the object goes.
  ~CountFlushes() { platform::Install(previous_); }
  int count() const { return g_count; }

 private:
  static inline const platform::Platform* g_previous = nullptr;
  static inline int g_count = 0;
  const platform::Platform* previous_;
  platform::Platform table_;
};

std::vector<Entry> Records(Directory& dir) {
  std::vector<Entry> out;
  // Walks the slots in number order and skips those Get refuses, so the result holds live records
  // in slot order, without gaps for deleted ones.
  for (RecordNumber n = 1; n <= dir.file().data.record_count; ++n) {
    if (Get(dir.file(), n) == 0) out.push_back(dir.Read());
  }
  return out;
}

void ExpectSound(Directory& dir) {
  EXPECT_TRUE(CheckDataFile(dir.file()).empty());
  for (int k = 0; k < 4; ++k) {
    const std::vector<std::string> p = CheckKeyTree(dir.key(k));
    // The message is evaluated only when the expectation fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(p.empty()) << "key " << k << ": " << p.front();
  }
}

TEST(BulkAppend, CommitStoresEveryRecordWithAFewFlushesNotOnePerRecord) {
  testing::TempFolder folder;
  Directory dir;
  dir.CreateOpen();
  ASSERT_EQ(dir.AddEntry(Board(1)), 0);
  ASSERT_EQ(dir.AddEntry(Board(0)), 0);
  ASSERT_EQ(Delete(dir.file()), 0);  // a deleted slot the batch leaves alone
  // This is 2: the deleted slot of Board(0) still counts, which is why the batch starts at slot 3.
  const uint32_t before = dir.file().data.record_count;
  // Created after the setup, so the flushes of the two adds and the delete stay out of the count.
  CountFlushes flushes;
  {
    BulkAppend batch(dir.file());
    for (int i = 2; i < 10002; ++i) {
      dir.Fill(Board(i));
      ASSERT_EQ(batch.Add(), 0);
    }
    EXPECT_EQ(batch.added(), 10000u);
    EXPECT_EQ(batch.Commit(), 0);
  }
  // Read after the batch is destroyed, so flushes from its destructor would count too.
  EXPECT_LE(flushes.count(), 8);
  const DataFile& d = dir.file().data;
  EXPECT_EQ(d.record_count, before + 10000);
  EXPECT_EQ(d.deleted_count, 1u);
  EXPECT_EQ(d.last_live, d.record_count);
  std::vector<Entry> records = Records(dir);
  ASSERT_EQ(records.size(), 10001u);
  // Board(0) is skipped as deleted, so Board(2) in slot 3 comes back at index 1.
  for (int i = 1; i < 10002; ++i) EXPECT_EQ(records[i - 1], Board(i));
  ExpectSound(dir);
  EXPECT_EQ(KeyEntries(dir.by_name()).size(), 10001u);
  // Board(777) came in with the batch, so finding its name shows that the key covers batch
  // records.
  dir.Fill(Board(777));
  EXPECT_EQ(Duplicate(dir.by_name()), 1);
  ASSERT_EQ(Close(dir.file()), 0);
  EXPECT_FALSE(ChangeMarkerExists(d.path));
}

TEST(BulkAppend, AbandonAndAFullDiskLeaveTheFileAsItWas) {
  testing::TempFolder folder;
  Directory dir;
  dir.CreateOpen();
  ASSERT_EQ(dir.AddEntry(Board(1)), 0);
  // Comparing whole images checks the header and the file length as well as the record.
  const std::vector<uint8_t> image = testing::FileBytes("BBS.DAT");
  {
    BulkAppend batch(dir.file());
    for (int i = 2; i < 5000; ++i) {  // past one gathered write
      dir.Fill(Board(i));
      ASSERT_EQ(batch.Add(), 0);
    }
    batch.Abandon();
  }
  EXPECT_EQ(testing::FileBytes("BBS.DAT"), image);
  platform::faults::Install();
  {
    BulkAppend batch(dir.file());
    platform::faults::FailWrite(platform::faults::WriteFault::kDiskFull);
    uint16_t e = 0;
    // Stops at the first error, which may come many records after the fault is armed, since Add
    // gathers records before writing.
    for (int i = 2; i < 5000 && e == 0; ++i) {
      dir.Fill(Board(i));
      e = batch.Add();
    }
    EXPECT_EQ(e, platform::kErrDiskFull);
    batch.Abandon();
  }
  platform::faults::Uninstall();
  EXPECT_EQ(testing::FileBytes("BBS.DAT"), image);
  ASSERT_EQ(Close(dir.file()), 0);
  EXPECT_FALSE(ChangeMarkerExists(folder.File("BBS.DAT")));
  // Reopening makes the check rest on what the file holds, not on counts kept in memory.
  ASSERT_EQ(Open(dir.file()), 0);
  EXPECT_EQ(Records(dir), std::vector<Entry>{Board(1)});
}

// A stop before the header write, as a copy of the files taken then: the
// slots are there but not counted, and the marker says so. The next OPEN
// reports 46 and BUILD cuts the slots off.
TEST(BulkAppend, AStopBeforeTheHeaderLeavesTheDirectoryAsItWas) {
  testing::TempFolder folder;
  namespace fs = std::filesystem;
  fs::create_directory("copy");
  Directory dir;
  dir.CreateOpen();
  ASSERT_EQ(dir.AddEntry(Board(1)), 0);
  const std::vector<uint8_t> image = testing::FileBytes("BBS.DAT");
  {
    BulkAppend batch(dir.file());
    for (int i = 2; i < 8000; ++i) {
      dir.Fill(Board(i));
      ASSERT_EQ(batch.Add(), 0);
    }
    // Proves that slots already reached the file; otherwise the copy would show nothing to
    // recover.
    EXPECT_GT(testing::FileSize("BBS.DAT"), image.size());
    // The copy must be made before Abandon, which takes the slots back, and must include the
    // marker that OPEN goes by.
    for (const char* name : {"BBS.DAT", "BBS.K01", "BBS.K02", "BBS.K03",
                             "BBS.K04", "BBS.DAT.CHG"}) {
      fs::copy_file(name, std::string("copy/") + name);
    }
    batch.Abandon();
  }
  ASSERT_EQ(Close(dir.file()), 0);
  Directory stopped(folder.File("copy/BBS.DAT"));
  EXPECT_EQ(Open(stopped.file()), core::kErrKeyMustBeRebuilt);
  EXPECT_EQ(Build(stopped.file()), 0);
  // The length is back to that of one record, so the 7998 uncounted records left no slots behind.
  EXPECT_EQ(testing::FileSize(folder.File("copy/BBS.DAT")), image.size());
  EXPECT_EQ(Records(stopped), std::vector<Entry>{Board(1)});
  ExpectSound(stopped);
  ASSERT_EQ(Close(stopped.file()), 0);
  EXPECT_FALSE(ChangeMarkerExists(folder.File("copy/BBS.DAT")));
}

}  // namespace
}  // namespace korvel::files
