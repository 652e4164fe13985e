// The commands of korvel-data (data.h; the usage text lists them).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/start.h"
#include "core/core.h"
#include "data/data.h"
#include "exec/exec.h"
#include "files/files.h"
#include "platform/platform.h"
#include "report/report.h"
#include "values/values.h"

namespace korvel::data {
namespace {

using files::FileDeclaration;
using files::KeyDeclaration;
using files::RecordNumber;

enum Column { kName, kNumber, kType, kDesc };
constexpr const char* kColumnNames[4] = {"name", "number", "type", "desc"};
constexpr const char* kDataFiles[5] = {"BBS.DAT", "BBS.K01", "BBS.K02",
                                       "BBS.K03", "BBS.K04"};
constexpr const char* kRepairAdvice =
    "the directory file is damaged: run \"korvel-data build\" to rebuild "
    "its keys";

// ---------------------------------------------------------------------------
// Usage.

struct UsageError {
  std::string what;
};

int ReportUsage(const UsageError& u) {
  std::fprintf(stderr,
               "korvel-data: %s (\"korvel-data --help\" lists the commands)\n",
               u.what.c_str());
  return 2;
}

// A command's words: options (with a value when `valued` lists them) and
// positional arguments; "--opt=value" and "--opt value" alike.
struct Words {
  std::map<std::string, std::string> options;
  std::vector<std::string> args;
};

std::optional<UsageError> SplitWords(const std::string& command, int argc,
                                     char** argv,
                                     std::vector<std::string> flags,
                                     std::vector<std::string> valued,
                                     Words* out) {
  bool options_end = false;
  for (int i = 2; i < argc; ++i) {
    std::string w = argv[i];
    if (options_end || w == "-" || w.size() < 2 || w[0] != '-') {
      out->args.push_back(w);
      continue;
    }
    if (w == "--") {
      options_end = true;
      continue;
    }
    std::string value;
    bool has_value = false;
    const size_t eq = w.find('=');
    if (w.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = w.substr(eq + 1);
      w = w.substr(0, eq);
      has_value = true;
    }
    if (std::find(flags.begin(), flags.end(), w) != flags.end()) {
      if (has_value) return UsageError{w + " takes no value"};
      if (out->options.count(w)) return UsageError{w + " given twice"};
      out->options[w] = "";
    } else if (std::find(valued.begin(), valued.end(), w) != valued.end()) {
      if (!has_value) {
        if (i + 1 >= argc) return UsageError{w + " needs a value"};
        value = argv[++i];
      }
      if (out->options.count(w)) return UsageError{w + " given twice"};
      out->options[w] = value;
    } else {
      return UsageError{command + ": unknown option \"" + Escaped(w) + "\""};
    }
  }
  return std::nullopt;
}

// name, number, type, desc (description too), any case.
int ColumnOf(std::string word) {
  word.erase(0, word.find_first_not_of(' '));
  word.erase(word.find_last_not_of(' ') + 1);
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (word == "description") return kDesc;
  for (int c = 0; c < 4; ++c) {
    if (word == kColumnNames[c]) return c;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// The directory file.

class Directory {
 public:
  Directory() {
    std::string why;
    if (!app::BuildGlobals(&decl_, "BBS.DAT", &why)) {
      core::FatalError(why, exec::kInternalBadDeclaration);
    }
    uint16_t error = 0;
    file_ = files::DeclareFile(files::DeclarationAreaOf(decl_), nullptr,
                               app::kBBS, &error);
    if (!file_) core::FatalError("BBS", error);
  }
  // The open-file table points at the declaration: close before it goes.
  ~Directory() {
    if (file_->data.open_state != files::kOpenClosed) {
      (void)files::Close(*file_);
    }
  }
  FileDeclaration& file() { return *file_; }
  KeyDeclaration& key(int i) { return file_->keys[i]; }
  uint8_t* record() { return file_->record; }
  app::DirectoryRecord Read() const {
    return app::DirectoryRecord::Get(file_->record);
  }

 private:
  exec::Declarations decl_;
  std::unique_ptr<FileDeclaration> file_;
};

bool IsSharingError(uint16_t e) {
  return e == core::kErrAccessDenied || e == core::kErrSharingViolation ||
         e == 32;
}

// The file of the directory that another program holds open, if any: one
// this user may read and write (so the refusal is not a permission) that
// cannot be had for reading while denying writers.
std::string HeldFile() {
  for (const char* name : kDataFiles) {
    if (!platform::Current().file.exists(name)) continue;
    platform::Handle h = platform::kNoHandle;
    const uint16_t e = platform::Open(name, platform::Access::kRead,
                                      platform::Share::kDenyWrite, &h);
    if (e == 0) {
      (void)platform::Close(h);
      continue;
    }
    if (IsSharingError(e) && ::access(name, R_OK | W_OK) == 0) return name;
  }
  return "";
}

// Tells on standard error why BBS.DAT cannot be used (OPEN gave `e`).
void ExplainOpenFailure(uint16_t e) {
  if (e == core::kErrFileNotFound) {
    std::fprintf(stderr,
                 "korvel-data: no directory file BBS.DAT here (use "
                 "\"korvel-data create\")\n");
    return;
  }
  if (IsSharingError(e)) {
    const std::string held = HeldFile();
    if (!held.empty()) {
      std::fprintf(stderr,
                   "korvel-data: the directory is in use by another program "
                   "(%s is open there); try again when it has closed it\n",
                   held.c_str());
      return;
    }
  }
  std::fprintf(stderr, "korvel-data: cannot open BBS.DAT: %d %s\n", e,
               std::string(core::ErrorMessage(e)).c_str());
  if (e == core::kErrKeyMustBeRebuilt && files::ChangeMarkerExists("BBS.DAT")) {
    std::fprintf(stderr,
                 "korvel-data: a change to BBS.DAT was interrupted, so its "
                 "keys may be behind its records\n");
  }
  if (e == core::kErrKeyMustBeRebuilt || e == core::kErrInvalidKeyFile ||
      e == core::kErrFileMismatch) {
    std::fprintf(stderr,
                 "korvel-data: run \"korvel-data build\" to rebuild the "
                 "key files (and put an interrupted import back as it "
                 "was)\n");
  }
}

enum class Need : uint8_t { kRead, kWrite };

// OPEN for a command: true when the command can go on. A file opened
// read-only (read-only media, no write permission, or shared) serves the
// reading commands, which say so once; the changing ones refuse.
uint16_t BuildWithProgress(FileDeclaration& f, KeyDeclaration* only,
                           uint64_t records);

// What OPEN reported, after doing what the program does at its start when
// that is 46 and the change marker is there: a change was cut short (a
// stop or a power cut in the middle of it), so the keys are rebuilt, the
// data file's header put right on the way, before anything is read; each
// repair is told on standard error. A key file missing for another reason
// is damage, left for the caller to tell.
uint16_t RepairCutShortChange(FileDeclaration& f, uint16_t opened) {
  if (opened != core::kErrKeyMustBeRebuilt ||
      !files::ChangeMarkerExists(platform::ResolveName("BBS.DAT"))) {
    return opened;
  }
  std::fprintf(stderr,
               "korvel-data: a change to the directory was cut short: "
               "rebuilding its keys first\n");
  const uint16_t built = BuildWithProgress(f, nullptr, f.data.record_count);
  for (const std::string& line : files::LastRepair().lines) {
    std::fprintf(stderr, "korvel-data: %s\n", line.c_str());
  }
  if (built == core::kErrDuplicateKey) {
    std::fprintf(stderr, "korvel-data: duplicate values listed in %s\n",
                 files::ListingFileName(f.data.path).c_str());
  }
  return f.data.open_state == files::kOpenClosed ? files::Open(f) : 0;
}

bool OpenDirectory(Directory& dir, Need need, const char* command) {
  const uint16_t e = RepairCutShortChange(dir.file(), files::Open(dir.file()));
  if (e == 0) return true;
  if (e != core::kErrFileOpenedReadOnly) {
    ExplainOpenFailure(e);
    return false;
  }
  if (need == Need::kRead) {
    std::fprintf(stderr, "korvel-data: BBS.DAT opened read-only\n");
    return true;
  }
  (void)files::Close(dir.file());
  const std::string held = HeldFile();
  if (!held.empty()) {
    std::fprintf(stderr,
                 "korvel-data: the directory is in use by another program "
                 "(%s is open there); %s needs it to itself\n",
                 held.c_str(), command);
  } else {
    std::fprintf(stderr,
                 "korvel-data: BBS.DAT can only be read here (read-only "
                 "media or no write permission); %s changes it\n",
                 command);
  }
  return false;
}

// ---------------------------------------------------------------------------
// Rows out.

struct RowFormat {
  bool json = false;
  bool record_numbers = false;
};

std::string Header(const RowFormat& f) {
  if (f.json) return "";
  return f.record_numbers ? "record,name,number,type,desc\n"
                          : "name,number,type,desc\n";
}

std::string NumberText(int64_t n) { return n == 0 ? "" : std::to_string(n); }

std::string RowText(const RowFormat& f, RecordNumber n,
                    const app::DirectoryRecord& r) {
  const std::string name = Cp437ToUtf8(r.name), type = Cp437ToUtf8(r.type),
                    desc = Cp437ToUtf8(r.desc);
  if (f.json) {
    std::string out = "{";
    if (f.record_numbers) out += "\"record\":" + std::to_string(n) + ",";
    out += "\"name\":" + JsonString(name) + ",\"number\":" +
           (r.number == 0 ? std::string("null") : std::to_string(r.number)) +
           ",\"type\":" + JsonString(type) + ",\"desc\":" + JsonString(desc) +
           "}\n";
    return out;
  }
  std::string out;
  if (f.record_numbers) out = std::to_string(n) + ",";
  out += CsvField(name) + "," + NumberText(r.number) + "," + CsvField(type) +
         "," + CsvField(desc) + "\n";
  return out;
}

int Finish(Output& out, int status) {
  if (!out.Finish()) return 1;
  return status;
}

// ---------------------------------------------------------------------------
// create

int CommandCreate(bool force) {
  if (platform::Current().file.exists("BBS.DAT") && !force) {
    std::fprintf(stderr,
                 "korvel-data: BBS.DAT exists; \"create --force\" replaces "
                 "it with an empty directory\n");
    return 2;
  }
  Directory dir;
  const uint16_t e = files::Create(dir.file());
  if (e != 0) {
    if (IsSharingError(e) && !HeldFile().empty()) {
      ExplainOpenFailure(e);
    } else {
      std::fprintf(stderr, "korvel-data: cannot create BBS.DAT: %d %s\n", e,
                   std::string(core::ErrorMessage(e)).c_str());
    }
    return 2;
  }
  Output out(STDOUT_FILENO);
  out.Write("created an empty directory in BBS.DAT\n");
  return Finish(out, 0);
}

// ---------------------------------------------------------------------------
// import

// The name key values of the rows taken so far, for the duplicates within
// the file: fixed-size values in blocks (no copy when they grow) and an
// open-addressing table of their places.
class ValueSet {
 public:
  explicit ValueSet(size_t size) : size_(size) { table_.assign(1024, 0); }
  // True when the value was there already; else adds it.
  bool Insert(const uint8_t* value) {
    if ((count_ + 1) * 2 > table_.size()) Grow();
    const size_t mask = table_.size() - 1;
    for (size_t i = Hash(value) & mask;; i = (i + 1) & mask) {
      const uint32_t slot = table_[i];
      if (slot == 0) {
        Store(value);
        table_[i] = static_cast<uint32_t>(count_);
        return false;
      }
      if (std::memcmp(At(slot - 1), value, size_) == 0) return true;
    }
  }

 private:
  static constexpr size_t kBlock = 65536;  // values per block
  size_t Hash(const uint8_t* v) const {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size_; ++i) h = (h ^ v[i]) * 1099511628211ull;
    return static_cast<size_t>(h ^ (h >> 29));
  }
  const uint8_t* At(size_t i) const {
    return blocks_[i / kBlock].get() + (i % kBlock) * size_;
  }
  void Store(const uint8_t* v) {
    if (count_ % kBlock == 0) {
      blocks_.emplace_back(new uint8_t[kBlock * size_]);
    }
    std::memcpy(blocks_.back().get() + (count_ % kBlock) * size_, v, size_);
    ++count_;
  }
  void Grow() {
    std::vector<uint32_t> bigger(table_.size() * 2, 0);
    const size_t mask = bigger.size() - 1;
    for (size_t n = 0; n < count_; ++n) {
      size_t i = Hash(At(n)) & mask;
      while (bigger[i] != 0) i = (i + 1) & mask;
      bigger[i] = static_cast<uint32_t>(n + 1);
    }
    table_.swap(bigger);
  }
  size_t size_;
  size_t count_ = 0;
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  std::vector<uint32_t> table_;
};

// The numbers a row can carry are at most seven digits: one bit each.
class NumberSet {
 public:
  NumberSet() : bits_(10000000 / 64 + 1, 0) {}
  bool Insert(int64_t n) {
    uint64_t& word = bits_[static_cast<size_t>(n) / 64];
    const uint64_t bit = uint64_t{1} << (n % 64);
    const bool there = (word & bit) != 0;
    word |= bit;
    return there;
  }

 private:
  std::vector<uint64_t> bits_;
};

// What an import has done, for the message after an engine halt.
struct ImportState {
  bool running = false;
  bool header_written = false;
  uint64_t line = 0;
  uint64_t rows = 0;
  int halt_dos = -1;
};
ImportState g_import;

void (*g_show_halt)(std::string_view) = nullptr;
void ShowImportHalt(std::string_view text) {
  if (g_show_halt != nullptr) {
    g_show_halt(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
  const size_t at = text.find("DOS ERROR :");
  if (at != std::string_view::npos) {
    g_import.halt_dos = std::atoi(std::string(text.substr(at + 11, 6)).c_str());
  }
}

void AdviseAfterImportHalt() {
  if (!core::AbnormalEnd() || !g_import.running) return;
  if (g_import.halt_dos == platform::kErrDiskFull) {
    std::fprintf(stderr, "korvel-data: disk full\n");
  }
  if (g_import.header_written) {
    std::fprintf(stderr,
                 "korvel-data: import halted while rebuilding the keys: all "
                 "%llu rows are stored. Run \"korvel-data build\" to rebuild "
                 "the keys\n",
                 static_cast<unsigned long long>(g_import.rows));
  } else {
    std::fprintf(stderr,
                 "korvel-data: import halted at line %llu: no row was "
                 "stored. Run \"korvel-data build\" (it puts the directory "
                 "back as it was), then the same import again\n",
                 static_cast<unsigned long long>(g_import.line));
  }
}

// The key progress hook: BUILD calls it once per record per key.
Progress* g_build_progress = nullptr;
uint64_t g_build_steps = 0;
void BuildTick() {
  ++g_build_steps;
  if (g_build_progress != nullptr) {
    g_build_progress->Update(g_build_steps, g_build_steps);
  }
}

uint16_t BuildWithProgress(FileDeclaration& f, KeyDeclaration* only,
                           uint64_t records) {
  Progress progress(only ? "build" : "build keys", records * (only ? 1 : 4));
  g_build_progress = &progress;
  g_build_steps = 0;
  const uint16_t e = only ? files::Build(*only) : files::Build(f);
  g_build_progress = nullptr;
  return e;
}

// Rows between two releases of the key files' resident pages.
constexpr uint64_t kReleaseEvery = 2048;

struct ImportOptions {
  bool skip_bad = false;
  bool skip_existing = false;
  bool ignore_extra = false;
};

// The import, in the order its phases run:
//   OpenInput       the file (or standard input), refused if a folder
//   ReadHeader      the columns by name; unknown ones refused unless asked
//   OpenForImport   the directory, created when missing, repaired first
//                   after a change cut short; refused when it only reads
//   each row        Parse (fields to the record), AgainstDirectory (the
//                   keys that refuse duplicates, --skip-existing),
//                   WithinFile (the rows before it), then Store in the batch
//   Finish          nothing stored after a refused row (unless --skip-bad)
//                   or a failed write; else the batch committed, the keys
//                   rebuilt, and the summary
class Importer {
 public:
  Importer(const std::string& path, const ImportOptions& opt)
      : path_(path), opt_(opt), shown_(path == "-" ? "standard input" : path) {}
  ~Importer() {
    if (fd_ >= 0 && path_ != "-") ::close(fd_);
  }
  Importer(const Importer&) = delete;
  Importer& operator=(const Importer&) = delete;

  int Run() {
    if (!OpenInput() || !ReadHeader() || !OpenForImport()) return 2;
    g_import = ImportState{};
    g_import.running = true;
    files::BulkAppend batch(dir_.file());
    batch_ = &batch;
    Progress progress("import", total_);
    progress_ = &progress;
    CsvRow row;
    std::string error;
    for (;;) {
      const CsvReader::Status status = reader_->Next(&row, &error);
      if (status == CsvReader::Status::kEnd) break;
      if (status == CsvReader::Status::kError) {
        progress.Clear();
        batch.Abandon();
        std::fprintf(stderr, "korvel-data: %s: %s; nothing was stored\n",
                     shown_.c_str(), error.c_str());
        return 2;
      }
      g_import.line = row.line;
      progress.Update(reader_->bytes_read(), batch.added());
      app::DirectoryRecord r;
      if (!Parse(row, &r)) continue;
      app::ClearRecord(dir_.record());
      r.Put(dir_.record());
      bool stored_equal = false;
      std::string which = AgainstDirectory(&stored_equal);
      if (stored_equal) {
        ++existing_;
        continue;
      }
      if (which.empty()) which = WithinFile(r);
      if (!which.empty()) {
        Refuse(row, "refused: CREATES DUPLICATE KEY (" + which + ")");
        continue;
      }
      Store(row);
    }
    progress.Clear();
    return Finish();
  }

 private:
  bool OpenInput() {
    if (path_ == "-") {
      fd_ = STDIN_FILENO;
    } else {
      fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd_ < 0) {
        std::fprintf(stderr, "korvel-data: cannot read %s: %s\n", path_.c_str(),
                     std::strerror(errno));
        return false;
      }
    }
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "korvel-data: cannot read %s: %s\n", shown_.c_str(),
                   std::strerror(EISDIR));
      return false;
    }
    total_ = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    reader_ = std::make_unique<CsvReader>(fd_);
    return true;
  }

  bool ReadHeader() {
    std::string error;
    const CsvReader::Status status = reader_->Next(&header_, &error);
    if (status == CsvReader::Status::kError) {
      std::fprintf(stderr, "korvel-data: %s: %s\n", shown_.c_str(),
                   error.c_str());
      return false;
    }
    if (status == CsvReader::Status::kEnd) {
      std::fprintf(stderr, "korvel-data: %s: no header line\n", shown_.c_str());
      return false;
    }
    const auto line = static_cast<unsigned long long>(header_.line);
    std::vector<std::string> unknown;
    for (size_t i = 0; i < header_.fields.size(); ++i) {
      const int c = ColumnOf(header_.fields[i]);
      if (c < 0) {
        unknown.push_back("\"" + Escaped(header_.fields[i]) + "\"");
        continue;
      }
      if (column_of_[c] >= 0) {
        std::fprintf(stderr,
                     "korvel-data: %s: line %llu: the column \"%s\" is named "
                     "twice\n",
                     shown_.c_str(), line, kColumnNames[c]);
        return false;
      }
      column_of_[c] = static_cast<int>(i);
    }
    std::string missing;
    for (int c = 0; c < 4; ++c) {
      if (column_of_[c] < 0) {
        missing += std::string(missing.empty() ? "" : ", ") + kColumnNames[c];
      }
    }
    if (!missing.empty()) {
      std::fprintf(stderr,
                   "korvel-data: %s: line %llu: the header lacks the column%s "
                   "%s (it names name, number, type and desc, in any order)\n",
                   shown_.c_str(), line,
                   missing.find(',') != std::string::npos ? "s" : "",
                   missing.c_str());
      return false;
    }
    if (!unknown.empty() && !opt_.ignore_extra) {
      std::string list;
      for (const std::string& u : unknown) {
        list += (list.empty() ? "" : ", ") + u;
      }
      std::fprintf(stderr,
                   "korvel-data: %s: line %llu: unknown column%s %s (use "
                   "--ignore-extra to leave %s out)\n",
                   shown_.c_str(), line, unknown.size() > 1 ? "s" : "",
                   list.c_str(), unknown.size() > 1 ? "them" : "it");
      return false;
    }
    return true;
  }

  bool OpenForImport() {
    FileDeclaration& f = dir_.file();
    uint16_t e = files::Open(f);
    if (e == core::kErrFileNotFound) e = files::Create(f);
    e = RepairCutShortChange(f, e);
    if (e == core::kErrFileOpenedReadOnly) {
      (void)files::Close(f);
      const std::string held = HeldFile();
      if (!held.empty()) {
        std::fprintf(stderr,
                     "korvel-data: the directory is in use by another "
                     "program (%s is open there); import needs it to "
                     "itself\n",
                     held.c_str());
      } else {
        std::fprintf(stderr,
                     "korvel-data: BBS.DAT can only be read here (read-only "
                     "media or no write permission); import changes it\n");
      }
      return false;
    }
    if (e != 0) {
      ExplainOpenFailure(e);
      return false;
    }
    return true;
  }

  void Refuse(const CsvRow& row, const std::string& why) {
    progress_->Clear();
    std::fprintf(stderr, "%s: line %llu: %s\n", shown_.c_str(),
                 static_cast<unsigned long long>(row.line), why.c_str());
    ++refused_;
    if (!opt_.skip_bad) writing_ = false;
  }

  // The row's fields into `r`; false (refused) when one cannot be stored.
  bool Parse(const CsvRow& row, app::DirectoryRecord* r) {
    if (row.fields.size() != header_.fields.size()) {
      Refuse(row, "has " + std::to_string(row.fields.size()) +
                      " fields, the header " +
                      std::to_string(header_.fields.size()));
      return false;
    }
    std::string* texts[4] = {&r->name, nullptr, &r->type, &r->desc};
    std::string error;
    for (int c : {kName, kType, kDesc}) {
      const std::string& field = row.fields[column_of_[c]];
      if (!Utf8ToCp437(field, texts[c], &error)) {
        Refuse(row, std::string(kColumnNames[c]) + ": " + error);
        return false;
      }
      // The field is stored blank-padded: trailing blanks carry nothing.
      std::string& bytes = *texts[c];
      bytes.erase(bytes.find_last_not_of(' ') + 1);
      const size_t room = app::kTextLengths[c == kName ? 0 : c - 1];
      if (bytes.size() > room) {
        Refuse(row, std::string(kColumnNames[c]) + " is longer than " +
                        std::to_string(room) + " characters (\"" +
                        Escaped(field) + "\")");
        return false;
      }
    }
    if (!ParseTelephone(row.fields[column_of_[kNumber]], &r->number, &error)) {
      Refuse(row, error);
      return false;
    }
    return true;
  }

  // Against the directory (the record buffer holds the row): the keys that
  // refuse duplicates holding its value, or *stored_equal when
  // --skip-existing finds the very record stored.
  std::string AgainstDirectory(bool* stored_equal) {
    FileDeclaration& f = dir_.file();
    std::string which;
    for (KeyDeclaration* k : {&dir_.key(kName), &dir_.key(kNumber)}) {
      files::BuildKeyValue(*k, value_);
      if (files::IsNullKeyValue(*k, value_)) continue;
      if (files::Exists(*k, value_) != 1) continue;
      if (opt_.skip_existing && which.empty() && !*stored_equal) {
        std::memcpy(row_image_, dir_.record(), app::kRecordSize);
        if (files::Get(f, *k) == 0 &&
            std::memcmp(row_image_, dir_.record(), app::kRecordSize) == 0) {
          *stored_equal = true;
        }
        std::memcpy(dir_.record(), row_image_, app::kRecordSize);
        if (*stored_equal) break;
      }
      which += which.empty() ? "" : " and ";
      which += k == &dir_.key(kName) ? "name" : "number";
    }
    return which;
  }

  // Against the rows before it: the name and number it repeats.
  std::string WithinFile(const app::DirectoryRecord& r) {
    std::string within;
    KeyDeclaration& by_name = dir_.key(kName);
    files::BuildKeyValue(by_name, value_);
    if (!files::IsNullKeyValue(by_name, value_) && names_.Insert(value_)) {
      within = "name";
    }
    if (r.number != 0 && numbers_.Insert(r.number)) {
      within += within.empty() ? "number" : " and number";
    }
    return within;
  }

  void Store(const CsvRow& row) {
    if (g_import.rows % kReleaseEvery == kReleaseEvery - 1) {
      // The look-ups touch pages all over the two key files; giving them
      // back now and then keeps a large import's memory bounded.
      for (int k : {kName, kNumber}) {
        platform::Current().file.release_pages(dir_.key(k).descriptor.handle);
      }
    }
    if (writing_ && write_error_ == 0) {
      write_error_ = batch_->Add();
      if (write_error_ != 0) {
        write_error_line_ = row.line;
        writing_ = false;
      }
    }
    ++g_import.rows;
  }

  int Finish() {
    FileDeclaration& f = dir_.file();
    Output out(STDOUT_FILENO);
    if (write_error_ != 0) {
      batch_->Abandon();
      std::fprintf(stderr,
                   "korvel-data: cannot write BBS.DAT at line %llu: %s; "
                   "nothing was stored\n",
                   static_cast<unsigned long long>(write_error_line_),
                   DosErrorText(write_error_).c_str());
      out.Write("imported 0 rows, refused " + std::to_string(refused_) + "\n");
      return data::Finish(out, 1);
    }
    if (refused_ > 0 && !opt_.skip_bad) {
      batch_->Abandon();
      out.Write("imported 0 rows, refused " + std::to_string(refused_) +
                ": nothing was stored (mend the rows, or use --skip-bad to "
                "store the others)\n");
      return data::Finish(out, 1);
    }
    const uint64_t stored = batch_->added();
    const uint64_t records = f.data.record_count + stored;
    g_import.rows = stored;
    g_import.header_written = true;
    Progress build("import: keys", records * 4);
    g_build_progress = &build;
    g_build_steps = 0;
    const uint16_t e = batch_->Commit();
    g_build_progress = nullptr;
    build.Clear();
    g_import.running = false;
    if (e != 0 && e != core::kErrDuplicateKey) {
      std::fprintf(stderr,
                   "korvel-data: cannot write BBS.DAT: %s; nothing was "
                   "stored\n",
                   DosErrorText(e).c_str());
      out.Write("imported 0 rows, refused " + std::to_string(refused_) + "\n");
      return data::Finish(out, 1);
    }
    std::string summary = "imported " + std::to_string(stored) +
                          (stored == 1 ? " row" : " rows") + ", refused " +
                          std::to_string(refused_);
    if (opt_.skip_bad && refused_ > 0) summary += " (skipped)";
    if (opt_.skip_existing) {
      summary += ", " + std::to_string(existing_) + " already stored";
    }
    out.Write(summary + "\n");
    if (e == core::kErrDuplicateKey) {
      std::fprintf(stderr,
                   "korvel-data: the directory held duplicate keys already; "
                   "they are listed in BBS.BLD\n");
      return data::Finish(out, 1);
    }
    return data::Finish(out, refused_ > 0 ? 1 : 0);
  }

  const std::string path_;
  const ImportOptions& opt_;
  const std::string shown_;
  int fd_ = -1;
  uint64_t total_ = 0;  // the input's size, when it is a file
  std::unique_ptr<CsvReader> reader_;
  CsvRow header_;
  int column_of_[4] = {-1, -1, -1, -1};
  Directory dir_;
  ValueSet names_{dir_.key(kName).key_length};
  NumberSet numbers_;
  files::BulkAppend* batch_ = nullptr;
  Progress* progress_ = nullptr;
  uint64_t refused_ = 0, existing_ = 0;
  bool writing_ = true;
  uint16_t write_error_ = 0;
  uint64_t write_error_line_ = 0;
  uint8_t value_[files::kMaxKeyLength];
  uint8_t row_image_[app::kRecordSize];
};

int CommandImport(const std::string& path, const ImportOptions& opt) {
  return Importer(path, opt).Run();
}

// ---------------------------------------------------------------------------
// export

int CommandExport(int key, const RowFormat& format) {
  Directory dir;
  if (!OpenDirectory(dir, Need::kRead, "export")) return 2;
  FileDeclaration& f = dir.file();
  if (key < 0) {
    (void)files::Set(f);
  } else {
    (void)files::Set(dir.key(key));
  }
  Output out(STDOUT_FILENO);
  out.Write(Header(format));
  const files::DataFile& d = f.data;
  Progress progress("export", d.record_count);
  uint64_t rows = 0;
  uint16_t e = 0;
  while ((e = files::Next(f)) == 0) {
    out.Write(RowText(format, files::Pointer(f), dir.Read()));
    ++rows;
    progress.Update(rows, rows);
    if (out.failed()) break;
  }
  progress.Clear();
  if (out.failed()) return Finish(out, 1);
  // Only the end of the file ends the export.
  if (e != core::kErrRecordNotAvailable || !files::Eof(f)) {
    std::fprintf(stderr, "korvel-data: export stopped after %llu rows: %d %s\n",
                 static_cast<unsigned long long>(rows), e,
                 std::string(core::ErrorMessage(e)).c_str());
    (void)out.Finish();
    return 1;
  }
  // The rows must be every live record (in key order: every live record
  // that has a value for the key); anything else means damaged files.
  uint64_t live = 0, valued = 0;
  for (RecordNumber n = 1; n <= d.record_count; ++n) {
    if (files::ReadStatus(f, n) & files::kStatusDeleted) continue;
    ++live;
    if (key >= 0) {
      KeyDeclaration& k = dir.key(key);
      (void)files::Get(f, n);
      const uint8_t* v = files::SavedValue(k);
      if ((k.descriptor.file_attributes & files::kKeyAttrNulls) ||
          !files::IsNullKeyValue(k, v)) {
        ++valued;
      }
    }
  }
  const uint64_t want = key >= 0 ? valued : live;
  if (rows != want ||
      (key < 0 && live != uint64_t{d.record_count} -
                              std::min(d.deleted_count, d.record_count))) {
    std::fprintf(stderr,
                 "korvel-data: export incomplete: %llu rows written, the file "
                 "holds %llu live records%s; run \"korvel-data check\"\n",
                 static_cast<unsigned long long>(rows),
                 static_cast<unsigned long long>(live),
                 key >= 0 ? " with a value for the key" : "");
    (void)out.Finish();
    return 1;
  }
  if (key >= 0 && rows < live) {
    std::fprintf(stderr,
                 "korvel-data: %llu of %llu records have no %s and are not in "
                 "this order\n",
                 static_cast<unsigned long long>(live - rows),
                 static_cast<unsigned long long>(live), kColumnNames[key]);
  }
  return Finish(out, 0);
}

// ---------------------------------------------------------------------------
// get and delete

bool ParseRecordNumber(const std::string& text, RecordNumber* n) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v == 0 || v > 0xFFFFFFFFull) return false;
  *n = static_cast<RecordNumber>(v);
  return true;
}

