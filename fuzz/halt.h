// Shared by the fuzz targets: the engine's halts come back to the target
// instead of ending the process, and a scratch folder holds the files.
//
// A halt is the engine's answer to a damaged file, not a finding: the halt
// hook jumps back to the point Try set, after
// which the target closes what the engine left open. Frames skipped by the
// jump may leak (run with -detect_leaks=0); crashes, sanitizer reports,
// hangs and memory blow-ups are the findings.
#ifndef KORVEL_FUZZ_HALT_H_
#define KORVEL_FUZZ_HALT_H_

#include <setjmp.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "core/core.h"
#include "files/files.h"

namespace korvel::fuzz {

inline sigjmp_buf g_halt;
inline bool g_armed = false;

inline void HaltHook(std::string_view) {
  if (g_armed) {
    g_armed = false;
    siglongjmp(g_halt, 1);
  }
}

// A folder of its own for the run, the current directory from then on.
inline void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  std::string t = "/dev/shm/korvel-fuzz-XXXXXX";
  if (access("/dev/shm", W_OK) != 0) t = "/tmp/korvel-fuzz-XXXXXX";
  if (mkdtemp(t.data()) == nullptr || chdir(t.c_str()) != 0) abort();
  core::GetCoreHooks().show_halt = HaltHook;
}

}  // namespace korvel::fuzz

namespace korvel::fuzz {
// Runs body(); a halt inside it ends it early. Then every file is closed.
template <class Body>
void Try(Body&& body) {
  if (sigsetjmp(g_halt, 1) == 0) {
    g_armed = true;
    body();
  }
  g_armed = false;
  files::ForgetDeclarations();
  files::CloseAll();
}
}  // namespace korvel::fuzz

#endif  // KORVEL_FUZZ_HALT_H_
