// Crash points: a child process runs a scripted workload of ADD, PUT,
// DELETE and BUILD (and import-like runs of ADDs) on the directory file and
// is stopped at every write in turn, by SIGKILL just before the write or by
// a failing write or sync. After each stop the files are opened the way the
// program opens them (OPEN, and BUILD when OPEN reports 46) and checked
// against the changes the child acknowledged. A second test kills the
// korvel-data import process at points along its run.
//
// Verdicts per point:
//   sound    OPEN 0 (or 46 and then BUILD), every checker passes, the
//            records are the acknowledged state, with or without the change
//            that was in flight;
//   residue  the records hold that state, but a checker reports what a stop
//            in the middle of the in-flight change left behind in the keys
//            or the header, which the recovery should have put right;
//   failure  anything else: an acknowledged change lost, a record stored
//            twice, a state that is neither before nor after the change in
//            flight, keys ahead of the data, another OPEN error.
//
// KORVEL_CRASH_SCALE=n (default 1) makes the workload n times longer and
// the starting directory n times larger, for long runs. Every residue is a
// failure; KORVEL_CRASH_STRICT=0 only counts and shows them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/core.h"
#include "directory_fixture.h"
#include "files/files.h"

namespace korvel::files {
namespace {

namespace fs = std::filesystem;
using testing::Entry;

// ---------------------------------------------------------------------------
// The workload. Entries are told apart by their description "id N".

struct Op {
  enum Kind : uint8_t { kAdd, kPut, kDelete, kBuild } kind;
  int id = 0;       // the entry concerned
  Entry entry;      // ADD and PUT: the new contents
  uint16_t result;  // what the engine must answer (40 for a refused ADD)
};

Entry Make(int id, int version) {
  const std::string name =
      "Node " + std::to_string(id) + " v" + std::to_string(version);
  return {name, 5550000 + id * 7 + version, id % 3 ? "FIDO" : "",
          "id " + std::to_string(id)};
}

int Scale() {
  const char* s = std::getenv("KORVEL_CRASH_SCALE");
  const int n = s ? std::atoi(s) : 1;
  return n > 0 ? n : 1;
}

// The entries present before the workload, and the workload.
std::vector<Entry> BaseEntries(int scale) {
  std::vector<Entry> out;
  for (int id = 1; id <= 30 * scale; ++id) out.push_back(Make(id * 2, 0));
  return out;
}

std::vector<Op> Workload(int scale) {
  std::vector<Op> ops;
  // The ids of the starting entries still live, to pick changes from.
  std::vector<int> live;
  for (int id = 1; id <= 30 * scale; ++id) live.push_back(id * 2);
  auto pick = [&live](int k) { return live[k % live.size()]; };
  for (int round = 0; round < scale; ++round) {
    const int b = round * 100 + 1000;
    // An import: a run of ADDs, one of them a refused duplicate name.
    for (int i = 0; i < 4; ++i) {
      ops.push_back({Op::kAdd, b + i, Make(b + i, 0), 0});
    }
    Entry dup = Make(b + 9, 0);
    dup.name = Make(b, 0).name;
    ops.push_back({Op::kAdd, b + 9, dup, core::kErrDuplicateKey});
    // Changes: one moves in the name key, one in the number key only.
    const int a = pick(round * 7), c = pick(round * 11 + 3);
    ops.push_back({Op::kPut, a, Make(a, round + 1), 0});
    if (c != a) {
      Entry renumbered = Make(c, 0);
      renumbered.number += 1000000;
      ops.push_back({Op::kPut, c, renumbered, 0});
    }
    // Deletes, then ADDs that reuse the freed slots.
    for (int i = 1; i <= 3; ++i) {
      const int id = pick(round * 13 + i * 5);
      if (id == a || id == c) continue;
      ops.push_back({Op::kDelete, id, {}, 0});
      live.erase(std::find(live.begin(), live.end(), id));
    }
    for (int i = 4; i < 7; ++i) {
      ops.push_back({Op::kAdd, b + i, Make(b + i, 0), 0});
    }
    ops.push_back({Op::kDelete, b + 1, {}, 0});
    // A rebuild of every key in the middle of the run, then more changes.
    ops.push_back({Op::kBuild, 0, {}, 0});
    ops.push_back({Op::kAdd, b + 7, Make(b + 7, 0), 0});
  }
  // Every op names a live entry (or, for an ADD, a new one): Apply checks.
  return ops;
}

using State = std::map<int, Entry>;

int IdOf(const Entry& e) { return std::atoi(e.desc.c_str() + 3); }

// The state after an op; false when the script names a missing entry.
bool Apply(State& s, const Op& op) {
  if (op.result != 0) return true;
  switch (op.kind) {
    case Op::kAdd:
      return s.emplace(op.id, op.entry).second;
    case Op::kPut:
      if (!s.count(op.id)) return false;
      s[op.id] = op.entry;
      return true;
    case Op::kDelete:
      return s.erase(op.id) == 1;
    case Op::kBuild:
      return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The child: file services that count writes and syncs and stop at one.

enum class Stop : uint8_t { kKillBeforeWrite, kFailWrite, kFailSync };

struct Trap {
  Stop how = Stop::kKillBeforeWrite;
  uint64_t at = 0;  // 1-based: the write (or sync) that stops the child
  uint64_t writes = 0, syncs = 0;
  platform::Platform table{};
};
Trap g_trap;

uint16_t Failed() {
  platform::SetDosError(platform::kErrGeneralFailure,
                        platform::kErrGeneralFailure);
  return platform::kErrGeneralFailure;
}

bool WriteStops() {
  ++g_trap.writes;
  if (g_trap.writes != g_trap.at) return false;
  if (g_trap.how == Stop::kKillBeforeWrite) kill(getpid(), SIGKILL);
  return g_trap.how == Stop::kFailWrite;
}

bool SyncStops() {
  ++g_trap.syncs;
  return g_trap.how == Stop::kFailSync && g_trap.syncs == g_trap.at;
}

void InstallTrap(Stop how, uint64_t at) {
  g_trap = Trap{};
  g_trap.how = how;
  g_trap.at = at;
  g_trap.table = platform::Posix();
  platform::FileOps& f = g_trap.table.file;
  f.write = [](platform::Handle h, const void* b, uint32_t n,
               uint32_t* put) -> uint16_t {
    if (WriteStops()) return *put = 0, Failed();
    return platform::Posix().file.write(h, b, n, put);
  };
  f.write_at = [](platform::Handle h, uint64_t o, const void* b, uint32_t n,
                  uint32_t* put) -> uint16_t {
    if (WriteStops()) return *put = 0, Failed();
    return platform::Posix().file.write_at(h, o, b, n, put);
  };
  // Syncs are counted but skipped: a killed process leaves its writes in
  // the files either way, and the points run quickly.
  f.flush = [](platform::Handle) -> uint16_t {
    return SyncStops() ? Failed() : 0;
  };
  f.flush_many = [](const platform::Handle*, size_t count,
                    size_t* failed) -> uint16_t {
    if (failed != nullptr) *failed = count;
    if (!SyncStops()) return 0;
    if (failed != nullptr) *failed = 0;
    return Failed();
  };
  platform::Install(&g_trap.table);
}

// Runs the workload; writes the number of each acknowledged op to `ack`.
// Exit status: 0 the workload ran to its end, 3 an op answered wrongly; a
// stop ends it by SIGKILL or by the engine's halt (255).
[[noreturn]] void RunChild(const std::vector<Op>& ops, Stop how, uint64_t at,
                           int ack) {
  // The engine's halt report is not wanted on the test's output.
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 2);
  InstallTrap(how, at);
  testing::Directory dir;
  if (Open(dir.file()) != 0) _exit(3);
  for (size_t i = 0; i < ops.size(); ++i) {
    const Op& op = ops[i];
    uint16_t e = 0;
    if (op.kind == Op::kAdd) {
      e = dir.AddEntry(op.entry);
    } else if (op.kind == Op::kBuild) {
      e = Build(dir.file());
    } else {
      dir.Clear();
      dir.SetDesc("id " + std::to_string(op.id));
      if (Get(dir.file(), dir.by_desc()) != 0) _exit(3);
      if (op.kind == Op::kPut) {
        dir.Fill(op.entry);
        e = Put(dir.file());
      } else {
        e = Delete(dir.file());
      }
    }
    if (e != op.result) _exit(3);
    const uint32_t n = static_cast<uint32_t>(i + 1);
    if (write(ack, &n, sizeof n) != sizeof n) _exit(3);
  }
  (void)Close(dir.file());
  _exit(0);
}

// ---------------------------------------------------------------------------
// The parent's view after a stop.

struct Seen {
  uint16_t open = 0;
  bool built = false;               // OPEN gave 46 and BUILD ran
  std::vector<Entry> records;       // live records of the data file
  std::vector<std::string> checks;  // problems the checkers found
};

std::string ToolPath() {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "src" / "korvel-data").string();
}

// Opens the files as the program does and reads and checks them. Runs in a
// child of its own, so that an engine halt on damage is seen as a result.
Seen Inspect(const std::string& tool) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    FILE* out = fdopen(fds[1], "w");
    testing::NoSync fast;
    testing::Directory dir;
    const uint16_t e = Open(dir.file());
    std::fprintf(out, "open %u\n", e);
    // 46: the program rebuilds the keys at start, and so does this.
    if (e == core::kErrKeyMustBeRebuilt) {
      const uint16_t b = Build(dir.file());
      std::fprintf(out, "build %u\n", b);
      if (b != 0) std::fprintf(out, "check BUILD gave %u\n", b);
    }
    {
      FileDeclaration& f = dir.file();
      if (f.data.open_state != kOpenClosed) {
        for (const std::string& p : CheckDataFile(f)) {
          std::fprintf(out, "check %s\n", p.c_str());
        }
        for (int k = 0; k < 4; ++k) {
          for (const std::string& p : CheckKeyTree(dir.key(k))) {
            std::fprintf(out, "check key %d: %s\n", k, p.c_str());
          }
        }
        for (RecordNumber n = 1; n <= f.data.record_count; ++n) {
          if (Get(f, n) != 0) continue;
          const Entry r = dir.Read();
          std::fprintf(out, "record %s|%lld|%s|%s\n", r.name.c_str(),
                       static_cast<long long>(r.number), r.type.c_str(),
                       r.desc.c_str());
        }
      }
    }
    std::fclose(out);
    _exit(0);
  }
  close(fds[1]);
  Seen seen;
  std::string text;
  char buf[4096];
  ssize_t got;
  while ((got = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, got);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    seen.checks.push_back("inspection halted, status " +
                          std::to_string(status));
  }
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    const std::string line = text.substr(at, nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    if (line.rfind("open ", 0) == 0) {
      seen.open = static_cast<uint16_t>(std::atoi(line.c_str() + 5));
    } else if (line.rfind("build ", 0) == 0) {
      seen.built = true;
    } else if (line.rfind("check ", 0) == 0) {
      seen.checks.push_back(line.substr(6));
    } else if (line.rfind("record ", 0) == 0) {
      Entry r;
      std::string f[4];
      size_t p = 7;
      for (int i = 0; i < 4; ++i) {
        const size_t bar = i < 3 ? line.find('|', p) : line.size();
        f[i] = line.substr(p, bar - p);
        p = bar + 1;
      }
      seen.records.push_back({f[0], std::atoll(f[1].c_str()), f[2], f[3]});
    }
  }
  if (seen.open == 0 || seen.built) {
    const std::string cmd = "'" + tool + "' check >/dev/null 2>&1";
    const int raw = std::system(cmd.c_str());
    if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0) {
      seen.checks.push_back("korvel-data check failed");
    }
  }
  return seen;
}

