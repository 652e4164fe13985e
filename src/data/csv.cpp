// CSV and JSON text, checked output and progress (data.h).
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "data/data.h"

namespace korvel::data {
namespace {

constexpr size_t kReadSize = 256 * 1024;
constexpr size_t kWriteSize = 256 * 1024;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading.

CsvReader::CsvReader(int fd) : fd_(fd), buffer_(kReadSize) {}

// Replaces the whole buffer, so it may run only when every byte in it has been used (at_ == end_).
// Once eof_ is set it never reads again, and at_ and end_ stay equal, so Peek goes on answering
// -1.
bool CsvReader::Fill() {
  if (eof_) return false;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n > 0) {
      at_ = 0;
      end_ = static_cast<size_t>(n);
      bytes_read_ += static_cast<uint64_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    // The end of input and a failed read both return false. Next tells them apart by whether
    // read_error_ holds a text.
    if (n < 0) read_error_ = std::strerror(errno);
    eof_ = true;
    return false;
  }
}

// Leaves the byte in place; the caller steps over it with ++at_. The cast keeps byte 0xFF at 255,
// apart from the -1 that means no more input.
int CsvReader::Peek() {
  if (at_ == end_ && !Fill()) return -1;
  return static_cast<uint8_t>(buffer_[at_]);
}

CsvReader::Status CsvReader::Next(CsvRow* row, std::string* error) {
  if (!started_) {
    started_ = true;
    // A byte order mark.
    if (Peek() == 0xEF && end_ - at_ >= 3 &&
        std::memcmp(buffer_.data() + at_, "\xEF\xBB\xBF", 3) == 0) {
      at_ += 3;
    }
  }
  // Callers pass row->line when the fault concerns the whole row (where it began) and line_ when
  // it is at the current spot. The two differ once a quoted field has run over a line break.
  auto fail = [&](uint64_t line, const std::string& what) {
    *error = "line " + std::to_string(line) + ": " + what;
    return Status::kError;
  };
  for (;;) {
    row->line = line_;
    row->fields.clear();
    if (Peek() < 0) {
      if (!read_error_.empty()) {
        *error = read_error_;
        return Status::kError;
      }
      return Status::kEnd;
    }
    // Runs across all fields of the row, so the limit holds for the row and not for one field.
    size_t size = 0;
    std::string field;
    for (;;) {
      int c = Peek();
      if (c == '"') {
        ++at_;
        for (;;) {
          c = Peek();
          if (c < 0) {
            if (!read_error_.empty()) {
              *error = read_error_;
              return Status::kError;
            }
            return fail(row->line, "unclosed quote");
          }
          ++at_;
          // A quote closes the field unless another follows: "a""b" in the file gives a"b. The
          // first is already stepped over before the next Peek, so a pair split between two reads
          // is still recognised.
          if (c == '"') {
            if (Peek() == '"') {
              ++at_;
              field.push_back('"');
              continue;
            }
            break;
          }
          // A line break inside quotes is data. Only line_ moves on; row->line keeps the line
          // where the row began.
          if (c == '\n') ++line_;
          field.push_back(static_cast<char>(c));
          if (++size > kMaxRowBytes) {
            return fail(row->line, "a row longer than " +
                                       std::to_string(kMaxRowBytes) +
                                       " bytes (is this a CSV file?)");
          }
        }
        c = Peek();
        if (c >= 0 && c != ',' && c != '\n' && c != '\r') {
          return fail(line_,
                      "text after the closing quote of a field (a stray "
                      "quote)");
        }
      }
      // After a quoted field this loop does not run, since the check above let only a separator or
      // the end through.
      while ((c = Peek()) >= 0 && c != ',' && c != '\n' && c != '\r') {
        if (c == '"') {
          return fail(line_,
                      "a quote inside a field that does not start with one "
                      "(a stray quote)");
        }
        ++at_;
        field.push_back(static_cast<char>(c));
        if (++size > kMaxRowBytes) {
          return fail(row->line, "a row longer than " +
                                     std::to_string(kMaxRowBytes) +
                                     " bytes (is this a CSV file?)");
        }
      }
      row->fields.push_back(std::move(field));
      field.clear();
      // A comma always promises another field, so "a," gives two fields, the second empty.
      if (c == ',') {
        ++at_;
        continue;
      }
      // CR LF counts as one line end, and a CR alone ends the row too. The end of input also lands
      // here, so a last row without a line break is still returned.
      if (c == '\r') {
        ++at_;
        if (Peek() == '\n') ++at_;
      } else if (c == '\n') {
        ++at_;
      }
      ++line_;
      break;
    }
    // A line holding only "" also gives one empty field and is skipped like a blank one.
    if (row->fields.size() == 1 && row->fields[0].empty()) continue;  // blank
    return Status::kRow;
  }
}

// ---------------------------------------------------------------------------
// Writing.

std::string CsvField(std::string_view s) {
  // CsvReader keeps outer blanks with or without the quotes. An empty text is written as nothing,
  // and say "hi" becomes "say ""hi""".
  const bool quote = s.find_first_of(",\"\r\n") != std::string_view::npos ||
                     (!s.empty() && (s.front() == ' ' || s.back() == ' '));
  if (!quote) return std::string(s);
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Unsigned, because where char is signed the bytes of a multi-byte UTF-8 character would be
    // negative and pass for control characters.
    const uint8_t b = static_cast<uint8_t>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (b < 0x20 || b == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", b);
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

Output::Output(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
  buffer_.reserve(kWriteSize);
}

Output::~Output() { (void)Finish(); }

// A short write goes on from done. After a failure the rest is thrown away, since the buffer is
// cleared in either case.
void Output::Drain() {
  size_t done = 0;
  while (!failed_ && done < buffer_.size()) {
    const ssize_t n =
        ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      failed_ = true;
      // A write that returns 0 sets no errno, so it is given the disk-full error.
      error_ = n < 0 ? errno : ENOSPC;
    }
  }
  buffer_.clear();
}

void Output::Write(std::string_view bytes) {
  if (failed_) return;
  buffer_.append(bytes);
  if (buffer_.size() >= kWriteSize) Drain();
}

bool Output::Finish() {
  if (finished_) return !failed_;
  // Set before the work so that the destructor, which calls Finish again, does not close a
  // descriptor number that may by then belong to another file.
  finished_ = true;
  Drain();
  // An error from an earlier write is kept in preference to the one from close.
  if (::close(fd_) != 0 && !failed_ && errno != EINTR) {
    failed_ = true;
    error_ = errno;
  }
  if (failed_ && error_ != EPIPE) {
    std::fprintf(stderr, "korvel-data: cannot write %s: %s\n", name_.c_str(),
                 std::strerror(error_));
  }
  return !failed_;
}

// ---------------------------------------------------------------------------
// Progress.

Progress::Progress(std::string what, uint64_t total)
    : what_(std::move(what)), total_(total), on_(::isatty(STDERR_FILENO)) {
  start_ms_ = last_ms_ = NowMs();
}

Progress::~Progress() { Clear(); }

void Progress::Update(uint64_t done, uint64_t rows) {
  // The clock is read only on every 1024th call, which keeps Update cheap enough to call for each
  // row.
  if (!on_ || (++calls_ & 1023) != 0) return;
  const int64_t now = NowMs();
  if (now - last_ms_ < 1000) return;
  last_ms_ = now;
  const double seconds = static_cast<double>(now - start_ms_) / 1000.0;
  const double rate = seconds > 0 ? static_cast<double>(rows) / seconds : 0;
  char line[160];
  int n =
      std::snprintf(line, sizeof line, "\r%s: %llu rows, %.0f rows/s",
                    what_.c_str(), static_cast<unsigned long long>(rows), rate);
  // done <= total_ keeps the unsigned subtraction from wrapping. With 250 of 1000 done in 10
  // seconds, 10 * 750 / 250 gives 30 seconds, shown as 0:30.
  if (total_ > 0 && done > 0 && done <= total_) {
    const double left = seconds * static_cast<double>(total_ - done) /
                        static_cast<double>(done);
    const long s = std::lround(left);
    n += std::snprintf(line + n, sizeof line - n, ", %ld:%02ld left", s / 60,
                       s % 60);
  }
  // The line starts with a carriage return and has no line feed, so each one overwrites the last;
  // the escape sequence erases what a longer one left behind.
  std::fprintf(stderr, "%s\033[K", line);
  std::fflush(stderr);
  shown_ = true;
}

void Progress::Clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace korvel::data
