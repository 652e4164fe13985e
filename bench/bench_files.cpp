// bench_files: the record and key file engine against SQLite, the same work
// in the same run, with the ratios printed (engine figure / peer figure;
// lower is better).
//
//   1. durable one-at-a-time ADD of N_ADD directory records with four keys;
//      peers: SQLite (four indexes, autocommit, synchronous FULL) with its
//      default journal and with WAL, and the floor the order of writes
//      allows (one synced append to the data file, then one write to each
//      of the four key files, the four synced together from threads started
//      once), measured twice: with one page written a file, and with the
//      header block each ADD also rewrites in every file (the data file's
//      record count, each key's entry count), which the format asks for;
//   2. a full scan in name order of N_SCAN records;
//   3. N_PAGES pages of 19 records from random starting names, with
//      CACHE(key, 0.25) in force as the browse has it;
//   4. N_GET reads by name.
// Every figure is also printed as a line
//   FIGURE|what|engine value|peer|peer value|ratio|target ratio
// for bench/bench_all.sh, which gathers the figures of every bench.
// The read figures are taken with the files in the page cache; SQLite runs
// with its default settings and as a single-user program would (exclusive
// locking, a large cache, memory-mapped I/O).
//
// Usage: bench_files [--quick] WORK_FOLDER
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "bench_directory.h"
#include "files/files.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using namespace korvel;

double Seconds() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

struct Row {
  std::string name;
  int64_t number;
  std::string type;
  std::string desc;
};

std::vector<Row> MakeRows(size_t n, uint32_t seed) {
  static const char* types[] = {"FIDO",    "WWIV", "RBBS",  "PCBOARD",
                                "WILDCAT", "OPUS", "MAJOR", "TBBS"};
  std::mt19937 rng(seed);
  std::vector<Row> rows(n);
  for (size_t i = 0; i < n; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "Board %08zu", i * 7919 % 100000000);
    rows[i] = {name, static_cast<int64_t>(2000000 + i), types[rng() % 8],
               "About topic " + std::to_string(rng() % 1000)};
  }
  std::shuffle(rows.begin(), rows.end(), rng);
  return rows;
}

void Die(const char* what) {
  std::fprintf(stderr, "bench_files: %s\n", what);
  std::exit(2);
}

// ---------------------------------------------------------------------------
// The engine side.

class Engine {
 public:
  explicit Engine(const std::string& path) {
    if (!app::BuildGlobals(&decl_, path)) Die("declaration");
    uint16_t error = 0;
    file_ = files::DeclareFile(files::DeclarationAreaOf(decl_), nullptr,
                               app::kBBS, &error);
    if (!file_) Die("declaration");
  }
  ~Engine() {
    if (file_->data.open_state != files::kOpenClosed)
      (void)files::Close(*file_);
  }
  files::FileDeclaration& f() { return *file_; }
  files::KeyDeclaration& by_name() { return file_->keys[0]; }
  void Fill(const Row& r) {
    bench::PutRecord(r.name, r.number, r.type, r.desc, file_->record);
  }
  void SetName(const std::string& name) {
    std::memset(file_->record, ' ', 23);
    std::memcpy(file_->record, name.data(), std::min<size_t>(name.size(), 23));
  }
  uint64_t Sink() const { return file_->record[0] + file_->record[24]; }

 private:
  exec::Declarations decl_;
  std::unique_ptr<files::FileDeclaration> file_;
};

// Flushes that return at once: for loading the read benchmarks' files.
class NoSync {
 public:
  NoSync() : previous_(&platform::Current()), table_(*previous_) {
    table_.file.flush = [](platform::Handle) -> uint16_t { return 0; };
    table_.file.flush_many = [](const platform::Handle*, size_t count,
                                size_t* failed) -> uint16_t {
      if (failed != nullptr) *failed = count;
      return 0;
    };
    platform::Install(&table_);
  }
  ~NoSync() { platform::Install(previous_); }

 private:
  const platform::Platform* previous_;
  platform::Platform table_;
};

// ---------------------------------------------------------------------------
// The SQLite side.

