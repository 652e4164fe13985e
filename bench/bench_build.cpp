// bench_build: BUILD of the directory file's four keys against SQLite's four
// CREATE INDEX over the same rows, with the peak memory of each.
//
// The rows are loaded first (the data file written slot by slot, the SQLite
// table in one transaction, without indexes). Each side then runs in a
// process of its own, started afresh, so that its peak resident memory
// (getrusage of the child) is its own; the time is taken inside the child
// around the rebuild alone. SQLite runs with its default settings.
//
// Usage: bench_build [--count N] WORK_FOLDER      (default N: 1,000,000)
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "app/app.h"
#include "bench_directory.h"
#include "bench_stats.h"
#include "files/files.h"
#include "platform/platform.h"
#include "values/values.h"

namespace {

namespace fs = std::filesystem;
using namespace korvel;

// Read from the steady clock, so a change of the system time cannot bend a measured span. One
// value means nothing alone; callers subtract two.
double Seconds() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

// In a child side, status 2 makes RunSide see a failed exit, and the parent then ends as well.
[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "bench_build: %s\n", what);
  std::exit(2);
}

struct Row {
  std::string name;
  int64_t number;
  std::string type, desc;
};

// 7919 shares no factor with 100000000, so names are distinct for i below that modulus. They rise
// by 7919 a row, from "Board 00007919" at i = 1, until i = 12628 wraps to "Board 00001132" and the
// next ascending run begins.
Row MakeRow(size_t i, std::mt19937& rng) {
  static const char* types[] = {"FIDO",    "WWIV", "RBBS",  "PCBOARD",
                                "WILDCAT", "OPUS", "MAJOR", "TBBS"};
  char name[24];
  std::snprintf(name, sizeof name, "Board %08zu", i * 7919 % 100000000);
  // A braced list is evaluated left to right, so the type draws from rng before the description
  // does.
  return {name, static_cast<int64_t>(2000000 + (i * 104729) % 1000000007),
          types[rng() % 8], "About topic " + std::to_string(rng() % 1000)};
}

std::string Letters(std::mt19937& rng, size_t n) {
  std::string s(n, ' ');
  for (char& c : s) c = static_cast<char>('A' + rng() % 26);
  return s;
}

// A row without shared prefixes: random letters for the name (unique by
// its last letters, which spell i), the type and the description, and the
// number `shuffled` (a permutation of the rows, so unique and unordered).
Row RandomRow(size_t i, uint64_t shuffled, std::mt19937& rng) {
  // 17 random letters and 6 that spell i in base 26, lowest digit first, make 23 in all: i = 27
  // ends in "BBAAAA". Six letters tell 308,915,776 rows apart.
  std::string name = Letters(rng, 17);
  for (size_t k = 0, v = i; k < 6; ++k, v /= 26) {
    name += static_cast<char>('A' + v % 26);
  }
  return {name, static_cast<int64_t>(1000000000 + shuffled),
          Letters(rng, 1 + rng() % 11), Letters(rng, 5 + rng() % 22)};
}

// Set by main before each Load. The child sides do not depend on it: they start as a fresh program
// and only rebuild over the files Load left.
bool g_random_rows = false;

// sqlite3_step reports success as DONE or ROW rather than OK, so all three codes pass and one
// helper serves open, prepare and step.
void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(2);
  }
}

void Exec(sqlite3* db, const char* sql) {
  Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql);
}

