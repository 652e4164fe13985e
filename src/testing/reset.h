// testing/reset.h: putting the runtime back as at start between tests, for
// tests, fuzzers and benchmarks only (library korvel_testing; the programs
// never link it). The functions keep the namespaces of the layers they put
// back.
#ifndef KORVEL_TESTING_RESET_H_
#define KORVEL_TESTING_RESET_H_

namespace korvel::values {
// The built-in options block again, `loaded` false.
void ResetOptions();
}  // namespace korvel::values

namespace korvel::core {
// Core as at start: error register 0, empty run-time message, normal end,
// default settings and empty slots. The end-of-program hooks stay
// registered.
void ResetCore();
}  // namespace korvel::core

namespace korvel::exec {
// Empties every stack, the frame stack, the registry and the entry lists,
// clears the pairs and the comparison result, and installs this layer's
// hooks (exec::InstallHooks). The exec hooks are left as they are.
void Reset();
}  // namespace korvel::exec

namespace korvel::app {
// Puts every engine back as at start for the next test: the display
// closed, the error registers, the settings and slots, the options block,
// the stacks, frames and procedure tables, the views of declared files
// (their files closed), the open screens, the field entry state, the halt
// log and the video state; then app::InstallHooks and the default settings.
// The end-of-program hooks already registered stay.
void ResetRuntime();
}  // namespace korvel::app

#endif  // KORVEL_TESTING_RESET_H_
