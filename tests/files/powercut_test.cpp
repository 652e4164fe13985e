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
// every key, an import-like run of ADDs, a bulk import, CLOSE, a second
// session);
// "populated" starts from a directory made beforehand.
//
// Environment:
//   KORVEL_POWERCUT_SCALE=n    (default 1) n times more ops, n times more
//                              of the ADDs examined (every point of every
//                              step from n = 80; steps of other kinds are
//                              always examined), n times more prefixes and
//                              random selections per point
//   KORVEL_POWERCUT_STRICT     (default 1) every failure class fails the
//                              test; 0: they are only shown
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

// ---------------------------------------------------------------------------
// The workloads. Entries are told apart by their description "id N".

struct Op {
  enum Kind : uint8_t {
    kCreate,
    kOpen,
    kClose,
    kAdd,
    kPut,
    kDelete,
    kBuild,
    kImport,
    kBulk
  };
  Op(Kind k, int i = 0, Entry e = {}) : kind(k), id(i), entry(std::move(e)) {}
  Kind kind;
  int id = 0;
  Entry entry;
  uint16_t result = 0;   // what the engine must answer (40: a refused ADD)
  std::vector<Op> rows;  // kImport: its ADDs; kBulk: its rows
};

const char* KindName(Op::Kind k) {
  static const char* const kNames[] = {"CREATE", "OPEN",   "CLOSE",
                                       "ADD",    "PUT",    "DELETE",
                                       "BUILD",  "import", "bulk import"};
  return kNames[k];
}

Entry Make(int id, int version) {
  return {"Node " + std::to_string(id) + " v" + std::to_string(version),
          // Numbers apart for every id and version (and for the number
          // changes below), at any scale up to 100.
          int64_t{id} * 1000 + version, id % 3 ? "FIDO" : "",
          "id " + std::to_string(id)};
}

int IdOf(const Entry& e) { return std::atoi(e.desc.c_str() + 3); }

int EnvNumber(const char* name, int fallback) {
  const char* s = std::getenv(name);
  return s != nullptr && *s ? std::atoi(s) : fallback;
}

int Scale() { return std::max(1, EnvNumber("KORVEL_POWERCUT_SCALE", 1)); }

Op Add(int id, int version = 0) { return {Op::kAdd, id, Make(id, version)}; }

// Changes in the middle of a live directory: PUTs that move an entry in
// the key by name and one in the number key only, DELETEs, ADDs that take
// the freed slots, a refused duplicate, a BUILD of every key, and an
// import-like run. `live` lists the ids present; new ids from `next`.
void Changes(std::vector<int>* live, int* next, int scale,
             std::vector<Op>* ops) {
  auto pick = [live](int k) { return (*live)[k % live->size()]; };
  for (int round = 0; round < scale; ++round) {
    for (int i = 0; i < 4; ++i) {
      const int id = pick(round * 17 + i * 7 + 3);
      ops->push_back({Op::kPut, id, Make(id, round * 4 + i + 1)});
    }
    for (int i = 0; i < 2; ++i) {
      const int id = pick(round * 19 + i * 11 + 5);
      Entry e = Make(id, 0);
      e.number += 500 + round;
      ops->push_back({Op::kPut, id, e});
    }
    std::set<int> changed;
    for (const Op& op : *ops) changed.insert(op.id);
    for (int i = 0; i < 5; ++i) {
      const int id = pick(round * 23 + i * 13 + 1);
      if (changed.count(id)) continue;
      ops->push_back({Op::kDelete, id});
      live->erase(std::find(live->begin(), live->end(), id));
    }
    for (int i = 0; i < 5; ++i) ops->push_back(Add((*next)++));
    Op dup = Add((*next)++);
    dup.entry.name = Make(live->front(), 0).name;
    dup.result = core::kErrDuplicateKey;
    bool front_renamed = false;
    for (const Op& op : *ops) {
      front_renamed =
          front_renamed || (op.kind == Op::kPut && op.id == live->front());
    }
    if (!front_renamed) ops->push_back(dup);
  }
  ops->push_back({Op::kBuild});
  // The import: a run of ADDs, one of them a refused duplicate name.
  Op import{Op::kImport};
  for (int i = 0; i < 30 * scale; ++i) import.rows.push_back(Add((*next)++));
  import.rows.push_back(import.rows[3]);
  import.rows.back().id = (*next)++;
  import.rows.back().entry.desc = "id " + std::to_string(import.rows.back().id);
  import.rows.back().result = core::kErrDuplicateKey;
  ops->push_back(import);
  // The data tool's import: the rows appended as one batch, the header
  // written once and every key rebuilt; one step, whole or not there.
  Op bulk{Op::kBulk};
  for (int i = 0; i < 40 * scale; ++i) bulk.rows.push_back(Add((*next)++));
  ops->push_back(bulk);
  ops->push_back({Op::kAdd, *next, Make(*next, 0)});
  ++*next;
}