// ---------------------------------------------------------------------------

struct Tally {
  uint64_t points = 0, acknowledged = 0, sound = 0, rebuild = 0, residue = 0;
  std::vector<std::string> failures, residues;
};

const char* StopName(Stop s) {
  return s == Stop::kKillBeforeWrite ? "kill before write"
         : s == Stop::kFailWrite     ? "failed write"
                                     : "failed sync";
}

// One crash point: fresh copies of the base files, the child stopped at
// `at`, the verdict.
void RunPoint(const std::vector<Op>& ops, const std::vector<State>& states,
              const std::string& base, const std::string& work,
              const std::string& tool, Stop how, uint64_t at, Tally* tally,
              bool* ran_out) {
  // Nothing of the last point stays (a change marker, a listing).
  for (const fs::directory_entry& e : fs::directory_iterator(work)) {
    fs::remove_all(e.path());
  }
  for (const char* name :
       {"BBS.DAT", "BBS.K01", "BBS.K02", "BBS.K03", "BBS.K04"}) {
    fs::copy_file(base + "/" + name, work + "/" + name,
                  fs::copy_options::overwrite_existing);
  }
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    RunChild(ops, how, at, fds[1]);
  }
  close(fds[1]);
  uint32_t acked = 0, n = 0;
  while (read(fds[0], &n, sizeof n) == sizeof n) acked = n;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const std::string where = std::string(StopName(how)) + " " +
                            std::to_string(at) + " (after " +
                            std::to_string(acked) + " acknowledged)";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
    tally->failures.push_back(where + ": the workload was answered wrongly");
    return;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    *ran_out = true;  // the stop lies beyond the workload's last write
    return;
  }
  ++tally->points;
  tally->acknowledged += acked;
  const Seen seen = Inspect(tool);
  if (seen.open != 0 && seen.open != core::kErrKeyMustBeRebuilt) {
    tally->failures.push_back(where + ": OPEN gave " +
                              std::to_string(seen.open));
    return;
  }
  // The records against the state before and after the change in flight.
  State found;
  for (const Entry& r : seen.records) {
    if (!found.emplace(IdOf(r), r).second) {
      tally->failures.push_back(where + ": " + r.desc + " stored twice");
      return;
    }
  }
  const bool before = found == states[acked];
  const bool after = acked + 1 < states.size() && found == states[acked + 1];
  if (!before && !after) {
    tally->failures.push_back(
        where + ": " + std::to_string(found.size()) +
        " records, neither the acknowledged state nor the next one");
    return;
  }
  if (seen.checks.empty()) {
    ++tally->sound;
    if (seen.built) ++tally->rebuild;
    return;
  }
  // The data file is flushed before the keys, so keys can only be behind:
  // a key problem with the data as before the change in flight (or with no
  // change in flight) means keys ahead of the data.
  bool key_problem = false;
  for (const std::string& c : seen.checks) {
    key_problem = key_problem || c.rfind("key ", 0) == 0;
  }
  if (before && key_problem && !seen.built) {
    tally->failures.push_back(
        where + ": keys ahead of the data: " + seen.checks.front());
    return;
  }
  ++tally->residue;
  if (tally->residues.size() < 6) {
    tally->residues.push_back(where + ": " + seen.checks.front());
  }
}

