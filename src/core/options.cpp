// The command line and its option slots, the runtime settings, the options
// file, math results and temporary files.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/core.h"
#include "values/values.h"

namespace korvel::core {
namespace {

// Gives the position in kOptionLetters for either case, or -1. The test for zero is needed because
// strchr matches a zero character with the terminator, which would yield an index past the last
// letter.
int SlotOfLetter(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const char* at = std::strchr(kOptionLetters, c);
  return (c == 0 || at == nullptr) ? -1 : static_cast<int>(at - kOptionLetters);
}

// Splits one Linux argument into command-tail arguments: commas end them,
// double quotes enclose parts that may hold commas.
void SplitArgument(const std::string& arg, std::vector<std::string>* out) {
  std::string current;
  bool quoted = false;
  bool pending = false;  // something (even quotes) began an argument
  for (char ch : arg) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Control characters turn into blanks and stay part of the argument.
    if (c < 0x20 || c == 0x7F) ch = ' ';
    if (ch == '"') {
      quoted = !quoted;
      pending = true;
      continue;
    }
    // The text "a,,b" gives three arguments with an empty one in the middle, while "a," gives only
    // one, because pending is false again at the end.
    if (ch == ',' && !quoted) {
      out->push_back(current);
      current.clear();
      pending = false;
      continue;
    }
    current.push_back(ch);
    pending = true;
  }
  // Bare quotes or an empty shell argument still count as one empty argument.
  if (pending || arg.empty()) out->push_back(current);
}

std::string Cut(std::string_view text) {
  return std::string(text.substr(0, kOptionValueMax));
}

// Blank, or one of the letters given (either case).
bool FirstIs(const std::string& slot, const char* letters) {
  if (slot.empty()) return false;
  const char c = slot[0];
  // ParseCommandLine stores a blank for a slot named without a value, so such a slot passes both
  // SaysYes and SaysNo. ExplicitYes exists to leave the blank out.
  if (c == ' ') return true;
  for (const char* l = letters; *l != 0; ++l) {
    if (c == *l || c == *l + ('a' - 'A')) return true;
  }
  return false;
}
bool SaysYes(const std::string& slot) { return FirstIs(slot, "Y"); }
bool SaysNo(const std::string& slot) { return FirstIs(slot, "N"); }
bool ExplicitYes(const std::string& slot) {
  return !slot.empty() && (slot[0] == 'Y' || slot[0] == 'y');
}

RuntimeSettings g_settings;
OptionSlots g_slots;

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& args, OptionSlots* out) {
  *out = OptionSlots{};
  // The first pass takes the arguments that name their slots; the second deals the others, in
  // order, to the slots still free. A named option therefore keeps its slot even when plain
  // arguments stand before it.
  std::vector<std::string> split;
  for (const std::string& arg : args) SplitArgument(arg, &split);
  // The count is taken after splitting at commas, and on failure the slots are left cleared.
  if (split.size() > static_cast<size_t>(kMaxArguments)) return false;

  bool set[kOptionSlots] = {};
  std::vector<bool> used(split.size(), false);
  for (size_t i = 0; i < split.size(); ++i) {
    const std::string& a = split[i];
    if (!a.empty() && a[0] == '/') {
      // One character that is no slot letter makes the whole argument plain text for the second
      // pass. A slash alone is a group of none and has no effect.
      bool group = true;
      for (size_t k = 1; k < a.size(); ++k) {
        if (SlotOfLetter(a[k]) < 0) group = false;
      }
      if (group) {
        for (size_t k = 1; k < a.size(); ++k) {
          const int slot = SlotOfLetter(a[k]);
          out->value[slot] = " ";
          set[slot] = true;
        }
        used[i] = true;
      }
      continue;
    }
    const size_t eq = a.find('=');
    // Only the first character picks the slot; whatever stands between it and the equals sign is
    // ignored. When a slot is named twice, the later argument wins.
    const int slot = a.empty() ? -1 : SlotOfLetter(a[0]);
    if (slot >= 0 && eq != std::string::npos) {
      std::string value = Cut(std::string_view(a).substr(eq + 1));
      // An empty value is stored as a blank, so that the slot still reads as given.
      out->value[slot] = value.empty() ? " " : value;
      set[slot] = true;
      used[i] = true;
    }
  }
  int next = 0;
  for (size_t i = 0; i < split.size(); ++i) {
    if (used[i]) continue;
    while (next < kOptionSlots && set[next]) ++next;
    // With the slots full, the remaining plain arguments are dropped.
    if (next == kOptionSlots) break;
    // An empty argument uses up its slot too, so those after it keep their position.
    out->value[next] = Cut(split[i]);
    set[next] = true;
  }
  for (int s = 0; s < kOptionSlots; ++s) {
    // The count runs to the last filled slot, gaps included: values in slots 0 and 4 alone give 5.
    if (!out->value[s].empty()) out->count = s + 1;
  }
  return true;
}