class Sql {
 public:
  Sql(const std::string& path, const std::vector<std::string>& pragmas) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) Die("sqlite open");
    for (const std::string& p : pragmas) Exec(p);
  }
  ~Sql() { sqlite3_close(db_); }
  void Exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s: %s\n", sql.c_str(), err);
      std::exit(2);
    }
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db_));
      std::exit(2);
    }
    return s;
  }
  void Schema() {
    Exec(
        "CREATE TABLE bbs(id INTEGER PRIMARY KEY, name TEXT COLLATE NOCASE, "
        "number INTEGER, type TEXT COLLATE NOCASE, desc TEXT COLLATE NOCASE)");
    Exec("CREATE UNIQUE INDEX by_name ON bbs(name)");
    Exec("CREATE UNIQUE INDEX by_number ON bbs(number)");
    Exec("CREATE INDEX by_type ON bbs(type)");
    Exec("CREATE INDEX by_desc ON bbs(desc)");
  }
  static void Bind(sqlite3_stmt* s, const Row& r) {
    sqlite3_bind_text(s, 1, r.name.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(s, 2, r.number);
    sqlite3_bind_text(s, 3, r.type.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 4, r.desc.c_str(), -1, SQLITE_STATIC);
  }
  // Copies a result row as the engine copies a record into its buffer.
  static uint64_t Take(sqlite3_stmt* s, char* buffer) {
    const unsigned char* name = sqlite3_column_text(s, 0);
    std::strncpy(buffer, reinterpret_cast<const char*>(name), 23);
    const int64_t number = sqlite3_column_int64(s, 1);
    const unsigned char* type = sqlite3_column_text(s, 2);
    std::strncpy(buffer + 23, reinterpret_cast<const char*>(type), 12);
    const unsigned char* desc = sqlite3_column_text(s, 3);
    std::strncpy(buffer + 35, reinterpret_cast<const char*>(desc), 27);
    return static_cast<uint64_t>(buffer[0]) + static_cast<uint64_t>(number);
  }
  sqlite3* db() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

const std::vector<std::string> kDefault = {};
const std::vector<std::string> kSingleUser = {"PRAGMA locking_mode=EXCLUSIVE",
                                              "PRAGMA cache_size=-262144",
                                              "PRAGMA mmap_size=1073741824"};

// ---------------------------------------------------------------------------
// Page cache.

// Reads a file once and returns (bytes, bytes resident afterwards).
std::pair<uint64_t, uint64_t> WarmUp(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return {0, 0};
  struct stat st;
  fstat(fd, &st);
  std::vector<char> buf(1 << 20);
  while (read(fd, buf.data(), buf.size()) > 0) {
  }
  uint64_t resident = 0;
  const size_t size = static_cast<size_t>(st.st_size);
  if (size > 0) {
    void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
      const long page = sysconf(_SC_PAGESIZE);
      std::vector<unsigned char> vec((size + page - 1) / page);
      if (mincore(map, size, vec.data()) == 0) {
        for (unsigned char v : vec) resident += (v & 1) ? page : 0;
      }
      munmap(map, size);
    }
  }
  close(fd);
  return {static_cast<uint64_t>(size), std::min<uint64_t>(resident, size)};
}

void WarmFolder(const std::string& folder) {
  uint64_t total = 0, resident = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    auto [size, in] = WarmUp(e.path().string());
    total += size;
    resident += in;
  }
  std::printf("  %-28s %10.1f MB, %5.1f%% in the page cache\n",
              fs::path(folder).filename().c_str(), total / 1e6,
              total ? 100.0 * resident / total : 0.0);
}

void Line(const char* what, double engine_us, double peer_us, const char* peer,
          double target) {
  std::printf("  %-34s engine %9.2f us  %-22s %9.2f us  ratio %5.2f\n", what,
              engine_us, peer, peer_us, engine_us / peer_us);
  std::printf("FIGURE|%s|%.2f us|%s|%.2f us|%.3f|%.2f\n", what, engine_us, peer,
              peer_us, engine_us / peer_us, target);
}

