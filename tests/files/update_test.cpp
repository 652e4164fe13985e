// Update: ADD, PUT, DELETE, DUPLICATE; slots, the deleted chain, durability.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/core.h"
#include "directory_fixture.h"
#include "files/files.h"
#include "testing/platform_doubles.h"
#include "values/values.h"

namespace korvel::files {
namespace {

using testing::Directory;
using testing::Entry;
using testing::FileBytes;
using testing::TempFolder;

class Update : public ::testing::Test {
 protected:
  void SetUp() override { dir_.CreateOpen(); }
  FileDeclaration& f() { return dir_.file(); }
  std::vector<std::vector<uint8_t>> AllFiles() {
    std::vector<std::vector<uint8_t>> out{FileBytes("BBS.DAT")};
    for (int i = 1; i <= 4; ++i) {
      out.push_back(FileBytes("BBS.K0" + std::to_string(i)));
    }
    return out;
  }
  void ExpectWellFormed() {
    for (int i = 0; i < 4; ++i) {
      const std::vector<std::string> p = CheckKeyTree(dir_.key(i));
      EXPECT_TRUE(p.empty()) << "key " << i + 1 << ": " << p[0];
    }
  }
  std::vector<uint8_t> Slot(RecordNumber n) {
    const std::vector<uint8_t> bytes = FileBytes("BBS.DAT");
    const size_t at = testing::SlotAt(n);
    return std::vector<uint8_t>(bytes.begin() + at,
                                bytes.begin() + at + testing::kSlot);
  }