// The records whose key `column` has the value `text`, in key order. False
// with a message when the value cannot be a key value at all.
bool FindByKey(Directory& dir, int column, const std::string& text,
               std::vector<RecordNumber>* found) {
  app::DirectoryRecord want;
  std::string error;
  if (column == kNumber) {
    if (!ParseTelephone(text, &want.number, &error)) {
      std::fprintf(stderr, "korvel-data: %s\n", error.c_str());
      return false;
    }
  } else {
    std::string* field = column == kName   ? &want.name
                         : column == kType ? &want.type
                                           : &want.desc;
    if (!Utf8ToCp437(text, field, &error)) {
      std::fprintf(stderr, "korvel-data: %s: %s\n", kColumnNames[column],
                   error.c_str());
      return false;
    }
    field->erase(field->find_last_not_of(' ') + 1);
    const size_t room = app::kTextLengths[column == kName ? 0 : column - 1];
    if (field->size() > room) {
      std::fprintf(stderr,
                   "korvel-data: %s \"%s\" is longer than %zu characters\n",
                   kColumnNames[column], Escaped(text).c_str(), room);
      return false;
    }
  }
  FileDeclaration& f = dir.file();
  KeyDeclaration& k = dir.key(column);
  app::ClearRecord(dir.record());
  want.Put(dir.record());
  uint8_t value[files::kMaxKeyLength];
  files::BuildKeyValue(k, value);
  if (!(k.descriptor.file_attributes & files::kKeyAttrNulls) &&
      files::IsNullKeyValue(k, value)) {
    return true;  // a blank value has no entries
  }
  if (files::Set(k, k) != 0) return true;
  while (files::Next(f) == 0) {
    if (std::memcmp(files::SavedValue(k), value, k.key_length) != 0) {
      break;
    }
    found->push_back(files::Pointer(f));
  }
  return true;
}

