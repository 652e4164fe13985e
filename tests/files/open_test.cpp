// OPEN, CREATE, CLOSE, sharing, locked headers and damaged files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "app/app.h"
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
using testing::FileSize;
using testing::TempFolder;
using testing::WriteBytes;

// Each test gets its own folder_, built before the test body and destroyed after it, so
// declarations local to a test are gone before the folder is. Tests name files both through
// folder_.File and by bare names such as BBS.K03, which relies on the temporary folder being the
// working directory.
class OpenTest : public ::testing::Test {
 protected:
  TempFolder folder_;
};

// The 293 bytes add up from parts that other tests here address separately: an 85-byte fixed
// header, 108 bytes for four field descriptors and four key descriptors of 25 bytes (85 + 108 +
// 100). With no records yet, the file ends exactly where its data offset points, so a changed
// declaration changes both numbers.
TEST_F(OpenTest, CreateLeavesAnEmptyDataFileAndFourKeyFilesOpen) {
  Directory dir;
  ASSERT_EQ(Create(dir.file()), 0);
  EXPECT_EQ(core::ErrorNumber(), 0);
  EXPECT_EQ(dir.file().data.open_state, kOpenOpen);
  EXPECT_EQ(FileSize(folder_.File("BBS.DAT")), 293u);
  const std::vector<uint8_t> h = FileBytes(folder_.File("BBS.DAT"));
  EXPECT_EQ(values::Get32(h.data() + kHdrDataOffset), 293u);
  EXPECT_EQ(values::Get16(h.data() + kHdrRecordLength), 74);
  EXPECT_EQ(values::Get16(h.data() + kHdrAttributes), 0x00A0);
  // Entries per node for keys 1 to 4, in declaration order. The loop counts from 1 to match the
  // file extensions, hence the i - 1 when indexing.
  const uint8_t capacity[] = {18, 45, 31, 16};
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    const std::string name = folder_.File("BBS.K0" + std::to_string(i));
    ASSERT_EQ(FileSize(name), 1024u);
    const std::vector<uint8_t> k = FileBytes(name);
    // An empty key still owns one node, which is root and last leaf at once. That is why depth is
    // 1 and not 0 while the entry count is 0.
    EXPECT_EQ(values::Get32(k.data() + kKhRoot), 1u);
    EXPECT_EQ(values::Get32(k.data() + kKhEntryCount), 0u);
    EXPECT_EQ(values::Get32(k.data() + kKhNodeCount), 1u);
    EXPECT_EQ(values::Get32(k.data() + kKhLastLeaf), 1u);
    EXPECT_EQ(values::Get16(k.data() + kKhDepth), 1);
    EXPECT_EQ(k[kKhCapacity], capacity[i - 1]);
    EXPECT_EQ(k[kKhComponents], 1);
    // Everything past the used part of the header must be zero, the empty root node included, so
    // stale memory written to disk would show up here.
    for (size_t b = kKeyHeaderUsed; b < k.size(); ++b) ASSERT_EQ(k[b], 0);
  }
  // The table of open files holds the data file first and then its keys in order: index 0 is
  // BBS.DAT and index 4 is BBS.K04.
  ASSERT_EQ(OpenFiles().size(), 5u);
  EXPECT_EQ(OpenFiles()[0].path, folder_.File("BBS.DAT"));
  EXPECT_EQ(OpenFiles()[4].path, folder_.File("BBS.K04"));
  EXPECT_EQ(OpenFiles()[4].kind, OpenKind::kKey);
}

// With a single record, one Next leaves the pointer at 1 and Eof at 1. The refused Open has to
// return 51 before it touches any of that state, or a program looping through the file would lose
// its place.
TEST_F(OpenTest, SecondOpenIsRefusedAndLeavesTheFilePositioned) {
  Directory dir;
  dir.CreateOpen();
  ASSERT_EQ(dir.AddEntry({"ALPHA", 5551111, "T", "D"}), 0);
  ASSERT_EQ(Set(dir.by_name()), 0);
  ASSERT_EQ(Next(dir.file()), 0);
  EXPECT_EQ(Open(dir.file()), 51);
  EXPECT_EQ(Pointer(dir.file()), 1u);
  EXPECT_EQ(Eof(dir.file()), 1);
  // A second declaration of the same path meets the first one's sharing.
  Directory other;
  EXPECT_EQ(Open(other.file()), 5);
  EXPECT_EQ(platform::ExtendedError(), 32);
  EXPECT_EQ(other.file().data.open_state, kOpenClosed);
}

