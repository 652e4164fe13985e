// korvel: the directory program. Starts the runtime, loads the program
// (its global declarations and every procedure) and runs its start entry,
// which INVOKEs KORVEL; when KORVEL returns the program ends with exit
// code 0. Without a terminal it refuses with exit code 255; a program that
// cannot be loaded is a fatal error.
#include <cstdio>
#include <string>

#include "app/app.h"
#include "app/start.h"
#include "core/core.h"
#include "exec/exec.h"
#include "screen/screen.h"

int main(int argc, char** argv) {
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
