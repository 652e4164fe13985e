// korvel: the directory program. Answers --help, -h and --version on
// standard output and refuses an unknown "--" option before the terminal
// or any file is touched; then starts the runtime, loads the program (its
// global declarations and every procedure) and runs its start entry, which
// INVOKEs KORVEL; when KORVEL returns the program ends with exit code 0.
// Without a terminal it refuses with exit code 255; a program that cannot
// be loaded is a fatal error. Every other word of the command line is one
// of the runtime's option slots (/BL, V=5, positional values).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/start.h"
#include "core/core.h"
#include "exec/exec.h"
#include "platform/platform.h"
#include "screen/screen.h"

namespace {

// Writes the whole text to standard output: 0, or 1 with a message when a
// byte did not get through.
int Answer(std::string_view text) {
  if (korvel::platform::WriteStandard(korvel::platform::StandardStream::kOutput,
                                      text)) {
    return 0;
  }
  std::fprintf(stderr, "korvel: cannot write standard output: %s\n",
               std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--help" || word == "-h") {
      return Answer(korvel::app::UsageText());
    }
    if (word == "--version") return Answer(korvel::app::VersionText());
    if (word.substr(0, 2) == "--") {
      std::fprintf(stderr,
                   "korvel: unknown option \"%s\" (\"korvel --help\" lists "
                   "the options)\n",
                   argv[i]);
      return 2;
    }
  }
  if (korvel::app::Start(argc, argv) == korvel::app::StartOutcome::kDone) {
    return 0;
  }
  // The program is driven from the keyboard: without a terminal it could
  // only wait for keys that never come, so it refuses before any file is
  // touched.
  if (!korvel::screen::DisplayOpen()) {
    std::fputs("korvel: standard input and output must be a terminal\n",
               stderr);
    korvel::core::EndProgram(255);
  }
  // Lives for the whole run: the engines point into it.
  static korvel::app::Program program;
  std::string error;
  if (!korvel::app::LoadDirectoryProgram(&program, &error)) {
    korvel::core::FatalError(error, korvel::exec::kInternalBadDeclaration);
  }
  korvel::exec::RunProgram(program.loaded.start);
}
