// korvel-data: moves the directory file (BBS.DAT and its key files in the
// current folder) in and out of CSV, and checks it, through the file
// engine's operations only.
//
//   korvel-data create [--force]
//   korvel-data import FILE.csv
//   korvel-data export [--by name|number|type|desc]
//   korvel-data get N
//   korvel-data delete N
//   korvel-data check
//   korvel-data build [--key N]
//   korvel-data print --by name|number|type|desc [--to FILE]
//
// CSV: a header line naming the columns name, number, type, desc (in any
// order); fields separated by commas; a field holding a comma, a quote or a
// line break is enclosed in quotes, with quotes doubled; text after a
// closing quote, or a quote inside an unquoted field, is an error for the
// whole file, as is a column named twice in the header. Text is UTF-8 (the
// shortest form only) and is stored in the file's code page 437, trailing
// blanks dropped; a character without a code page 437 form, a text longer
// than its field and a number that is negative or not digits with blanks
// or dashes between them are errors for their row. Messages show control
// characters as \xHH (or \u00HH).
//
// build rebuilds the key files (all four, or key N: 1 name, 2 number, 3
// type, 4 desc) from the records; records with equal values in a key that
// refuses duplicates all keep their entries and are listed in BBS.BLD,
// which is then printed.
//
// print runs the program's report procedure of that order (RPT_NAME ..
// RPT_DESC) without a screen: the runtime starts without taking the
// terminal, so the keyboard check of the report finds no key waiting and
// nothing waits for one. The pages go to the printer (KORVEL_PRINTER), or
// with --to to FILE (emptied first) or to standard output for "-". The
// report streams: one record is read and one line written at a time.
//
// Exit status: 0 success; 1 some rows refused, a record not found, check
// found problems, build listed duplicates, or an export that could not give
// every record, or a report that did not reach the printer or file whole;
// 2 wrong usage or a file that cannot be used. An engine
// failure halts the program with its report (exit status 255); check and
// export then say how the files are repaired, and import says how many rows
// it stored before the halt ("disk full" first when the disk was full).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/start.h"
#include "core/core.h"
#include "exec/exec.h"
#include "files/files.h"
#include "platform/platform.h"
#include "report/report.h"

namespace korvel::files {
namespace {

// ---------------------------------------------------------------------------
// Code page 437.

// The Unicode character of each code page 437 byte (0x00 stays 0: it never
// appears in a field).
constexpr std::array<uint16_t, 256> kCp437 = [] {
  std::array<uint16_t, 256> t{};
  const uint16_t low[32] = {
      0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
      0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
      0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
      0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
  const uint16_t high[128] = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA,
      0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6,
      0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC,
      0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
      0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC,
      0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
      0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B,
      0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
      0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568,
      0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518,
      0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
      0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
      0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
      0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2,
      0x25A0, 0x00A0};
  for (int i = 0; i < 32; ++i) t[i] = low[i];
  for (int i = 32; i < 127; ++i) t[i] = static_cast<uint16_t>(i);
  t[127] = 0x2302;
  for (int i = 0; i < 128; ++i) t[128 + i] = high[i];
  return t;
}();

std::optional<uint8_t> ToCp437(uint32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return static_cast<uint8_t>(cp);
  if (cp < 0x20) return std::nullopt;  // control characters
  for (int i = 1; i < 256; ++i) {
    if (kCp437[i] == cp) return static_cast<uint8_t>(i);
  }
  return std::nullopt;
}

void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string Cp437ToUtf8(const uint8_t* bytes, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) AppendUtf8(kCp437[bytes[i]], &out);
  return out;
}

// Text for a message: control characters (C0, DEL and the C1 range) and
// bytes that are not UTF-8 shown as \xHH, so that a message never carries
// them to the terminal.
std::string Escaped(const std::string& text) {
  std::string out;
  char buf[8];
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    if (b == 0xC2 && i + 1 < text.size() &&
        static_cast<uint8_t>(text[i + 1]) >= 0x80 &&
        static_cast<uint8_t>(text[i + 1]) <= 0x9F) {
      std::snprintf(buf, sizeof buf, "\\u%04X",
                    static_cast<uint8_t>(text[i + 1]));
      out += buf;
      ++i;
      continue;
    }
    size_t n = b < 0x80             ? 1
               : (b & 0xE0) == 0xC0 ? 2
               : (b & 0xF0) == 0xE0 ? 3
               : (b & 0xF8) == 0xF0 ? 4
                                    : 0;
    bool whole = n > 0 && i + n <= text.size();
    for (size_t j = 1; whole && j < n; ++j) {
      whole = (static_cast<uint8_t>(text[i + j]) & 0xC0) == 0x80;
    }
    if (b < 0x20 || b == 0x7F || !whole) {
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
      continue;
    }
    out.append(text, i, n);
    i += n - 1;
  }
  return out;
}

