// Damaged data files: what BUILD repairs in the data file whatever the
// marker says (and how it says so), what the check reports, and the
// refusals that keep a damaged file from getting worse (an ADD past the end
// of a file cut short, a CREATE cut short).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/core.h"
#include "directory_fixture.h"
#include "files/files.h"
#include "platform/platform.h"
#include "testing/platform_doubles.h"
#include "values/values.h"

namespace korvel::files {
namespace {

using testing::Directory;
using testing::Entry;
using testing::FileBytes;
using testing::TempFolder;
using testing::WriteBytes;

using testing::kDataOffset;
using testing::kSlot;
using testing::SlotAt;

std::string Name(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "N%05d", i);
  return buf;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

void SetHeader32(size_t offset, uint32_t value) {
  std::vector<uint8_t> word(4);
  values::Put32(word.data(), value);
  WriteBytes("BBS.DAT", offset, word);
}

uint32_t Header32(size_t offset) {
  return values::Get32(FileBytes("BBS.DAT").data() + offset);
}

// Five entries N00001..N00005, the file closed cleanly (no marker).
void MakeFive(Directory& dir) {
  dir.CreateOpen();
  for (int i = 1; i <= 5; ++i) {
    ASSERT_EQ(dir.AddEntry({Name(i), 5550000 + i, "T", "D"}), 0);
  }
  ASSERT_EQ(Close(dir.file()), 0);
}

// The records each key lists, in key order.
std::vector<RecordNumber> Listed(KeyDeclaration& k) {
  std::vector<RecordNumber> out;
  for (const LeafEntry& e : KeyEntries(k)) out.push_back(e.record);
  return out;
}

// Each case damages a cleanly closed directory of five records the way a
// power cut or another program can, with no change marker left: one BUILD
// puts the data file right, says what it did, and the whole check passes.
TEST(DataFileRepair, OneBuildMendsTheHeaderWhateverTheMarkerSays) {
  struct Case {
    const char* what;
    void (*damage)();
    std::vector<const char*> said;  // in the repair's lines
    uint32_t records, deleted;      // the header's counts after
    std::vector<RecordNumber> by_name;
  };
  const Case cases[] = {
      {"a slot appended but never counted",
       [] {
         std::vector<uint8_t> slot = FileBytes("BBS.DAT");
         slot.assign(slot.begin() + SlotAt(5), slot.begin() + SlotAt(6));
         WriteBytes("BBS.DAT", SlotAt(6), slot);
       },
       {"1 uncounted slot at the end cut off"},
       5,
       0,
       {1, 2, 3, 4, 5}},
      {"a partial slot at the end",
       [] { WriteBytes("BBS.DAT", SlotAt(6), std::vector<uint8_t>(30, 1)); },
       {"a partial slot of 30 bytes at the end cut off"},
       5,
       0,
       {1, 2, 3, 4, 5}},
      {"a file cut short inside its last slot",
       [] { ASSERT_EQ(truncate("BBS.DAT", SlotAt(5) + 10), 0); },
       {"the header counts 5 slots, the file holds 4", "1 slot is lost",
        "a partial slot of 10 bytes"},
       4,
       0,
       {1, 2, 3, 4}},
      {"a delete's prefix on disk, the header not",
       [] {
         WriteBytes("BBS.DAT", SlotAt(3), {kStatusAdded | kStatusDeleted});
       },
       {"chain of deleted records rebuilt (1 slot)",
        "deleted count 0 corrected to 1"},
       5,
       1,
       {1, 2, 4, 5}},
      {"the last record's delete on disk, the header not",
       [] {
         WriteBytes("BBS.DAT", SlotAt(5), {kStatusAdded | kStatusDeleted});
       },
       {"first and last live records 1, 5 corrected to 1, 4"},
       5,
       1,
       {1, 2, 3, 4}},
      {"a chain that names a live record",
       [] {
         // A reused slot's prefix reached the disk, the header did not.
         SetHeader32(kHdrFirstFree, 2);
         SetHeader32(kHdrDeletedCount, 1);
       },
       {"chain of deleted records rebuilt (0 slots)",
        "deleted count 1 corrected to 0"},
       5,
       0,
       {1, 2, 3, 4, 5}},
      {"a hole of zero bytes the header counts",
       [] {
         WriteBytes("BBS.DAT", SlotAt(6), std::vector<uint8_t>(2 * kSlot, 0));
         SetHeader32(kHdrRecordCount, 7);
       },
       {"records 6, 7: empty slots (all zero bytes) made deleted slots"},
       7,
       2,
       {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    Directory dir;
    MakeFive(dir);
    c.damage();
    ASSERT_FALSE(ChangeMarkerExists(platform::ResolveName("BBS.DAT")));
    EXPECT_EQ(Build(dir.file()), 0);
    const std::string said = Joined(LastRepair().lines);
    for (const char* s : c.said) {
      EXPECT_NE(said.find(s), std::string::npos) << s << "\nin:\n" << said;
    }
    EXPECT_TRUE(LastRepair().damaged.empty());
    EXPECT_EQ(dir.file().data.record_count, c.records);
    EXPECT_EQ(dir.file().data.deleted_count, c.deleted);
    EXPECT_EQ(Listed(dir.by_name()), c.by_name);
    EXPECT_EQ(Joined(CheckFile(dir.file())), "");
    EXPECT_FALSE(ChangeMarkerExists(dir.file().data.path));
    // The header on disk says the same once the file is closed and opened.
    ASSERT_EQ(Close(dir.file()), 0);
    EXPECT_EQ(Header32(kHdrRecordCount), c.records);
    EXPECT_EQ(Header32(kHdrDeletedCount), c.deleted);
    EXPECT_EQ(std::filesystem::file_size("BBS.DAT"),
              kDataOffset + c.records * kSlot);
    ASSERT_EQ(Open(dir.file()), 0);
    EXPECT_EQ(Joined(CheckFile(dir.file())), "");
    // A second BUILD finds nothing more to do.
    EXPECT_EQ(Build(dir.file()), 0);
    EXPECT_EQ(Joined(LastRepair().lines), "");
  }
}

// A status byte that is neither live nor deleted, or a telephone number
// that is not a packed decimal: BUILD leaves the slot out of every key and
// says so, and the check keeps reporting it; the slot itself is left as it
// is for the user to look at.
TEST(DataFileRepair, DamagedSlotsAreLeftOutOfEveryKeyAndReported) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint64_t offset_in_slot;
    const char* said;
  };
  const Case cases[] = {
      {"status 0x03", {0x03}, 0, "status 0x03 is neither a live nor a deleted"},
      {"status 0x00 over a record", {0x00}, 0, "status 0x00 is neither"},
      {"status 0x81", {0x81}, 0, "status 0x81 is neither"},
      {"a number with a digit above 9", {0x0A}, 5 + 23, "BBS:NUMBER"},
      {"a number with a bad sign", {0x50}, 5 + 23, "is not a valid number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    Directory dir;
    MakeFive(dir);
    WriteBytes("BBS.DAT", SlotAt(4) + c.offset_in_slot, c.bytes);
    EXPECT_EQ(Build(dir.file()), 0);
    const std::string said = Joined(LastRepair().lines);
    EXPECT_NE(said.find(std::string("record 4: ")), std::string::npos) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_NE(said.find("left out of every key"), std::string::npos) << said;
    EXPECT_EQ(LastRepair().damaged, std::vector<RecordNumber>{4});
    for (int k = 0; k < 4; ++k) {
      for (RecordNumber r : Listed(dir.key(k))) EXPECT_NE(r, 4u) << "key " << k;
    }
    EXPECT_EQ(Listed(dir.by_name()), (std::vector<RecordNumber>{1, 2, 3, 5}));
    const std::string problems = Joined(CheckFile(dir.file()));
    EXPECT_NE(problems.find("record 4: "), std::string::npos) << problems;
    EXPECT_NE(problems.find(c.said), std::string::npos) << problems;
    // A sound record is not deleted this way; the damaged one is freed and
    // the directory is sound again, its other records untouched.
    EXPECT_EQ(DeleteDamaged(dir.file(), 3), core::kErrRecordNotAvailable);
    EXPECT_EQ(DeleteDamaged(dir.file(), 4), 0);
    EXPECT_EQ(Joined(CheckFile(dir.file())), "");
    EXPECT_EQ(dir.file().data.deleted_count, 1u);
    EXPECT_EQ(Listed(dir.by_name()), (std::vector<RecordNumber>{1, 2, 3, 5}));
  }
}

// What the check reports on a directory that is otherwise sound.
TEST(DataFileCheck, ReportsEveryPartOfTheFormatThatIsWrong) {
  struct Case {
    const char* what;
    void (*damage)();
    const char* reported;  // "" for a sound directory
  };
  const Case cases[] = {
      {"nothing wrong", [] {}, ""},
      {"a byte after the key header's fields",
       [] { WriteBytes("BBS.K01", 100, {1}); },
       "BBS:BY_NAME: header: bytes after the header fields not 0"},
      {"the key header's reserved word",
       [] {
         WriteBytes("BBS.K02", kKhReserved, {0, 1});
       },
       "BBS:BY_NUMBER: header: reserved word not 0"},
      {"a link word in a live record of a file without memo",
       [] { WriteBytes("BBS.DAT", SlotAt(2) + 1, {7}); },
       "record 2: a live record of a file without memo has link word 7"},
      {"a key descriptor's component",
       [] {
         // The first key descriptor follows the four field descriptors;
         // its component's field number is 3 bytes into the component.
         WriteBytes("BBS.DAT",
                    kDataHeaderSize + 4 * kFieldDescriptorSize +
                        kKeyDescriptorSize + kKcField,
                    {2});
       },
       "key descriptor 1, component 1 differs from the declaration"},
      {"a field descriptor",
       [] { WriteBytes("BBS.DAT", kDataHeaderSize + kFdName, {'X'}); },
       "field descriptor 1 differs from the declaration"},
      {"an entry whose record is gone",
       [] { WriteBytes("BBS.DAT", SlotAt(5), {0x7F}); },
       "BBS:BY_NAME: entry for record 5, which is deleted, damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    Directory dir;
    MakeFive(dir);
    c.damage();
    ASSERT_EQ(Open(dir.file()), 0);
    const std::string problems = Joined(CheckFile(dir.file()));
    if (*c.reported == '\0') {
      EXPECT_EQ(problems, "");
    } else {
      EXPECT_NE(problems.find(c.reported), std::string::npos) << problems;
    }
  }
}

// Records that share a name, which the name key refuses: BUILD keeps them
// all (and lists them), and the check does not call the directory sound.
TEST(DataFileCheck, RecordsSharingAValueAKeyRefusesAreReported) {
  TempFolder folder;
  Directory dir;
  MakeFive(dir);
  // Record 4 takes record 2's name (in another case: the key ignores it).
  WriteBytes("BBS.DAT", SlotAt(4) + 5, {'n'});
  WriteBytes("BBS.DAT", SlotAt(4) + 5 + 5, {'2'});
  EXPECT_EQ(Build(dir.file()), core::kErrDuplicateKey);
  const std::string problems = Joined(CheckFile(dir.file()));
  EXPECT_NE(problems.find("BBS:BY_NAME: records 2 and 4 share one value"),
            std::string::npos)
      << problems;
  EXPECT_NE(problems.find("BBS.BLD"), std::string::npos) << problems;
}

// A data file cut short by another program: an ADD would append its slot
// at the header's end and leave a hole of zero bytes before it. It halts
// with 36 naming the data file before anything is written.
TEST(DataFileRepair, AddOnAFileShorterThanItsHeaderHaltsBeforeWriting) {
  TempFolder folder;
  Directory dir;
  MakeFive(dir);
  ASSERT_EQ(truncate("BBS.DAT", SlotAt(4)), 0);
  const std::vector<uint8_t> before = FileBytes("BBS.DAT");
  ASSERT_EQ(Open(dir.file()), 0);
  EXPECT_EXIT((void)dir.AddEntry({Name(9), 5559999, "T", "D"}),
              ::testing::ExitedWithCode(255),
              "BBS.DAT.*ERROR CODE:36 INVALID DATA FILE");
  EXPECT_EQ(FileBytes("BBS.DAT"), before);
}

// A CREATE that fails part-way (a full disk at any of its writes) leaves no
// directory file and none of its temporary files: the next start creates
// the directory again.
TEST(DataFileRepair, CreateCutShortLeavesNoFileBehind) {
  for (uint32_t skip : {0u, 1u, 4u}) {
    SCOPED_TRACE(skip);
    TempFolder folder;
    EXPECT_EXIT(
        {
          Directory dir;
          platform::faults::Install();
          platform::faults::FailWrite(platform::faults::WriteFault::kDiskFull,
                                      skip);
          (void)Create(dir.file());
        },
        ::testing::ExitedWithCode(255), "ERROR CODE:14.*:39");
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      if (entry.path().filename() == "TALVORN.DMP") continue;  // the halt's
      ADD_FAILURE() << entry.path() << " was left behind";
    }
    Directory dir;
    EXPECT_EQ(Open(dir.file()), core::kErrFileNotFound);
  }
}

}  // namespace
}  // namespace korvel::files
