// bench_files: the record and key file engine against SQLite, the same work
// in the same run, with the ratios printed (engine figure / peer figure;
// lower is better). Every figure is the median of five turns or more, the
// contenders taking turns in alternation, with the range of the turns and
// of the turn-by-turn ratios (bench_stats.h).
//
//   1. durable one-at-a-time ADD of directory records with four keys, into
//      an empty directory and into directories of 10,000, 100,000 and
//      1,000,000 entries (100,000 at most in quick mode) whose keys BUILD
//      made (every node full) and whose keys ADDs made; peers: SQLite over
//      the same rows (four indexes, autocommit, synchronous FULL) with its
//      DELETE journal and with WAL, and the floor the order of writes allows
//      (one synced append to the data file, then one write to each of the
//      four key files, the four synced together from threads started once,
//      or one after another, with the header block each ADD also rewrites
//      in every file: the data file's record count, each key's entry
//      count). A last contender syncs one page once: the cost of the one
//      sync round WAL needs, against the two the order of writes needs
//      (the data file durable before any key is written);
//   2. a full scan in name order of N_SCAN records;
//   3. N_PAGES pages of 19 records from random starting names, with
//      CACHE(key, 0.25) in force as the browse has it;
//   4. N_GET reads by name.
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
#include "bench_stats.h"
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
  // Adds into the directory in `folder` (made empty when it has none).
  EngineAdder(const std::string& folder, const std::vector<Row>& rows)
      : rows_(rows) {
    fs::create_directories(folder);
    e_ = std::make_unique<Engine>(folder + "/BBS.DAT");
    if (!fs::exists(folder + "/BBS.DAT")) {
      if (files::Create(e_->f()) != 0) Die("CREATE");
    } else if (files::Open(e_->f()) != 0) {
      Die("OPEN");
    }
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
  // Adds into the database at `path` (made with the schema when missing).
  SqlAdder(const std::string& path, const std::vector<Row>& rows, bool wal)
      : rows_(rows) {
    const bool fresh = !fs::exists(path);
    db_ = std::make_unique<Sql>(
        path, std::vector<std::string>{"PRAGMA synchronous=FULL"});
    db_->Exec(wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
    if (fresh) db_->Schema();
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

// One page written and synced once per ADD: what one sync round costs.
class SyncOnceAdder : public Adder {
 public:
  explicit SyncOnceAdder(const std::string& folder) {
    fs::create_directories(folder);
    fd_ = open((folder + "/ONCE").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd_ < 0) Die("floor");
  }
  ~SyncOnceAdder() override { close(fd_); }
  void Add(size_t i) override {
    if (pwrite(fd_, page_, sizeof page_, static_cast<off_t>(i % 64) * 4096) <
        0) {
      Die("floor");
    }
    fdatasync(fd_);
  }

 private:
  int fd_ = -1;
  char page_[512] = {3};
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

// Microseconds per ADD of each contender in each turn: n ADDs each, in
// `rounds` turns, the order of the contenders turning by one each round.
std::vector<std::vector<double>> TimeAdds(const std::vector<Adder*>& adders,
                                          size_t n, size_t rounds) {
  std::vector<std::vector<double>> us(adders.size());
  for (size_t r = 0; r < rounds; ++r) {
    const size_t from = n * r / rounds, to = n * (r + 1) / rounds;
    for (size_t j = 0; j < adders.size(); ++j) {
      const size_t c = (j + r) % adders.size();
      const double t = Seconds();
      for (size_t i = from; i < to; ++i) adders[c]->Add(i);
      us[c].push_back((Seconds() - t) / static_cast<double>(to - from) * 1e6);
    }
  }
  return us;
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

// Loads n rows into an engine directory by ADD (keys made by ADDs), without
// waiting for the disk.
void LoadByAdds(const std::string& folder, const std::vector<Row>& rows) {
  fs::create_directories(folder);
  Engine e(folder + "/BBS.DAT");
  NoSync fast;
  if (files::Create(e.f()) != 0) Die("CREATE");
  for (const Row& r : rows) {
    e.Fill(r);
    if (files::Add(e.f()) != 0) Die("ADD");
  }
  files::FlushFile(e.f());
  (void)files::Close(e.f());
}

// Loads n rows into an engine directory written slot by slot, keys by BUILD.
void LoadByBuild(const std::string& folder, size_t n) {
  fs::create_directories(folder);
  const fs::path here = fs::current_path();
  fs::current_path(folder);
  bench::MakeDirectory(n);
  fs::current_path(here);
}

// Loads rows into a SQLite database with the schema, in one transaction.
void LoadSql(const std::string& path, const std::vector<Row>& rows) {
  fs::remove(path);
  Sql db(path, {"PRAGMA synchronous=OFF"});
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

void CopyFolder(const std::string& from, const std::string& to) {
  fs::remove_all(to);
  fs::create_directories(to);
  for (const auto& e : fs::directory_iterator(from)) {
    fs::copy_file(e.path(), fs::path(to) / e.path().filename());
  }
}

// Rows for ADDs into a directory: names and numbers no loaded row has.
std::vector<Row> AddedRows(size_t n, uint32_t seed) {
  std::vector<Row> rows = MakeRows(n, seed);
  for (size_t i = 0; i < n; ++i) {
    rows[i].name.replace(0, 5, "Added");
    rows[i].number = 5000000000LL + static_cast<int64_t>(i);
  }
  return rows;
}

std::string Entries(size_t n) {
  if (n == 0) return "empty";
  if (n >= 1000000) return std::to_string(n / 1000000) + "M";
  return std::to_string(n / 1000) + "k";
}

// Durable ADD into a directory of `size` entries.
void AddFigures(const std::string& work, size_t size, size_t n_add,
                size_t rounds, const std::vector<Row>* loaded,
                const std::string& added_engine, const std::string& sql_db) {
  const std::string at = work + "/add-" + Entries(size);
  fs::remove_all(at);
  fs::create_directories(at);
  const std::vector<Row> add_rows = AddedRows(n_add, 11);
  std::vector<Row> rows;
  if (loaded == nullptr && size > 0) {
    rows = MakeRows(size, 2);
    loaded = &rows;
  }
  // The engine with keys BUILD made (every node full), and with keys ADDs
  // made; SQLite with the same rows, for each journal.
  if (size > 0) {
    LoadByBuild(at + "/built", size);
    if (!added_engine.empty()) {
      CopyFolder(added_engine, at + "/added");
    } else {
      LoadByAdds(at + "/added", *loaded);
    }
    if (!sql_db.empty()) {
      fs::copy_file(sql_db, at + "/delete.db");
    } else {
      LoadSql(at + "/delete.db", *loaded);
    }
    fs::copy_file(at + "/delete.db", at + "/wal.db");
  }
  ::sync();
  std::printf(
      "durable one-at-a-time ADD of %zu records into a directory of "
      "%zu entries, four keys, %zu turns:\n",
      n_add, size, rounds);
  std::vector<std::vector<double>> us;
  {
    EngineAdder built(at + "/built", add_rows);
    std::unique_ptr<EngineAdder> added;
    if (size > 0)
      added = std::make_unique<EngineAdder>(at + "/added", add_rows);
    SqlAdder delete_journal(at + "/delete.db", add_rows, false);
    SqlAdder wal(at + "/wal.db", add_rows, true);
    FloorAdder f1(at + "/floor-1", true, true);
    FloorAdder f2(at + "/floor-2", false, true);
    SyncOnceAdder once(at + "/once");
    std::vector<Adder*> adders = {&built, &delete_journal, &wal, &f1, &f2,
                                  &once};
    if (added) adders.push_back(added.get());
    us = TimeAdds(adders, n_add, rounds);
  }
  // The floor of each turn is the faster of its two ways of syncing.
  std::vector<double> floor(rounds);
  for (size_t r = 0; r < rounds; ++r) floor[r] = std::min(us[3][r], us[4][r]);
  const bench::Spread one = bench::SpreadOf(us[5]);
  std::printf(
      "  floor: key syncs together %s, one after another %s; one sync round "
      "alone %s\n",
      bench::Shown(bench::SpreadOf(us[3]), "us").c_str(),
      bench::Shown(bench::SpreadOf(us[4]), "us").c_str(),
      bench::Shown(one, "us").c_str());
  const std::string in = " into " + Entries(size);
  const bool big = size >= 1000000;
  auto engine_lines = [&](const std::vector<double>& e, const char* keys) {
    const std::string what = std::string("durable ADD") + in + keys;
    bench::Figure(what, "us", e, "SQLite DELETE, FULL", us[1], 0.5);
    bench::Figure(what, "us", e, "floor of the write order", floor,
                  big ? 1.05 : 1.1);
    bench::Figure(what, "us", e, "SQLite WAL, FULL", us[2], 0);
  };
  engine_lines(us[0], size > 0 ? ", keys by BUILD" : "");
  if (size > 0) engine_lines(us[6], ", keys by ADD");
  std::printf(
      "  WAL makes an ADD durable with one sync (%s here); the order of "
      "writes\n  needs two rounds (the data file durable before any key is "
      "written),\n  so the engine cannot come below about twice that.\n",
      bench::Shown(one, "us").c_str());
}

struct ReadTurns {
  std::vector<double> scan, page, get;
  void Take(const ReadFigures& f) {
    scan.push_back(f.scan_us);
    page.push_back(f.page_us);
    get.push_back(f.get_us);
  }
};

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
  work = fs::absolute(work).string();
  const size_t n_add = quick ? 100 : 300;
  const size_t n_scan = quick ? 100000 : 1000000;
  const size_t n_pages = 10000, n_get = 100000;
  const size_t turns = 5;
  fs::remove_all(work);
  fs::create_directories(work);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  files::InstallCacheHooks();  // the program's start installs them
  std::printf("bench_files: %s run in %s\n", quick ? "quick" : "full",
              work.c_str());

  // The read directories first: the largest ADD directory is a copy of them.
  std::printf("loading %zu records...\n", n_scan);
  const std::vector<Row> rows = MakeRows(n_scan, 2);
  const std::string engine_dir = work + "/read-engine";
  LoadByAdds(engine_dir, rows);
  const std::string sql_dir = work + "/read-sqlite";
  fs::create_directories(sql_dir);
  LoadSql(sql_dir + "/bbs.db", rows);

  // 1. Durable ADD, from an empty directory up to one of n_scan entries.
  std::vector<size_t> sizes = {0, 10000, 100000};
  if (!quick) sizes.push_back(1000000);
  for (size_t size : sizes) {
    const bool same = size == n_scan;
    AddFigures(work, size, n_add, turns, same ? &rows : nullptr,
               same ? engine_dir : "", same ? sql_dir + "/bbs.db" : "");
  }

  // 2-4. Reads over n_scan records, the three contenders in turns.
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
  Engine e(engine_dir + "/BBS.DAT");
  if (files::Open(e.f()) != 0) Die("OPEN");
  Sql sql_default(sql_dir + "/bbs.db", kDefault);
  ReadTurns engine, plain, single;
  {
    Sql sql_single(sql_dir + "/bbs.db", kSingleUser);
    for (size_t t = 0; t < turns; ++t) {
      for (size_t j = 0; j < 3; ++j) {
        switch ((j + t) % 3) {
          case 0:
            engine.Take(EngineReads(e, starts, names, &sink));
            break;
          case 1:
            plain.Take(SqlReads(sql_default, starts, names, &sink));
            break;
          default:
            single.Take(SqlReads(sql_single, starts, names, &sink));
            break;
        }
      }
    }
  }
  std::printf("reads over %zu records (per record, page or read), %zu turns:\n",
              n_scan, turns);
  bench::Figure("scan in name order, per record", "us", engine.scan, "SQLite",
                plain.scan, 0.5);
  bench::Figure("scan in name order, per record", "us", engine.scan,
                "SQLite single-user", single.scan, 0.2);
  bench::Figure("page of 19 from a random name", "us", engine.page, "SQLite",
                plain.page, 0.5);
  bench::Figure("page of 19 from a random name", "us", engine.page,
                "SQLite single-user", single.page, 1.0);
  bench::Figure("GET by name", "us", engine.get, "SQLite", plain.get, 0.5);
  bench::Figure("GET by name", "us", engine.get, "SQLite single-user",
                single.get, 1.0);
  std::printf("(checksum %llu)\n", static_cast<unsigned long long>(sink));
  (void)files::Close(e.f());
  return 0;
}
