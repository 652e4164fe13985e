// korvel-data import against the sqlite3 shell's .import of the same CSV
// into a table with the four indexes (name and description NOCASE), on the
// same disk, turns interleaved: into an empty directory at each count, and
// into a directory of 1,000,000 entries (the populated table). Prints the
// median and range of each side's time, the ratio, and the peak memory of
// the child (getrusage).
//   bench_import KORVEL_DATA SQLITE3 WORK_FOLDER [--rounds R] [--quick]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_stats.h"

namespace {

namespace fs = std::filesystem;

// Generates CSV rows and SQL scripts in the work folder, then times two command-line programs
// loading them. Each import goes through Child, which forks, waits and hands back a Run; main
// gathers the Runs of one scenario in a Figures and passes it to Print. State passes between steps
// only as files: the CSVs, the scripts and the folders k, s, kbase and sbase. The two base folders
// must be filled before the last loop, which copies them afresh for every round.
struct Run {
  double seconds = 0;
  long peak_kb = 0;
};

// Runs argv in `folder` with standard input from `input` (or /dev/null),
// its output discarded; ends the benchmark when it fails.
Run Child(const std::vector<std::string>& argv, const std::string& folder,
          const std::string& input) {
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // Changing directory here affects only the forked child, so the parent's own working directory
    // stays put. The child leaves with _exit, which does not flush the stdio buffers it inherited
    // from the parent.
    if (chdir(folder.c_str()) != 0) _exit(127);
    const int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    const int null = open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(null, 1);
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    // execv needs a null pointer to mark the end of the arguments, and it does no PATH search.
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  // wait4 reports the usage of this one child, so a peak from an earlier, larger run cannot leak
  // into the figure. The clock is read after it, so the time covers fork, exec, the import and
  // process exit.
  wait4(pid, &status, 0, &usage);
  Run r;
  r.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
          .count();
  r.peak_kb = usage.ru_maxrss;
  // The exit code means something only after a normal exit, so WIFEXITED is tested first; death by
  // a signal counts as failure too. The raw status is printed: on Linux, exit code 1 shows as 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), status);
    std::exit(2);
  }
  return r;
}

// Rows `first` .. first + n - 1: unique names and seven-digit numbers.
void WriteCsv(const std::string& path, size_t first, size_t n) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) std::exit(2);
  static const char* types[] = {"FIDO",    "WWIV", "RBBS",  "PCBOARD",
                                "WILDCAT", "OPUS", "MAJOR", "TBBS"};
  std::fputs("name,number,type,desc\n", f);
  for (size_t i = first; i < first + n; ++i) {
    std::fprintf(f, "Board %08zu,%zu,%s,About topic %zu\n",
                 i * 7919 % 100000000, 1000000 + i * 4099 % 8999999,
                 types[i % 8], i * 31 % 1000);
  }
  std::fclose(f);
}

constexpr const char* kSchema =
    "CREATE TABLE bbs(name TEXT, number INTEGER, type TEXT, desc TEXT);\n"
    "CREATE UNIQUE INDEX by_name ON bbs(name COLLATE NOCASE);\n"
    "CREATE UNIQUE INDEX by_number ON bbs(number);\n"
    "CREATE INDEX by_type ON bbs(type COLLATE NOCASE);\n"
    "CREATE INDEX by_desc ON bbs(desc COLLATE NOCASE);\n";

void WriteText(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) std::exit(2);
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

// Deletes the folder with all its contents, so pass only paths this benchmark owns.
void Fresh(const std::string& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
}

// Handles a flat folder of regular files; copy_file throws on a subdirectory.
void CopyFolder(const std::string& from, const std::string& to) {
  Fresh(to);
  for (const fs::directory_entry& e : fs::directory_iterator(from)) {
    fs::copy_file(e.path(), to + "/" + e.path().filename().string());
  }
  // Flushes the copied data first, so that its write-back does not compete with the timed import
  // that follows.
  sync();
}

// Both vectors grow by one in every round, so equal indices belong to the same round. The peaks
// are maxima over the rounds, in kilobytes.
struct Figures {
  std::vector<double> engine, peer;
  long engine_peak = 0, peer_peak = 0;
};