// Loads both sides with the same n rows.
void Load(const std::string& folder, size_t n) {
  fs::create_directories(folder);
  for (const char* f : {"BBS.DAT", "BBS.K01", "BBS.K02", "BBS.K03", "BBS.K04",
                        "BBS.BLD", "bench.db"}) {
    // CREATE TABLE would fail on a database that already has bbs, so the old files go first.
    // Removing a file that is not there is no error.
    fs::remove(fs::path(folder) / f);
  }
  if (chdir(folder.c_str()) != 0) Die("chdir");
  exec::Declarations decl;
  if (!app::BuildGlobals(&decl, "BBS.DAT")) Die("declaration");
  uint16_t error = 0;
  auto file = files::DeclareFile(files::DeclarationAreaOf(decl), nullptr,
                                 app::kBBS, &error);
  if (!file || files::Create(*file) != 0) Die("create BBS.DAT");
  (void)files::Close(*file);

  sqlite3* db = nullptr;
  Check(sqlite3_open("bench.db", &db), db, "open");
  Exec(db,
       "CREATE TABLE bbs(name TEXT, number INTEGER, type TEXT, "
       "descr TEXT)");
  // Outside a transaction each INSERT would be committed on its own, which would make the load far
  // slower.
  Exec(db, "BEGIN");
  sqlite3_stmt* ins = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO bbs VALUES(?,?,?,?)", -1, &ins,
                           nullptr),
        db, "prepare");

  std::FILE* dat = std::fopen("BBS.DAT", "r+b");
  if (dat == nullptr) Die("BBS.DAT");
  // Slot i starts at 293 + i * 74, so the third one (i = 2) is at 441.
  std::fseek(dat, 293, SEEK_SET);
  std::mt19937 rng(7);
  // A permutation of 0 to n - 1 gives RandomRow numbers that are unique, as by_number demands, yet
  // in no order.
  std::vector<uint64_t> order(n);
  std::iota(order.begin(), order.end(), uint64_t{0});
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<uint8_t> slot(74);
  for (size_t i = 0; i < n; ++i) {
    const Row r = g_random_rows ? RandomRow(i, order[i], rng) : MakeRow(i, rng);
    slot[0] = files::kStatusAdded;
    std::memset(slot.data() + 1, 0, 4);
    bench::PutRecord(r.name, r.number, r.type, r.desc,
                     slot.data() + files::kPrefixSize);
    if (std::fwrite(slot.data(), 1, slot.size(), dat) != slot.size()) {
      Die("write BBS.DAT");
    }
    // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so nothing bound points into r
    // once this pass ends.
    sqlite3_bind_text(ins, 1, r.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(ins, 2, r.number);
    sqlite3_bind_text(ins, 3, r.type.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 4, r.desc.c_str(), -1, SQLITE_TRANSIENT);
    Check(sqlite3_step(ins), db, "insert");
    // A stepped statement has to be reset before new values can be bound to it.
    sqlite3_reset(ins);
  }
  // sqlite3_close refuses to close a connection that still has an unfinalized statement.
  sqlite3_finalize(ins);
  Exec(db, "COMMIT");
  sqlite3_close(db);
  bench::PutRecordCounts(dat, n);
  std::fclose(dat);
}

// The child sides: each prints its time in seconds on stdout.
int EngineSide() {
  exec::Declarations decl;
  if (!app::BuildGlobals(&decl, "BBS.DAT")) Die("declaration");
  uint16_t error = 0;
  auto file = files::DeclareFile(files::DeclarationAreaOf(decl), nullptr,
                                 app::kBBS, &error);
  if (!file) Die("declaration");
  // Declaring the file stays outside the measured span, as opening the database does in
  // SqliteSide.
  const double t0 = Seconds();
  const uint16_t e = files::Build(*file);
  const double t = Seconds() - t0;
  if (e != 0) Die("BUILD listed duplicates");
  (void)files::Close(*file);
  // RunSide parses this with atof, so it must be the first thing on stdout; messages go to stderr.
  std::printf("%.6f\n", t);
  return 0;
}

int SqliteSide() {
  sqlite3* db = nullptr;
  Check(sqlite3_open("bench.db", &db), db, "open");
  // An earlier turn leaves its indexes behind, and CREATE INDEX would fail on them. The first turn
  // after a load has none, hence IF EXISTS. Dropping is not part of the time.
  Exec(db, "DROP INDEX IF EXISTS by_name");
  Exec(db, "DROP INDEX IF EXISTS by_number");
  Exec(db, "DROP INDEX IF EXISTS by_type");
  Exec(db, "DROP INDEX IF EXISTS by_desc");
  const double t0 = Seconds();
  // Each statement commits by itself, so the time includes four commits. A duplicate name or
  // number would fail the UNIQUE indexes and end the child through Check.
  Exec(db, "CREATE UNIQUE INDEX by_name ON bbs(name COLLATE NOCASE)");
  Exec(db, "CREATE UNIQUE INDEX by_number ON bbs(number)");
  Exec(db, "CREATE INDEX by_type ON bbs(type COLLATE NOCASE)");
  Exec(db, "CREATE INDEX by_desc ON bbs(descr COLLATE NOCASE)");
  const double t = Seconds() - t0;
  sqlite3_close(db);
  std::printf("%.6f\n", t);
  return 0;
}