  // Declared before dir_, so it is constructed first and destroyed last; the folder object
  // outlives the files opened in it.
  TempFolder folder_;
  Directory dir_;
};

TEST_F(Update, AddWritesTheSlotAfterThePrefixAtItsAddress) {
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(dir_.AddEntry({"N" + std::to_string(i), 5550000 + i, "T", "D"}),
              0);
    EXPECT_EQ(Pointer(f()), static_cast<RecordNumber>(i));
  }
  EXPECT_EQ(RecordOffset(f().data, 3), 441u);
  EXPECT_EQ(testing::FileSize("BBS.DAT"), 293u + 3 * 74);
  const std::vector<uint8_t> slot = Slot(3);
  EXPECT_EQ(slot[0], kStatusAdded);
  // The four bytes after the status byte hold a record number linking deleted slots; they are 0 in
  // a live record that has just been added.
  EXPECT_EQ(values::Get32(slot.data() + 1), 0u);
  EXPECT_EQ(std::string(slot.begin() + 5, slot.begin() + 7), "N3");
  // The number starts at byte 28 of the slot: 5 bytes of status and link, then 23 bytes of name.
  EXPECT_EQ(testing::UnpackDecimal(slot.data() + 5 + 23, 13), 5550003);
  const std::vector<uint8_t> h = FileBytes("BBS.DAT");
  EXPECT_EQ(values::Get32(h.data() + kHdrRecordCount), 3u);
  EXPECT_EQ(values::Get32(h.data() + kHdrFirstLive), 1u);
  EXPECT_EQ(values::Get32(h.data() + kHdrLastLive), 3u);
  ExpectWellFormed();
}

TEST_F(Update, DuplicateUniqueValueIsRefusedWithNothingWritten) {
  ASSERT_EQ(dir_.AddEntry({"Abc", 5551000, "BBS", "one"}), 0);
  // The snapshot covers the keys as well as the data. The second case has a new name and fails on
  // its number, so every unique key has to be tested before the first write.
  const auto before = AllFiles();
  struct Case {
    Entry e;
    const char* why;
  } refused[] = {
      {{"ABC", 5552000, "BBS", "two"}, "same name in other case"},
      {{"Other", 5551000, "BBS", "two"}, "same number"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(dir_.AddEntry(c.e), 40);
    EXPECT_EQ(core::ErrorNumber(), 40);
    EXPECT_EQ(f().data.record_count, 1u);
    EXPECT_EQ(AllFiles(), before);
  }
  // The buffer is left as the procedure wrote it.
  EXPECT_EQ(dir_.Read().name, "Other");
  // Same type and description are allowed.
  EXPECT_EQ(dir_.AddEntry({"Second", 5553000, "BBS", "one"}), 0);
  // Record 1 is still intact after two refusals and one accepted record.
  ASSERT_EQ(Get(f(), 1u), 0);
  EXPECT_EQ(dir_.Read().name, "Abc");
}

TEST_F(Update, NullValuesAreLeftOutUnlessTheKeyIncludesThem) {
  ASSERT_EQ(dir_.AddEntry({"", 0, "", ""}), 0);
  // The blank name, zero number and blank description get no entry; the blank type does, because
  // that key includes null values.
  EXPECT_EQ(dir_.by_name().descriptor.entry_count, 0u);
  EXPECT_EQ(dir_.by_number().descriptor.entry_count, 0u);
  EXPECT_EQ(dir_.by_type().descriptor.entry_count, 1u);  // 0x40: included
  EXPECT_EQ(dir_.by_desc().descriptor.entry_count, 0u);
  // A second blank record is no duplicate where blanks have no entry.
  EXPECT_EQ(dir_.AddEntry({"", 0, "", ""}), 0);
  EXPECT_EQ(dir_.by_type().descriptor.entry_count, 2u);
  // Deleting has to cope with keys that hold no entry for the record: here the key by type alone
  // loses one, going from 2 to 1.
  ASSERT_EQ(Get(f(), 2u), 0);
  ASSERT_EQ(Delete(f()), 0);
  EXPECT_EQ(dir_.by_type().descriptor.entry_count, 1u);
  ExpectWellFormed();
}

TEST_F(Update, PutRewritesOnlyTheKeysWhoseValueChanged) {
  ASSERT_EQ(dir_.AddEntry({"Alpha", 5551000, "BBS", "one"}), 0);
  ASSERT_EQ(dir_.AddEntry({"Beta", 5552000, "BBS", "two"}), 0);
  ASSERT_EQ(Get(f(), 1u), 0);
  const auto before = AllFiles();
  dir_.SetDesc("changed");
  ASSERT_EQ(Put(f()), 0);
  const auto after = AllFiles();
  // Changing the description touches the data file and the fourth key; the other three key files
  // must stay the same byte for byte.
  EXPECT_NE(after[0], before[0]);
  EXPECT_EQ(after[1], before[1]);
  EXPECT_EQ(after[2], before[2]);
  EXPECT_EQ(after[3], before[3]);
  EXPECT_NE(after[4], before[4]);
  EXPECT_EQ(Slot(1)[0], kStatusAdded | kStatusChanged);
  // A PUT that changes no key writes the record only: no new stamp.
  const uint32_t stamp = f().data.change_time;
  // The buffer is unchanged since the last Put, so no key value differs from the stored one and
  // the change time must stand still.
  ASSERT_EQ(Put(f()), 0);
  EXPECT_EQ(f().data.change_time, stamp);
  EXPECT_EQ(AllFiles()[4], after[4]);
  // This number belongs to record 2, so the Put is refused and the files still equal the snapshot
  // taken after the first Put.
  dir_.SetNumber(5552000);
  EXPECT_EQ(Put(f()), 40);
  EXPECT_EQ(AllFiles(), after);
  dir_.SetDesc("one");
  dir_.SetName("ALPHA");  // the same key value: not a duplicate of itself
  dir_.SetNumber(5551000);
  EXPECT_EQ(Put(f()), 0);
  ExpectWellFormed();
}

// The keys' values of a record read are those of the record as it was
// read, whatever the buffer holds when a PUT or DELETE comes; for a key
// over a variable outside the record, that variable as it was at the read.
TEST_F(Update, PutAndDeleteRemoveTheEntriesOfTheRecordAsItWasRead) {
  ASSERT_EQ(dir_.AddEntry({"Alpha", 5551000, "BBS", "one"}), 0);
  ASSERT_EQ(dir_.AddEntry({"Beta", 5552000, "BBS", "two"}), 0);
  ASSERT_EQ(Get(f(), 1u), 0);
  ASSERT_EQ(Get(f(), 2u), 0);  // the last read counts
  dir_.SetName("Gamma");
  ASSERT_EQ(Put(f()), 0);
  ExpectWellFormed();
  dir_.SetName("Beta");
  EXPECT_EQ(Get(f(), dir_.by_name()), 35);
  dir_.SetName("Gamma");
  ASSERT_EQ(Get(f(), dir_.by_name()), 0);
  EXPECT_EQ(Pointer(f()), 2u);
  dir_.Fill({"Other", 5559000, "X", "y"});  // the buffer changed, then DELETE
  ASSERT_EQ(Delete(f()), 0);
  ExpectWellFormed();
  EXPECT_EQ(dir_.by_name().descriptor.entry_count, 1u);
  EXPECT_EQ(dir_.by_number().descriptor.entry_count, 1u);

  // The type key over a variable of its own (its entries rebuilt from it):
  // read, the variable changed, PUT: the entry of the value at the read
  // goes.
  uint8_t outside[12];
  std::memcpy(outside, "OUTSIDE A   ", 12);
  Component& c = dir_.by_type().components[0];
  ASSERT_EQ(c.length, 12);
  uint8_t* const in_record = c.value;
  ASSERT_EQ(Close(f()), 0);
  c.value = outside;
  ASSERT_EQ(Build(f()), 0);  // and the file open again
  ASSERT_EQ(Get(f(), 1u), 0);
  std::memcpy(outside, "OUTSIDE B   ", 12);
  ASSERT_EQ(Put(f()), 0);
  EXPECT_EQ(dir_.by_type().descriptor.entry_count, 1u);
  std::memcpy(outside, "OUTSIDE A   ", 12);
  EXPECT_EQ(Get(f(), dir_.by_type()), 35);
  std::memcpy(outside, "OUTSIDE B   ", 12);
  EXPECT_EQ(Get(f(), dir_.by_type()), 0);
  ExpectWellFormed();
  ASSERT_EQ(Close(f()), 0);
  c.value = in_record;
}

// A changed key value is tested for duplicates, its old entry removed and
// the new one inserted; the insertion starts from the leaf the test ended
// at, which the removal may just have changed.
TEST_F(Update, PutMovingAnEntryNearItsOldPlaceKeepsTheKeyWhole) {
  // Zero padding to three digits makes text order the same as number order, so the sorted model
  // below can be compared with the key directly.
  auto name = [](int i) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "N%03d", i);
    return std::string(buf);
  };
  // 60 names, even numbers only: several leaves of the key by name.
  std::map<RecordNumber, std::string> names;
  // Record i + 1 gets the number 2 * i: record 11 is N020 and record 60 is N118. The odd numbers
  // stay free as gaps to move into.
  for (int i = 0; i < 60; ++i) {
    ASSERT_EQ(dir_.AddEntry({name(2 * i), 5550000 + i, "T", "D"}), 0);
    names[static_cast<RecordNumber>(i + 1)] = name(2 * i);
  }
  struct Case {
    RecordNumber record;
    int to;  // the new name's number
    const char* what;
  };
  // The cases run in this order on one file, each starting from the state the last one left.
  // Record 30 goes from N058 to N119, beyond N117, which is the highest by then, and record 31
  // must go past N119 in turn.
  const Case cases[] = {
      {11, 21, "to the gap just after its old value"},
      {12, 21 - 2, "to the gap just before its old value"},
      {1, 1, "the first entry, one step on"},
      {60, 117, "the last entry, one step back"},
      {18, 37, "the last entry of a leaf, one step on"},
      {19, 33, "the first entry of a leaf, back into the leaf before"},
      {30, 119, "to beyond every value"},
      {31, 999, "beyond every value again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Get(f(), c.record), 0);
    dir_.SetName(name(c.to));
    ASSERT_EQ(Put(f()), 0);
    // The map is the model of what the key should hold; it is updated just after the Put has
    // succeeded.
    names[c.record] = name(c.to);
    ExpectWellFormed();
    // Pairs sort by name first, which is the order of the key. The names are unique, so the record
    // number never decides.
    std::vector<std::pair<std::string, RecordNumber>> want;
    for (const auto& [record, n] : names) want.push_back({n, record});
    std::sort(want.begin(), want.end());
    const std::vector<LeafEntry> got = KeyEntries(dir_.by_name());
    // Sizes are asserted first because the loop below indexes both vectors.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].record, want[i].second) << "entry " << i;
      // The names made here are four characters long, so the first four bytes of the key value are
      // enough to compare.
      EXPECT_EQ(std::string(got[i].value.begin(), got[i].value.begin() + 4),
                want[i].first)
          << "entry " << i;
    }
  }
}