// Ids in an order that inserts all over the key by name.
std::vector<int> Shuffled(int first, int count) {
  std::vector<int> ids;
  for (int i = 0; i < count; ++i) ids.push_back(first + (i * 37) % count);
  return ids;
}

struct Workload {
  std::string name;
  bool fresh = false;         // starts in an empty folder with CREATE
  std::vector<Entry> before;  // a populated folder's entries
  std::vector<Op> ops;
};

Workload Fresh(int scale) {
  Workload w{"fresh", true, {}, {}};
  w.ops.push_back({Op::kCreate});
  std::vector<int> live = Shuffled(1, 360 * scale);
  for (int id : live) w.ops.push_back(Add(id));
  int next = 100000;
  Changes(&live, &next, scale, &w.ops);
  // The end of the run, and a second session.
  w.ops.push_back({Op::kClose});
  w.ops.push_back({Op::kOpen});
  for (int i = 0; i < 3; ++i) w.ops.push_back(Add(next++));
  w.ops.push_back({Op::kClose});
  return w;
}

Workload Populated(int scale) {
  Workload w{"populated", false, {}, {}};
  std::vector<int> live = Shuffled(1, 150 * scale);
  for (int id : live) w.before.push_back(Make(id, 0));
  w.ops.push_back({Op::kOpen});
  int next = 100000;
  Changes(&live, &next, scale, &w.ops);
  w.ops.push_back({Op::kClose});
  return w;
}

using State = std::map<int, Entry>;

// One acknowledged step: an op, or one row of an import.
struct Change {
  const Op* op;
  const Op* parent;  // the import of a row, else null
};

std::vector<Change> Steps(const Workload& w) {
  std::vector<Change> out;
  for (const Op& op : w.ops) {
    if (op.kind == Op::kImport) {
      for (const Op& row : op.rows) out.push_back({&row, &op});
    } else {
      out.push_back({&op, nullptr});
    }
  }
  return out;
}

bool Apply(State& s, const Op& op) {
  if (op.result != 0) return true;
  switch (op.kind) {
    case Op::kAdd:
      return s.emplace(op.id, op.entry).second;
    case Op::kBulk:
      for (const Op& row : op.rows) {
        if (!s.emplace(row.id, row.entry).second) return false;
      }
      return true;
    case Op::kPut:
      if (!s.count(op.id)) return false;
      s[op.id] = op.entry;
      return true;
    case Op::kDelete:
      return s.erase(op.id) == 1;
    default:
      return true;
  }
}

std::string Describe(const Change& c) {
  std::string s = KindName(c.op->kind);
  if (c.op->kind == Op::kAdd || c.op->kind == Op::kPut ||
      c.op->kind == Op::kDelete) {
    s += " id " + std::to_string(c.op->id);
  }
  if (c.op->result != 0) s += " (refused)";
  if (c.parent != nullptr) s = "import row: " + s;
  return s;
}