// Covers name completion apart from opening. Only some extensions are reserved: bbs.k01 and
// BBS.K09 give 66, while bbs.k10 and bbs.k0a pass because they do not have the form of k0 plus one
// digit. Case makes no difference, and trailing blanks are accepted.
TEST_F(OpenTest, NamesAreCompletedAndReservedExtensionsRefused) {
  struct Case {
    const char* name;
    uint16_t error;
  } cases[] = {
      {"bbs", 0},       {"BBS.DAT", 0},  {"bbs.k10", 0},  {"bbs.k0a", 0},
      {"bbs.txt  ", 0}, {"c:bbs", 0},    {"bbs.mem", 66}, {"bbs.k01", 66},
      {"BBS.K09", 66},  {"bbs.i05", 66}, {"bbs.log", 66}, {"bbs.t00", 66},
      {"bbs.m00", 66},  {"", 45},        {"b?s", 45},     {"bbs*", 45},
      {"1:bbs", 45},    {"dir/", 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path;
    EXPECT_EQ(BuildFileName(c.name, &path), c.error);
  }
  std::string path;
  ASSERT_EQ(BuildFileName("bbs", &path), 0);
  EXPECT_EQ(path, folder_.File("BBS.DAT"));
  // OPEN with the name bbs opens BBS.DAT.
  {
    Directory dir;
    dir.CreateOpen();
    // The file is closed before the lower-case declaration opens the same path; otherwise the
    // sharing check would refuse it with 5.
    ASSERT_EQ(Close(dir.file()), 0);
  }
  Directory lower("bbs");
  EXPECT_EQ(Open(lower.file()), 0);
  EXPECT_EQ(lower.file().data.path, folder_.File("BBS.DAT"));
  Directory bad("b?s");
  // An unusable name comes back as 45 from both calls, unlike a reserved extension, which ends the
  // program.
  EXPECT_EQ(Open(bad.file()), 45);
  EXPECT_EQ(Create(bad.file()), 45);
}

TEST_F(OpenTest, ReservedExtensionHaltsOpen) {
  Directory dir("bbs.mem");
  // EXPECT_EXIT runs the call in a child process and matches the pattern against its error output.
  // The halt ends the child alone, so the test process keeps its own state, but whatever the child
  // does to files on disk remains.
  EXPECT_EXIT((void)Open(dir.file()), ::testing::ExitedWithCode(255),
              "ERROR IN OPEN.*ERROR CODE:66 INVALID FILE EXTENSION");
}

TEST_F(OpenTest, MissingDataFileIsReportedAndLeavesItClosed) {
  Directory dir;
  EXPECT_EQ(Open(dir.file()), 2);
  EXPECT_EQ(dir.file().data.open_state, kOpenClosed);
  EXPECT_TRUE(OpenFiles().empty());
}

// Losing one key file fails the whole Open with 46. Whatever was opened before the failure has to
// be closed again, which is why the table of open files and every key descriptor are checked, not
// just the data file's state.
TEST_F(OpenTest, MissingKeyFileMustBeRebuiltAndLeavesTheFileClosed) {
  {
    Directory dir;
    dir.CreateOpen();
  }
  CloseAll();
  ASSERT_EQ(unlink("BBS.K03"), 0);
  Directory dir;
  EXPECT_EQ(Open(dir.file()), 46);
  EXPECT_EQ(dir.file().data.open_state, kOpenClosed);
  EXPECT_TRUE(OpenFiles().empty());
  for (const KeyDeclaration& k : dir.file().keys)
    EXPECT_EQ(k.descriptor.open, 0);
}

TEST_F(OpenTest, ClosedKeysAndDamagedKeyHeadersAreReported) {
  {
    Directory dir;
    dir.CreateOpen();
  }
  CloseAll();
  struct Case {
    const char* what;
    std::vector<uint8_t> header_bytes;  // written at offset 0 of BBS.K02
    size_t cut_to;                      // 0: no cut
    uint16_t error;
  } cases[] = {
      {"short header", {}, 20, 38},
      {"entry size", {0, 0}, 0, 27},
      {"capacity beyond a node", {}, 0, 38},
  };
  // The intact key file is read once, and each case damages a fresh copy of it, so damage from one
  // case cannot leak into the next.
  const std::vector<uint8_t> good = FileBytes("BBS.K02");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    if (std::string(c.what) == "entry size") {
      values::Put16(bytes.data() + kKhEntrySize, 12);
    } else if (std::string(c.what) == "capacity beyond a node") {
      // Create stored a capacity of 45 for this key, so 200 claims more entries than a node can
      // hold.
      bytes[kKhCapacity] = 200;
    }
    if (c.cut_to) bytes.resize(c.cut_to);
    // Truncating matters for the short header: without it the old bytes beyond the first 20 would
    // stay. The temporary stream closes at the end of this statement, so the damaged file is
    // complete before Open reads it.
    std::ofstream("BBS.K02", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    Directory dir;
    EXPECT_EQ(Open(dir.file()), c.error);
    EXPECT_EQ(dir.file().data.open_state, kOpenClosed);
    EXPECT_TRUE(OpenFiles().empty());
  }
}

// An index differs from a key in that Create makes no file for it and leaves its descriptor
// closed, yet still succeeds. Four files are therefore open instead of five: the data file and
// keys 1 to 3.
TEST_F(OpenTest, IndexWithoutItsFileDoesNotStopOpen) {
  testing::GlobalsCopy decl;
  // Key 4 becomes an index: its item kind and its stored attributes.
  decl.Item(app::kByDesc.raw())[0] = exec::kKindIndex;
  // The stored descriptors follow the file block: four field descriptors, then key descriptors of
  // 25 bytes. Skipping three of those reaches key 4. Both the item kind and the attribute are
  // changed before DeclareFile, which builds the declaration from this area.
  const size_t image_at = app::kFileBlockData + kDataFileBlockSize;
  *decl.Data(image_at + 4 * kFieldDescriptorSize + 3 * 25 + kKdAttributes) |=
      kKeyAttrIndex;
  uint16_t error = 0;
  auto f = DeclareFile(decl.area(), nullptr, app::kBBS, &error);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->keys[3].is_index);
  ASSERT_EQ(Create(*f), 0);
  EXPECT_FALSE(std::ifstream("BBS.K04").good());
  EXPECT_FALSE(std::ifstream("BBS.I04").good());
  EXPECT_EQ(f->keys[3].descriptor.open, 0);
  EXPECT_EQ(f->keys[2].descriptor.open, 1);
  EXPECT_EQ(OpenFiles().size(), 4u);
  CloseAll();
}