TEST_F(Update, PutAndDeleteNeedACurrentRecord) {
  ASSERT_EQ(dir_.AddEntry({"Alpha", 5551000, "BBS", "one"}), 0);
  ASSERT_EQ(Set(dir_.by_name()), 0);
  ASSERT_EQ(Next(f()), 0);
  // With a single record the second Next runs off the end, which leaves no current record; Put and
  // Delete must then refuse with 33.
  EXPECT_EQ(Next(f()), 33);
  EXPECT_EQ(Put(f()), 33);
  EXPECT_EQ(Delete(f()), 33);
  ASSERT_EQ(Get(f(), 1u), 0);
  ASSERT_EQ(Delete(f()), 0);
  // A successful Delete also leaves no current record, so a second one cannot hit the same slot.
  EXPECT_EQ(Delete(f()), 33);
  EXPECT_EQ(Put(f()), 33);
  ASSERT_EQ(Close(f()), 0);
  EXPECT_EQ(Put(f()), 33);
  EXPECT_EQ(Delete(f()), 33);
}

TEST_F(Update, DeletedSlotsChainAndAreReusedFrontFirst) {
  for (int i = 1; i <= 6; ++i) {
    ASSERT_EQ(dir_.AddEntry({"N" + std::to_string(i), 5550000 + i, "T", "D"}),
              0);
  }
  // 5 is deleted before 2, and each deleted slot goes to the front of the chain: the header points
  // to 2, slot 2 links to 5, and slot 5 ends the chain with 0.
  for (RecordNumber n : {5u, 2u}) {
    ASSERT_EQ(Get(f(), n), 0);
    ASSERT_EQ(Delete(f()), 0);
  }
  const std::vector<uint8_t> h = FileBytes("BBS.DAT");
  EXPECT_EQ(values::Get32(h.data() + kHdrFirstFree), 2u);
  EXPECT_EQ(values::Get32(h.data() + kHdrDeletedCount), 2u);
  const std::vector<uint8_t> two = Slot(2), five = Slot(5);
  EXPECT_EQ(two[0] & kStatusDeleted, kStatusDeleted);
  EXPECT_EQ(values::Get32(two.data() + 1), 5u);
  EXPECT_EQ(values::Get32(five.data() + 1), 0u);
  // The data stay in the slot.
  EXPECT_EQ(std::string(two.begin() + 5, two.begin() + 7), "N2");
  // Reuse follows the chain, 2 then 5. Once it is empty, the next record extends the file as
  // number 7.
  const RecordNumber expected[] = {2, 5, 7};
  for (RecordNumber want : expected) {
    SCOPED_TRACE(want);
    ASSERT_EQ(
        dir_.AddEntry({"M" + std::to_string(want), 5560000 + want, "T", "D"}),
        0);
    EXPECT_EQ(Pointer(f()), want);
  }
  EXPECT_EQ(f().data.deleted_count, 0u);
  EXPECT_EQ(f().data.first_free, 0u);
  ExpectWellFormed();
}