// The header bytes an ADD rewrites: the data file's header, a key file's.
constexpr size_t kDataHeaderBytes = 85, kKeyHeaderBytes = 35;

// Four threads started once that each sync one key file on a signal: the
// pattern the floor of the order of writes asks for.
class KeySyncers {
 public:
  KeySyncers(const int* fds, size_t count) : fds_(fds) {
    for (size_t i = 0; i < count; ++i) {
      threads_.emplace_back([this, i] { Work(i); });
    }
  }
  ~KeySyncers() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    go_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  // Writes one node (and, with `header`, the 35 header bytes at offset 0)
  // into each key file and syncs the four together.
  void Round(const char* node, size_t size, off_t at, const char* header) {
    {
      std::lock_guard<std::mutex> lock(m_);
      node_ = node;
      size_ = size;
      at_ = at;
      header_ = header;
      done_ = 0;
      ++round_;
    }
    go_.notify_all();
    std::unique_lock<std::mutex> lock(m_);
    finished_.wait(lock, [&] { return done_ == threads_.size(); });
  }

 private:
  void Work(size_t i) {
    uint64_t seen = 0;
    for (;;) {
      const char* node;
      const char* header;
      size_t size;
      off_t at;
      {
        std::unique_lock<std::mutex> lock(m_);
        go_.wait(lock, [&] { return stop_ || round_ != seen; });
        if (stop_) return;
        seen = round_;
        node = node_;
        size = size_;
        at = at_;
        header = header_;
      }
      if (pwrite(fds_[i], node, size, at) < 0) Die("floor");
      if (header != nullptr && pwrite(fds_[i], header, kKeyHeaderBytes, 0) < 0)
        Die("floor");
      fdatasync(fds_[i]);
      std::lock_guard<std::mutex> lock(m_);
      if (++done_ == threads_.size()) finished_.notify_one();
    }
  }
  const int* fds_;
  std::vector<std::thread> threads_;
  std::mutex m_;
  std::condition_variable go_, finished_;
  bool stop_ = false;
  uint64_t round_ = 0;
  size_t done_ = 0;
  const char* node_ = nullptr;
  const char* header_ = nullptr;
  size_t size_ = 0;
  off_t at_ = 0;
};

// ---------------------------------------------------------------------------
// 1. Durable ADD. Each contender keeps its files open and does one durable
// ADD (or the floor's writes for one) per call; the contenders take turns
// in rounds, so that all of them meet the same state of the disk.

class Adder {
 public:
  virtual ~Adder() = default;
  virtual void Add(size_t i) = 0;
};

class EngineAdder : public Adder {
 public:
  EngineAdder(const std::string& folder, const std::vector<Row>& rows)
      : rows_(rows) {
    fs::create_directories(folder);
    e_ = std::make_unique<Engine>(folder + "/BBS.DAT");
    if (files::Create(e_->f()) != 0) Die("CREATE");
  }
  void Add(size_t i) override {
    e_->Fill(rows_[i]);
    if (files::Add(e_->f()) != 0) Die("ADD");
  }

 private:
  const std::vector<Row>& rows_;
  std::unique_ptr<Engine> e_;
};

class SqlAdder : public Adder {
 public:
  SqlAdder(const std::string& path, const std::vector<Row>& rows, bool wal)
      : rows_(rows) {
    fs::remove(path);
    fs::remove(path + "-wal");
    fs::remove(path + "-journal");
    db_ = std::make_unique<Sql>(
        path, std::vector<std::string>{"PRAGMA synchronous=FULL"});
    if (wal) db_->Exec("PRAGMA journal_mode=WAL");
    db_->Schema();
    ins_ = db_->Prepare(
        "INSERT INTO bbs(name, number, type, desc) VALUES(?,?,?,?)");
  }
  ~SqlAdder() override { sqlite3_finalize(ins_); }
  void Add(size_t i) override {
    Sql::Bind(ins_, rows_[i]);
    if (sqlite3_step(ins_) != SQLITE_DONE) Die("INSERT");
    sqlite3_reset(ins_);
  }

