// Runs the directory program, or one of its procedures, as a user would:
// in a child process, in a folder of its own, on the virtual terminal with
// a script of keys and a fake clock. When the script has run out and the
// program waits for another key, the child sends back what the terminal
// shows and ends (kScriptDone); a program that ends by itself sends the
// last screen too, with its exit code. Files are written through at once,
// so the folder holds what the program left.
#ifndef KORVEL_TESTS_APP_PROGRAM_FIXTURE_H_
#define KORVEL_TESTS_APP_PROGRAM_FIXTURE_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "exec/exec.h"
#include "platform/platform.h"
#include "testing/platform_doubles.h"

namespace korvel::app::testing {

// The exit code of a child whose key script ran out.
inline constexpr int kScriptDone = 200;

// The 80 x 25 cells the terminal showed (1-based accessors).
struct Screen {
  platform::Cell cells[25][80] = {};
  platform::Cell At(int row, int column) const {
    return cells[row - 1][column - 1];
  }
  uint8_t Char(int row, int column) const { return At(row, column).ch; }
  uint8_t Attr(int row, int column) const { return At(row, column).attr; }
  // The characters of a row, or of `length` columns from `column`.
  std::string Row(int row) const;
  std::string Text(int row, int column, int length) const;
  // Every row, one a line, for failure messages.
  std::string Dump() const;
};

struct Outcome {
  int exit_code = -1;  // kScriptDone, or the program's own exit code
  Screen screen;
  int bells = 0;       // bells sounded
  int cursor_row = 0;  // where the terminal's cursor stood
  int cursor_column = 0;
  uint16_t error = 0;  // the error register at the end
  // RunProcedure: REQUEST and POINTER(BBS) right after the procedure
  // returned; -1 when it did not return (the script ran out, or the
  // program ended inside it).
  int32_t request = -1;
  int32_t pointer = -1;
};

struct RunOptions {
  // The folder the program runs in (made the current folder).
  std::string folder;
  // Command-line arguments after the program name.
  std::vector<std::string> arguments;
  // Fills the key script (platform::virtualterm::PushKey, PushBytes,
  // PushPause); runs in the child after the terminal is installed.
  std::function<void()> script;
  // Runs in the child after start-up and before the program, with the
  // directory program loaded and its global pair current (for instance to
  // change a setting).
  std::function<void()> before;
  // RunProcedure only: runs in the child after BBS is opened and before
  // the procedure is INVOKEd, with the program's operations at hand (for
  // instance to set REQUEST and GET the record a form is to change).
  std::function<void()> after_open;
  // Procedures that stand in for the program's own, matched by name: each
  // replaces the declare function and the code of the procedure of that
  // name (its module and variant stay), so that a test can run one
  // procedure against a stand-in for one it calls. A name the program does
  // not have fails the run (exit code 253).
  std::vector<exec::ProcedureDefinition> replace;
};

// Runs the whole program from its start entry.
Outcome RunProgram(const RunOptions& options);

// Runs one procedure of the program (its global item): start-up, then BBS
// opened as the program opens it (created when missing, its keys rebuilt
// when they must be), then an INVOKE of the procedure without arguments;
// when it returns the program ends normally (exit code 0).
Outcome RunProcedure(exec::Op procedure, const RunOptions& options);

// Key scripts: key codes in order; T("text") types the characters one by
// one, Times(code, n) repeats a key, `+` joins scripts.
using Keys = std::vector<uint16_t>;
inline Keys operator+(Keys a, const Keys& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline Keys T(std::string_view text) {
  Keys k;
  for (char c : text) k.push_back(static_cast<unsigned char>(c));
  return k;
}
inline Keys Times(uint16_t code, int n) {
  return Keys(static_cast<size_t>(n), code);
}

// Writes a directory file BBS.DAT with its four keys into `folder`, holding
// the entries in order (record numbers 1, 2, ...), through the file engine.
struct Entry {
  std::string name;
  int64_t number = 0;
  std::string type;
  std::string desc;
};
void WriteDirectory(const std::string& folder,
                    const std::vector<Entry>& entries);
// The live entries of BBS.DAT in `folder`, in record order.
std::vector<Entry> ReadDirectory(const std::string& folder);

// `s` cut or blank-padded to n characters, as a field shows it.
inline std::string Padded(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

// The number through the telephone picture: 800-###-####.
inline std::string Phone(int64_t number) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "800-%03d-%04d",
                static_cast<int>(number / 10000 % 1000),
                static_cast<int>(number % 10000));
  return buffer;
}

}  // namespace korvel::app::testing

#endif  // KORVEL_TESTS_APP_PROGRAM_FIXTURE_H_