struct GetRequest {
  std::optional<RecordNumber> record;
  int by = -1;
  std::string value;
};

int CommandGet(const GetRequest& req, const RowFormat& format) {
  Directory dir;
  if (!OpenDirectory(dir, Need::kRead, "get")) return 2;
  FileDeclaration& f = dir.file();
  std::vector<RecordNumber> found;
  if (req.record) {
    if (files::Get(f, *req.record) != 0) {
      std::fprintf(stderr, "korvel-data: record %u not found\n", *req.record);
      return 1;
    }
    found.push_back(*req.record);
  } else {
    if (!FindByKey(dir, req.by, req.value, &found)) return 1;
    if (found.empty()) {
      std::fprintf(stderr, "korvel-data: no record with %s \"%s\"\n",
                   kColumnNames[req.by], Escaped(req.value).c_str());
      return 1;
    }
  }
  Output out(STDOUT_FILENO);
  out.Write(Header(format));
  for (RecordNumber n : found) {
    (void)files::Get(f, n);
    out.Write(RowText(format, n, dir.Read()));
  }
  return Finish(out, 0);
}

int CommandDelete(const GetRequest& req) {
  Directory dir;
  if (!OpenDirectory(dir, Need::kWrite, "delete")) return 2;
  FileDeclaration& f = dir.file();
  RecordNumber n = 0;
  if (req.record) {
    n = *req.record;
  } else {
    std::vector<RecordNumber> found;
    if (!FindByKey(dir, req.by, req.value, &found)) return 1;
    if (found.empty()) {
      std::fprintf(stderr, "korvel-data: no record with %s \"%s\"\n",
                   kColumnNames[req.by], Escaped(req.value).c_str());
      return 1;
    }
    if (found.size() > 1) {
      std::string list;
      for (RecordNumber r : found) {
        list += (list.empty() ? "" : ", ") + std::to_string(r);
      }
      std::fprintf(stderr,
                   "korvel-data: %zu records have %s \"%s\" (records %s); "
                   "nothing deleted: name one by its record number\n",
                   found.size(), kColumnNames[req.by],
                   Escaped(req.value).c_str(), list.c_str());
      return 1;
    }
    n = found.front();
  }
  if (const std::string damage = files::DamageAt(f, n); !damage.empty()) {
    // No key holds it: the slot is freed and the keys made afresh.
    const uint16_t e = files::DeleteDamaged(f, n);
    Output out(STDOUT_FILENO);
    out.Write("deleted damaged record " + std::to_string(n) + " (" + damage +
              ")" +
              (e == core::kErrDuplicateKey
                   ? "; the keys were rebuilt and list duplicates"
                   : "; the keys were rebuilt") +
              "\n");
    return Finish(out, 0);
  }
  if (files::Get(f, n) != 0) {
    std::fprintf(stderr, "korvel-data: record %u not found\n", n);
    return 1;
  }
  const std::string row = RowText(RowFormat{}, n, dir.Read());
  (void)files::Delete(f);
  Output out(STDOUT_FILENO);
  out.Write("deleted record " + std::to_string(n) + ": " + row);
  return Finish(out, 0);
}