Tally RunAll(int scale) {
  Tally tally;
  testing::TempFolder folder;
  const std::string base = folder.File("base"), work = folder.File("work");
  fs::create_directory(base);
  fs::create_directory(work);
  const std::vector<Op> ops = Workload(scale);
  std::vector<State> states(1);
  {
    fs::current_path(base);
    testing::NoSync fast;
    testing::Directory dir;
    dir.CreateOpen();
    for (const Entry& e : BaseEntries(scale)) {
      EXPECT_EQ(dir.AddEntry(e), 0);
      states[0].emplace(IdOf(e), e);
    }
    EXPECT_EQ(Close(dir.file()), 0);
  }
  for (const Op& op : ops) {
    states.push_back(states.back());
    EXPECT_TRUE(Apply(states.back(), op)) << "script names id " << op.id;
  }
  fs::current_path(work);
  const std::string tool = ToolPath();
  for (Stop how : {Stop::kKillBeforeWrite, Stop::kFailWrite, Stop::kFailSync}) {
    bool ran_out = false;
    for (uint64_t at = 1; !ran_out; ++at) {
      RunPoint(ops, states, base, work, tool, how, at, &tally, &ran_out);
      if (::testing::Test::HasFatalFailure()) return tally;
    }
  }
  fs::current_path(folder.path());
  return tally;
}