// UTF-8 text -> code page 437 bytes; false with a message on failure.
bool Utf8ToCp437(const std::string& text, std::string* out,
                 std::string* error) {
  out->clear();
  for (size_t i = 0; i < text.size();) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    uint32_t cp;
    size_t n;
    if (b < 0x80) {
      cp = b;
      n = 1;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      n = 2;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      n = 3;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      n = 4;
    } else {
      *error = "invalid UTF-8";
      return false;
    }
    if (i + n > text.size()) {
      *error = "invalid UTF-8";
      return false;
    }
    for (size_t j = 1; j < n; ++j) {
      const uint8_t c = static_cast<uint8_t>(text[i + j]);
      if ((c & 0xC0) != 0x80) {
        *error = "invalid UTF-8";
        return false;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    // The shortest form only (C1 81 is not "A"), no surrogates, nothing
    // beyond U+10FFFF.
    static constexpr uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      std::string bytes;
      for (size_t j = 0; j < n; ++j) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X",
                      static_cast<uint8_t>(text[i + j]));
        bytes += hex;
      }
      *error = "invalid UTF-8 (" + bytes + ")";
      return false;
    }
    const std::optional<uint8_t> byte = ToCp437(cp);
    if (!byte) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "character U+%04X (\"", cp);
      *error =
          buf + Escaped(text.substr(i, n)) + "\") has no code page 437 form";
      return false;
    }
    out->push_back(static_cast<char>(*byte));
    i += n;
  }
  return true;
}

// ---------------------------------------------------------------------------
// CSV.

struct CsvRow {
  int line = 0;  // line on which the row starts
  std::vector<std::string> fields;
};

// Splits CSV text into rows; false with a message for an unclosed quote.
bool ParseCsv(const std::string& text, std::vector<CsvRow>* rows,
              std::string* error) {
  size_t i = 0;
  int line = 1;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;  // byte order mark
  while (i < text.size()) {
    CsvRow row;
    row.line = line;
    std::string field;
    bool done = false;
    while (!done) {
      if (i < text.size() && text[i] == '"') {
        ++i;
        for (;;) {
          if (i >= text.size()) {
            *error = "line " + std::to_string(row.line) + ": unclosed quote";
            return false;
          }
          if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
              field.push_back('"');
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          if (text[i] == '\n') ++line;
          field.push_back(text[i++]);
        }
        // A quoted field ends at its closing quote.
        if (i < text.size() && text[i] != ',' && text[i] != '\n' &&
            text[i] != '\r') {
          *error = "line " + std::to_string(line) +
                   ": text after the closing quote of a field (a stray "
                   "quote)";
          return false;
        }
      }
      while (i < text.size() && text[i] != ',' && text[i] != '\n' &&
             text[i] != '\r') {
        if (text[i] == '"') {
          *error = "line " + std::to_string(line) +
                   ": a quote inside a field that does not start with one "
                   "(a stray quote)";
          return false;
        }
        field.push_back(text[i++]);
      }
      row.fields.push_back(field);
      field.clear();
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      if (i < text.size() && text[i] == '\r') ++i;
      if (i < text.size() && text[i] == '\n') ++i;
      ++line;
      done = true;
    }
    if (row.fields.size() == 1 && row.fields[0].empty()) continue;  // blank
    rows->push_back(std::move(row));
  }
  return true;
}