// ---------------------------------------------------------------------------
// check

int CommandCheck() {
  Directory dir;
  if (!OpenDirectory(dir, Need::kRead, "check")) return 2;
  FileDeclaration& f = dir.file();
  const files::DataFile& d = f.data;
  // The engine's whole check; its lines name the keys as declared
  // ("BBS:BY_NAME: "), which the tool words as its own --by names.
  std::vector<std::string> problems = files::CheckFile(f);
  static const char* const kDeclared[] = {
      "BBS:BY_NAME: ", "BBS:BY_NUMBER: ", "BBS:BY_TYPE: ", "BBS:BY_DESC: "};
  for (std::string& p : problems) {
    for (int k = 0; k < 4; ++k) {
      const std::string_view declared = kDeclared[k];
      if (p.compare(0, declared.size(), declared) == 0) {
        p = std::string("key ") + kColumnNames[k] + ": " +
            p.substr(declared.size());
        break;
      }
    }
  }
  Output out(STDOUT_FILENO);
  for (const std::string& p : problems) out.Write(p + "\n");
  if (!problems.empty()) {
    out.Write("check: " + std::to_string(problems.size()) + " problems\n");
    out.Write(std::string(kRepairAdvice) + "\n");
    return Finish(out, 1);
  }
  out.Write("check: ok, " + std::to_string(d.record_count - d.deleted_count) +
            " records, 4 keys consistent\n");
  return Finish(out, 0);
}

