// Damaged directory files: reads that stop with an error instead of looping
// or returning rows out of order, a check that finds every damage, and an
// export that never reports an incomplete file as a success.
//
// Each test starts from the files of 2,000 imported entries with 100 of
// them deleted, then patches bytes the way the damage would leave them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/core.h"
#include "directory_fixture.h"
#include "files/files.h"
#include "values/values.h"

namespace korvel::files {
namespace {

namespace fs = std::filesystem;
using testing::FileBytes;
using testing::WriteBytes;
using values::Get16;
using values::Get32;

// Builds a sound directory in a temporary folder before each test, overwrites chosen bytes of its
// data or key file, then runs korvel-data, or the engine in a child process, and compares exit
// status and messages. Node offsets are worked out from the key file's header and links, so a test
// looks up the tree while the file is still sound. Tests that try several damages put the saved
// bytes back before the next one. The expected texts hold literals such as 1900 and 1901 that
// follow from this count.
constexpr int kEntries = 2000;
// Has to divide kEntries, so that record 2000 is deleted last and heads the chain of free slots.
constexpr int kDeletedEvery = 20;  // 100 deleted slots

// Goes from the running test program up two levels and down into src: build/tests/x leads to
// build/src/korvel-data.
std::string ToolPath() {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "src" / "korvel-data").string();
}

// Low byte first, as the files store their numbers: 99999 is 0x1869F and becomes 9F 86 01 00.
std::vector<uint8_t> Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
}

struct Result {
  int status = -1;
  std::string out, err;
};

class DamagedDirectory : public ::testing::Test {
 protected:
  // A skip or a failed ASSERT here returns at once, and the test body does not run.
  void SetUp() override {
    tool_ = ToolPath();
    if (!fs::exists(tool_)) GTEST_SKIP() << "korvel-data not built: " << tool_;
    testing::NoSync fast;
    testing::Directory dir;
    dir.CreateOpen();
    std::vector<int> order(kEntries);
    for (int i = 0; i < kEntries; ++i) order[i] = i;
    // The fixed seed repeats the insertion order from run to run, and the shuffle keeps record
    // order different from name order.
    std::shuffle(order.begin(), order.end(), std::mt19937(13));
    const char* types[] = {"FIDO", "WWIV", "PCB", ""};
    for (int i : order) {
      char name[24];
      std::snprintf(name, sizeof name, "Board %04d", i);
      // Entry 13 becomes "Board 0013", 5550013, "WWIV", "about 13": name, number and description
      // are unique, while a type is shared by 500 entries.
      ASSERT_EQ(dir.AddEntry({name, 5550000 + i, types[i % 4],
                              "about " + std::to_string(i)}),
                0);
    }
    // Delete acts on the record that Get has just read. Going upwards leaves the free chain as
    // 2000, 1980 and so on down to 20, which a later test relies on.
    for (RecordNumber n = kDeletedEvery; n <= kEntries; n += kDeletedEvery) {
      ASSERT_EQ(Get(dir.file(), n), 0);
      ASSERT_EQ(Delete(dir.file()), 0);
    }
    // Closed before the tests read and patch the files on disk and another process opens them.
    ASSERT_EQ(Close(dir.file()), 0);
  }

  std::string Path(const std::string& name) const { return folder_.File(name); }