// The second Close reports 37 and also leaves it in ErrorNumber. That error does no lasting harm
// to the declaration, since the same one opens again afterwards.
TEST_F(OpenTest, CloseTwiceGivesZeroThenFileNotOpen) {
  Directory dir;
  dir.CreateOpen();
  EXPECT_EQ(Close(dir.file()), 0);
  EXPECT_TRUE(OpenFiles().empty());
  EXPECT_EQ(Close(dir.file()), 37);
  EXPECT_EQ(core::ErrorNumber(), 37);
  EXPECT_EQ(Open(dir.file()), 0);
}

TEST_F(OpenTest, CreateRequiresTheCreateAttribute) {
  testing::GlobalsCopy decl;
  // Overwrites the whole attribute word, so the create attribute is dropped and only reclaim
  // remains. Create must refuse before touching the disk, as the missing BBS.DAT shows.
  values::Put16(decl.Data(app::kFileBlockData + kDfbAttributes), kAttrReclaim);
  uint16_t error = 0;
  auto f = DeclareFile(decl.area(), nullptr, app::kBBS, &error);
  EXPECT_EQ(Create(*f), 54);
  EXPECT_FALSE(std::ifstream("BBS.DAT").good());
}

TEST_F(OpenTest, CreateHaltsWhenALogIsActive) {
  std::ofstream("BBS.LOG") << "log";
  Directory dir;
  EXPECT_EXIT((void)Create(dir.file()), ::testing::ExitedWithCode(255),
              "BBS.LOG.*ERROR CODE:59 LOGOUT ALREADY ACTIVE");
}