// ---------------------------------------------------------------------------
// build

int CommandBuild(int key) {
  if (!platform::Current().file.exists("BBS.DAT")) {
    std::fprintf(stderr,
                 "korvel-data: no directory file BBS.DAT here (use "
                 "\"korvel-data create\")\n");
    return 2;
  }
  Directory dir;
  FileDeclaration& f = dir.file();
  // BUILD writes: a file that only opens read-only, or that another
  // program holds, is refused before anything is touched.
  const uint16_t opened = files::Open(f);
  if (opened == core::kErrFileOpenedReadOnly || IsSharingError(opened)) {
    if (opened == core::kErrFileOpenedReadOnly) (void)files::Close(f);
    const std::string held = HeldFile();
    if (!held.empty()) {
      std::fprintf(stderr,
                   "korvel-data: the directory is in use by another program "
                   "(%s is open there); build needs it to itself\n",
                   held.c_str());
    } else if (opened == core::kErrFileOpenedReadOnly) {
      std::fprintf(stderr,
                   "korvel-data: BBS.DAT can only be read here (read-only "
                   "media or no write permission); build changes it\n");
    } else {
      ExplainOpenFailure(opened);
    }
    return 2;
  }
  if (f.data.open_state != files::kOpenClosed) (void)files::Close(f);
  uint64_t records = 0;
  {
    uint64_t size = 0;
    platform::Handle h = platform::kNoHandle;
    if (platform::Open("BBS.DAT", platform::Access::kRead,
                       platform::Share::kDenyNone, &h) == 0) {
      (void)platform::Current().file.size(h, &size);
      (void)platform::Close(h);
    }
    records = size / app::kBBSRecordLength;
  }
  const uint16_t e =
      BuildWithProgress(f, key == 0 ? nullptr : &dir.key(key - 1), records);
  Output out(STDOUT_FILENO);
  // What the data file's repair did, one line each, before the result.
  const files::DataRepair& repair = files::LastRepair();
  for (const std::string& line : repair.lines) {
    out.Write("build: " + line + "\n");
  }
  if (e == core::kErrDuplicateKey) {
    const std::string listing = files::ListingFileName(f.data.path);
    if (std::FILE* in = std::fopen(listing.c_str(), "rb")) {
      char buf[65536];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
        std::string text(buf, n);
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        out.Write(text);
      }
      std::fclose(in);
    }
    out.Write("build: duplicate values listed in " + listing + "\n");
    return Finish(out, 1);
  }
  out.Write(std::string("build: rebuilt ") +
            (key == 0 ? "4 keys" : ("key " + std::to_string(key))) + "\n");
  if (!repair.damaged.empty()) {
    // The keys are whole, but damaged records stay out of them.
    out.Write("build: " + std::to_string(repair.damaged.size()) +
              " damaged records left out of the keys (korvel-data get N "
              "shows one; korvel-data delete N removes it)\n");
    return Finish(out, 1);
  }
  return Finish(out, 0);
}