std::string CsvField(const std::string& s) {
  const bool quote = s.find_first_of(",\"\r\n") != std::string::npos ||
                     (!s.empty() && (s.front() == ' ' || s.back() == ' '));
  if (!quote) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// ---------------------------------------------------------------------------
// The directory file.

enum Column { kName, kNumber, kType, kDesc };
constexpr const char* kColumnNames[4] = {"name", "number", "type", "desc"};
constexpr size_t kOffsets[4] = {0, 23, 30, 42};
constexpr size_t kLengths[4] = {23, 7, 12, 27};
constexpr int kDigits = 13;

// Tells on standard error why BBS.DAT cannot be used (OPEN gave `e`).
void ExplainOpenFailure(uint16_t e) {
  if (e == core::kErrFileNotFound) {
    std::fprintf(stderr,
                 "korvel-data: no directory file BBS.DAT here (use "
                 "\"korvel-data create\")\n");
  } else {
    std::fprintf(stderr, "korvel-data: cannot open BBS.DAT: %d %s\n", e,
                 std::string(core::ErrorMessage(e)).c_str());
    if (e == core::kErrKeyMustBeRebuilt && ChangeMarkerExists("BBS.DAT")) {
      std::fprintf(stderr,
                   "korvel-data: a change to BBS.DAT was interrupted, so its "
                   "keys may be behind its records\n");
    }
    if (e == core::kErrKeyMustBeRebuilt || e == core::kErrInvalidKeyFile ||
        e == core::kErrFileMismatch) {
      std::fprintf(stderr,
                   "korvel-data: run \"korvel-data build\" to rebuild the "
                   "key files\n");
    }
  }
}

class DirectoryFile {
 public:
  DirectoryFile() {
    std::string why;
    if (!app::BuildGlobals(&decl_, "BBS.DAT", &why)) {
      std::fprintf(stderr, "korvel-data: %s\n", why.c_str());
      std::exit(2);
    }
    uint16_t error = 0;
    file_ = DeclareFile(DeclarationAreaOf(decl_), nullptr, app::kBBS, &error);
  }
  // The open-file table points at the declaration: close before it goes.
  ~DirectoryFile() {
    if (file_->data.open_state != kOpenClosed) (void)Close(*file_);
  }
  FileDeclaration& file() { return *file_; }
  KeyDeclaration& key(int i) { return file_->keys[i]; }
  uint8_t* record() { return file_->record; }

  void Clear() {
    std::memset(record(), ' ', 69);
    std::memset(record() + kOffsets[kNumber], 0, kLengths[kNumber]);
  }
  void SetText(Column c, const std::string& bytes) {
    std::memset(record() + kOffsets[c], ' ', kLengths[c]);
    std::memcpy(record() + kOffsets[c], bytes.data(),
                std::min(bytes.size(), kLengths[c]));
  }
  void SetNumber(uint64_t v) {
    uint8_t* p = record() + kOffsets[kNumber];
    std::memset(p, 0, kLengths[kNumber]);
    for (int i = kDigits; i >= 1; --i) {
      const uint8_t d = static_cast<uint8_t>(v % 10);
      v /= 10;
      p[i / 2] |= (i % 2 == 0) ? static_cast<uint8_t>(d << 4) : d;
    }
  }
  std::string Text(Column c) {
    const uint8_t* p = record() + kOffsets[c];
    size_t n = kLengths[c];
    while (n > 0 && p[n - 1] == ' ') --n;
    return Cp437ToUtf8(p, n);
  }
  std::string NumberText() {
    const uint8_t* p = record() + kOffsets[kNumber];
    uint64_t v = 0;
    for (int i = 1; i <= kDigits; ++i) {
      const uint8_t b = p[i / 2];
      v = v * 10 + ((i % 2 == 0) ? (b >> 4) : (b & 0x0F));
    }
    return v == 0 ? "" : std::to_string(v);
  }
  std::string CsvRowText() {
    return CsvField(Text(kName)) + "," + NumberText() + "," +
           CsvField(Text(kType)) + "," + CsvField(Text(kDesc)) + "\n";
  }

  // OPEN; false (with a message) when the file cannot be used.
  bool OpenExisting() {
    const uint16_t e = Open(file());
    if (e == 0) return true;
    ExplainOpenFailure(e);
    return false;
  }

 private:
  exec::Declarations decl_;
  std::unique_ptr<FileDeclaration> file_;
};

void Out(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

const char* kHeader = "name,number,type,desc\n";
const char* kRepairAdvice =
    "the directory file is damaged: run \"korvel-data build\" to rebuild "
    "its keys";

// A telephone number: digits, with blanks or dashes only between digits
// ("555-1000"); an empty field is no number. "-5" is refused as negative,
// "---" and "5-" as unreadable.
bool ParseNumber(const std::string& text, uint64_t* out, std::string* error) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    *out = 0;
    return true;
  }
  const std::string t =
      text.substr(first, text.find_last_not_of(' ') + 1 - first);
  if (t[0] == '-' && t.size() > 1 && t[1] >= '0' && t[1] <= '9') {
    *error = "number \"" + Escaped(text) + "\" is negative";
    return false;
  }
  uint64_t v = 0;
  int digits = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    const bool between =
        i > 0 && i + 1 < t.size() && t[i - 1] >= '0' && t[i - 1] <= '9';
    if (c >= '0' && c <= '9') {
      v = v * 10 + static_cast<uint64_t>(c - '0');
      if (v != 0 || digits > 0) ++digits;
    } else if (!((c == '-' || c == ' ') && between)) {
      *error = "number \"" + Escaped(text) + "\" is not a telephone number";
      return false;
    }
  }
  if (digits > kDigits) {
    *error = "number \"" + text + "\" has more than 13 digits";
    return false;
  }
  *out = v;
  return true;
}

