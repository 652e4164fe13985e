// fakeclock: a clock that stands still until a test moves it.
//
// Installing replaces the clock half of the table in force and keeps its
// file services, so a fake clock and the fault services can be in force
// together.
#include <cstring>

#include "platform/internal.h"
#include "platform/platform.h"
#include "testing/platform_doubles.h"

namespace korvel::platform::fakeclock {
namespace {

struct State {
  bool installed = false;
  DateTime now{};
  uint32_t ticks = 0;     // advanced by hand
  uint64_t slept_ms = 0;  // advanced by sleep_ms
  ClockOps below{};       // the clock in force before Install
  Platform table{};
};

State& ClockState() {
  static State state;
  return state;
}

void Now(DateTime* out) { *out = ClockState().now; }

uint32_t Ticks() {
  const State& s = ClockState();
  // 1193180 / 65536 ticks a second.
  return s.ticks + static_cast<uint32_t>(s.slept_ms * 1193180 / 65536000);
}

void SleepMs(uint32_t ms) { ClockState().slept_ms += ms; }

}  // namespace

void Install(const DateTime& now) {
  State& s = ClockState();
  s.now = now;
  if (s.installed) return;
  s.ticks = 0;
  s.slept_ms = 0;
  Platform table = Current();
  s.below = table.clock;
  table.clock = ClockOps{Now, Ticks, SleepMs};
  s.table = table;
  s.installed = true;
  platform::Install(&s.table);
}

void Uninstall() {
  State& s = ClockState();
  if (!s.installed) return;
  s.installed = false;
  Platform table = Current();
  table.clock = s.below;
  if (std::memcmp(&table, &Posix(), sizeof(Platform)) == 0) {
    platform::Install(nullptr);
    return;
  }
  s.table = table;
  platform::Install(&s.table);
}

void Set(const DateTime& now) { ClockState().now = now; }

void AdvanceTicks(uint32_t ticks) { ClockState().ticks += ticks; }

}  // namespace korvel::platform::fakeclock