// ---------------------------------------------------------------------------
// print: a report procedure of the program, run without a screen.

exec::Op g_print_procedure;
// The printer fault answer of the runtime (the critical-error dialog, which
// without a terminal tells the fault on standard error and fails it).
report::FaultAnswer (*g_runtime_printer_fault)(uint8_t) = nullptr;
bool g_print_incomplete = false;

report::FaultAnswer NotePrinterFault(uint8_t code) {
  const report::FaultAnswer answer = g_runtime_printer_fault != nullptr
                                         ? g_runtime_printer_fault(code)
                                         : report::FaultAnswer::kFail;
  if (answer != report::FaultAnswer::kRetry) g_print_incomplete = true;
  return answer;
}

// The start entry of print: BBS opened as it stands (keys that must be
// rebuilt are left to "korvel-data build"), the report procedure, and the
// print job handed over, so that the exit status tells whether every byte
// got through.
exec::Returned PRINT_ENTRY() {
  files::OPEN(app::kBBS);
  const uint16_t e = core::ErrorNumber();
  if (e == core::kErrFileOpenedReadOnly) {
    std::fprintf(stderr, "korvel-data: BBS.DAT opened read-only\n");
  } else if (e != 0) {
    ExplainOpenFailure(e);
    core::EndProgram(2);
  }
  exec::INVOKE(0, g_print_procedure);
  report::HandOverPrintJob();
  if (g_print_incomplete) {
    std::fprintf(stderr, "korvel-data: the report was not printed whole\n");
    core::EndProgram(1);
  }
  return exec::RETURN(0, exec::kOmitted);
}

