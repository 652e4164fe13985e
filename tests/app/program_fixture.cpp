// The child-process runner of the directory program for tests.
#include "app/program_fixture.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/app.h"
#include "app/start.h"
#include "core/core.h"
#include "files/files.h"
#include "testing/platform_doubles.h"
#include "values/values.h"

namespace korvel::app::testing {
namespace {

namespace vt = platform::virtualterm;

// What the child writes to the pipe: the outcome without the exit code,
// which the parent takes from the child's status.
int g_report_fd = -1;
// Both the script's end and the end-of-program hook lead to SendOutcome; this flag lets just the
// first of them write, so the parent gets exactly one Outcome.
bool g_reported = false;
// REQUEST and POINTER(BBS) once the procedure of RunProcedure returned.
int32_t g_request = -1, g_pointer = -1;

// Gathers the terminal state, the error register and the two procedure results into one Outcome
// and writes it to the pipe. Does nothing in a process whose g_report_fd is still -1. Terminal
// positions count from 1 and cells from 0, so row 25, column 80 lands in cells[24][79].
void SendOutcome() {
  if (g_reported || g_report_fd < 0) return;
  g_reported = true;
  Outcome o;
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c)
      o.screen.cells[r - 1][c - 1] = vt::CellAt(r, c);
  }
  o.bells = vt::Bells();
  o.cursor_row = vt::CursorRow();
  o.cursor_column = vt::CursorColumn();
  o.error = core::ErrorNumber();
  o.request = g_request;
  o.pointer = g_pointer;
  // The raw bytes can cross the pipe because the reader is the same program image after a fork, so
  // both sides share the layout. Outcome must therefore hold no pointers or strings.
  const char* p = reinterpret_cast<const char*>(&o);
  size_t left = sizeof o;
  while (left > 0) {
    // write may take fewer bytes than asked, so the loop advances by what was taken. On an error
    // it gives up, and the parent then sees a short message.
    const ssize_t n = ::write(g_report_fd, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// _Exit ends the child at once without running exit handlers, so the outcome has to be sent first.
void ScriptRanOut() {
  SendOutcome();
  std::_Exit(kScriptDone);
}

// The last end-of-program hook to run: the screen as the program left it.
void AtEnd() { SendOutcome(); }

// Set in the parent before the fork; the child works from its inherited copy.
exec::Op g_procedure;
std::function<void()> g_after_open;

// The start entry of RunProcedure: BBS opened as G_OPENFILES2 opens it,
// then the procedure.
exec::Returned OPEN_AND_INVOKE() {
  files::OPEN(kBBS);
  exec::ERRORNUMBER();
  // The error number stays on the stack while it is compared, so each of the three branches drops
  // it exactly once. 2 leads to a new file, 46 to rebuilt keys.
  if (exec::TopIs(2)) {
    exec::DROPNUMBER();
    files::CREATE(kBBS);
  } else if (exec::TopIs(46)) {
    exec::DROPNUMBER();
    files::BUILD(kBBS);
  } else {
    exec::DROPNUMBER();
  }
  if (g_after_open) g_after_open();
  exec::INVOKE(0, g_procedure);
  // Reached only when INVOKE comes back; otherwise both results keep their -1.
  exec::PUSHNUMBER(kRequest);
  g_request = exec::PopLong();
  files::POINTER(kBBS);
  g_pointer = exec::PopLong();
  return exec::RETURN(0, exec::kOmitted);
}

// The program's procedures with the stand-ins in place of their namesakes.
bool Replaced(const std::vector<exec::ProcedureDefinition>& replace,
              std::vector<exec::ProcedureDefinition>* out, std::string* error) {
  const auto own = Procedures();
  out->assign(own.begin(), own.end());
  for (const exec::ProcedureDefinition& r : replace) {
    bool found = false;
    for (exec::ProcedureDefinition& d : *out) {
      if (d.name != r.name) continue;
      d.declare = r.declare;
      d.code = r.code;
      found = true;
    }
    if (!found) {
      *error = "no procedure " + std::string(r.name) + " to replace";
      return false;
    }
  }
  return true;
}

// Forks, runs the program in the child with `start` as its entry, and rebuilds the Outcome in the
// parent from the pipe and the wait status. Set-up failures in the child show as exit codes: 251
// for the folder, 252 when Start does not answer kRun, 253 for loading.
Outcome Run(const RunOptions& options, exec::ProcedureCode start) {
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  // Output still buffered at the fork would exist in both processes and could be printed twice.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    g_report_fd = fds[1];
    if (::chdir(options.folder.c_str()) != 0) std::_Exit(251);
    platform::fakeclock::Install(
        platform::DateTime{1991, 3, 5, 14, 7, 0, 0, 2});
    vt::Install();
    vt::SetOnExhausted(ScriptRanOut);
    if (options.script) options.script();
    // The hook registered first runs last: it sees the final screen.
    core::AtEndOfProgram(AtEnd);
    std::vector<std::string> args = {"korvel"};
    args.insert(args.end(), options.arguments.begin(), options.arguments.end());
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    if (Start(static_cast<int>(argv.size()), argv.data()) !=
        StartOutcome::kRun) {
      std::_Exit(252);
    }
    static exec::Declarations globals;
    static exec::LoadedProgram loaded;
    static std::vector<exec::ProcedureDefinition> procedures;
    std::string error;
    // The chain stops at the first step that fails, so `error` holds that step's message.
    if (!Replaced(options.replace, &procedures, &error) ||
        !BuildGlobals(&globals, "BBS.DAT", &error) ||
        !exec::LoadProgram(globals, procedures, &loaded, &error, start)) {
      std::fprintf(stderr, "loading the program: %s\n", error.c_str());
      std::_Exit(253);
    }
    if (options.before) options.before();
    // Must not return: the child would otherwise run on into the parent's half below.
    exec::RunProgram(loaded.start);
  }
  ::close(fds[1]);
  Outcome o;
  std::string bytes;
  char buffer[4096];
  ssize_t n;
  // Reads until every write end is closed, which is why the parent closes its own first. Waiting
  // for the child before reading could hang if the pipe filled up.
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A missing or partial message leaves the default Outcome, with just the exit code filled in.
  if (bytes.size() == sizeof o) std::memcpy(&o, bytes.data(), sizeof o);
  // A child killed by a signal gives a negative code, for example -6 for SIGABRT.
  o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return o;
}

// A declared BBS in the current folder, for writing and reading fixtures.
struct Directory {
  Directory() {
    EXPECT_TRUE(BuildGlobals(&decl));
    uint16_t error = 0;
    file = files::DeclareFile(files::DeclarationAreaOf(decl), nullptr, kBBS,
                              &error);
    EXPECT_TRUE(file != nullptr) << error;
  }
  ~Directory() {
    if (file && file->data.open_state != files::kOpenClosed) {
      (void)files::Close(*file);
    }
  }
  uint8_t* record() { return file->record; }
  exec::Declarations decl;
  std::unique_ptr<files::FileDeclaration> file;
};

// Field offsets in the record: the name takes bytes 0 to 22, the number 23 to 29, the type 30 to
// 41, and the description starts at 42.
constexpr size_t kNameAt = 0, kNumberAt = 23, kTypeAt = 30, kDescAt = 42;

// Blanks first, then text, cut to the field: "HST" in 12 bytes is followed by 9 blanks.
void PutText(uint8_t* at, size_t length, const std::string& text) {
  std::memset(at, ' ', length);
  std::memcpy(at, text.data(), std::min(length, text.size()));
}
std::string GetText(const uint8_t* at, size_t length) {
  std::string s(reinterpret_cast<const char*>(at), length);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Runs `body` with `folder` as the current folder.
template <class Body>
void InFolder(const std::string& folder, Body body) {
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(folder.c_str()), 0);
  // A failed ASSERT inside a lambda body leaves only that lambda, so the old folder is still
  // restored.
  body();
  ASSERT_EQ(::chdir(old), 0);
}

}  // namespace

std::string Screen::Row(int row) const { return Text(row, 1, 80); }

std::string Screen::Text(int row, int column, int length) const {
  std::string s;
  // Stops at the right edge: 10 characters from column 75 give 6.
  for (int c = column; c < column + length && c <= 80; ++c) {
    s.push_back(static_cast<char>(Char(row, c)));
  }
  return s;
}

std::string Screen::Dump() const {
  std::string s;
  for (int r = 1; r <= 25; ++r) {
    std::string row = Row(r);
    for (char& ch : row) {
      const auto u = static_cast<unsigned char>(ch);
      if (u < 0x20 || u >= 0x7F) ch = '#';
    }
    s += row + "\n";
  }
  return s;
}

Outcome RunProgram(const RunOptions& options) {
  return Run(options, START_ENTRY);
}

Outcome RunProcedure(exec::Op procedure, const RunOptions& options) {
  g_procedure = procedure;
  g_after_open = options.after_open;
  Outcome o = Run(options, OPEN_AND_INVOKE);
  g_after_open = nullptr;
  return o;
}

void WriteDirectory(const std::string& folder,
                    const std::vector<Entry>& entries) {
  InFolder(folder, [&] {
    // Lives inside the lambda, so the file is closed before InFolder changes back.
    Directory d;
    ASSERT_EQ(files::Create(*d.file), 0);
    for (const Entry& e : entries) {
      uint8_t* r = d.record();
      PutText(r + kNameAt, 23, e.name);
      // A double holds every whole number of 13 digits exactly, so nothing is lost on the way.
      values::RealToDecimal(static_cast<double>(e.number), r + kNumberAt, 13,
                            0);
      PutText(r + kTypeAt, 12, e.type);
      PutText(r + kDescAt, 27, e.desc);
      ASSERT_EQ(files::Add(*d.file), 0) << e.name;
    }
  });
}

std::vector<Entry> ReadDirectory(const std::string& folder) {
  std::vector<Entry> out;
  InFolder(folder, [&] {
    Directory d;
    // Keys that must be rebuilt (a run ended in the middle of its changes)
    // are rebuilt, as the program does at start.
    const uint16_t open = files::Open(*d.file);
    if (open == 46) {
      ASSERT_EQ(files::Build(*d.file), 0);
    } else {
      ASSERT_EQ(open, 0);
    }
    (void)files::Set(*d.file);
    // Any nonzero result ends the loop, an error as well as the end of the file.
    while (files::Next(*d.file) == 0) {
      const uint8_t* r = d.record();
      Entry e;
      e.name = GetText(r + kNameAt, 23);
      e.number =
          static_cast<int64_t>(values::DecimalToReal(r + kNumberAt, 13, 0));
      e.type = GetText(r + kTypeAt, 12);
      e.desc = GetText(r + kDescAt, 27);
      out.push_back(e);
    }
  });
  return out;
}

}  // namespace korvel::app::testing