struct Outcome {
  double seconds = 0;
  // Taken from ru_maxrss, which Linux gives in kilobytes.
  long peak_kb = 0;
};

// Runs this program again with `side` in the work folder.
Outcome RunSide(const std::string& self, const std::string& folder,
                const char* side) {
  int out[2];
  if (pipe(out) != 0) Die("pipe");
  const pid_t pid = fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    if (chdir(folder.c_str()) != 0) _exit(2);
    execl(self.c_str(), self.c_str(), side, static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the flush of stdio buffers copied from the
    // parent, whose pending output would otherwise appear twice.
    _exit(2);
  }
  // With its own write end closed, the parent's read returns 0 when a child dies without printing,
  // instead of waiting forever.
  close(out[1]);
  char buf[64] = {};
  const ssize_t got = read(out[0], buf, sizeof buf - 1);
  close(out[0]);
  int status = 0;
  struct rusage usage {};
  // A child killed by a signal, a nonzero status or an empty answer ends the whole run, so no turn
  // is counted with a made-up time.
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0 || got <= 0) {
    Die(side);
  }
  return {std::atof(buf), usage.ru_maxrss};
}

}  // namespace

int main(int argc, char** argv) {
  // RunSide starts the program with one argument, so these two forms are tested before it could be
  // taken for a work folder.
  if (argc == 2 && std::string(argv[1]) == "--engine-side") return EngineSide();
  if (argc == 2 && std::string(argv[1]) == "--sqlite-side") return SqliteSide();
  size_t n = 1000000;
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--count" && i + 1 < argc) {
      n = std::strtoul(argv[++i], nullptr, 10);
    } else {
      folder = a;
    }
  }
  if (folder.empty()) Die("usage: bench_build [--count N] WORK_FOLDER");
  // Load changes the current folder, so a relative path would point somewhere else by the second
  // Load.
  folder = fs::absolute(folder).string();
  // The link names the running binary by its full path; a relative argv[0] would no longer be
  // found after the chdir.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::printf("bench_build: %zu records in %s\n", n, folder.c_str());
  const int turns = 5;
  for (bool random_rows : {false, true}) {
    g_random_rows = random_rows;
    const char* rows = random_rows ? "rows without shared prefixes"
                                   : "rows of shared prefixes, ascending runs";
    const double t0 = Seconds();
    Load(folder, n);
    std::printf("  %s: loaded both sides in %.1f s\n", rows, Seconds() - t0);
    std::vector<double> engine, sqlite;
    long engine_peak = 0, sqlite_peak = 0;
    for (int t = 0; t < turns; ++t) {
      for (int j = 0; j < 2; ++j) {
        // The side that goes first changes with each turn: the engine at t = 0, SQLite at t = 1.
        const bool engine_side = (j + t) % 2 == 0;
        const Outcome o = RunSide(
            self, folder, engine_side ? "--engine-side" : "--sqlite-side");
        (engine_side ? engine : sqlite).push_back(o.seconds);
        // The times are kept turn by turn, but of the memory only the highest peak of the turns is
        // kept.
        long& peak = engine_side ? engine_peak : sqlite_peak;
        peak = std::max(peak, o.peak_kb);
      }
    }
    char what[160];
    std::snprintf(what, sizeof what,
                  "BUILD of four keys, %s (peak %.1f MB vs %.1f MB)",
                  random_rows ? "no shared prefixes" : "shared prefixes",
                  engine_peak / 1024.0, sqlite_peak / 1024.0);
    bench::Figure(what, "s", engine, "SQLite four CREATE INDEX", sqlite,
                  random_rows ? 0.5 : 0.3);
  }
  return 0;
}
