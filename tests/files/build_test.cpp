// Key rebuild: the layout of rebuilt trees, the duplicate listing, null and
// deleted records, the work file for large files, and the failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/core.h"
#include "directory_fixture.h"
#include "exec/exec.h"
#include "files/files.h"
#include "testing/platform_doubles.h"
#include "testing/reset.h"
#include "values/values.h"

namespace korvel::files {
namespace {

using testing::Directory;
using testing::Entry;
using testing::FileBytes;
using testing::FileSize;
using testing::TempFolder;
using testing::WriteBytes;

using testing::kDataOffset;
using testing::kSlot;

std::string Name(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "N%05d", i);
  return buf;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

struct NodeLinks {
  uint32_t node;
  uint8_t count;
  uint32_t previous, next, parent;
};

NodeLinks LinksOf(const std::vector<uint8_t>& file, uint32_t n) {
  const uint8_t* p = file.data() + n * kNodeSize;
  return {n, p[0], NodePrevious(p), NodeNext(p), NodeParent(p)};
}

void PrintTo(const NodeLinks& l, std::ostream* os) {
  *os << "node " << l.node << " count " << int{l.count} << " prev "
      << l.previous << " next " << l.next << " parent " << l.parent;
}
bool operator==(const NodeLinks& a, const NodeLinks& b) {
  return a.node == b.node && a.count == b.count && a.previous == b.previous &&
         a.next == b.next && a.parent == b.parent;
}

// Writes n records straight into the slots of an empty directory file (much
// faster than ADD) and sets the header's counts; record i (from 1) gets
// entry(i).
void WriteRecords(uint32_t n, Entry (*entry)(uint32_t)) {
  std::vector<uint8_t> slots(n * kSlot, ' ');
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* s = slots.data() + i * kSlot;
    const Entry e = entry(i + 1);
    s[0] = kStatusAdded;
    values::Put32(s + 1, 0);
    std::memcpy(s + 5, testing::Pad(e.name, 23).data(), 23);
    const std::vector<uint8_t> number = testing::PackDecimal(e.number, 13);
    std::memcpy(s + 5 + 23, number.data(), 7);
    std::memcpy(s + 5 + 30, testing::Pad(e.type, 12).data(), 12);
    std::memcpy(s + 5 + 42, testing::Pad(e.desc, 27).data(), 27);
  }
  WriteBytes("BBS.DAT", kDataOffset, slots);
  std::vector<uint8_t> count(4);
  values::Put32(count.data(), n);
  WriteBytes("BBS.DAT", kHdrRecordCount, count);
  WriteBytes("BBS.DAT", kHdrLastLive, count);
  values::Put32(count.data(), n ? 1 : 0);
  WriteBytes("BBS.DAT", kHdrFirstLive, count);
}

class KeyRebuild : public ::testing::Test {
 protected:
  void SetUp() override { dir_.CreateOpen(); }

  void AddNames(const std::vector<int>& names) {
    for (int i : names) {
      ASSERT_EQ(dir_.AddEntry({Name(i), 5550000 + i, "T", "D"}), 0);
    }
  }
  // Every key well formed and holding what `want` says in key order.
  void ExpectKeysMatch() {
    for (int k = 0; k < 4; ++k) {
      const std::vector<std::string> problems = CheckKeyTree(dir_.key(k));
      EXPECT_TRUE(problems.empty()) << "key " << k + 1 << ": " << problems[0];
    }
  }