TEST_F(Update, DeletingTheEndsMovesFirstAndLastLiveRecord) {
  for (int i = 1; i <= 4; ++i) {
    ASSERT_EQ(dir_.AddEntry({"N" + std::to_string(i), 5550000 + i, "T", "D"}),
              0);
  }
  // Deleting 3 moves neither end. Deleting 4 must then step back over the deleted slot 3 and stop
  // at 2.
  ASSERT_EQ(Get(f(), 3u), 0);
  ASSERT_EQ(Delete(f()), 0);
  ASSERT_EQ(Get(f(), 4u), 0);
  ASSERT_EQ(Delete(f()), 0);
  EXPECT_EQ(f().data.last_live, 2u);  // 3 was deleted before
  ASSERT_EQ(Get(f(), 1u), 0);
  ASSERT_EQ(Delete(f()), 0);
  EXPECT_EQ(f().data.first_live, 2u);
  ASSERT_EQ(Get(f(), 2u), 0);
  ASSERT_EQ(Delete(f()), 0);
  // With no live record left both ends are 0, and fetching a deleted record by number gives 35.
  EXPECT_EQ(f().data.first_live, 0u);
  EXPECT_EQ(f().data.last_live, 0u);
  EXPECT_EQ(Get(f(), 2u), 35);
  ExpectWellFormed();
}