// Runs one step on the open directory; false when the engine answered
// otherwise than the script says.
bool RunStep(testing::Directory& dir, const Op& op) {
  uint16_t e = 0;
  switch (op.kind) {
    case Op::kCreate:
      e = Create(dir.file());
      break;
    case Op::kOpen:
      e = Open(dir.file());
      break;
    case Op::kClose:
      e = Close(dir.file());
      break;
    case Op::kAdd:
      e = dir.AddEntry(op.entry);
      break;
    case Op::kBuild:
      e = Build(dir.file());
      break;
    case Op::kPut:
    case Op::kDelete:
      dir.Clear();
      dir.SetDesc("id " + std::to_string(op.id));
      if (Get(dir.file(), dir.by_desc()) != 0) return false;
      if (op.kind == Op::kPut) {
        dir.Fill(op.entry);
        e = Put(dir.file());
      } else {
        e = Delete(dir.file());
      }
      break;
    case Op::kImport:
      return false;  // run row by row (below)
    case Op::kBulk: {
      BulkAppend batch(dir.file());
      for (const Op& row : op.rows) {
        dir.Fill(row.entry);
        if (batch.Add() != 0) return false;
      }
      e = batch.Commit();
      break;
    }
  }
  return e == op.result;
}

// Runs the workload in `folder` (the current folder) under the recorder;
// the record, with one acknowledgement per step.
Record RunRecorded(const Workload& w, const std::string& folder) {
  testing::NoSync fast;
  if (!w.before.empty()) {
    testing::Directory dir;
    dir.CreateOpen();
    for (const Entry& e : w.before) EXPECT_EQ(dir.AddEntry(e), 0);
    EXPECT_EQ(Close(dir.file()), 0);
  }
  testing::Directory dir;
  Recorder rec(folder);
  int done = 0;
  for (const Op& op : w.ops) {
    if (op.kind == Op::kImport) {
      // An import-like run: the rows ADDed one by one, each acknowledged
      // as it is stored.
      for (const Op& row : op.rows) {
        EXPECT_TRUE(RunStep(dir, row)) << Describe({&row, &op});
        rec.Acknowledge(++done);
      }
      continue;
    }
    EXPECT_TRUE(RunStep(dir, op)) << Describe({&op, nullptr});
    rec.Acknowledge(++done);
  }
  return rec.record();
}

// ---------------------------------------------------------------------------
// Checking one state, in a child of its own (a halt of the engine is a
// result, not the end of the test).

struct Problem {
  std::string kind;  // stable, for the classes
  std::string detail;
};

std::string Show(const Entry& e) {
  return e.name + "|" + std::to_string(e.number) + "|" + e.type + "|" + e.desc;
}

// What is wrong with the records against the acknowledged state and the
// one after the change in flight.
std::vector<Problem> CompareRecords(const std::vector<Entry>& records,
                                    const State& before, const State* after) {
  State found;
  for (const Entry& r : records) {
    if (!found.emplace(IdOf(r), r).second) {
      return {{"a record stored twice", r.desc}};
    }
  }
  if (found == before || (after != nullptr && found == *after)) return {};
  // Against the acknowledged state, allowing what the change in flight
  // did.
  std::vector<Problem> out;
  for (const auto& [id, e] : before) {
    auto it = found.find(id);
    const bool in_flight =
        after != nullptr && (!after->count(id) || after->at(id) != e);
    if (it == found.end() && !in_flight) {
      out.push_back({"an acknowledged change lost",
                     "id " + std::to_string(id) + " missing"});
    } else if (it != found.end() && it->second != e &&
               !(in_flight && after->count(id) &&
                 after->at(id) == it->second)) {
      out.push_back({"a record neither before nor after its change",
                     "id " + std::to_string(id) + " holds " + Show(it->second) +
                         ", acknowledged " + Show(e)});
    }
  }
  for (const auto& [id, e] : found) {
    if (before.count(id) || (after != nullptr && after->count(id))) continue;
    out.push_back({"a deleted or unknown record back", Show(e)});
  }
  if (out.empty()) {
    out.push_back({"a change in flight kept in part",
                   std::to_string(found.size()) + " records"});
  }
  return out;
}

