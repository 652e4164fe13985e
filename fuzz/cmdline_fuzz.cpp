// Fuzz target: the command line. The input is split at 0 bytes into
// arguments; they fill the option slots and the slots give the settings.
#include <cstdint>
#include <string>
#include <vector>

#include "core/core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size && args.size() <= 64; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  korvel::core::OptionSlots slots;
  if (!korvel::core::ParseCommandLine(args, &slots)) return 0;
  if (slots.count < 0 || slots.count > korvel::core::kOptionSlots) {
    __builtin_trap();  // the last slot lies outside the slots
  }
  (void)korvel::core::SettingsFromSlots(slots, size % 2 == 0);
  return 0;
}