// Points the printer at `to`: "-" standard output (through a copy of it
// that a printer command writes to), any other name a file, emptied first.
// False with a message when that cannot be done.
bool PrintTo(const std::string& to) {
  std::string printer;
  if (to == "-") {
    // The printer command's own standard output is /dev/null; it inherits
    // this copy of ours.
    const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD, 3);
    if (fd < 0 || fd > 9) {
      std::fprintf(stderr, "korvel-data: cannot pass standard output on\n");
      return false;
    }
    printer = "|exec cat >&" + std::to_string(fd);
  } else {
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
      std::fprintf(stderr, "korvel-data: cannot write %s: %s\n", to.c_str(),
                   std::strerror(errno));
      return false;
    }
    ::close(fd);
    // A name starting with "|" would be taken for a command.
    printer = to[0] == '|' ? "./" + to : to;
  }
  return ::setenv("KORVEL_PRINTER", printer.c_str(), 1) == 0;
}

[[noreturn]] void CommandPrint(int order,
                               const std::optional<std::string>& to) {
  static constexpr exec::Op kReportOf[4] = {app::kRptName, app::kRptNumber,
                                            app::kRptType, app::kRptDesc};
  // The printer command writes to a pipe of its own.
  std::signal(SIGPIPE, SIG_DFL);
  if (to && (to->empty() || !PrintTo(*to))) core::EndProgram(2);
  g_print_procedure = kReportOf[order];

  static exec::Declarations globals;
  static exec::LoadedProgram loaded;
  std::string error;
  if (!app::BuildGlobals(&globals, "BBS.DAT", &error) ||
      !exec::LoadProgram(globals, app::Procedures(), &loaded, &error,
                         PRINT_ENTRY)) {
    std::fprintf(stderr, "korvel-data: %s\n", error.c_str());
    core::EndProgram(2);
  }
  exec::RunProgram(loaded.start);
}

// After a halt (a file the engine refused while checking or exporting).
void AdviseAfterHalt() {
  if (core::AbnormalEnd()) std::fprintf(stderr, "%s\n", kRepairAdvice);
}

// ---------------------------------------------------------------------------
// The command line.

int KeyArgument(const std::string& option, const std::string& value,
                std::optional<UsageError>* error) {
  const int c = ColumnOf(value);
  if (c < 0) {
    *error = UsageError{option + " takes name, number, type or desc, not \"" +
                        Escaped(value) + "\""};
  }
  return c;
}

std::optional<UsageError> NoArguments(const std::string& command,
                                      const Words& w) {
  if (w.args.empty()) return std::nullopt;
  return UsageError{command + ": unexpected argument \"" +
                    Escaped(w.args.front()) + "\""};
}

// Starts the runtime as korvel does, without the terminal: OPTIONS.CTL and
// TVNTMP are read, the hooks installed, the end hooks registered. Then the
// tool's own changes to that list, the one place where it sets hooks.
void StartRuntime(const char* program, const std::string& command) {
  const char* argv[] = {program, nullptr};
  app::StartOptions options;
  options.take_terminal = false;
  (void)app::Start(1, argv, options);
  // Ctrl-C stops the tool (its changes survive a stop); no dialog waits.
  // BUILD's record loop ticks the progress line instead (it counts only
  // while a build shows one).
  platform::RemoveBreakSignal();
  files::GetFileHooks().break_check = BuildTick;
  files::GetFileHooks().wait_check = nullptr;
  // A refused write (read-only media) is the command's own message, not
  // the critical-error dialog's text; a report keeps the dialog for the
  // printer's faults, noting each fault that stops the printout.
  if (command != "print") platform::GetCriticalHooks().handler = nullptr;
  if (command == "print") {
    g_runtime_printer_fault = report::GetPrinterHooks().printer_fault;
    report::GetPrinterHooks().printer_fault = NotePrinterFault;
  }
  // An import's halt is shown as usual and also read for its DOS error;
  // after it the import tells how to put the directory back.
  if (command == "import") {
    g_show_halt = core::GetCoreHooks().show_halt;
    core::GetCoreHooks().show_halt = ShowImportHalt;
    core::AtEndOfProgram(AdviseAfterImportHalt);
  }
  // A check or an export that halted on a file the engine refused ends
  // with the repair advice (run before the start's own end steps).
  if (command == "check" || command == "export") {
    core::AtEndOfProgram(AdviseAfterHalt);
  }
}

// One command line: the command word, its words after it, and the program's
// name for the start. Each command's runner checks its words (a mistake is
// one line and exit 2, before anything is opened), then starts the runtime
// and runs the command.
struct Invocation {
  std::string command;
  int argc;
  char** argv;

  std::optional<UsageError> Split(std::vector<std::string> flags,
                                  std::vector<std::string> valued,
                                  Words* w) const {
    return SplitWords(command, argc, argv, std::move(flags), std::move(valued),
                      w);
  }
  void Start() const { StartRuntime(argv[0], command); }
};

RowFormat FormatOf(const Words& w) {
  RowFormat format;
  format.json = w.options.count("--json") > 0;
  format.record_numbers = w.options.count("--record-numbers") > 0;
  return format;
}

int RunCreate(const Invocation& in) {
  Words w;
  std::optional<UsageError> bad = in.Split({"--force"}, {}, &w);
  if (!bad) bad = NoArguments(in.command, w);
  if (bad) return ReportUsage(*bad);
  in.Start();
  return CommandCreate(w.options.count("--force") > 0);
}