// Opens the files in the current folder as the program does and checks
// them; `created_before` says whether the folder's CREATE was acknowledged.
std::vector<Problem> CheckHere(testing::Directory& dir, const State& before,
                               const State* after, bool created_before) {
  std::vector<Problem> out;
  auto fail = [&out](std::string kind, std::string detail) {
    out.push_back({std::move(kind), std::move(detail)});
  };
  testing::NoSync fast;
  FileDeclaration& f = dir.file();
  const uint16_t e = Open(f);
  if (e == core::kErrKeyMustBeRebuilt) {
    const uint16_t b = Build(f);
    if (b != 0) fail("BUILD gave " + std::to_string(b), "after OPEN gave 46");
  } else if (e == core::kErrFileNotFound) {
    if (created_before) {
      fail("the directory is gone (OPEN gave 2)", "CREATE was acknowledged");
    }
    const uint16_t c = Create(f);
    if (c != 0) fail("CREATE gave " + std::to_string(c), "after OPEN gave 2");
  } else if (e != 0) {
    fail("OPEN gave " + std::to_string(e), "");
    return out;
  }
  if (f.data.open_state == kOpenClosed) return out;
  for (const std::string& p : CheckDataFile(f)) fail("data file check", p);
  const DataFile& d = f.data;
  // The live records and the key values they carry; slots cut short are
  // described by CheckDataFile and not read (reading one halts).
  std::vector<std::map<RecordNumber, std::vector<uint8_t>>> want(4);
  std::vector<Entry> records;
  uint64_t length = 0;
  (void)platform::Current().file.size(d.handle, &length);
  const uint64_t whole =
      length > d.data_offset ? (length - d.data_offset) / d.record_length : 0;
  const RecordNumber scan =
      static_cast<RecordNumber>(std::min<uint64_t>(d.record_count, whole));
  RecordNumber first = 0, last = 0;
  for (RecordNumber n = 1; n <= scan; ++n) {
    if (Get(f, n) != 0) continue;
    if (first == 0) first = n;
    last = n;
    records.push_back(dir.Read());
    for (int k = 0; k < 4; ++k) {
      KeyDeclaration& key = dir.key(k);
      const uint8_t* v = SavedValue(key);
      if (!(key.descriptor.file_attributes & kKeyAttrNulls) &&
          IsNullKeyValue(key, v)) {
        continue;
      }
      want[k][n].assign(v, v + key.key_length);
    }
  }
  if (first != d.first_live || last != d.last_live) {
    fail("data file check", "header: first or last live record wrong");
  }
  for (int k = 0; k < 4; ++k) {
    KeyDeclaration& key = dir.key(k);
    const std::string name = "key " + std::to_string(k + 1) + ": ";
    for (const std::string& p : CheckKeyTree(key)) {
      fail("key tree check", name + p);
    }
    std::map<RecordNumber, int> seen;
    for (const LeafEntry& le : KeyEntries(key)) {
      auto it = want[k].find(le.record);
      if (it == want[k].end()) {
        fail("a key lists a record that is not there",
             name + "record " + std::to_string(le.record));
      } else if (it->second != le.value) {
        fail("a key entry differs from its record",
             name + "record " + std::to_string(le.record));
      }
      if (++seen[le.record] == 2) {
        fail("a key lists a record twice",
             name + "record " + std::to_string(le.record));
      }
    }
    for (const auto& [n, v] : want[k]) {
      if (!seen.count(n)) {
        fail("a key misses a live record",
             name + "record " + std::to_string(n));
      }
    }
  }
  for (Problem& p : CompareRecords(records, before, after)) {
    out.push_back(std::move(p));
  }
  // Recovered once, the files open cleanly from then on.
  (void)Close(f);
  const uint16_t again = Open(f);
  if (again != 0)
    fail("OPEN after the recovery gave " + std::to_string(again), "");
  return out;
}

