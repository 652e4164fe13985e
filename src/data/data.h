// data: korvel-data, the directory's command-line companion. It moves the
// directory file (BBS.DAT and its four key files in the current folder) in
// and out of CSV and JSON lines, looks entries up by record number or by
// key, deletes them, checks and rebuilds the keys and prints the reports,
// through the file engine's operations and the program's own runtime.
//
// Start-up. Every command starts the runtime as korvel does (app::Start)
// without the terminal: OPTIONS.CTL and TVNTMP are read, so key values are
// built with the same collating and letter tables as the program's.
// Ctrl-C ends the tool at once (the Ctrl-Break flag of the runtime is put
// back to the default signal): every change it makes survives a stop.
//
// Output. Every byte for standard output goes through Output, which checks
// each write and the final flush and close: a short or failed write is a
// message on standard error and exit status 1. A closed pipe (EPIPE) is
// exit status 1 without a message (SIGPIPE is ignored so that the write
// fails instead of killing the tool). Nothing in this library throws.
//
// Exit status: 0 all done; 1 the data or the output is not what was asked
// (rows refused, a record not found, check found problems, build listed
// duplicates, an export, get or report that could not be written whole);
// 2 usage or environment (a wrong command line, a file that cannot be
// opened, read or used, a directory that is in use or read-only for a
// command that changes it, a CSV file whose structure is broken); 255 an
// engine halt (its report on standard error, then the tool's advice).
//
// Layers: data calls app (the record accessor, the start-up, the report
// procedures), report, files, core, values and platform.
#ifndef KORVEL_DATA_DATA_H_
#define KORVEL_DATA_DATA_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::data {

// ===========================================================================
// Text. Stored text is code page 437; CSV and JSON text is UTF-8 (the
// shortest form only), through the platform's table and decoder.

// UTF-8 -> code page 437 bytes; false with the reason (naming the
// character or the bytes, escaped) when a character has no code page 437
// form or the text is not UTF-8.
[[nodiscard]] bool Utf8ToCp437(std::string_view text, std::string* out,
                               std::string* error);
std::string Cp437ToUtf8(std::string_view bytes);
// Text for a message: control characters (C0, DEL, the C1 range) and bytes
// that are not UTF-8 shown as \xHH (C1 as \u00HH), so that a message never
// carries them to the terminal.
std::string Escaped(std::string_view text);

// A telephone number as the screens show it: the telephone picture has
// the fixed 800 prefix and seven digit positions. Accepted: up to seven
// digits ("5551111", "555-1111"), or ten starting 800 ("800-555-1111"),
// or eleven starting 1800 ("1-800-555-1111"); blanks, hyphens, dots and
// parentheses may stand between and around the digits, but the text must
// end in a digit. The stored number is the digits behind the prefix. An
// empty field is no number (0). False with the reason otherwise.
[[nodiscard]] bool ParseTelephone(std::string_view text, int64_t* out,
                                  std::string* error);

// ===========================================================================
// CSV: fields separated by commas; a field holding a comma, a quote or a
// line break is enclosed in quotes, with quotes doubled. Text after a
// closing quote, a quote inside an unquoted field, an unclosed quote and a
// row longer than kMaxRowBytes are errors for the whole file. A byte order
// mark at the start is skipped; blank lines are skipped; CR LF and LF both
// end a row.

inline constexpr size_t kMaxRowBytes = 64 * 1024;

struct CsvRow {
  uint64_t line = 0;  // line on which the row starts
  std::vector<std::string> fields;
};

// Reads rows one at a time from a file descriptor through a fixed buffer:
// memory stays bounded whatever the input's size.
class CsvReader {
 public:
  explicit CsvReader(int fd);
  enum class Status : uint8_t { kRow, kEnd, kError };
  // The next row; kError with the message ("line N: ...", or the reason a
  // read failed) for a broken file.
  Status Next(CsvRow* row, std::string* error);
  uint64_t bytes_read() const { return bytes_read_; }

 private:
  bool Fill();  // more bytes; false at the end or on a read error
  int Peek();   // the next byte or -1
  int fd_;
  std::vector<char> buffer_;
  size_t at_ = 0, end_ = 0;
  uint64_t bytes_read_ = 0;
  uint64_t line_ = 1;
  bool started_ = false;
  bool eof_ = false;
  std::string read_error_;
};

// A field as written: quoted when it holds a comma, a quote, a line break,
// or starts or ends with a blank.
std::string CsvField(std::string_view text);
// A JSON string literal (quotes, backslashes and control characters
// escaped).
std::string JsonString(std::string_view utf8);

// Standard output (or any descriptor) with every write checked.
class Output {
 public:
  explicit Output(int fd, std::string name = "standard output");
  ~Output();
  void Write(std::string_view bytes);
  // Writes what is buffered and closes the descriptor: false with a
  // message on standard error (none for a closed pipe) when any byte did
  // not get through.
  [[nodiscard]] bool Finish();
  bool failed() const { return failed_; }

 private:
  void Drain();
  int fd_;
  std::string name_;
  std::string buffer_;
  bool failed_ = false;
  int error_ = 0;
  bool finished_ = false;
};

// ===========================================================================
// Progress on standard error while it is a terminal, at most once a
// second: what is done, the rate, and the time left when the total is
// known. Nothing when standard error is not a terminal.
class Progress {
 public:
  Progress(std::string what, uint64_t total);  // total 0: unknown
  ~Progress();
  void Update(uint64_t done, uint64_t rows);  // done: in total's unit
  void Clear();

 private:
  std::string what_;
  uint64_t total_;
  bool on_;
  bool shown_ = false;
  int64_t start_ms_ = 0, last_ms_ = 0;
  uint32_t calls_ = 0;
};

// The text of a DOS error number for messages ("39 disk full").
std::string DosErrorText(uint16_t code);

// ===========================================================================
// The commands (the usage text lists them). Returns the exit status, or
// ends the program itself for the ones that run a report procedure.
int Main(int argc, char** argv);
std::string UsageText();

}  // namespace korvel::data

#endif  // KORVEL_DATA_DATA_H_
