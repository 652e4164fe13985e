// Power cuts: a scripted workload runs in-process under the recorder, and
// for points along the record the states a cut there may leave (see
// powercut.h) are written to a scratch folder and opened the way the
// program opens its directory: OPEN; BUILD when OPEN reports 46; CREATE
// when the file is missing (2), which is right only while the folder's
// CREATE has not been acknowledged. Each state must then hold every change
// acknowledged before the cut exactly once, the change in flight whole or
// not at all, no deleted record, every checker must pass (the data file's,
// each key tree's, and each key listing every live record with the value
// the record carries), and the next OPEN must report 0.
//
// Two workloads: "fresh" starts in an empty folder (CREATE, enough ADDs to
// split leaves and the root of the key by name, PUTs that move entries,
// DELETEs and ADDs that reuse the slots, a refused duplicate, a BUILD of
// every key, an import-like run of ADDs, CLOSE, a second session);
// "populated" starts from a directory made beforehand.
//
// Environment:
//   KORVEL_POWERCUT_SCALE=n    (default 1) n times more ops, points examined
//                              everywhere from n = 10, n times more
//                              prefixes and random selections per point
//   KORVEL_POWERCUT_STRICT     (default 1) failure classes still awaiting
//                              the engine's change (kAwaitingEngine below)
//                              are shown, every other class fails the test;
//                              "all": those fail too; 0: only shown
//   KORVEL_POWERCUT_JOBS=n     (default 2) states checked at the same time
//   KORVEL_POWERCUT_SEED=n     seed of the random selections
//   KORVEL_POWERCUT_ONLY=w:k:v check only state v of point k of workload w
//                              (as a failure prints it), and keep its
//                              folder: the path is printed
#include "powercut.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/core.h"
#include "directory_fixture.h"
#include "files/files.h"