int RunImport(const Invocation& in) {
  Words w;
  std::optional<UsageError> bad =
      in.Split({"--skip-bad", "--skip-existing", "--ignore-extra"}, {}, &w);
  if (!bad && w.args.size() != 1) {
    bad = UsageError{w.args.empty()
                         ? "import: name the CSV file (\"-\" for standard "
                           "input)"
                         : "import: one CSV file only"};
  }
  if (bad) return ReportUsage(*bad);
  ImportOptions opt;
  opt.skip_bad = w.options.count("--skip-bad") > 0;
  opt.skip_existing = w.options.count("--skip-existing") > 0;
  opt.ignore_extra = w.options.count("--ignore-extra") > 0;
  in.Start();
  return CommandImport(w.args[0], opt);
}

int RunExport(const Invocation& in) {
  Words w;
  std::optional<UsageError> bad =
      in.Split({"--record-numbers", "--json"}, {"--by"}, &w);
  if (!bad) bad = NoArguments(in.command, w);
  int key = -1;
  if (!bad && w.options.count("--by")) {
    key = KeyArgument("--by", w.options["--by"], &bad);
  }
  if (bad) return ReportUsage(*bad);
  in.Start();
  return CommandExport(key, FormatOf(w));
}

// What get and delete look for: a record number, or --by KEY VALUE (delete
// only by the keys that name one record).
std::optional<UsageError> ReadRequest(const std::string& command, Words& w,
                                      GetRequest* req) {
  if (w.options.count("--by")) {
    std::optional<UsageError> bad;
    req->by = KeyArgument("--by", w.options["--by"], &bad);
    if (bad) return bad;
    if (command == "delete" && req->by != kName && req->by != kNumber) {
      return UsageError{
          "delete --by takes name or number (the keys that "
          "name one record)"};
    }
    if (w.args.size() != 1) {
      return UsageError{command + " --by " + w.options["--by"] +
                        ": give one value"};
    }
    req->value = w.args[0];
    return std::nullopt;
  }
  RecordNumber n = 0;
  if (w.args.size() != 1) {
    return UsageError{command + ": give a record number, or --by KEY VALUE"};
  }
  if (!ParseRecordNumber(w.args[0], &n)) {
    return UsageError{"\"" + Escaped(w.args[0]) + "\" is not a record number"};
  }
  req->record = n;
  return std::nullopt;
}

int RunGetOrDelete(const Invocation& in) {
  const bool get = in.command == "get";
  Words w;
  std::optional<UsageError> bad =
      get ? in.Split({"--record-numbers", "--json"}, {"--by"}, &w)
          : in.Split({}, {"--by"}, &w);
  GetRequest req;
  if (!bad) bad = ReadRequest(in.command, w, &req);
  if (bad) return ReportUsage(*bad);
  in.Start();
  return get ? CommandGet(req, FormatOf(w)) : CommandDelete(req);
}

int RunCheck(const Invocation& in) {
  Words w;
  std::optional<UsageError> bad = in.Split({}, {}, &w);
  if (!bad) bad = NoArguments(in.command, w);
  if (bad) return ReportUsage(*bad);
  in.Start();
  return CommandCheck();
}

int RunBuild(const Invocation& in) {
  Words w;
  std::optional<UsageError> bad = in.Split({}, {"--key"}, &w);
  if (!bad) bad = NoArguments(in.command, w);
  int key = 0;
  if (!bad && w.options.count("--key")) {
    const std::string& v = w.options["--key"];
    if (v.size() == 1 && v[0] >= '1' && v[0] <= '4') {
      key = v[0] - '0';
    } else if (ColumnOf(v) >= 0) {
      key = ColumnOf(v) + 1;
    } else {
      bad =
          UsageError{"--key takes 1 to 4 or name, number, type, desc, not \"" +
                     Escaped(v) + "\""};
    }
  }
  if (bad) return ReportUsage(*bad);
  in.Start();
  return CommandBuild(key);
}

int RunPrint(const Invocation& in) {
  Words w;
  std::optional<UsageError> bad = in.Split({}, {"--by", "--to"}, &w);
  if (!bad) bad = NoArguments(in.command, w);
  int order = -1;
  if (!bad && !w.options.count("--by")) {
    bad = UsageError{"print needs --by name|number|type|desc"};
  }
  if (!bad) order = KeyArgument("--by", w.options["--by"], &bad);
  if (bad) return ReportUsage(*bad);
  std::optional<std::string> to;
  if (w.options.count("--to")) to = w.options["--to"];
  in.Start();
  CommandPrint(order, to);
}

struct CommandEntry {
  const char* name;
  int (*run)(const Invocation&);
};
constexpr CommandEntry kCommands[] = {
    {"create", RunCreate},   {"import", RunImport},      {"export", RunExport},
    {"get", RunGetOrDelete}, {"delete", RunGetOrDelete}, {"check", RunCheck},
    {"build", RunBuild},     {"print", RunPrint},
};

int Run(int argc, char** argv) {
  if (argc < 2) return ReportUsage({"no command given"});
  const Invocation in{argv[1], argc, argv};
  for (const CommandEntry& c : kCommands) {
    if (in.command == c.name) return c.run(in);
  }
  return ReportUsage({"unknown command \"" + Escaped(in.command) + "\""});
}

}  // namespace

std::string UsageText() {
  return "Usage: korvel-data COMMAND [OPTION ...]\n"
         "\n"
         "Moves the directory (BBS.DAT and its key files in the current\n"
         "folder) in and out of CSV, looks entries up, checks and rebuilds\n"
         "the keys and prints the reports.\n"
         "\n"
         "Commands:\n"
         "  create [--force]          make an empty directory\n"
         "  import [--skip-bad] [--skip-existing] [--ignore-extra] FILE|-\n"
         "                            add the rows of a CSV file\n"
         "  export [--by KEY] [--record-numbers] [--json]\n"
         "                            write every entry as CSV (or JSON "
         "lines)\n"
         "  get N | get --by KEY VALUE [--record-numbers] [--json]\n"
         "                            write the entries asked for\n"
         "  delete N | delete --by name|number VALUE\n"
         "                            delete one entry\n"
         "  check                     check the data and key files\n"
         "  build [--key N|KEY]       rebuild the key files\n"
         "  print --by KEY [--to FILE|-]\n"
         "                            print a report\n"
         "\n"
         "KEY is name, number, type or desc. FILE \"-\" is standard input\n"
         "or output. Exit status: 0 done, 1 the data or output is not what\n"
         "was asked, 2 usage or environment, 255 an engine halt.\n"
         "\n"
         "  --help     this text\n"
         "  --version  the version\n";
}

int Main(int argc, char** argv) {
  // A closed pipe is a failed write (exit status 1), not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  for (int i = 1; i < argc; ++i) {
    const std::string w = argv[i];
    if (w == "--") break;
    if (w == "--help" || w == "-h" || w == "--version") {
      Output out(STDOUT_FILENO);
      out.Write(w == "--version" ? "korvel-data: " + app::VersionText()
                                 : UsageText());
      return out.Finish() ? 0 : 1;
    }
  }
  return Run(argc, argv);
}

}  // namespace korvel::data