  Result Run(const std::string& args) {
    const std::string out = Path("out.txt"), err = Path("err.txt");
    // A walk that never ends is a failure of its own (status 124).
    const std::string cmd = "cd '" + folder_.path() + "' && timeout 20 '" +
                            tool_ + "' " + args + " >'" + out + "' 2>'" + err +
                            "'";
    Result r;
    const int raw = std::system(cmd.c_str());
    // std::system gives a wait status, not an exit code. If the shell itself did not exit normally
    // the status is -1; a crash inside it usually shows as 128 plus the signal, such as 139 for
    // signal 11.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }
  // A file that cannot be opened reads as an empty string, so a missing output fails the text
  // comparison rather than throwing.
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The name key's tree as it lies in BBS.K01.
  struct Tree {
    // Node numbers, not offsets: node n starts at byte n * kNodeSize, and block 0 holds the key
    // header. A link of 0 therefore means no node.
    uint32_t root = 0, last_leaf = 0, first_leaf = 0, second_leaf = 0;
  };
  // Goes down through the first child of each level to reach the first leaf, as the header is read
  // here for the root and the last leaf only. Call it before patching, since it follows the links
  // without checking them.
  Tree NameTree() {
    const std::vector<uint8_t> k = FileBytes(Path("BBS.K01"));
    Tree t;
    t.root = Get32(&k[kKhRoot]);
    t.last_leaf = Get32(&k[kKhLastLeaf]);
    uint32_t node = t.root;
    // The root counts as level 1, so depth 1 takes no step and leaves the root as first leaf,
    // while depth 3 takes two.
    for (uint16_t level = 1; level < Get16(&k[kKhDepth]); ++level) {
      // An entry begins with four bytes of number: a child node in a branch, a record number in a
      // leaf. The key value follows them.
      node = Get32(&k[node * kNodeSize + kNodeHeaderSize]);
    }
    t.first_leaf = node;
    t.second_leaf = Get32(&k[node * kNodeSize + kNdNext]);
    return t;
  }
  void Patch(const std::string& name, uint64_t offset,
             const std::vector<uint8_t>& bytes) {
    WriteBytes(Path(name), offset, bytes);
  }

  testing::TempFolder folder_;
  std::string tool_;
};

// The baseline for the other tests: without damage both commands have to succeed, or their
// failures below would prove nothing.
TEST_F(DamagedDirectory, SoundFilesCheckAndExportCleanly) {
  Result r = Run("check");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "check: ok, 1900 records, 4 keys consistent\n");
  for (const char* by : {"", " --by name", " --by desc"}) {
    r = Run(std::string("export") + by);
    EXPECT_EQ(r.status, 0) << by << ": " << r.err;
    // 1900 live records plus the line of column names.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1901) << by;
  }
}