TEST(CrashPoints, EveryStopLeavesTheAcknowledgedChangesAndNothingTwice) {
  if (!fs::exists(ToolPath())) GTEST_SKIP() << "korvel-data not built";
  const Tally t = RunAll(Scale());
  std::printf(
      "crash points: %llu tried, %llu changes acknowledged in all, %llu "
      "sound (%llu of them after a rebuild at start), %llu residue of the "
      "change in flight, %zu failures\n",
      static_cast<unsigned long long>(t.points),
      static_cast<unsigned long long>(t.acknowledged),
      static_cast<unsigned long long>(t.sound),
      static_cast<unsigned long long>(t.rebuild),
      static_cast<unsigned long long>(t.residue), t.failures.size());
  for (const std::string& r : t.residues)
    std::printf("  residue: %s\n", r.c_str());
  EXPECT_GT(t.points, 100u);
  for (const std::string& f : t.failures) ADD_FAILURE() << f;
  // OPEN reports 46 after a stop in the middle of a change and BUILD puts
  // the keys and the chain right: no residue is left for the checkers.
  const char* strict = std::getenv("KORVEL_CRASH_STRICT");
  if (strict == nullptr || std::string(strict) != "0") {
    EXPECT_EQ(t.residue, 0u);
  }
}

// The korvel-data import process killed at points along its run: stopped
// as the data file reaches each next slot, now and then a little later.
// After the program's recovery the directory holds the starting entries
// and a prefix of the imported rows, each once, and both checkers pass;
// importing the same file again stores the rest and refuses the prefix.
TEST(CrashPoints, AKilledImportLeavesAPrefixThatAnotherImportCompletes) {
  const std::string tool = ToolPath();
  if (!fs::exists(tool)) GTEST_SKIP() << "korvel-data not built";
  testing::TempFolder folder;
  const std::string base = folder.File("base"), work = folder.File("work");
  fs::create_directory(base);
  fs::create_directory(work);
  State start;
  {
    fs::current_path(base);
    testing::NoSync fast;
    testing::Directory dir;
    dir.CreateOpen();
    for (const Entry& e : BaseEntries(1)) {
      ASSERT_EQ(dir.AddEntry(e), 0);
      start.emplace(IdOf(e), e);
    }
    ASSERT_EQ(Close(dir.file()), 0);
  }
  constexpr int kRows = 24;
  std::vector<Entry> rows;
  std::string csv = "name,number,type,desc\n";
  for (int i = 0; i < kRows; ++i) {
    rows.push_back(Make(3001 + i, 0));
    const Entry& e = rows.back();
    csv += e.name + "," + std::to_string(e.number) + "," + e.type + "," +
           e.desc + "\n";
  }
  const uint64_t base_size = testing::FileSize(base + "/BBS.DAT");
  fs::current_path(work);
  int points = 0, prefixes_seen = 0;
  std::set<size_t> prefix_lengths;
  for (int k = 0; k < kRows; ++k) {
    for (int late = 0; late < 2; ++late) {
      SCOPED_TRACE("kill at slot " + std::to_string(k) +
                   (late ? ", a little later" : ""));
      for (const fs::directory_entry& e : fs::directory_iterator(work)) {
        fs::remove_all(e.path());
      }
      for (const char* name :
           {"BBS.DAT", "BBS.K01", "BBS.K02", "BBS.K03", "BBS.K04"}) {
        fs::copy_file(base + "/" + name, work + "/" + name);
      }
      {
        FILE* f = std::fopen("in.csv", "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(csv.data(), 1, csv.size(), f);
        std::fclose(f);
      }
      const pid_t pid = fork();
      if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(tool.c_str(), tool.c_str(), "import", "in.csv", nullptr);
        _exit(127);
      }
      const uint64_t target = base_size + uint64_t{74} * k;
      int status = 0;
      bool ended = false;
      while (!ended && testing::FileSize("BBS.DAT") < target) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
      }
      if (!ended) {
        if (late) usleep(200);
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
      ++points;
      const Seen seen = Inspect(tool);
      ASSERT_TRUE(seen.open == 0 || seen.open == core::kErrKeyMustBeRebuilt);
      EXPECT_TRUE(seen.checks.empty()) << seen.checks.front();
      State found;
      for (const Entry& r : seen.records) {
        EXPECT_TRUE(found.emplace(IdOf(r), r).second) << r.desc << " twice";
      }
      // The starting entries, then a prefix of the rows.
      State want = start;
      size_t n = 0;
      while (found.size() > want.size() && n < rows.size()) {
        want.emplace(IdOf(rows[n]), rows[n]);
        ++n;
      }
      EXPECT_EQ(found, want);
      prefix_lengths.insert(n);
      // The import stores its rows as one batch: none of them or all.
      EXPECT_TRUE(n == 0 || n == rows.size()) << n << " rows";
      prefixes_seen += n > 0;
      // The same import again completes it.
      const std::string cmd = "'" + tool + "' import in.csv >/dev/null 2>&1";
      const int raw = std::system(cmd.c_str());
      ASSERT_TRUE(WIFEXITED(raw));
      EXPECT_EQ(WEXITSTATUS(raw), n > 0 ? 1 : 0);
      const Seen done = Inspect(tool);
      EXPECT_EQ(done.open, 0);
      EXPECT_TRUE(done.checks.empty()) << done.checks.front();
      EXPECT_EQ(done.records.size(), start.size() + rows.size());
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::printf("import kills: %d points, %zu different prefixes\n", points,
              prefix_lengths.size());
  EXPECT_LT(prefixes_seen, points) << "the kills landed mid-import";
  fs::current_path(folder.path());
}

}  // namespace
}  // namespace korvel::files