TEST_F(Update, DuplicateTellsBeforehandWhetherAddOrPutWouldBeRefused) {
  ASSERT_EQ(dir_.AddEntry({"Alpha", 5551000, "BBS", "one"}), 0);
  ASSERT_EQ(dir_.AddEntry({"Beta", 5552000, "BBS", "two"}), 0);
  ASSERT_EQ(Get(f(), 1u), 0);
  EXPECT_EQ(Duplicate(f()), 0);  // its own entries
  EXPECT_EQ(Duplicate(dir_.by_name()), 0);
  dir_.SetName("beta");
  // "beta" collides with record 2 because the key by name ignores case, while record 1 is current.
  EXPECT_EQ(Duplicate(dir_.by_name()), 1);
  EXPECT_EQ(Duplicate(f()), 1);
  dir_.SetName("Gamma");
  dir_.SetType("BBS");
  EXPECT_EQ(Duplicate(dir_.by_type()), 0);  // duplicates allowed
  EXPECT_EQ(Duplicate(f()), 0);
  // Without a current record the own value counts too.
  ASSERT_EQ(Set(dir_.by_name()), 0);
  // Previous straight after Set lands on the last entry by name, so the Next after it fails and
  // leaves no current record to leave out of the test.
  ASSERT_EQ(Previous(f()), 0);
  EXPECT_EQ(Next(f()), 33);
  dir_.SetName("Beta");
  EXPECT_EQ(Duplicate(dir_.by_name()), 1);
}

TEST_F(Update, StampsWithinOneHundredthStillDiffer) {
  // The fake clock stands still, so both adds read the same time and the second stamp can differ
  // just by being pushed one further.
  platform::fakeclock::Install({2024, 3, 5, 14, 7, 0, 0, 2});
  ASSERT_EQ(dir_.AddEntry({"A", 1, "T", "D"}), 0);
  const uint32_t first = f().data.change_time;
  ASSERT_EQ(dir_.AddEntry({"B", 2, "T", "D"}), 0);
  platform::fakeclock::Uninstall();
  EXPECT_EQ(f().data.change_time, first + 1);
  EXPECT_EQ(f().data.change_date, 81517u);  // 5 March 2024
  const std::vector<uint8_t> h = FileBytes("BBS.DAT");
  EXPECT_EQ(values::Get32(h.data() + kHdrChangeTime), first + 1);
}

TEST_F(Update, FullDiskDuringAddHaltsAndLeavesTheKeysBehindTheData) {
  ASSERT_EQ(dir_.AddEntry({"A", 1, "T", "D"}), 0);
  // The buffer is filled before the fault is armed, so the child process has only the Add left to
  // do.
  dir_.Fill({"B", 2, "T", "D"});
  // The record slot and the header fit; the first key node does not.
  EXPECT_EXIT(
      {
        platform::faults::Install();
        platform::faults::FailWrite(platform::faults::WriteFault::kDiskFull, 2);
        (void)Add(f());
      },
      ::testing::ExitedWithCode(255), "BBS.K01 :[0-9]+.*ERROR CODE:");
  // The child changed the files on disk while the open files here still describe the old state.
  // They are closed and opened through a new Directory, so that the counts come from disk: 2
  // records, but 1 entry by name.
  CloseAll();
  Directory after;
  ASSERT_EQ(Open(after.file()), 0);
  EXPECT_EQ(after.file().data.record_count, 2u);
  EXPECT_EQ(after.by_name().descriptor.entry_count, 1u);
  ASSERT_EQ(Get(after.file(), 2u), 0);
  EXPECT_EQ(after.Read().name, "B");
}

TEST_F(Update, FailedRecordWriteHaltsNamingTheDataFile) {
  dir_.Fill({"B", 2, "T", "D"});
  EXPECT_EXIT(
      {
        platform::faults::Install();
        platform::faults::FailWrite(platform::faults::WriteFault::kIoError);
        (void)Add(f());
      },
      ::testing::ExitedWithCode(255), "BBS.DAT :[0-9]+.*ERROR CODE:");
}

}  // namespace
}  // namespace korvel::files