// Begins with the default settings, and an empty slot leaves its default alone.
RuntimeSettings SettingsFromSlots(const OptionSlots& slots, bool nolocks) {
  RuntimeSettings r;
  const std::string& v = slots.value[kSlotV];
  if (!v.empty()) {
    unsigned long minutes = 0;
    for (char c : v) {
      if (c < '0' || c > '9') break;
      minutes = minutes * 10 + static_cast<unsigned long>(c - '0');
      // Stopping past 60 keeps a long row of digits from overflowing. "600" takes kMaxSaverTicks,
      // "10x" counts as 10 minutes, and a blank gives 0.
      if (minutes > 60) break;
    }
    r.saver_ticks = minutes > 60
                        ? kMaxSaverTicks
                        : static_cast<uint32_t>(minutes) * kTicksPerMinute;
  }
  // A blank counts as no here, so naming this slot without a value turns beeping off.
  if (SaysNo(slots.value[kSlotB])) r.beeping = false;
  if (ExplicitYes(slots.value[kSlotB])) r.beeping = true;
  if (SaysYes(slots.value[kSlotE])) r.enhanced_keyboard = true;
  // Applied before the slot is looked at, so that an explicit yes in the slot overrides nolocks.
  if (nolocks) r.numlock_management = false;
  if (SaysNo(slots.value[kSlotL])) r.numlock_management = false;
  if (ExplicitYes(slots.value[kSlotL])) r.numlock_management = true;
  if (SaysNo(slots.value[kSlotS])) r.halt_wait = false;
  if (SaysYes(slots.value[kSlotM])) r.math_trapping = true;
  if (SaysYes(slots.value[kSlotC])) r.no_stop_dialog = true;
  if (SaysYes(slots.value[kSlotF])) r.retrace_wait_off = true;
  return r;
}

RuntimeSettings& Settings() { return g_settings; }
OptionSlots& Slots() { return g_slots; }

double MathResult(double result) {
  if (std::isfinite(result)) return result;
  // FatalError ends the program, so the 0 below is the result only when trapping is off.
  if (g_settings.math_trapping) FatalError("", kErrFloatingPoint);
  return 0.0;
}

// The shared block changes only after a full read with the right header; otherwise it keeps its
// contents. The DOS error registers are put back in both cases, so a missing file leaves no trace
// there.
bool LoadOptionsFile(std::string_view dos_name) {
  const uint16_t saved_error = platform::DosError();
  const uint16_t saved_extended = platform::ExtendedError();
  const platform::FileOps& ops = platform::Current().file;
  const std::string path = platform::ResolveName(dos_name);
  platform::Handle h = platform::kNoHandle;
  bool loaded = false;
  if (ops.open(path.c_str(), platform::Access::kRead,
               platform::Share::kDenyNone, &h) == 0) {
    uint8_t buffer[kOptionsHeaderSize + values::kOptionsBlockSize];
    uint32_t got = 0;
    // A file that is too short is refused; bytes beyond the block are not read.
    if (ops.read(h, buffer, sizeof buffer, &got) == 0 && got == sizeof buffer) {
      const uint32_t header = uint32_t{buffer[0]} | uint32_t{buffer[1]} << 8 |
                              uint32_t{buffer[2]} << 16 |
                              uint32_t{buffer[3]} << 24;
      if (header == kOptionsHeader) {
        values::OptionsBlock& block = values::Options();
        std::memcpy(block.bytes, buffer + kOptionsHeaderSize,
                    values::kOptionsBlockSize);
        block.loaded = true;
        loaded = true;
      }
    }
    (void)ops.close(h);
  }
  platform::SetDosError(saved_error, saved_extended);
  return loaded;
}

// A separator is added only where one is missing: "C:\TMP" and 42 give "C:\TMP\$T42.TMP", and an
// empty directory gives "$T42.TMP".
std::string TemporaryName(std::string_view directory, int number) {
  std::string dir(directory);
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
  return dir + "$T" + std::to_string(number) + ".TMP";
}

uint16_t CreateTemporaryFile(platform::Handle* out, std::string* dos_name) {
  // One generator serves the whole process, seeded on the first call.
  static std::minstd_rand random(std::random_device{}());
  std::uniform_int_distribution<int> number(1, 9999);
  const platform::FileOps& ops = platform::Current().file;
  const char* env = std::getenv("TVNTMP");
  const std::string tmp = env == nullptr ? "" : env;
  // Returned when no create was tried because each drawn name was already taken.
  uint16_t error = platform::kErrFileExists;
  for (const std::string& dir : {tmp, std::string()}) {
    for (int draw = 0; draw < 9999; ++draw) {
      const std::string name = TemporaryName(dir, number(random));
      const std::string path = platform::ResolveName(name);
      // A taken name costs one draw, whereas a failed create gives up the directory at once.
      if (ops.exists(path.c_str())) continue;
      error = ops.create(path.c_str(), platform::Share::kDenyNone, out);
      if (error == 0) {
        *dos_name = name;
        return 0;
      }
      break;  // this directory will not take it: the next one
    }
    // When TVNTMP is unset or empty, the first entry is already the empty directory, so it is not
    // tried twice.
    if (dir.empty()) break;
  }
  return error;
}

}  // namespace korvel::core