void Print(const std::string& what, const Figures& f, double target) {
  char peaks[64];
  std::snprintf(peaks, sizeof peaks, " (peak %.1f vs %.1f MB)",
                f.engine_peak / 1024.0, f.peer_peak / 1024.0);
  korvel::bench::Figure(what + peaks, "s", f.engine, "sqlite3 .import", f.peer,
                        target);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: bench_import KORVEL_DATA SQLITE3 WORK_FOLDER "
                 "[--rounds R] [--quick]\n");
    return 2;
  }
  const std::string tool = fs::absolute(argv[1]).string();
  const std::string sqlite = argv[2];
  // Must be absolute: the CSV path inside the scripts is opened by a child that has already
  // changed directory.
  const std::string work = fs::absolute(argv[3]).string();
  int rounds = 3;
  bool quick = false;
  for (int i = 4; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
    if (a == "--quick") quick = true;
  }
  fs::create_directories(work);
  const size_t big = quick ? 200000 : 1000000;
  const std::vector<size_t> counts = quick
                                         ? std::vector<size_t>{100000}
                                         : std::vector<size_t>{100000, 1000000};
  std::printf(
      "korvel-data import against sqlite3 .import, %d rounds each, "
      "turns interleaved, in %s\n",
      rounds, work.c_str());
  for (size_t n : counts) {
    const std::string csv = work + "/rows" + std::to_string(n) + ".csv";
    WriteCsv(csv, 0, n);
    // The table exists before .import runs, so the CSV header would be loaded as a row without
    // --skip 1. Creating the schema counts towards sqlite3's time here.
    WriteText(
        work + "/import.sql",
        std::string(kSchema) + ".import --csv --skip 1 " + csv + " bbs\n");
    Figures f;
    for (int r = 0; r < rounds; ++r) {
      Fresh(work + "/k");
      const Run e = Child({tool, "import", csv}, work + "/k", "");
      Fresh(work + "/s");
      const Run p =
          Child({sqlite, "bbs.db"}, work + "/s", work + "/import.sql");
      f.engine.push_back(e.seconds);
      f.peer.push_back(p.seconds);
      f.engine_peak = std::max(f.engine_peak, e.peak_kb);
      f.peer_peak = std::max(f.peer_peak, p.peak_kb);
    }
    Print("import " + std::to_string(n) + " rows into an empty directory", f,
          0.5);
  }
  // Into a populated directory: `big` entries first (made once), then
  // `big` new rows.
  const std::string base_csv = work + "/base.csv",
                    more_csv = work + "/more.csv";
  WriteCsv(base_csv, 0, big);
  // Starts at index `big`, so the new rows cannot collide with the base rows under the unique
  // indexes: with 1,000,000 each, indices reach 1,999,999, well inside the range where numbers
  // stay distinct.
  WriteCsv(more_csv, big, big);
  Fresh(work + "/kbase");
  (void)Child({tool, "import", base_csv}, work + "/kbase", "");
  Fresh(work + "/sbase");
  WriteText(
      work + "/base.sql",
      std::string(kSchema) + ".import --csv --skip 1 " + base_csv + " bbs\n");
  (void)Child({sqlite, "bbs.db"}, work + "/sbase", work + "/base.sql");
  // No schema here, since the copied bbs.db already holds the table and its indexes.
  WriteText(work + "/more.sql",
            ".import --csv --skip 1 " + more_csv + " bbs\n");
  Figures f;
  for (int r = 0; r < rounds; ++r) {
    // A new copy each round undoes the previous import; otherwise the same rows would meet
    // themselves in the unique indexes. Copying happens outside Child and is not timed.
    CopyFolder(work + "/kbase", work + "/k");
    const Run e = Child({tool, "import", more_csv}, work + "/k", "");
    CopyFolder(work + "/sbase", work + "/s");
    const Run p = Child({sqlite, "bbs.db"}, work + "/s", work + "/more.sql");
    f.engine.push_back(e.seconds);
    f.peer.push_back(p.seconds);
    f.engine_peak = std::max(f.engine_peak, e.peak_kb);
    f.peer_peak = std::max(f.peer_peak, p.peak_kb);
  }
  Print("import " + std::to_string(big) + " rows into " + std::to_string(big) +
            " entries",
        f, 1.0);
  return 0;
}