// ---------------------------------------------------------------------------
// The run: states checked by a few children at a time.

struct Settings {
  int scale = 1;
  int prefixes = 4;
  int randoms = 3;
  int jobs = 2;
  uint64_t seed = 0x9C0FFEE;
  std::string only;  // "w:k:v", or empty
  std::string strict = "1";
};

Settings FromEnvironment() {
  Settings s;
  s.scale = Scale();
  s.prefixes = 4 * s.scale;
  s.randoms = 2 * s.scale;
  s.jobs = std::max(1, EnvNumber("KORVEL_POWERCUT_JOBS", 2));
  s.seed = static_cast<uint64_t>(EnvNumber("KORVEL_POWERCUT_SEED", 0x9C0FFEE));
  if (const char* o = std::getenv("KORVEL_POWERCUT_ONLY")) s.only = o;
  if (const char* o = std::getenv("KORVEL_POWERCUT_STRICT")) s.strict = o;
  return s;
}

struct Tally {
  uint64_t states = 0, acknowledged = 0, problems = 0, points = 0;
  // Per class: how many states, and the first one shown in full.
  struct Class {
    uint64_t count = 0;
    std::string example;
  };
  std::map<std::string, Class> classes;
};

struct Pending {
  std::string where;       // the state, printable
  std::string flight;      // the kind of the step in flight
  bool name_lost = false;  // a name change the engine made is not there
};

class Checker {
 public:
  Checker(const std::string& root, const Settings& s, bool fresh, Tally* tally)
      : settings_(s), fresh_(fresh), tally_(tally) {
    for (int i = 0; i < s.jobs; ++i) {
      Slot slot;
      slot.dir = root + "/slot" + std::to_string(i);
      fs::create_directories(slot.dir + "/work");
      slots_.push_back(slot);
    }
  }
  ~Checker() { Drain(); }

  // Checks the folder against the acknowledged state `before` and the
  // state `after` the step in flight (null when none is).
  void Submit(const Folder& folder, int acked, const State& before,
              const State* after, Pending p) {
    Slot* slot = nullptr;
    for (;;) {
      for (Slot& s : slots_) {
        if (s.pid == 0) slot = &s;
      }
      if (slot != nullptr) break;
      WaitOne();
    }
    const std::string work = slot->dir + "/work";
    slot->pending = std::move(p);
    ++tally_->states;
    const pid_t pid = fork();
    if (pid == 0) {
      const int err = open((slot->dir + "/stderr").c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (err >= 0) dup2(err, 2);
      // The child lays out the state itself, so that the parent's work
      // per state is a fork.
      std::error_code ec;
      fs::remove_all(work, ec);
      fs::create_directory(work, ec);
      powercut::WriteFolder(folder, work);
      if (chdir(work.c_str()) != 0) _exit(3);
      std::vector<Problem> found;
      {
        testing::Directory dir;
        found = CheckHere(dir, before, after, !fresh_ || acked > 0);
      }
      FILE* out = std::fopen((slot->dir + "/verdict").c_str(), "w");
      for (const Problem& pr : found) {
        std::fprintf(out, "%s\t%s\n", pr.kind.c_str(), pr.detail.c_str());
      }
      std::fclose(out);
      _exit(0);
    }
    slot->pid = pid;
  }

  void Drain() {
    while (std::any_of(slots_.begin(), slots_.end(),
                       [](const Slot& s) { return s.pid != 0; })) {
      WaitOne();
    }
  }

  std::string Keep() const { return slots_.front().dir + "/work"; }

 private:
  struct Slot {
    std::string dir;
    pid_t pid = 0;
    Pending pending;
  };

  void WaitOne() {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    for (Slot& s : slots_) {
      if (s.pid != pid) continue;
      s.pid = 0;
      std::vector<Problem> found;
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        const std::string text = Text(testing::FileBytes(s.dir + "/verdict"));
        size_t at = 0;
        while (at < text.size()) {
          const size_t nl = text.find('\n', at);
          const std::string line = text.substr(at, nl - at);
          at = nl == std::string::npos ? text.size() : nl + 1;
          const size_t tab = line.find('\t');
          found.push_back({line.substr(0, tab), line.substr(tab + 1)});
        }
      } else {
        std::string halt = Text(testing::FileBytes(s.dir + "/stderr"));
        std::replace(halt.begin(), halt.end(), '\n', ' ');
        found.push_back({"the engine halted", halt.substr(0, 300)});
      }
      Count(s.pending, found);
      return;
    }
  }