// ---------------------------------------------------------------------------
// Commands.

int CommandCreate(bool force) {
  if (platform::Current().file.exists("BBS.DAT") && !force) {
    std::fprintf(stderr,
                 "korvel-data: BBS.DAT exists; \"create --force\" replaces "
                 "it with an empty directory\n");
    return 2;
  }
  DirectoryFile dir;
  const uint16_t e = Create(dir.file());
  if (e != 0) {
    std::fprintf(stderr, "korvel-data: cannot create BBS.DAT: %d %s\n", e,
                 std::string(core::ErrorMessage(e)).c_str());
    return 2;
  }
  Out("created an empty directory in BBS.DAT\n");
  return 0;
}

// What an import has done, for the message after an engine halt.
struct ImportProgress {
  int stored = 0;     // rows stored so far
  int line = 0;       // line of the row being stored
  int halt_dos = -1;  // the DOS error in the halt report
};
ImportProgress g_import;

// The halt report is shown as before (the hook found in place, else
// standard error); its DOS error is kept for the import's own message.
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
  if (!core::AbnormalEnd()) return;
  if (g_import.halt_dos == platform::kErrDiskFull) {
    std::fprintf(stderr, "korvel-data: disk full\n");
  }
  std::fprintf(stderr,
               "korvel-data: import halted at line %d with %d rows stored "
               "before it; the later rows were not stored. Run \"korvel-data "
               "build\", then import the file again: rows already stored are "
               "refused as duplicates\n",
               g_import.line, g_import.stored);
}

