// The resets between tests, built from each layer's own clearing of its
// state (the layers' internal headers) and their public resets.
#include "testing/reset.h"

#include "app/start.h"
#include "core/core.h"
#include "core/internal.h"
#include "exec/exec.h"
#include "exec/internal.h"
#include "files/files.h"
#include "platform/platform.h"
#include "report/report.h"
#include "screen/screen.h"
#include "values/internal.h"
#include "values/values.h"
#include "vm/vm.h"

namespace korvel {

void values::ResetOptions() { Options() = detail::BuiltInBlock(); }

void core::ResetCore() {
  detail::ClearEndState();
  SetError(kNoError);
  SetRunTimeMessage("");
  Settings() = RuntimeSettings{};
  Slots() = OptionSlots{};
}

void exec::Reset() {
  detail::ClearState();
  InstallHooks();
}

void app::ResetRuntime() {
  screen::CloseDisplay();
  files::ForgetDeclarations();
  exec::Reset();
  screen::ResetScreens();
  screen::ResetMessageWindows();
  screen::ResetVideo();
  values::ResetOptions();
  core::ResetCore();
  platform::SetDosError(platform::kErrNone, platform::kErrNone);
  report::ResetReports();
  vm::Shutdown();
  InstallHooks();
  ApplySettings(core::RuntimeSettings{});
}

}  // namespace korvel