  void Count(const Pending& p, const std::vector<Problem>& found) {
    if (found.empty()) return;
    tally_->problems += 1;
    const std::string cls = found.front().kind + ", during " + p.flight +
                            (p.name_lost ? ", a name change lost" : "");
    Tally::Class& c = tally_->classes[cls];
    std::string& example = c.example;
    if (c.count++ == 0) {
      example = p.where + "\n      verdict:";
      for (size_t i = 0; i < found.size() && i < 6; ++i) {
        example += "\n        " + found[i].kind + ": " + found[i].detail;
      }
      if (found.size() > 6) {
        example += "\n        (" + std::to_string(found.size() - 6) + " more)";
      }
    }
  }

  Settings settings_;
  bool fresh_;
  Tally* tally_;
  std::vector<Slot> slots_;
};

// Which steps get their points examined. Steps of every kind but ADD
// always; of the ADDs the first few, those with more calls than any
// before them (the splits that deepen a tree), and every few others.
std::vector<bool> Examined(const std::vector<Change>& steps, const Record& r,
                           int scale) {
  std::vector<bool> out(steps.size(), true);
  const int stride = std::max(1, 80 / scale);
  size_t most = 0;
  int adds = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].op->kind != Op::kAdd) continue;
    const size_t from = i == 0 ? 0 : r.acks[i - 1].at;
    const size_t calls = r.acks[i].at - from;
    const bool deeper = calls > most;
    most = std::max(most, calls);
    out[i] = adds < 8 || deeper || adds % stride == 0;
    ++adds;
  }
  return out;
}