 private:
  const std::vector<Row>& rows_;
  std::unique_ptr<Sql> db_;
  sqlite3_stmt* ins_ = nullptr;
};

// The floor: append a slot to the data file and sync it; then write a node
// into each key file and sync the four, together from four threads started
// once (`together`) or one after another. With `headers` each file also
// gets its header bytes at offset 0 before its sync, as every ADD writes
// them. The floor is the faster of the two ways of syncing.
class FloorAdder : public Adder {
 public:
  FloorAdder(const std::string& folder, bool together, bool headers)
      : together_(together), headers_(headers) {
    fs::create_directories(folder);
    data_ = open((folder + "/DATA").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    for (int k = 0; k < 4; ++k) {
      keys_[k] = open((folder + "/KEY" + std::to_string(k)).c_str(),
                      O_RDWR | O_CREAT | O_TRUNC, 0644);
      std::vector<char> init(64 * 512, 0);
      if (pwrite(keys_[k], init.data(), init.size(), 0) < 0) Die("floor");
      fdatasync(keys_[k]);
    }
    syncers_ = std::make_unique<KeySyncers>(keys_, together ? 4 : 0);
  }
  ~FloorAdder() override {
    syncers_.reset();
    close(data_);
    for (int k : keys_) close(k);
  }
  void Add(size_t i) override {
    if (pwrite(data_, slot_, sizeof slot_, static_cast<off_t>(293 + i * 74)) <
        0) {
      Die("floor");
    }
    if (headers_ && pwrite(data_, header_, kDataHeaderBytes, 0) < 0) {
      Die("floor");
    }
    fdatasync(data_);
    const off_t at = static_cast<off_t>((1 + i % 60) * 512);
    if (together_) {
      syncers_->Round(node_, sizeof node_, at, headers_ ? header_ : nullptr);
      return;
    }
    for (int k = 0; k < 4; ++k) {
      if (pwrite(keys_[k], node_, sizeof node_, at) < 0) Die("floor");
      if (headers_ && pwrite(keys_[k], header_, kKeyHeaderBytes, 0) < 0) {
        Die("floor");
      }
      fdatasync(keys_[k]);
    }
  }

 private:
  const bool together_, headers_;
  int data_ = -1;
  int keys_[4] = {-1, -1, -1, -1};
  std::unique_ptr<KeySyncers> syncers_;
  char slot_[74] = {1};
  char node_[512] = {1};
  char header_[kDataHeaderBytes] = {2};
};

// Microseconds per ADD of each contender: n ADDs each, in `rounds` turns,
// the order of the contenders turning by one each round.
std::vector<double> TimeAdds(const std::vector<Adder*>& adders, size_t n,
                             size_t rounds) {
  std::vector<double> seconds(adders.size(), 0);
  for (size_t r = 0; r < rounds; ++r) {
    const size_t from = n * r / rounds, to = n * (r + 1) / rounds;
    for (size_t j = 0; j < adders.size(); ++j) {
      const size_t c = (j + r) % adders.size();
      const double t = Seconds();
      for (size_t i = from; i < to; ++i) adders[c]->Add(i);
      seconds[c] += Seconds() - t;
    }
  }
  for (double& s : seconds) s = s / n * 1e6;
  return seconds;
}

// ---------------------------------------------------------------------------
// 2-4. Reads.

struct ReadFigures {
  double scan_us = 0, page_us = 0, get_us = 0;  // per record, page, get
};

ReadFigures EngineReads(Engine& e, const std::vector<std::string>& starts,
                        const std::vector<std::string>& names, uint64_t* sink) {
  ReadFigures out;
  size_t count = 0;
  double t = Seconds();
  (void)files::Set(e.by_name());
  while (files::Next(e.f()) == 0) {
    *sink += e.Sink();
    ++count;
  }
  out.scan_us = (Seconds() - t) / count * 1e6;
  // The browse caches its key before it shows pages.
  if (files::Cache(e.by_name(), 0.25) != 0) Die("CACHE");
  t = Seconds();
  for (const std::string& s : starts) {
    e.SetName(s);
    (void)files::Set(e.by_name(), e.by_name());
    for (int i = 0; i < 19 && files::Next(e.f()) == 0; ++i) *sink += e.Sink();
  }
  out.page_us = (Seconds() - t) / starts.size() * 1e6;
  (void)files::ReleaseCache(e.by_name());
  t = Seconds();
  for (const std::string& n : names) {
    e.SetName(n);
    if (files::Get(e.f(), e.by_name()) != 0) Die("GET");
    *sink += e.Sink();
  }
  out.get_us = (Seconds() - t) / names.size() * 1e6;
  return out;
}

ReadFigures SqlReads(Sql& db, const std::vector<std::string>& starts,
                     const std::vector<std::string>& names, uint64_t* sink) {
  ReadFigures out;
  char buffer[80];
  sqlite3_stmt* scan =
      db.Prepare("SELECT name, number, type, desc FROM bbs ORDER BY name");
  size_t count = 0;
  double t = Seconds();
  while (sqlite3_step(scan) == SQLITE_ROW) {
    *sink += Sql::Take(scan, buffer);
    ++count;
  }
  out.scan_us = (Seconds() - t) / count * 1e6;
  sqlite3_finalize(scan);
  sqlite3_stmt* page = db.Prepare(
      "SELECT name, number, type, desc FROM bbs WHERE name >= ?1 ORDER BY "
      "name LIMIT 19");
  t = Seconds();
  for (const std::string& s : starts) {
    sqlite3_bind_text(page, 1, s.c_str(), -1, SQLITE_STATIC);
    while (sqlite3_step(page) == SQLITE_ROW) *sink += Sql::Take(page, buffer);
    sqlite3_reset(page);
  }
  out.page_us = (Seconds() - t) / starts.size() * 1e6;
  sqlite3_finalize(page);
  sqlite3_stmt* get =
      db.Prepare("SELECT name, number, type, desc FROM bbs WHERE name = ?1");
  t = Seconds();
  for (const std::string& n : names) {
    sqlite3_bind_text(get, 1, n.c_str(), -1, SQLITE_STATIC);
    if (sqlite3_step(get) != SQLITE_ROW) Die("SELECT");
    *sink += Sql::Take(get, buffer);
    sqlite3_reset(get);
  }
  out.get_us = (Seconds() - t) / names.size() * 1e6;
  sqlite3_finalize(get);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::string work;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--quick") {
      quick = true;
    } else {
      work = argv[i];
    }
  }
  if (work.empty()) Die("usage: bench_files [--quick] WORK_FOLDER");
  const size_t n_add = quick ? 300 : 2000;
  const size_t n_scan = quick ? 100000 : 1000000;
  const size_t n_pages = 10000, n_get = 100000;
  fs::remove_all(work);
  fs::create_directories(work);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("bench_files: %s run in %s\n", quick ? "quick" : "full",
              work.c_str());

  // 1. Durable ADD.
  const std::vector<Row> add_rows = MakeRows(n_add, 1);
  std::printf("durable one-at-a-time ADD of %zu records, four keys:\n", n_add);
  // The folder was just emptied: let the file system finish with what
  // the last run left before any sync is timed.
  ::sync();
  const size_t rounds = 10;
  double engine_add, sql_delete, sql_wal, floor_together, floor_serial,
      headers_together, headers_serial;
  {
    EngineAdder engine(work + "/add-engine", add_rows);
    SqlAdder delete_journal(work + "/add-delete.db", add_rows, false);
    SqlAdder wal(work + "/add-wal.db", add_rows, true);
    FloorAdder f1(work + "/floor-1", true, false);
    FloorAdder f2(work + "/floor-2", false, false);
    FloorAdder f3(work + "/floor-3", true, true);
    FloorAdder f4(work + "/floor-4", false, true);
    const std::vector<double> us = TimeAdds(
        {&engine, &delete_journal, &wal, &f1, &f2, &f3, &f4}, n_add, rounds);
    engine_add = us[0];
    sql_delete = us[1];
    sql_wal = us[2];
    floor_together = us[3];
    floor_serial = us[4];
    headers_together = us[5];
    headers_serial = us[6];
  }
  const double floor_us = std::min(floor_together, floor_serial);
  const double headers_us = std::min(headers_together, headers_serial);
  std::printf("  %zu rounds, the seven contenders taking turns\n", rounds);
  std::printf(
      "  floor, one page a file: key syncs issued together %.0f us, one "
      "after another %.0f us\n",
      floor_together, floor_serial);
  std::printf(
      "  floor with the header blocks: together %.0f us, one after another "
      "%.0f us\n",
      headers_together, headers_serial);
  Line("durable ADD", engine_add, sql_delete, "SQLite (DELETE, FULL)", 0.5);
  Line("durable ADD", engine_add, floor_us, "floor, one page a file", 1.1);
  Line("durable ADD", engine_add, headers_us, "floor with the headers", 1.1);
  Line("durable ADD", engine_add, sql_wal, "SQLite WAL", 0);

  // 2-4. Reads over n_scan records, loaded without waiting for the disk.
  std::printf("loading %zu records...\n", n_scan);
  const std::vector<Row> rows = MakeRows(n_scan, 2);
  const std::string engine_dir = work + "/read-engine";
  fs::create_directories(engine_dir);
  Engine e(engine_dir + "/BBS.DAT");
  {
    NoSync fast;
    if (files::Create(e.f()) != 0) Die("CREATE");
    for (const Row& r : rows) {
      e.Fill(r);
      if (files::Add(e.f()) != 0) Die("ADD");
    }
  }
  files::FlushFile(e.f());
  const std::string sql_dir = work + "/read-sqlite";
  fs::create_directories(sql_dir);
  {
    Sql db(sql_dir + "/bbs.db", {"PRAGMA synchronous=OFF"});
    db.Schema();
    db.Exec("BEGIN");
    sqlite3_stmt* ins =
        db.Prepare("INSERT INTO bbs(name, number, type, desc) VALUES(?,?,?,?)");
    for (const Row& r : rows) {
      Sql::Bind(ins, r);
      if (sqlite3_step(ins) != SQLITE_DONE) Die("INSERT");
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    db.Exec("COMMIT");
  }
  std::mt19937 rng(3);
  std::vector<std::string> starts(n_pages), names(n_get);
  for (std::string& s : starts) {
    s = rows[rng() % rows.size()].name.substr(0, 10 + rng() % 4);
  }
  for (std::string& s : names) s = rows[rng() % rows.size()].name;

  std::printf("files read once before the read figures:\n");
  WarmFolder(engine_dir);
  WarmFolder(sql_dir);
  uint64_t sink = 0;
  const ReadFigures engine = EngineReads(e, starts, names, &sink);
  ReadFigures sql_default, sql_single;
  {
    Sql db(sql_dir + "/bbs.db", kDefault);
    sql_default = SqlReads(db, starts, names, &sink);
  }
  {
    Sql db(sql_dir + "/bbs.db", kSingleUser);
    sql_single = SqlReads(db, starts, names, &sink);
  }
  std::printf("reads over %zu records (per record, page or read):\n", n_scan);
  Line("scan in name order, per record", engine.scan_us, sql_default.scan_us,
       "SQLite", 0.5);
  Line("scan in name order, per record", engine.scan_us, sql_single.scan_us,
       "SQLite single-user", 1.0);
  Line("page of 19 from a random name", engine.page_us, sql_default.page_us,
       "SQLite", 0.5);
  Line("page of 19 from a random name", engine.page_us, sql_single.page_us,
       "SQLite single-user", 1.0);
  Line("GET by name", engine.get_us, sql_default.get_us, "SQLite", 0.5);
  Line("GET by name", engine.get_us, sql_single.get_us, "SQLite single-user",
       1.0);
  std::printf("(checksum %llu)\n", static_cast<unsigned long long>(sink));
  (void)files::Close(e.f());
  return 0;
}