int CommandImport(const std::string& csv_path) {
  std::ifstream in(csv_path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "korvel-data: cannot read %s\n", csv_path.c_str());
    return 2;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  std::vector<CsvRow> rows;
  std::string error;
  if (!ParseCsv(text, &rows, &error)) {
    std::fprintf(stderr, "korvel-data: %s: %s\n", csv_path.c_str(),
                 error.c_str());
    return 2;
  }
  if (rows.empty()) {
    std::fprintf(stderr, "korvel-data: %s: no header line\n", csv_path.c_str());
    return 2;
  }
  // The header names the columns.
  int column_of[4] = {-1, -1, -1, -1};
  const CsvRow& header = rows[0];
  for (size_t i = 0; i < header.fields.size(); ++i) {
    std::string name = header.fields[i];
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    for (char& c : name) c = static_cast<char>(std::tolower(c));
    for (int c = 0; c < 4; ++c) {
      if (name != kColumnNames[c]) continue;
      if (column_of[c] >= 0) {
        std::fprintf(stderr,
                     "korvel-data: %s: line 1: the column \"%s\" is named "
                     "twice\n",
                     csv_path.c_str(), kColumnNames[c]);
        return 2;
      }
      column_of[c] = static_cast<int>(i);
    }
  }
  for (int c = 0; c < 4; ++c) {
    if (column_of[c] < 0) {
      std::fprintf(stderr,
                   "korvel-data: %s: line 1: the header must name the "
                   "columns name,number,type,desc\n",
                   csv_path.c_str());
      return 2;
    }
  }
  DirectoryFile dir;
  uint16_t e = Open(dir.file());
  if (e == core::kErrFileNotFound) e = Create(dir.file());
  if (e != 0) {
    std::fprintf(stderr, "korvel-data: cannot open BBS.DAT: %d %s\n", e,
                 std::string(core::ErrorMessage(e)).c_str());
    return 2;
  }
  g_import = ImportProgress{};
  static bool hooked = false;
  if (!hooked) {
    hooked = true;
    g_show_halt = core::GetCoreHooks().show_halt;
    core::GetCoreHooks().show_halt = ShowImportHalt;
    core::AtEndOfProgram(AdviseAfterImportHalt);
  }
  int added = 0, refused = 0;
  auto refuse = [&](const CsvRow& row, const std::string& why) {
    std::fprintf(stderr, "%s: line %d: %s\n", csv_path.c_str(), row.line,
                 why.c_str());
    ++refused;
  };
  for (size_t r = 1; r < rows.size(); ++r) {
    const CsvRow& row = rows[r];
    if (row.fields.size() != header.fields.size()) {
      refuse(row, "has " + std::to_string(row.fields.size()) +
                      " fields, the header " +
                      std::to_string(header.fields.size()));
      continue;
    }
    dir.Clear();
    bool ok = true;
    for (int c : {kName, kType, kDesc}) {
      std::string bytes;
      if (!Utf8ToCp437(row.fields[column_of[c]], &bytes, &error)) {
        refuse(row, std::string(kColumnNames[c]) + ": " + error);
        ok = false;
        break;
      }
      // The field is stored blank-padded: trailing blanks carry nothing.
      bytes.erase(bytes.find_last_not_of(' ') + 1);
      if (bytes.size() > kLengths[c]) {
        refuse(row, std::string(kColumnNames[c]) + " is longer than " +
                        std::to_string(kLengths[c]) + " characters");
        ok = false;
        break;
      }
      dir.SetText(static_cast<Column>(c), bytes);
    }
    uint64_t number = 0;
    if (ok && !ParseNumber(row.fields[column_of[kNumber]], &number, &error)) {
      refuse(row, error);
      ok = false;
    }
    if (!ok) continue;
    dir.SetNumber(number);
    g_import.line = row.line;
    if (Add(dir.file()) == core::kErrDuplicateKey) {
      std::string which;
      for (int k : {0, 1}) {
        KeyDeclaration& key = dir.key(k);
        uint8_t value[kMaxKeyLength];
        BuildKeyValue(key, value);
        if (Exists(key, value) == 1) {
          which += which.empty() ? "" : " and ";
          which += kColumnNames[k];
        }
      }
      refuse(row, "refused: CREATES DUPLICATE KEY (" + which + ")");
      continue;
    }
    g_import.stored = ++added;
  }
  std::printf("imported %d rows, refused %d\n", added, refused);
  return refused ? 1 : 0;
}