// Damage to the leaf chain or the counts of the name key: the export by name
// ends with the key file's error, never loops, never exits 0.
TEST_F(DamagedDirectory, ExportByNameStopsAtADamagedLeafChain) {
  const Tree t = NameTree();
  // With a second leaf of 0 the offsets below would land in the key header instead of a leaf.
  ASSERT_NE(t.second_leaf, 0u);
  ASSERT_NE(t.first_leaf, t.last_leaf);
  const uint64_t first = uint64_t{t.first_leaf} * kNodeSize;
  const uint64_t second = uint64_t{t.second_leaf} * kNodeSize;
  // The link cases send the walk round in a ring, for example second leaf to first leaf and back.
  // Records 99999 and 0 lie outside 1 to 2000, and "ZZZ" over the start of the first name sorts it
  // after the "Board" names that follow.
  struct Case {
    const char* what;
    uint64_t offset;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"next link to itself", second + kNdNext, Le32(t.second_leaf)},
      {"next link backwards", second + kNdNext, Le32(t.first_leaf)},
      {"last leaf linked to the first",
       uint64_t{t.last_leaf} * kNodeSize + kNdNext, Le32(t.first_leaf)},
      {"entry naming record 99999", first + kNodeHeaderSize, Le32(99999)},
      {"entry naming record 0", second + kNodeHeaderSize, Le32(0)},
      {"entry out of order in a leaf",
       first + kNodeHeaderSize + 4,
       {'Z', 'Z', 'Z'}},
      {"entry count 0 in the key header", kKhEntryCount, Le32(0)},
  };
  const std::vector<uint8_t> sound = FileBytes(Path("BBS.K01"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Writes the whole sound file back so that damages do not add up. The temporary stream closes
    // at the end of the statement, before Patch opens the file.
    std::ofstream(Path("BBS.K01"), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(sound.data()),
               static_cast<std::streamsize>(sound.size()));
    Patch("BBS.K01", c.offset, c.bytes);
    Result r = Run("export --by name");
    EXPECT_NE(r.status, 0);
    // 124 would pass the check above as a nonzero status, so a walk cut off by the timeout needs
    // its own test.
    EXPECT_NE(r.status, 124) << "the export did not end";
    EXPECT_NE(r.err.find("INVALID KEY FILE"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("BBS.K01"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("korvel-data build"), std::string::npos) << r.err;
    // The same damage must also be noticed by check. Its report may come on either stream, hence
    // the joined texts.
    r = Run("check");
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE((r.out + r.err).find("korvel-data build"), std::string::npos)
        << r.out << r.err;
  }
}

TEST_F(DamagedDirectory, PreviousStopsAtABackLinkToItself) {
  const Tree t = NameTree();
  // To leave the last leaf backwards a walk has to follow this link, which now leads to the same
  // leaf again.
  Patch("BBS.K01", uint64_t{t.last_leaf} * kNodeSize + kNdPrevious,
        Le32(t.last_leaf));
  // The engine ends the process on this error, so the walk runs in a child. Exit 1 means the open
  // failed and exit 0 that the walk ended as if nothing was wrong; neither passes.
  EXPECT_EXIT(
      {
        testing::Directory dir;
        if (Open(dir.file()) != 0) std::exit(1);
        (void)Set(dir.by_name());
        while (Previous(dir.file()) == 0) {
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(255), "INVALID KEY FILE");
}

TEST_F(DamagedDirectory, CheckSurvivesAnEmptiedNode) {
  // Every node of the name key in turn holds no entries.
  const uint32_t nodes = Get32(&FileBytes(Path("BBS.K01"))[kKhNodeCount]);
  const std::vector<uint8_t> sound = FileBytes(Path("BBS.K01"));
  for (uint32_t node = 1; node <= nodes; ++node) {
    SCOPED_TRACE("node " + std::to_string(node));
    std::ofstream(Path("BBS.K01"), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(sound.data()),
               static_cast<std::streamsize>(sound.size()));
    // The braces make a list of one zero byte, so a single byte of the node is overwritten.
    Patch("BBS.K01", uint64_t{node} * kNodeSize + kNdCount, {0});
    const Result r = Run("check");
    // Problems listed (1), or the engine's halt on an emptied root (255);
    // never a crash.
    EXPECT_TRUE(r.status == 1 || r.status == 255) << r.status << r.err;
    EXPECT_NE((r.out + r.err).find("korvel-data build"), std::string::npos)
        << r.out << r.err;
  }
}

TEST_F(DamagedDirectory, RecordOrderExportSaysWhenTheHeaderCountsDisagree) {
  // By the header all 2000 records are now live, though 100 slots are still marked deleted and a
  // reader finds 1900.
  Patch("BBS.DAT", kHdrDeletedCount, Le32(0));
  Result r = Run("export");
  // The rows come out, but the exit status must still tell a script that the counts did not agree.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("export incomplete"), std::string::npos) << r.err;
  // Every row is still written, each once.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1901);
  r = Run("check");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("header: deleted count 0, slots deleted 100"),
            std::string::npos)
      << r.out;
}

TEST_F(DamagedDirectory, CheckFindsDamageToTheDataFileAndKeyLengths) {
  // Serves both to find the offsets and to restore the file before each case.
  const std::vector<uint8_t> dat = FileBytes(Path("BBS.DAT"));
  const uint32_t data_offset = Get32(&dat[kHdrDataOffset]);
  const uint16_t slot = Get16(&dat[kHdrRecordLength]);
  const uint32_t head = Get32(&dat[kHdrFirstFree]);
  ASSERT_EQ(head, uint32_t{kEntries});  // the last deleted comes first
  // The chain runs 2000 -> 1980 -> ... -> 20 -> 0: close it on itself.
  const uint64_t tail_link =
      data_offset + uint64_t{kDeletedEvery - 1} * slot + 1;
  // Record 1 is live because just the multiples of 20 were deleted, and 5000 is past the 2000
  // slots. A slot takes 74 bytes, so cutting 30 off the last one leaves a rest of 44. For a cut,
  // the size of bytes counts and its contents do not.
  struct Case {
    const char* what;
    const char* file;
    int64_t offset;  // -1: append; -2: cut the bytes off the end
    std::vector<uint8_t> bytes;
    const char* expect;
  } cases[] = {
      {"cycle in the chain", "BBS.DAT", static_cast<int64_t>(tail_link),
       Le32(head), "closes a cycle"},
      {"first free slot live", "BBS.DAT", kHdrFirstFree, Le32(1),
       "first free record 1 is a live record"},
      {"first free slot past the end", "BBS.DAT", kHdrFirstFree, Le32(5000),
       "beyond the record count"},
      {"extra bytes", "BBS.DAT", -1, std::vector<uint8_t>(10, 0xAA),
       "slots and 10 bytes"},
      {"a partial slot", "BBS.DAT", -2, std::vector<uint8_t>(30),
       "slots and 44 bytes"},
      {"node count beyond the key file", "BBS.K01", kKhNodeCount,
       Le32(0xFFFFFFFF), "INVALID KEY FILE"},
  };
  const std::vector<uint8_t> k01 = FileBytes(Path("BBS.K01"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto restore = [&](const char* name, const std::vector<uint8_t>& bytes) {
      std::ofstream(Path(name), std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    };
    // Both files go back each time, since the case before may have damaged either.
    restore("BBS.DAT", dat);
    restore("BBS.K01", k01);
    if (c.offset == -1) {
      std::ofstream(Path(c.file), std::ios::binary | std::ios::app)
          .write(reinterpret_cast<const char*>(c.bytes.data()),
                 static_cast<std::streamsize>(c.bytes.size()));
    } else if (c.offset == -2) {
      fs::resize_file(Path(c.file),
                      fs::file_size(Path(c.file)) - c.bytes.size());
    } else {
      Patch(c.file, static_cast<uint64_t>(c.offset), c.bytes);
    }
    const Result r = Run("check");
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE((r.out + r.err).find(c.expect), std::string::npos)
        << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("korvel-data build"), std::string::npos)
        << r.out << r.err;
  }
}

// Parent links that climb in a circle: an ADD that walks up the name key
// (the new name is the greatest, so it goes at the end of the last leaf
// and every ancestor's last entry changes) stops with the key file's error
// instead of writing nodes for ever, and a rebuild mends the directory.
TEST_F(DamagedDirectory, AddStopsAtParentLinksThatCircle) {
  const Tree t = NameTree();
  // The climb needs a leaf below a root; in a tree of one node both cases would be the same patch.
  ASSERT_NE(t.root, t.last_leaf);
  // Saves the data file and the four keys, because the ADD may have changed some of them before it
  // stops and the build rewrites keys.
  const char* const names[] = {"BBS.DAT", "BBS.K01", "BBS.K02", "BBS.K03",
                               "BBS.K04"};
  std::vector<std::vector<uint8_t>> sound;
  for (const char* name : names) sound.push_back(FileBytes(Path(name)));
  // The first case loops from the last leaf to itself; the second climbs from the last leaf to the
  // root and from there back to the leaf.
  struct Case {
    const char* what;
    uint32_t node, parent;
  } cases[] = {
      {"last leaf its own parent", t.last_leaf, t.last_leaf},
      {"root's parent the last leaf", t.root, t.last_leaf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t i = 0; i < sound.size(); ++i) {
      std::ofstream(Path(names[i]), std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(sound[i].data()),
                 static_cast<std::streamsize>(sound[i].size()));
    }
    Patch("BBS.K01", uint64_t{c.node} * kNodeSize + kNdParent, Le32(c.parent));
    // Death by SIGALRM is not an exit with a code, so an endless climb fails the match, as do exit
    // 1 for a failed open and exit 0 for a completed ADD.
    EXPECT_EXIT(
        {
          alarm(20);  // a climb that never ends dies of SIGALRM
          testing::Directory dir;
          if (Open(dir.file()) != 0) std::exit(1);
          (void)dir.AddEntry({"ZZZ last", 9999999, "T", "x"});
          std::exit(0);
        },
        ::testing::ExitedWithCode(255), "BBS.K01.*INVALID KEY FILE");
    // The child's writes stay on disk, so the build starts from whatever the interrupted ADD left
    // behind.
    Result r = Run("build");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    r = Run("check");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
}

TEST_F(DamagedDirectory, ImportIntoAKeyWithAnImpossibleNodeCountWritesNothing) {
  Patch("BBS.K01", kKhNodeCount, Le32(0xFFFFFFFF));
  const std::vector<uint8_t> before = FileBytes(Path("BBS.DAT"));
  // The stream is a temporary and closes here, so the tool finds both rows complete.
  std::ofstream(Path("in.csv")) << "name,number,type,desc\nNew one,1,T,x\n"
                                   "New two,2,T,y\n";
  const Result r = Run("import in.csv");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("INVALID KEY FILE"), std::string::npos) << r.err;
  // Comparing the whole file also catches a changed header count, not just an added record.
  EXPECT_EQ(FileBytes(Path("BBS.DAT")), before);
}

}  // namespace
}  // namespace korvel::files