namespace korvel::files {
namespace {

namespace fs = std::filesystem;
using powercut::Call;
using powercut::Choice;
using powercut::FileId;
using powercut::Folder;
using powercut::Model;
using powercut::Record;
using powercut::Recorder;
using testing::Entry;
using namespace std::string_literals;

std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

std::string Text(const std::vector<uint8_t>& b) {
  return std::string(b.begin(), b.end());
}

Call Data(Call::Kind kind, FileId file, uint64_t offset,
          const std::string& bytes = "") {
  Call c;
  c.kind = kind;
  c.file = file;
  c.offset = offset;
  c.bytes = Bytes(bytes);
  return c;
}

Call Name(Call::Kind kind, FileId file, const std::string& name,
          const std::string& to = "") {
  Call c;
  c.kind = kind;
  c.file = file;
  c.name = name;
  c.to = to;
  return c;
}

Call Reserve(FileId file, uint64_t offset, uint64_t length) {
  Call c = Data(Call::kReserve, file, offset);
  c.length = length;
  return c;
}

Call Sync(std::vector<FileId> files) {
  Call c;
  c.kind = Call::kSync;
  c.synced = std::move(files);
  return c;
}

Call SyncFolder() {
  Call c;
  c.kind = Call::kSyncFolder;
  return c;
}

// Every folder the choices at the end of a record leave, as
// "NAME=content" lines.
std::set<std::string> Outcomes(const Record& r, int prefixes = 8,
                               int randoms = 16) {
  Model m(&r);
  m.Advance(r.calls.size());
  std::set<std::string> out;
  for (const Choice& c : m.Choices(7, prefixes, randoms)) {
    std::string s;
    for (const auto& [name, bytes] : m.Materialise(c)) {
      s += name + "=" + Text(bytes) + " ";
    }
    out.insert(s);
  }
  return out;
}

Record StartingWith(const Folder& start) {
  Record r;
  FileId id = 1;
  for (const auto& [name, bytes] : start) {
    r.start[name] = bytes;
    r.start_ids[name] = id++;
  }
  return r;
}

// ---------------------------------------------------------------------------
// The model on small hand-made records.

TEST(PowerCutModel, KeepsSyncedWritesAndOffersEveryPrefixOfTheRest) {
  Record r = StartingWith({{"A", {}}});
  r.calls = {Data(Call::kWrite, 1, 0, "x"), Sync({1}),
             Data(Call::kWrite, 1, 1, "y"), Data(Call::kWrite, 1, 2, "z")};
  const std::set<std::string> got = Outcomes(r);
  for (const char* want : {"A=x ", "A=xy ", "A=xyz "}) {
    EXPECT_TRUE(got.count(want)) << "missing " << want;
  }
  for (const std::string& s : got) {
    EXPECT_EQ(s.rfind("A=x", 0), 0u) << "the synced write is lost: " << s;
  }
}

TEST(PowerCutModel, ALostCreateLeavesNoFileAndASyncedOneItsWholeContent) {
  // The file's bytes are durable, its name is not until the folder is.
  Record r;
  r.calls = {Name(Call::kMake, 1, "B"), Data(Call::kWrite, 1, 0, "data"),
             Sync({1})};
  EXPECT_EQ(Outcomes(r), (std::set<std::string>{"", "B=data "}));
  r.calls.push_back(SyncFolder());
  EXPECT_EQ(Outcomes(r), (std::set<std::string>{"B=data "}));
}

TEST(PowerCutModel, ARenameIsWholeOrNotThereNeverNeitherName) {
  // A new version made under a temporary name, synced, renamed over the
  // old one: the old name always holds one version whole.
  Record r = StartingWith({{"T", Bytes("old")}});
  r.calls = {Name(Call::kMake, 2, "T.TMP"), Data(Call::kWrite, 2, 0, "new"),
             Sync({2}), Name(Call::kRename, 2, "T.TMP", "T")};
  const std::set<std::string> got = Outcomes(r);
  EXPECT_TRUE(got.count("T=new ")) << "the rename kept";
  EXPECT_TRUE(got.count("T=old ")) << "both name changes lost";
  EXPECT_TRUE(got.count("T=old T.TMP=new ")) << "the rename lost";
  for (const std::string& s : got) {
    EXPECT_NE(s.find("T="), std::string::npos) << "no version left: " << s;
  }
  r.calls.push_back(SyncFolder());
  EXPECT_EQ(Outcomes(r), (std::set<std::string>{"T=new "}));
}

TEST(PowerCutModel, ALostRemoveLeavesTheFileAndATruncationMayKeepOldBytes) {
  struct Case {
    const char* what;
    std::vector<Call> calls;
    std::set<std::string> want;
  };
  const std::vector<Case> cases = {
      {"remove after an unsynced write",
       {Data(Call::kWrite, 1, 0, "X"), Name(Call::kRemove, 1, "A")},
       {"", "A=abc ", "A=Xbc "}},
      {"create over the file, then a write",
       {Data(Call::kTruncate, 1, 0), Data(Call::kWrite, 1, 0, "d")},
       {"A=abc ", "A= ", "A=d ", "A=dbc "}},
      {"the same, synced",
       {Data(Call::kTruncate, 1, 0), Data(Call::kWrite, 1, 0, "d"), Sync({1})},
       {"A=d "}},
      {"a cut, then a reservation over the cut",
       {Data(Call::kCut, 1, 1), Reserve(1, 0, 2)},
       {"A=abc ", "A=a ", "A=a\0 "s}},
  };
  for (const Case& c : cases) {
    Record r = StartingWith({{"A", Bytes("abc")}});
    r.calls = c.calls;
    EXPECT_EQ(Outcomes(r), c.want) << c.what;
  }
}

TEST(PowerCutModel, TheSameFilesGiveTheSameSignatureAndSeedsRepeat) {
  Record r = StartingWith({{"A", {}}});
  r.calls = {Data(Call::kWrite, 1, 0, "x"), Data(Call::kWrite, 1, 1, "y"),
             Sync({1}), Data(Call::kWrite, 1, 2, "z")};
  Model before(&r), after(&r);
  before.Advance(2);  // both writes pending
  after.Advance(3);   // both durable
  // A choice that names no file keeps everything pending.
  const Choice all;
  Choice none_before;
  none_before.data[1] = {false, false};
  EXPECT_EQ(before.Materialise(all), after.Materialise(all));
  EXPECT_EQ(before.Signature(all), after.Signature(all));
  EXPECT_NE(before.Signature(none_before), after.Signature(all));
  EXPECT_EQ(Text(before.Materialise(none_before).at("A")), "");
  Model again(&r);
  again.Advance(2);
  const std::vector<Choice> a = before.Choices(99, 4, 6);
  const std::vector<Choice> b = again.Choices(99, 4, 6);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(a[i] == b[i]) << i;
}

// ---------------------------------------------------------------------------
// The recorder over the real file services.

TEST(PowerCutRecorder, RecordsEveryChangeAndReplaysToTheFolderOnDisk) {
  testing::TempFolder folder;
  {
    FILE* f = std::fopen("OLD.TXT", "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("old text", f);
    std::fclose(f);
  }
  Record r;
  {
    Recorder rec(folder.path());
    const platform::FileOps& ops = platform::Current().file;
    const std::string a = folder.File("A.TMP"), b = folder.File("B.DAT");
    const std::string old = folder.File("OLD.TXT");
    platform::Handle h = platform::kNoHandle, d = platform::kNoHandle;
    uint32_t put = 0;
    uint64_t pos = 0;
    ASSERT_EQ(ops.create(a.c_str(), platform::Share::kDenyNone, &h), 0);
    ASSERT_EQ(ops.write(h, "hello world", 11, &put), 0);
    ASSERT_EQ(ops.seek(h, 5, platform::Whence::kStart, &pos), 0);
    ASSERT_EQ(ops.write(h, nullptr, 0, &put), 0);  // cut at 5
    ASSERT_EQ(ops.write_at(h, 8, "!", 1, &put), 0);
    ASSERT_EQ(ops.reserve(h, 0, 12), 0);
    ASSERT_EQ(ops.flush(h), 0);
    ASSERT_EQ(ops.duplicate(h, &d), 0);
    ASSERT_EQ(ops.close(d), 0);  // a duplicate's close makes it durable
    ASSERT_EQ(ops.close(h), 0);
    ASSERT_EQ(ops.rename(a.c_str(), b.c_str()), 0);
    ASSERT_EQ(ops.sync_folder(b.c_str()), 0);
    ASSERT_EQ(ops.create(old.c_str(), platform::Share::kDenyNone, &h), 0);
    ASSERT_EQ(ops.write(h, "new", 3, &put), 0);
    ASSERT_EQ(ops.flush_many(&h, 1, nullptr), 0);
    ASSERT_EQ(ops.close(h), 0);
    ASSERT_EQ(ops.remove(old.c_str()), 0);
    r = rec.record();
  }
  std::vector<std::string> kinds;
  for (const Call& c : r.calls) kinds.push_back(powercut::Describe(c));
  const std::vector<std::string> want = {"create A.TMP (new)",
                                         "write A.TMP 11 bytes at 0",
                                         "cut A.TMP at 5",
                                         "write A.TMP 1 bytes at 8",
                                         "reserve A.TMP 12 bytes at 0",
                                         "sync A.TMP",
                                         "sync A.TMP",
                                         "rename A.TMP to B.DAT",
                                         "sync the folder",
                                         "create OLD.TXT (truncates)",
                                         "write OLD.TXT 3 bytes at 0",
                                         "sync OLD.TXT",
                                         "remove OLD.TXT"};
  EXPECT_EQ(kinds, want);
  EXPECT_EQ(r.outside, 0u);
  EXPECT_EQ(r.unplaced, 0u);
  // Everything kept is the folder as it is.
  Model m(&r);
  m.Advance(r.calls.size());
  EXPECT_EQ(m.Materialise(m.Choices(1, 2, 0).front()),
            powercut::ReadFolder(folder.path()));
  // The old file's removal is not durable: a cut may leave it, new text
  // and all (its bytes were synced).
  bool old_back = false;
  for (const Choice& c : m.Choices(1, 2, 0)) {
    const Folder f = m.Materialise(c);
    auto it = f.find("OLD.TXT");
    if (it != f.end()) old_back = old_back || Text(it->second) == "new";
    EXPECT_EQ(f.count("B.DAT"), 1u) << m.Describe(c);
  }
  EXPECT_TRUE(old_back);
}

}  // namespace
}  // namespace korvel::files