int CommandExport(const std::string& by) {
  DirectoryFile dir;
  if (!dir.OpenExisting()) return 2;
  int key = -1;
  if (!by.empty()) {
    for (int c = 0; c < 4; ++c) {
      if (by == kColumnNames[c]) key = c;
    }
    if (key < 0) {
      std::fprintf(stderr,
                   "korvel-data: --by takes name, number, type or desc\n");
      return 2;
    }
  }
  if (key < 0) {
    (void)Set(dir.file());
  } else {
    (void)Set(dir.key(key));
  }
  Out(kHeader);
  uint64_t rows = 0;
  uint16_t e = 0;
  while ((e = Next(dir.file())) == 0) {
    Out(dir.CsvRowText());
    ++rows;
  }
  FileDeclaration& f = dir.file();
  const DataFile& d = f.data;
  // Only the end of the file ends the export.
  if (e != core::kErrRecordNotAvailable || !Eof(f)) {
    std::fprintf(stderr, "korvel-data: export stopped after %llu rows: %d %s\n",
                 static_cast<unsigned long long>(rows), e,
                 std::string(core::ErrorMessage(e)).c_str());
    return 1;
  }
  // The rows must be every live record (in key order: every live record
  // that has a value for the key); anything else means damaged files.
  uint64_t live = 0, valued = 0;
  for (RecordNumber n = 1; n <= d.record_count; ++n) {
    if (ReadStatus(f, n) & kStatusDeleted) continue;
    ++live;
    if (key >= 0) {
      KeyDeclaration& k = dir.key(key);
      (void)Get(f, n);
      const uint8_t* v = k.descriptor.saved_value.data();
      if ((k.descriptor.file_attributes & kKeyAttrNulls) ||
          !IsNullKeyValue(k, v)) {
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
    return 1;
  }
  if (key >= 0 && rows < live) {
    std::fprintf(stderr,
                 "korvel-data: %llu of %llu records have no %s and are not in "
                 "this order\n",
                 static_cast<unsigned long long>(live - rows),
                 static_cast<unsigned long long>(live), kColumnNames[key]);
  }
  return 0;
}

bool ParseRecordNumber(const char* text, RecordNumber* n) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (end == text || *end != 0 || v == 0 || v > 0xFFFFFFFFul) return false;
  *n = static_cast<RecordNumber>(v);
  return true;
}

int CommandGet(RecordNumber n, bool remove) {
  DirectoryFile dir;
  if (!dir.OpenExisting()) return 2;
  if (Get(dir.file(), n) != 0) {
    std::fprintf(stderr, "korvel-data: record %u not found\n", n);
    return 1;
  }
  if (remove) {
    (void)Delete(dir.file());
    std::printf("deleted record %u: ", n);
    Out(dir.CsvRowText());
    return 0;
  }
  Out(kHeader);
  Out(dir.CsvRowText());
  return 0;
}

int CommandCheck() {
  DirectoryFile dir;
  if (!dir.OpenExisting()) return 2;
  FileDeclaration& f = dir.file();
  const DataFile& d = f.data;
  std::vector<std::string> problems = CheckDataFile(f);
  // The live records and the key values they carry.
  std::vector<std::map<RecordNumber, std::vector<uint8_t>>> expected(4);
  uint32_t deleted = 0;
  RecordNumber first = 0, last = 0;
  // Slots cut short (a full disk) are described by CheckDataFile and not
  // read: reading one would halt the check.
  uint64_t length = 0;
  (void)platform::Current().file.size(d.handle, &length);
  const uint64_t whole =
      length > d.data_offset ? (length - d.data_offset) / d.record_length : 0;
  const RecordNumber scan =
      static_cast<RecordNumber>(std::min<uint64_t>(d.record_count, whole));
  for (RecordNumber n = 1; n <= scan; ++n) {
    if (Get(f, n) != 0) {
      ++deleted;
      continue;
    }
    if (first == 0) first = n;
    last = n;
    for (int k = 0; k < 4; ++k) {
      KeyDeclaration& key = dir.key(k);
      const uint8_t* v = key.descriptor.saved_value.data();
      if (!(key.descriptor.file_attributes & kKeyAttrNulls) &&
          IsNullKeyValue(key, v)) {
        continue;
      }
      expected[k][n].assign(v, v + key.key_length);
    }
  }
  (void)deleted;  // the deleted count is CheckDataFile's
  if (first != d.first_live || last != d.last_live) {
    problems.push_back("header: first or last live record wrong");
  }
  for (int k = 0; k < 4; ++k) {
    KeyDeclaration& key = dir.key(k);
    const std::string name = std::string("key ") + kColumnNames[k] + ": ";
    for (const std::string& p : CheckKeyTree(key)) problems.push_back(name + p);
    std::map<RecordNumber, int> seen;
    for (const LeafEntry& e : KeyEntries(key)) {
      auto it = expected[k].find(e.record);
      if (it == expected[k].end()) {
        problems.push_back(name + "entry for record " +
                           std::to_string(e.record) +
                           ", which is deleted, missing or has no value");
      } else if (it->second != e.value) {
        problems.push_back(name + "entry for record " +
                           std::to_string(e.record) +
                           " differs from the record");
      }
      if (++seen[e.record] == 2) {
        problems.push_back(name + "record " + std::to_string(e.record) +
                           " has more than one entry");
      }
    }
    for (const auto& [n, v] : expected[k]) {
      if (!seen.count(n)) {
        problems.push_back(name + "record " + std::to_string(n) +
                           " has no entry");
      }
    }
  }
  for (const std::string& p : problems) std::printf("%s\n", p.c_str());
  if (!problems.empty()) {
    std::printf("check: %zu problems\n", problems.size());
    std::printf("%s\n", kRepairAdvice);
    return 1;
  }
  std::printf("check: ok, %u records, 4 keys consistent\n",
              d.record_count - d.deleted_count);
  return 0;
}

int CommandBuild(int key) {
  if (!platform::Current().file.exists("BBS.DAT")) {
    std::fprintf(stderr,
                 "korvel-data: no directory file BBS.DAT here (use "
                 "\"korvel-data create\")\n");
    return 2;
  }
  DirectoryFile dir;
  const uint16_t e = key == 0 ? Build(dir.file()) : Build(dir.key(key - 1));
  if (e == core::kErrDuplicateKey) {
    const std::string listing = ListingFileName(dir.file().data.path);
    std::ifstream in(listing, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    Out(text);
    std::printf("build: duplicate values listed in %s\n", listing.c_str());
    return 1;
  }
  std::printf("build: rebuilt %s\n",
              key == 0 ? "4 keys" : ("key " + std::to_string(key)).c_str());
  return 0;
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
  OPEN(app::kBBS);
  const uint16_t e = core::ErrorNumber();
  if (e != 0) {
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

int CommandPrint(const char* program, const std::string& by,
                 const std::optional<std::string>& to) {
  static constexpr exec::Op kReportOf[4] = {app::kRptName, app::kRptNumber,
                                            app::kRptType, app::kRptDesc};
  int order = -1;
  for (int c = 0; c < 4; ++c) {
    if (by == kColumnNames[c]) order = c;
  }
  if (order < 0) {
    std::fprintf(stderr,
                 "korvel-data: --by takes name, number, type or desc\n");
    return 2;
  }
  if (to && (to->empty() || !PrintTo(*to))) return 2;
  g_print_procedure = kReportOf[order];

  const char* argv[] = {program, nullptr};
  app::StartOptions options;
  options.take_terminal = false;
  if (app::Start(1, argv, options) != app::StartOutcome::kRun) return 2;
  g_runtime_printer_fault = report::GetPrinterHooks().printer_fault;
  report::GetPrinterHooks().printer_fault = NotePrinterFault;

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

int Usage() {
  std::fprintf(
      stderr,
      "usage: korvel-data create [--force]\n"
      "       korvel-data import FILE.csv\n"
      "       korvel-data export [--by name|number|type|desc]\n"
      "       korvel-data get N\n"
      "       korvel-data delete N\n"
      "       korvel-data check\n"
      "       korvel-data build [--key N]\n"
      "       korvel-data print --by name|number|type|desc [--to FILE]\n");
  return 2;
}

int Main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "create") {
    if (argc == 2) return CommandCreate(false);
    if (argc == 3 && std::string(argv[2]) == "--force") {
      return CommandCreate(true);
    }
    return Usage();
  }
  if (command == "import" && argc == 3) return CommandImport(argv[2]);
  if (command == "export" || command == "check") {
    core::AtEndOfProgram(AdviseAfterHalt);
  }
  if (command == "export") {
    if (argc == 2) return CommandExport("");
    if (argc == 4 && std::string(argv[2]) == "--by") {
      return CommandExport(argv[3]);
    }
    std::string arg = argc == 3 ? argv[2] : "";
    if (arg.rfind("--by=", 0) == 0) return CommandExport(arg.substr(5));
    return Usage();
  }
  if ((command == "get" || command == "delete") && argc == 3) {
    RecordNumber n = 0;
    if (!ParseRecordNumber(argv[2], &n)) {
      std::fprintf(stderr, "korvel-data: \"%s\" is not a record number\n",
                   argv[2]);
      return 2;
    }
    return CommandGet(n, command == "delete");
  }
  if (command == "check" && argc == 2) return CommandCheck();
  if (command == "build") {
    if (argc == 2) return CommandBuild(0);
    if (argc == 4 && std::string(argv[2]) == "--key" &&
        std::strlen(argv[3]) == 1 && argv[3][0] >= '1' && argv[3][0] <= '4') {
      return CommandBuild(argv[3][0] - '0');
    }
    return Usage();
  }
  if (command == "print") {
    std::optional<std::string> by, to;
    for (int i = 2; i < argc; i += 2) {
      const std::string option = argv[i];
      if (i + 1 >= argc) return Usage();
      if (option == "--by" && !by) {
        by = argv[i + 1];
      } else if (option == "--to" && !to) {
        to = argv[i + 1];
      } else {
        return Usage();
      }
    }
    if (!by) return Usage();
    return CommandPrint(argv[0], *by, to);
  }
  return Usage();
}

}  // namespace
}  // namespace korvel::files

int main(int argc, char** argv) {
  const int status = korvel::files::Main(argc, argv);
  std::fflush(stdout);
  korvel::core::EndProgram(status);
}