  TempFolder folder_;
  Directory dir_;
};

TEST_F(KeyRebuild, EmptyFileGivesTheEmptyKeyFile) {
  ASSERT_EQ(Close(dir_.file()), 0);
  ASSERT_EQ(std::remove("BBS.K02"), 0);
  EXPECT_EQ(Open(dir_.file()), core::kErrKeyMustBeRebuilt);
  EXPECT_EQ(Build(dir_.file()), 0);
  for (const char* name : {"BBS.K01", "BBS.K02", "BBS.K03", "BBS.K04"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> k = FileBytes(name);
    ASSERT_EQ(k.size(), 1024u);
    EXPECT_EQ(values::Get32(k.data() + kKhRoot), 1u);
    EXPECT_EQ(values::Get32(k.data() + kKhEntryCount), 0u);
    EXPECT_EQ(values::Get32(k.data() + kKhNodeCount), 1u);
    EXPECT_EQ(values::Get32(k.data() + kKhLastLeaf), 1u);
    EXPECT_EQ(values::Get16(k.data() + kKhDepth), 1u);
    EXPECT_TRUE(std::all_of(k.begin() + kKeyHeaderUsed, k.end(),
                            [](uint8_t b) { return b == 0; }));
  }
  // The file is open with every key usable.
  EXPECT_EQ(dir_.file().data.open_state, kOpenOpen);
  EXPECT_EQ(dir_.AddEntry({"Alpha", 1, "", ""}), 0);
  ExpectKeysMatch();
}

TEST_F(KeyRebuild, LeavesAreFullAndNumberedAfterTheLevelsAbove) {
  struct Case {
    int entries;
    uint32_t node_count, depth;
    std::vector<NodeLinks> nodes;
  };
  const Case cases[] = {
      {18, 1, 1, {{1, 18, 0, 0, 0}}},
      {19, 3, 2, {{1, 2, 0, 0, 0}, {2, 18, 0, 3, 1}, {3, 1, 2, 0, 1}}},
      {40,
       4,
       2,
       {{1, 3, 0, 0, 0}, {2, 18, 0, 3, 1}, {3, 18, 2, 4, 1}, {4, 4, 3, 0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.entries) + " entries");
    TempFolder folder;
    Directory dir;
    dir.CreateOpen();
    // Descending, so that the rebuild has to sort.
    for (int i = c.entries; i >= 1; --i) {
      ASSERT_EQ(dir.AddEntry({Name(i), 5550000 + i, "", ""}), 0);
    }
    ASSERT_EQ(Build(dir.by_name()), 0);
    const std::vector<uint8_t> k = FileBytes("BBS.K01");
    ASSERT_EQ(k.size(), (c.node_count + 1) * kNodeSize);
    EXPECT_EQ(values::Get32(k.data() + kKhNodeCount), c.node_count);
    EXPECT_EQ(values::Get16(k.data() + kKhDepth), c.depth);
    EXPECT_EQ(values::Get32(k.data() + kKhLastLeaf), c.node_count);
    EXPECT_EQ(values::Get32(k.data() + kKhEntryCount),
              static_cast<uint32_t>(c.entries));
    // Record 1 has the greatest name, record entries the smallest.
    EXPECT_EQ(values::Get32(k.data() + kKhFirstRecord),
              static_cast<uint32_t>(c.entries));
    EXPECT_EQ(values::Get32(k.data() + kKhLastRecord), 1u);
    for (const NodeLinks& want : c.nodes) {
      EXPECT_EQ(LinksOf(k, want.node), want);
    }
    if (c.depth == 2) {
      // Each root entry points at a leaf and carries its last name.
      for (uint32_t i = 0; i < c.node_count - 1; ++i) {
        const uint8_t* e = NodeEntry(k.data() + kNodeSize, i, 27);
        EXPECT_EQ(values::Get32(e), i + 2);
        const uint8_t* leaf = k.data() + (i + 2) * kNodeSize;
        EXPECT_EQ(std::memcmp(e + 4, NodeEntry(leaf, leaf[0] - 1u, 27) + 4, 23),
                  0);
      }
    }
    EXPECT_TRUE(CheckKeyTree(dir.by_name()).empty());
    std::vector<LeafEntry> entries = KeyEntries(dir.by_name());
    ASSERT_EQ(entries.size(), static_cast<size_t>(c.entries));
    for (int i = 0; i < c.entries; ++i) {
      EXPECT_EQ(entries[i].record, static_cast<RecordNumber>(c.entries - i));
    }
  }
}

TEST_F(KeyRebuild, DuplicatesAreKeptAndListed) {
  AddNames({1, 2, 3, 4, 5});
  // Records 1, 3 and 5 get one name (in any case), 2 and 4 one number.
  WriteBytes("BBS.DAT", kDataOffset + 0 * kSlot + 5,
             std::vector<uint8_t>(23, 'A'));
  WriteBytes("BBS.DAT", kDataOffset + 2 * kSlot + 5,
             std::vector<uint8_t>(23, 'a'));
  WriteBytes("BBS.DAT", kDataOffset + 4 * kSlot + 5,
             std::vector<uint8_t>(23, 'A'));
  WriteBytes("BBS.DAT", kDataOffset + 3 * kSlot + 5 + 23,
             testing::PackDecimal(5550002, 13));
  const std::vector<uint8_t> data = FileBytes("BBS.DAT");
  EXPECT_EQ(Build(dir_.file()), core::kErrDuplicateKey);
  EXPECT_EQ(core::ErrorNumber(), core::kErrDuplicateKey);
  const std::string k1 = folder_.File("BBS.K01"), k2 = folder_.File("BBS.K02");
  const std::vector<uint8_t> listing = FileBytes("BBS.BLD");
  EXPECT_EQ(std::string(listing.begin(), listing.end()),
            "The Following record numbers are duplicates for:\r\n" + k1 +
                "\r\n\r\nRECORD NUMBER: 1\r\nRECORD NUMBER: 3\r\n"
                "RECORD NUMBER: 5\r\n"
                "\r\nThe Following record numbers are duplicates for:\r\n" +
                k2 + "\r\n\r\nRECORD NUMBER: 2\r\nRECORD NUMBER: 4\r\n");
  // Every record keeps its entries; the data file is untouched.
  EXPECT_EQ(dir_.by_name().descriptor.entry_count, 5u);
  EXPECT_EQ(dir_.by_number().descriptor.entry_count, 5u);
  EXPECT_EQ(FileBytes("BBS.DAT"), data);
  ExpectKeysMatch();
  // A BUILD without duplicates leaves the listing alone; one with them
  // empties it first.
  ASSERT_EQ(Build(dir_.by_type()), 0);
  EXPECT_EQ(FileBytes("BBS.BLD"), listing);
  ASSERT_EQ(Build(dir_.by_number()), core::kErrDuplicateKey);
  const std::vector<uint8_t> again = FileBytes("BBS.BLD");
  EXPECT_EQ(std::string(again.begin(), again.end()),
            "The Following record numbers are duplicates for:\r\n" + k2 +
                "\r\n\r\nRECORD NUMBER: 2\r\nRECORD NUMBER: 4\r\n");
}

TEST_F(KeyRebuild, NoListingWithoutDuplicates) {
  AddNames({1, 2});
  EXPECT_EQ(Build(dir_.file()), 0);
  EXPECT_FALSE(Exists("BBS.BLD"));
}

TEST_F(KeyRebuild, NullValuesFollowTheKeyAndDeletedSlotsAreSkipped) {
  ASSERT_EQ(dir_.AddEntry({"One", 1, "FIDO", "first"}), 0);
  ASSERT_EQ(dir_.AddEntry({"Two", 2, "", ""}), 0);
  ASSERT_EQ(dir_.AddEntry({"Three", 3, "WWIV", "third"}), 0);
  ASSERT_EQ(dir_.AddEntry({"Four", 4, "", "fourth"}), 0);
  ASSERT_EQ(Get(dir_.file(), 3u), 0);
  ASSERT_EQ(Delete(dir_.file()), 0);
  ASSERT_EQ(Build(dir_.file()), 0);
  auto records = [](KeyDeclaration& k) {
    std::vector<RecordNumber> out;
    for (const LeafEntry& e : KeyEntries(k)) out.push_back(e.record);
    return out;
  };
  // Names in order: Four, One, Two; slot 3 is gone, the numbers keep gaps.
  EXPECT_EQ(records(dir_.by_name()), (std::vector<RecordNumber>{4, 1, 2}));
  EXPECT_EQ(records(dir_.by_number()), (std::vector<RecordNumber>{1, 2, 4}));
  // The type key takes blank values; the description key leaves them out.
  EXPECT_EQ(records(dir_.by_type()), (std::vector<RecordNumber>{2, 4, 1}));
  EXPECT_EQ(records(dir_.by_desc()), (std::vector<RecordNumber>{1, 4}));
  ExpectKeysMatch();
  EXPECT_EQ(Pointer(dir_.file()), 0u);
  // A negative zero is a null number too.
  std::vector<uint8_t> negative_zero(7, 0);
  negative_zero[0] = 0x80;
  WriteBytes("BBS.DAT", kDataOffset + 5 + 23, negative_zero);
  ASSERT_EQ(Build(dir_.by_number()), 0);
  EXPECT_EQ(records(dir_.by_number()), (std::vector<RecordNumber>{2, 4}));
}

TEST_F(KeyRebuild, SequenceInTheRebuiltKeyGoesOn) {
  AddNames({5, 4, 3, 2, 1});
  ASSERT_EQ(Set(dir_.by_name()), 0);
  ASSERT_EQ(Next(dir_.file()), 0);
  ASSERT_EQ(Next(dir_.file()), 0);
  EXPECT_EQ(dir_.Read().name, Name(2));
  ASSERT_EQ(Build(dir_.file()), 0);
  ASSERT_EQ(Next(dir_.file()), 0);
  EXPECT_EQ(dir_.Read().name, Name(3));
  ASSERT_EQ(Previous(dir_.file()), 0);
  EXPECT_EQ(dir_.Read().name, Name(2));
}

TEST_F(KeyRebuild, LogBesideTheFileHaltsBeforeAnyKeyChanges) {
  AddNames({1, 2, 3});
  ASSERT_EQ(Close(dir_.file()), 0);
  const std::vector<uint8_t> key = FileBytes("BBS.K01");
  std::FILE* log = std::fopen("BBS.LOG", "w");
  ASSERT_NE(log, nullptr);
  std::fclose(log);
  EXPECT_EXIT((void)Build(dir_.file()), ::testing::ExitedWithCode(255),
              "BBS.LOG.*ERROR CODE:59 LOGOUT ALREADY ACTIVE");
  EXPECT_EQ(FileBytes("BBS.K01"), key);
}

TEST(KeyRebuildFailure, NamesTheKeyFileAndLeavesItToBeRebuilt) {
  struct Case {
    const char* what;
    void (*arrange)();  // in the folder, before BUILD
    bool fault;         // a full disk at the first write (in the child)
    const char* message;
  };
  // (A short last slot is no longer a failure: BUILD cuts it off and
  // rebuilds from the slots that are whole; see repair_test.cpp.)
  const Case cases[] = {
      {"full disk writing the key file", [] {}, true,
       "BBS.K01 :39.*ERROR CODE:14"},
      {"key file cannot be created",
       [] {
         ASSERT_EQ(std::remove("BBS.K01"), 0);
         ASSERT_EQ(mkdir("BBS.K01", 0700), 0);
       },
       false, "BBS.K01 :5.*ERROR CODE:5 ACCESS DENIED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    Directory dir;
    dir.CreateOpen();
    for (int i = 1; i <= 3; ++i) {
      ASSERT_EQ(dir.AddEntry({Name(i), i, "", ""}), 0);
    }
    ASSERT_EQ(Close(dir.file()), 0);
    c.arrange();
    const std::vector<uint8_t> data = FileBytes("BBS.DAT");
    const bool fault = c.fault;
    EXPECT_EXIT(
        {
          if (fault) {
            platform::faults::Install();
            platform::faults::FailWrite(
                platform::faults::WriteFault::kDiskFull);
          }
          (void)Build(dir.file());
        },
        ::testing::ExitedWithCode(255), c.message);
    EXPECT_EQ(FileBytes("BBS.DAT"), data);
    EXPECT_FALSE(Exists("BBS.KTP"));
    if (!Exists("BBS.K01")) {
      // The next start finds the key missing, as after any lost key file.
      EXPECT_EQ(Open(dir.file()), core::kErrKeyMustBeRebuilt);
    }
  }
}

// The rebuilt key files are made durable together at the end of BUILD; a
// failed flush halts naming the key file it failed on, and the change
// marker stays, so the next start rebuilds the keys.
TEST(KeyRebuildFailure, FailedFlushAtTheEndNamesTheKeyFileAndKeepsTheMarker) {
  struct Case {
    const char* what;
    int key;  // the key rebuilt, -1 for every key
    void (*arm)();
    const char* message;
  };
  const Case cases[] = {
      {"every key, the third key file fails", -1,
       [] { platform::faults::FailNextFlushMany(2); },
       "BBS.K03 :[0-9]+.*ERROR CODE:"},
      {"one key", 1, [] { platform::faults::FailNextFlush(); },
       "BBS.K02 :[0-9]+.*ERROR CODE:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    Directory dir;
    dir.CreateOpen();
    for (int i = 1; i <= 3; ++i) {
      ASSERT_EQ(dir.AddEntry({Name(i), i, "", ""}), 0);
    }
    ASSERT_EQ(Close(dir.file()), 0);
    const std::string path = dir.file().data.path;
    ASSERT_FALSE(ChangeMarkerExists(path));
    const Case* arm = &c;
    EXPECT_EXIT(
        {
          // An ADD first makes this open's marker durable (its one sync).
          (void)Open(dir.file());
          (void)dir.AddEntry({Name(4), 4, "", ""});
          platform::faults::Install();
          arm->arm();
          (void)(arm->key < 0 ? Build(dir.file()) : Build(dir.key(arm->key)));
        },
        ::testing::ExitedWithCode(255), c.message);
    EXPECT_TRUE(ChangeMarkerExists(path));
    EXPECT_FALSE(Exists("BBS.KTP"));
    EXPECT_EQ(Open(dir.file()), core::kErrKeyMustBeRebuilt);
    EXPECT_EQ(Build(dir.file()), 0);
    EXPECT_FALSE(ChangeMarkerExists(path));
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(CheckKeyTree(dir.key(k)).empty());
  }
}

// Large files: more entries than the work list holds spill sorted runs to
// the work file, which are merged.
Entry Big(uint32_t i) {
  // Names and numbers unique, in an order unrelated to the record number.
  const uint32_t scrambled = (i * 7919u) % 1000003u;
  return {Name(static_cast<int>(scrambled % 100000)) + "-" +
              std::to_string(scrambled),
          static_cast<int64_t>(2000000 + scrambled), i % 3 ? "FIDO" : "",
          i % 5 ? "desc " + std::to_string(i % 977) : ""};
}

// Every key of the directory holds each record's entry, in the order of
// the key values and then the record numbers.
void ExpectEntriesInOrder(Directory& dir, uint32_t records,
                          Entry (*entry)(uint32_t)) {
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE("key " + std::to_string(k + 1));
    KeyDeclaration& key = dir.key(k);
    std::vector<std::pair<std::vector<uint8_t>, RecordNumber>> want;
    for (uint32_t i = 1; i <= records; ++i) {
      dir.Fill(entry(i));
      std::vector<uint8_t> v(key.key_length);
      BuildKeyValue(key, v.data());
      if (!(key.descriptor.file_attributes & kKeyAttrNulls) &&
          IsNullKeyValue(key, v.data())) {
        continue;
      }
      want.push_back({v, i});
    }
    std::sort(want.begin(), want.end());
    const std::vector<std::string> problems = CheckKeyTree(key);
    ASSERT_TRUE(problems.empty()) << problems[0];
    const std::vector<LeafEntry> got = KeyEntries(key);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].record, want[i].second) << "entry " << i;
      ASSERT_EQ(got[i].value, want[i].first) << "entry " << i;
    }
  }
}

bool g_saw_work_file = false;
int g_polls = 0;
void NoteWorkFile() {
  ++g_polls;
  if (Exists("BBS.KTP")) g_saw_work_file = true;
}

TEST(KeyRebuildLarge, RunsSpillToTheWorkFileAndMergeInOrder) {
  constexpr uint32_t kRecords = kBuildWorkListLimit + 4500;
  TempFolder folder;
  testing::NoSync fast;
  Directory dir;
  dir.CreateOpen();
  ASSERT_EQ(Close(dir.file()), 0);
  WriteRecords(kRecords, &Big);
  const std::vector<uint8_t> data = FileBytes("BBS.DAT");
  g_saw_work_file = false;
  g_polls = 0;
  GetFileHooks().break_check = &NoteWorkFile;
  EXPECT_EQ(Build(dir.file()), 0);
  GetFileHooks().break_check = nullptr;
  EXPECT_TRUE(g_saw_work_file);
  EXPECT_GE(g_polls, 4 * 255);
  EXPECT_FALSE(Exists("BBS.KTP"));
  EXPECT_EQ(FileBytes("BBS.DAT"), data);
  ExpectEntriesInOrder(dir, kRecords, &Big);
}

// Record generators whose key values share long prefixes, repeat, or
// differ only in their first or last bytes.
Entry LongSharedPrefix(uint32_t i) {
  char tail[8];
  std::snprintf(tail, sizeof tail, "%07u", (i * 7919u) % 10000000u);
  return {std::string("SHARED-PREFIX-NA") + tail, int64_t{i}, "SAMETYPE",
          "THE SAME DESCRIPTION"};
}
Entry FirstByteDiffers(uint32_t i) {
  std::string name(1, static_cast<char>('A' + (i * 7u) % 26u));
  name += std::string(20, 'Z') + std::to_string(i % 10);
  return {name + std::to_string(i / 10 % 10), int64_t{1000000 - i},
          i % 2 ? "ODD" : "EVEN", i % 4 ? "" : "QUARTER"};
}
Entry EveryValueRepeated(uint32_t i) {
  return {"R" + std::to_string(i), 5550000 + i % 3, "T", "D"};
}
// The first list's bytes take few values, some of them one; the later
// lists' take others, vary where the first list's did not, and share a
// shorter prefix.
Entry NewValuesLater(uint32_t i) {
  const bool first = i <= kBuildWorkListLimit;
  std::string digits;
  for (uint32_t v = first ? i : i * 7919u % 10000000u, d = 0; d < 7; ++d) {
    digits.insert(digits.begin(),
                  static_cast<char>('0' + v % (first ? 5 : 10)));
    v /= first ? 5 : 10;
  }
  return {"L" + digits, first ? int64_t{i} : -int64_t{i % 9973},
          first ? "FIDO" : (i % 2 ? "WWIV" : "FIDO"),
          "D" + std::to_string(i % 3) + (first || i % 2 ? "" : "x")};
}

TEST(KeyRebuildLarge, OrderHoldsForSharedPrefixesAndRepeatedValues) {
  struct Case {
    const char* what;
    Entry (*entry)(uint32_t);
    uint32_t records;
  };
  const Case cases[] = {
      {"long shared prefix, in the list", &LongSharedPrefix, 3000},
      {"long shared prefix, spilled and merged", &LongSharedPrefix,
       kBuildWorkListLimit + 3000},
      {"first byte differs", &FirstByteDiffers, 2600},
      {"values repeated, spilled and merged", &EveryValueRepeated,
       kBuildWorkListLimit * 2 + 7},
      {"values new in the later lists", &NewValuesLater,
       kBuildWorkListLimit + 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    testing::NoSync fast;
    Directory dir;
    dir.CreateOpen();
    ASSERT_EQ(Close(dir.file()), 0);
    WriteRecords(c.records, c.entry);
    const uint16_t e = Build(dir.file());
    EXPECT_TRUE(e == 0 || e == core::kErrDuplicateKey) << e;
    EXPECT_FALSE(Exists("BBS.KTP"));
    ExpectEntriesInOrder(dir, c.records, c.entry);
  }
}

TEST(KeyRebuildLarge, FullDiskWritingTheWorkFileLeavesNoWorkFile) {
  TempFolder folder;
  testing::NoSync fast;
  Directory dir;
  dir.CreateOpen();
  ASSERT_EQ(Close(dir.file()), 0);
  WriteRecords(kBuildWorkListLimit + 10, &Big);
  const std::vector<uint8_t> data = FileBytes("BBS.DAT");
  EXPECT_EXIT(
      {
        platform::faults::Install();
        // The first write of the rebuild is the first run's.
        platform::faults::FailWrite(platform::faults::WriteFault::kDiskFull);
        (void)Build(dir.file());
      },
      ::testing::ExitedWithCode(255), "BBS.K01 :39.*ERROR CODE:14");
  EXPECT_FALSE(Exists("BBS.KTP"));
  EXPECT_FALSE(Exists("BBS.K01"));
  EXPECT_EQ(FileBytes("BBS.DAT"), data);
  // The next start finds the key missing and rebuilds it.
  EXPECT_EQ(Open(dir.file()), core::kErrKeyMustBeRebuilt);
  EXPECT_EQ(Build(dir.file()), 0);
  EXPECT_TRUE(CheckKeyTree(dir.by_name()).empty());
}

// The scan builds key values straight from the slots when every component
// is a field of the record, through one table for case and collation; the
// values must be those BuildKeyValue gives from the record buffer, for
// every component type, table and file kind.
uint8_t g_outside[12];  // a variable outside the record
Entry Mixed(uint32_t i) {
  std::string name = (i % 5 ? "n" : "Z") + std::to_string(i * 7919u % 100003u) +
                     static_cast<char>('a' + i % 26);
  if (i % 3 == 0) name += "\x81\x84x";  // letters past 0x7F, a-z after
  return {name, (i % 2 ? -1 : 1) * int64_t{i} * 31, i % 4 ? "fido" : "Wwiv\x94",
          "desc " + std::to_string(i % 37)};
}

TEST(KeyRebuildValues, MatchTheValuesOfTheRecordBuffer) {
  struct Case {
    const char* what;
    void (*declare)(Directory& dir);  // before CREATE
    bool add;                         // records by ADD, else into the slots
  };
  const Case cases[] = {
      {"built-in tables", [](Directory&) {}, false},
      {"collating table loaded",
       [](Directory&) {
         values::OptionsBlock& o = values::Options();
         o.loaded = true;
         for (size_t b = 0; b < 256; ++b) {
           o.bytes[values::kOptCollating + b] = static_cast<uint8_t>(255 - b);
         }
       },
       false},
      {"a component outside the record",
       [](Directory& dir) {
         std::memcpy(g_outside, "OUTSIDE     ", sizeof g_outside);
         dir.by_type().components[0].value = g_outside;
       },
       false},
      {"byte, short, long and real components",
       [](Directory& dir) {
         uint8_t* r = dir.file().record;
         dir.by_number().components = {{ComponentType::kShort, r, 2},
                                       {ComponentType::kLong, r + 2, 4},
                                       {ComponentType::kByte, r + 6, 1}};
         dir.by_desc().components = {{ComponentType::kReal, r + 42, 8},
                                     {ComponentType::kString, r + 50, 19}};
       },
       false},
      {"protected file",
       [](Directory& dir) {
         static const char kOwner[] = "SECRET";
         dir.file().data.attributes |= kAttrProtected | kAttrEncrypted;
         dir.file().owner = reinterpret_cast<const uint8_t*>(kOwner);
         dir.file().owner_length = 6;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    testing::NoSync fast;
    Directory dir;
    c.declare(dir);
    dir.CreateOpen();
    const uint32_t records = c.add ? 300 : 3000;
    if (c.add) {
      for (uint32_t i = 1; i <= records; ++i) {
        const uint16_t e = dir.AddEntry(Mixed(i));
        ASSERT_TRUE(e == 0 || e == core::kErrDuplicateKey) << e;
      }
    } else {
      ASSERT_EQ(Close(dir.file()), 0);
      WriteRecords(records, &Mixed);
    }
    const uint16_t e = Build(dir.file());
    EXPECT_TRUE(e == 0 || e == core::kErrDuplicateKey) << e;
    ExpectEntriesInOrder(dir, records, &Mixed);
    values::ResetOptions();
  }
}

}  // namespace
}  // namespace korvel::files