// A key file that cannot be made (a folder stands in its place) halts
// CREATE with 45; the data file and the key files made before it are
// removed first, so nothing half-made is left for the next start.
TEST_F(OpenTest, CreateThatCannotMakeAKeyFileHaltsAndLeavesNothingBehind) {
  // The position of the blocked key decides how much there is to undo: with 1 only the data file
  // exists by then, with 4 the data file and three key files do.
  for (int blocked : {1, 3, 4}) {
    SCOPED_TRACE(blocked);
    const std::string folder = "BBS.K0" + std::to_string(blocked);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    Directory dir;
    EXPECT_EXIT((void)Create(dir.file()), ::testing::ExitedWithCode(255),
                "ERROR IN CREATE.*ERROR CODE:45 INVALID FILENAME");
    // The halt happened in the child process, so this looks at what it left on disk. The blocking
    // folder itself must survive the clean-up.
    for (const char* name :
         {"BBS.DAT", "BBS.K01", "BBS.K02", "BBS.K03", "BBS.K04"}) {
      struct stat st;
      if (name == folder) {
        EXPECT_EQ(::stat(name, &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
      } else {
        EXPECT_NE(::stat(name, &st), 0) << name << " was left behind";
      }
    }
    // Clears the way for the next round, in which this name must be free for Create to make a key
    // file or remove one.
    ASSERT_EQ(::rmdir(folder.c_str()), 0);
  }
}

// Create on a file that is already open is allowed and starts over. The sizes prove the old
// contents are gone: one 74-byte record left behind the 293-byte header would make BBS.DAT 367
// bytes long.
TEST_F(OpenTest, CreateTruncatesAnExistingFile) {
  {
    Directory dir;
    dir.CreateOpen();
    ASSERT_EQ(dir.AddEntry({"A", 1, "T", "D"}), 0);
    ASSERT_EQ(Create(dir.file()), 0);  // closes, then creates afresh
    EXPECT_EQ(dir.file().data.record_count, 0u);
  }
  EXPECT_EQ(FileSize("BBS.DAT"), 293u);
  EXPECT_EQ(FileSize("BBS.K01"), 1024u);
}

// Starts each test from an intact, empty and closed set of files. The tests then patch single
// header fields on disk, so the declaration stays right and the file is what disagrees with it.
class DamagedDataFile : public OpenTest {
 protected:
  void SetUp() override {
    {
      Directory dir;
      dir.CreateOpen();
    }
    CloseAll();
  }
};

TEST_F(DamagedDataFile, WrongRecordLengthHaltsWith47) {
  std::vector<uint8_t> len(2);
  // One more than the 74 that Create stores, so the header is well formed and only disagrees with
  // the declaration.
  values::Put16(len.data(), 75);
  WriteBytes("BBS.DAT", kHdrRecordLength, len);
  Directory dir;
  EXPECT_EXIT((void)Open(dir.file()), ::testing::ExitedWithCode(255),
              "BBS.DAT.*ERROR CODE:47 INVALID RECORD DECLARATION");
}

TEST_F(DamagedDataFile, ShortHeaderOrWrongSignatureHaltsWith36) {
  WriteBytes("BBS.DAT", 0, {0x43, 0x34});
  // One declaration serves both checks: each Open runs in a child process, so here dir stays
  // closed.
  Directory dir;
  EXPECT_EXIT((void)Open(dir.file()), ::testing::ExitedWithCode(255),
              "BBS.DAT.*ERROR CODE:36 INVALID DATA FILE");
  ASSERT_EQ(truncate("BBS.DAT", 40), 0);
  EXPECT_EXIT((void)Open(dir.file()), ::testing::ExitedWithCode(255),
              "BBS.DAT.*ERROR CODE:36 INVALID DATA FILE");
}

TEST_F(DamagedDataFile, KeyDeclarationThatDiffersHaltsWith42) {
  // The stored attributes of key 2 lose case folding.
  WriteBytes("BBS.DAT", 85 + 108 + 25 + kKdAttributes, {0x00});
  Directory dir;
  EXPECT_EXIT((void)Open(dir.file()), ::testing::ExitedWithCode(255),
              "BBS.K02.*ERROR CODE:42 INVALID KEY DECLARATION");
}

TEST_F(DamagedDataFile, RefusedAttributeIsReported) {
  std::vector<uint8_t> a(2);
  // The usual attributes are kept and one bit is added, so that bit alone causes the 27. This
  // error is returned to the caller and does not halt.
  values::Put16(a.data(), 0x00A0 | kAttrRefused);
  WriteBytes("BBS.DAT", kHdrAttributes, a);
  Directory dir;
  EXPECT_EQ(Open(dir.file()), 27);
  EXPECT_EQ(dir.file().data.open_state, kOpenClosed);
}

// An explicit Open treats a leftover lock bit as something to recover from. The bit must already
// be cleared on disk when Open returns, and the log file must keep its six bytes.
TEST_F(DamagedDataFile, LockLeftBehindIsClearedByOpen) {
  std::vector<uint8_t> a(2);
  values::Put16(a.data(), 0x00A0 | kAttrLocked);
  WriteBytes("BBS.DAT", kHdrAttributes, a);
  // A before-image file whose main log does not exist: nothing to undo.
  std::ofstream("BBS.LOG") << "abcdef";
  Directory dir;
  EXPECT_EQ(Open(dir.file()), 0);
  EXPECT_EQ(values::Get16(FileBytes("BBS.DAT").data() + kHdrAttributes),
            0x00A0);
  EXPECT_EQ(FileSize("BBS.LOG"), 6u);
}

// Set on a closed file opens it implicitly, and that path waits for the lock bit to go instead of
// clearing it as Open does. The hook plays the other program: its third call removes the bit, and
// a count of exactly 3 shows the waiting stops there.
TEST_F(DamagedDataFile, ImplicitOpenWaitsForALockToGo) {
  std::vector<uint8_t> a(2);
  values::Put16(a.data(), 0x00A0 | kAttrLocked);
  WriteBytes("BBS.DAT", kHdrAttributes, a);
  platform::fakeclock::Install({2024, 1, 2, 3, 4, 5, 6, 2});
  // Static so that the lambda can reach it without a capture. It is reset separately because a
  // static keeps its value if the test is run again in the same process.
  static int waits;
  waits = 0;
  GetFileHooks().wait_check = [] {
    if (++waits == 3) {
      std::vector<uint8_t> b(2);
      values::Put16(b.data(), 0x00A0);
      WriteBytes("BBS.DAT", kHdrAttributes, b);
    }
  };
  Directory dir;
  EXPECT_EQ(Set(dir.by_name()), 0);
  // The hooks are shared by the whole process, so this one is removed before later tests can meet
  // it.
  GetFileHooks().wait_check = nullptr;
  platform::fakeclock::Uninstall();
  EXPECT_EQ(waits, 3);
  EXPECT_EQ(dir.file().data.open_state, kOpenOpen);
}

TEST_F(OpenTest, ReadOnlyOpenReports67AndTheFirstAddHalts) {
  {
    Directory dir;
    dir.CreateOpen();
  }
  CloseAll();
  // Another program reads the file and denies writers.
  platform::Handle other = platform::kNoHandle;
  ASSERT_EQ(
      platform::Open(folder_.File("BBS.DAT").c_str(), platform::Access::kRead,
                     platform::Share::kDenyWrite, &other),
      0);
  Directory dir;
  // 67 is a warning rather than a failure: the file is open, with the read-only flag set beside
  // the open flag. Reading calls such as Set go on working, and the refusal only becomes fatal at
  // the first write.
  EXPECT_EQ(Open(dir.file()), 67);
  EXPECT_EQ(dir.file().data.open_state, kOpenOpen | kOpenReadOnly);
  EXPECT_EQ(Set(dir.by_name()), 0);
  dir.Fill({"A", 1, "T", "D"});
  EXPECT_EXIT((void)Add(dir.file()), ::testing::ExitedWithCode(255),
              "BBS.DAT :[0-9]+.*ERROR CODE:5 ACCESS DENIED");
  (void)platform::Close(other);
}

// Here the other handle can write as well as read, and that changes the outcome: Open returns 5
// and leaves the file closed, with no read-only opening reported as 67.
TEST_F(OpenTest, ASecondWriterIsRefused) {
  {
    Directory dir;
    dir.CreateOpen();
  }
  CloseAll();
  platform::Handle other = platform::kNoHandle;
  ASSERT_EQ(platform::Open(folder_.File("BBS.DAT").c_str(),
                           platform::Access::kReadWrite,
                           platform::Share::kDenyWrite, &other),
            0);
  Directory dir;
  EXPECT_EQ(Open(dir.file()), 5);
  EXPECT_EQ(platform::ExtendedError(), 32);
  EXPECT_EQ(dir.file().data.open_state, kOpenClosed);
  (void)platform::Close(other);
}

TEST_F(OpenTest, ProtectedFileIsScrambledAndRefusesAWrongPassword) {
  testing::GlobalsCopy decl;
  values::Put16(decl.Data(app::kFileBlockData + kDfbAttributes),
                0x00A0 | kAttrProtected);
  uint16_t error = 0;
  auto f = DeclareFile(decl.area(), nullptr, app::kBBS, &error);
  std::string password = "SECRET";
  // The declaration holds a pointer into password, not a copy, so the string must outlive the
  // calls below.
  f->owner = reinterpret_cast<const uint8_t*>(password.data());
  f->owner_length = static_cast<uint16_t>(password.size());
  ASSERT_EQ(Create(*f), 0);
  ASSERT_EQ(Close(*f), 0);
  const std::vector<uint8_t> h = FileBytes("BBS.DAT");
  // The stored record length is scrambled; unscrambled it reads 74.
  std::vector<uint8_t> plain(h.begin(), h.begin() + kDataHeaderSize);
  // The first four bytes are left out because they are not scrambled. The checksum is computed
  // over the plain header, so it can only be compared after this step.
  Scramble(plain.data() + 4, kDataHeaderSize - 4, OwnerKey(f->owner, 6));
  EXPECT_EQ(values::Get16(plain.data() + kHdrRecordLength), 74);
  EXPECT_NE(values::Get16(h.data() + kHdrRecordLength), 74);
  const uint16_t stored = values::Get16(plain.data() + kHdrChecksum);
  EXPECT_EQ(stored, HeaderChecksum(plain.data()));
  EXPECT_EQ(Open(*f), 0);
  ASSERT_EQ(Close(*f), 0);
  // Same length as SECRET, so owner_length still fits, and the string has no need to move its
  // buffer, which keeps f->owner pointing at the new text. A wrong password ends in the same error
  // 36 as a damaged header.
  password = "WRONG!";
  EXPECT_EXIT((void)Open(*f), ::testing::ExitedWithCode(255),
              "BBS.DAT.*ERROR CODE:36 INVALID DATA FILE");
  CloseAll();
}

TEST_F(OpenTest, CloseAllClosesEveryFileAndTheDumpListsThem) {
  // Fills in the core hook that lists open files. Without it the hook checked below could be null
  // and there would be nothing to call.
  InstallFileHooks();  // as the start does
  Directory dir;
  dir.CreateOpen();
  ASSERT_NE(core::GetCoreHooks().open_files, nullptr);
  const std::vector<core::OpenFileLine> lines =
      core::GetCoreHooks().open_files();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].kind, "FILE");
  EXPECT_EQ(lines[0].state[0], 'O');
  EXPECT_EQ(lines[1].kind, "KEY");
  // Closing goes through the shared table but also updates the declaration, which is why dir
  // reports itself closed without a Close of its own.
  CloseAll();
  EXPECT_TRUE(OpenFiles().empty());
  EXPECT_EQ(dir.file().data.open_state, kOpenClosed);
}

TEST_F(OpenTest, FailedFlushHaltsNamingTheFile) {
  Directory dir;
  dir.CreateOpen();
  dir.Fill({"A", 1, "T", "D"});
  EXPECT_EXIT(
      {
        platform::faults::Install();
        platform::faults::FailNextFlush();
        (void)Add(dir.file());
      },
      ::testing::ExitedWithCode(255), "BBS.DAT :[0-9]+.*ERROR CODE:");
}

TEST_F(OpenTest, FailedKeyFlushHaltsNamingTheKeyFileThatFailed) {
  Directory dir;
  dir.CreateOpen();
  dir.Fill({"A", 1, "T", "D"});
  // ADD flushes the data file alone, then the four key files together; the
  // third of those fails.
  EXPECT_EXIT(
      {
        platform::faults::Install();
        platform::faults::FailNextFlushMany(2);
        (void)Add(dir.file());
      },
      ::testing::ExitedWithCode(255), "BBS.K03 :[0-9]+.*ERROR CODE:");
}

}  // namespace
}  // namespace korvel::files