Tally RunWorkload(const Workload& w, const Settings& s) {
  Tally tally;
  testing::TempFolder top;
  const std::string run = top.File("run");
  fs::create_directory(run);
  if (chdir(run.c_str()) != 0) std::abort();
  const Record r = RunRecorded(w, run);
  if (chdir(top.path().c_str()) != 0) std::abort();
  EXPECT_EQ(r.outside, 0u) << "calls on files outside the folder";
  EXPECT_EQ(r.unplaced, 0u) << "calls the recorder could not place";
  const std::vector<Change> steps = Steps(w);
  EXPECT_EQ(r.acks.size(), steps.size());
  if (r.acks.size() != steps.size()) return tally;
  // The acknowledged state and the one after the step in flight, moved
  // along with the points (a state per step would make every child's
  // fork copy them all).
  State before, after;
  for (const Entry& e : w.before) before.emplace(IdOf(e), e);
  after = before;
  int stepped = 0;  // steps applied to `before`
  if (!steps.empty()) {
    EXPECT_TRUE(Apply(after, *steps[0].op));
  }
  const std::vector<bool> examined = Examined(steps, r, s.scale);
  tally.acknowledged = r.acks.empty() ? 0 : r.acks.back().done;
  Checker checker(top.File("check"), s, w.fresh, &tally);
  Model model(&r);
  std::set<std::pair<uint64_t, int>> seen;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (!examined[i]) continue;
    const size_t from = i == 0 ? 0 : r.acks[i - 1].at, to = r.acks[i].at;
    for (size_t k = from; k <= to; ++k) {
      model.Advance(k);
      ++tally.points;
      const int acked = r.AcknowledgedAt(k);
      while (stepped < acked) {
        before = after;
        ++stepped;
        if (static_cast<size_t>(stepped) < steps.size()) {
          EXPECT_TRUE(Apply(after, *steps[stepped].op))
              << Describe(steps[stepped]);
        }
      }
      const State* next =
          static_cast<size_t>(acked) < steps.size() ? &after : nullptr;
      const std::vector<Choice> choices =
          model.Choices(s.seed, s.prefixes, s.randoms);
      for (size_t v = 0; v < choices.size(); ++v) {
        const std::string id =
            w.name + ":" + std::to_string(k) + ":" + std::to_string(v);
        if (!s.only.empty() && s.only != id) continue;
        if (!seen.insert({model.Signature(choices[v]), acked}).second &&
            s.only.empty()) {
          continue;
        }
        const Change& flight = static_cast<size_t>(acked) < steps.size()
                                   ? steps[acked]
                                   : steps.back();
        Pending p;
        p.name_lost =
            std::find(choices[v].names.begin(), choices[v].names.end(),
                      false) != choices[v].names.end();
        p.flight = static_cast<size_t>(acked) < steps.size()
                       ? KindName(flight.op->kind)
                       : "nothing";
        p.where = "workload " + w.name + ", point " + std::to_string(k) +
                  " of " + std::to_string(r.calls.size()) +
                  (k > 0 ? " (after call " + std::to_string(k) + ": " +
                               powercut::Describe(r.calls[k - 1]) + ")"
                         : " (before the first call)") +
                  ", " + std::to_string(acked) + " steps acknowledged, in " +
                  "flight: " +
                  (static_cast<size_t>(acked) < steps.size() ? Describe(flight)
                                                             : "none") +
                  "\n      state " + id + " (" + choices[v].how +
                  "): " + model.Describe(choices[v]);
        checker.Submit(model.Materialise(choices[v]), acked, before, next,
                       std::move(p));
      }
    }
  }
  checker.Drain();
  if (!s.only.empty()) {
    // The one state asked for stays for a look (the folder is copied
    // out of the temporary one).
    const std::string keep =
        fs::temp_directory_path() / "korvel-powercut-state";
    fs::remove_all(keep);
    fs::copy(checker.Keep(), keep, fs::copy_options::recursive);
    std::printf("state %s kept in %s\n", s.only.c_str(), keep.c_str());
  }
  return tally;
}

void Report(const Workload& w, const Tally& t, const Settings& s) {
  std::printf(
      "power cuts, %s: %llu changes acknowledged, %llu points examined, "
      "%llu states tried, %llu problems in %zu classes\n",
      w.name.c_str(), static_cast<unsigned long long>(t.acknowledged),
      static_cast<unsigned long long>(t.points),
      static_cast<unsigned long long>(t.states),
      static_cast<unsigned long long>(t.problems), t.classes.size());
  for (const auto& [cls, c] : t.classes) {
    std::printf("  %s: %llu states; first:\n      %s\n", cls.c_str(),
                static_cast<unsigned long long>(c.count), c.example.c_str());
    if (s.strict != "0") {
      ADD_FAILURE() << cls << " (" << c.count << " states), first:\n      "
                    << c.example;
    }
  }
}

TEST(PowerCut, EveryCutInAFreshFolderLeavesTheAcknowledgedDirectory) {
  const Settings s = FromEnvironment();
  const Workload w = Fresh(s.scale);
  if (!s.only.empty() && s.only.rfind(w.name + ":", 0) != 0) GTEST_SKIP();
  const Tally t = RunWorkload(w, s);
  Report(w, t, s);
  if (s.only.empty()) {
    EXPECT_GT(t.states, 500u);
  }
}

TEST(PowerCut, EveryCutInAPopulatedFolderLeavesTheAcknowledgedDirectory) {
  const Settings s = FromEnvironment();
  const Workload w = Populated(s.scale);
  if (!s.only.empty() && s.only.rfind(w.name + ":", 0) != 0) GTEST_SKIP();
  const Tally t = RunWorkload(w, s);
  Report(w, t, s);
  if (s.only.empty()) {
    EXPECT_GT(t.states, 300u);
  }
}

}  // namespace
}  // namespace korvel::files
