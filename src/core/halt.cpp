// The fatal report, FatalError, the halt message's dump-file append, the
// system summary and the orderly end of the program.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/internal.h"
#include "platform/platform.h"

namespace korvel::core {
namespace {

// Set by FatalError before it does anything else, so that end hooks can tell a halt from an
// ordinary end through AbnormalEnd.
bool g_abnormal_end = false;
// Used as a stack: AtEndOfProgram pushes and EndProgram takes from the back.
std::vector<void (*)()> g_end_hooks;
std::string g_topic(8, ' ');  // help topic of the error being reported

// A member may be null, so each call here tests it first and falls back to a default or skips the
// step.
CoreHooks g_hooks;

// Runs snprintf twice: first with no buffer to learn the length, then into a string of exactly
// that size. The extra byte in the second call is the terminator, which lands on the one the
// string already keeps. A format error or empty result gives an empty string. Text arguments must
// be C strings, since they go through varargs.
std::string Format(const char* fmt, auto... args) {
  int n = std::snprintf(nullptr, 0, fmt, args...);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, fmt, args...);
  return out;
}

}  // namespace

// Hands out the live object, so a caller can save a member and put its own in place, as the import
// command does with show_halt.
CoreHooks& GetCoreHooks() { return g_hooks; }

bool AbnormalEnd() { return g_abnormal_end; }
void MarkAbnormalEnd() { g_abnormal_end = true; }

// Leaves the registered end hooks and the core hooks as they are.
void detail::ClearEndState() {
  g_abnormal_end = false;
  g_topic.assign(8, ' ');
}

// The error numbers, version and time come in as arguments, so nothing is read from the platform
// here. The result is four lines, each ended by CR LF: runtime with date and time, operation,
// error code, DOS error.
std::string FatalReport(std::string_view operation, uint16_t code,
                        uint16_t dos_error, uint16_t extended,
                        platform::DosVersion version,
                        const platform::DateTime& when) {
  // Copied because %s needs a terminated string, which a string_view does not promise.
  std::string message(ErrorMessage(code));

  // The DOS part says what the operating system added to the error.
  unsigned dos_number = dos_error;
  std::string dos_text;
  // From DOS 3 on, the extended error can tell that an access denial was really a sharing
  // conflict; the more exact cause is then reported in place of ACCESS DENIED.
  if (dos_error == platform::kErrAccessDenied && version.major >= 3 &&
      extended == platform::kErrSharingViolation) {
    dos_number = platform::kErrSharingViolation;
    dos_text = "SHARING VIOLATION";
  } else if (dos_error == code) {
    // The DOS number would only repeat the code: with 2 for both, the report says ERROR CODE:2
    // FILE NOT FOUND and then DOS ERROR :0 with no text.
    dos_number = 0;
  } else {
    dos_text = DosErrorText(dos_error);
  }

  std::string date = Format("%2u/%02u/%02u", unsigned{when.month},
                            unsigned{when.day}, unsigned(when.year - 1900));
  // Turns the 24-hour clock into AM and PM: 9 stays 9 AM, 12 becomes 12 PM and 15 becomes 3 PM.
  int hour = when.hour;
  const char* half = "AM";
  if (hour == 12) {
    half = "PM";
  } else if (hour > 12) {
    hour -= 12;
    half = "PM";
  }
  std::string time = Format("%2d:%02d %s", hour, int{when.minute}, half);
  std::string op(operation);
  // The import command searches the shown text for "DOS ERROR :" and reads the number right after
  // it to recognise a full disk, so that label and its place before the number must stay as they
  // are.
  return Format("%s %s %s %s\r\n%s\r\nERROR CODE:%d %s\r\nDOS ERROR :%d %s\r\n",
                kRuntimeName, kRuntimeVersion, date.c_str(), time.c_str(),
                op.c_str(), int{code}, message.c_str(), int(dos_number),
                dos_text.c_str());
}

// Opens the dump, or creates it when opening fails, and writes at its end. Failures are swallowed,
// since this runs while another error is being reported and must not stop that.
void AppendToDump(std::string_view bytes) {
  // The dump must not disturb what the DOS error register says about the
  // failure being reported.
  const uint16_t saved_error = platform::DosError();
  const uint16_t saved_extended = platform::ExtendedError();
  const platform::FileOps& ops = platform::Current().file;
  const std::string path = platform::ResolveName(kDumpFileName);
  platform::Handle h = platform::kNoHandle;
  if (ops.open(path.c_str(), platform::Access::kWrite,
               platform::Share::kDenyNone, &h) == 0) {
    uint64_t end = 0;
    // Without a successful seek the write could land on earlier reports, so the handle is closed
    // and nothing is written.
    if (ops.seek(h, 0, platform::Whence::kEnd, &end) != 0) {
      (void)ops.close(h);
      h = platform::kNoHandle;
    }
  } else if (ops.create(path.c_str(), platform::Share::kDenyNone, &h) != 0) {
    h = platform::kNoHandle;
  }
  if (h != platform::kNoHandle) {
    uint32_t put = 0;
    (void)ops.write(h, bytes.data(), static_cast<uint32_t>(bytes.size()), &put);
    (void)ops.close(h);
  }
  platform::SetDosError(saved_error, saved_extended);
}

// The hook replaces only the standard error output; the dump gets the text either way.
void ShowHaltMessage(std::string_view text) {
  if (g_hooks.show_halt != nullptr) {
    g_hooks.show_halt(text);
  } else {
    platform::WriteStandard(platform::StandardStream::kError, text);
  }
  AppendToDump(text);
}

std::string SystemSummary(const std::vector<OpenFileLine>& open_files) {
  // Machine figures the platform can tell: no BIOS model byte (so the
  // "any other value" machine type), a 386-class processor with its
  // coprocessor, no conventional memory figures.
  const platform::DosVersion v = platform::Version();
  // Stays all zero when no hook fills it. Elements 0 and 1 are the largest and total figures for
  // RAM, 2 and 3 the same for disk.
  uint32_t vm[4] = {0, 0, 0, 0};
  if (g_hooks.vm_figures != nullptr) g_hooks.vm_figures(vm);
  const unsigned long conv_largest = 0, conv_total = 0;
  std::string out;
  out += Format("COMPUTER  :%s 80%u %s\r\n", "IBM comp(?)", 386u, "8087");
  out += Format("OPER. SYS.:%u.%u\r\n", unsigned{v.major}, unsigned{v.minor});
  out += Format("CONV MEM  :%7lu %7lu\r\n", conv_largest, conv_total);
  out += Format("RAM VM    :%7lu %7lu\r\n", static_cast<unsigned long>(vm[0]),
                static_cast<unsigned long>(vm[1]));
  out += Format("DISK VM   :%7lu %7lu\r\n", static_cast<unsigned long>(vm[2]),
                static_cast<unsigned long>(vm[3]));
  // The largest figure is a maximum while the total is a sum: with vm at 10, 40, 20 and 100, the
  // last line shows 20 and 140.
  const unsigned long largest =
      std::max({conv_largest, static_cast<unsigned long>(vm[0]),
                static_cast<unsigned long>(vm[2])});
  const unsigned long total = conv_total + vm[1] + vm[3];
  out += Format("ALL       :%7lu %7lu\r\n", largest, total);
  if (!open_files.empty()) {
    out += "OPEN FILES:\r\n";
    int position = 1;
    for (const OpenFileLine& f : open_files) {
      // The handle is cut to its low byte, so 0x105 shows as 05; the kind is padded or cut to four
      // characters and the path cut to 78.
      std::string line =
          Format("%3d: %02X %4.4s %c%c%c %-.78s", position++,
                 static_cast<unsigned>(f.handle) & 0xFFu, f.kind.c_str(),
                 f.state[0], f.state[1], f.state[2], f.path.c_str());
      // Turns the colon after the three-column position into a bar, so "  1:" becomes "  1|".
      if (line.size() > 3) line[3] = '|';
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line;
      out += "\r\n";
    }
  }
  out += "-------------------\r\n";
  return out;
}

// Does not return, because EndProgram exits. The abnormal mark comes first so that whatever runs
// later, end hooks included, can see it.
void FatalError(std::string_view operation, uint16_t code) {
  MarkAbnormalEnd();
  if (g_hooks.pop_data_contexts != nullptr) g_hooks.pop_data_contexts();
  // Both registers are read before any report output, whose file calls could change them.
  const uint16_t dos_error = platform::DosError();
  const uint16_t extended = platform::ExtendedError();
  g_topic = TopicText(code);
  const std::string report = FatalReport(operation, code, dos_error, extended,
                                         platform::Version(), platform::Now());
  // Shown and dumped before the summary is gathered, so the report is already out if collecting
  // the open files goes wrong. The summary itself goes only to the dump.
  ShowHaltMessage(report);
  std::vector<OpenFileLine> files;
  if (g_hooks.open_files != nullptr) files = g_hooks.open_files();
  AppendToDump(SystemSummary(files));
  // Set after the report is built; end hooks that ask ErrorNumber find the halt, not the original
  // code.
  SetError(kEndRunTimeHalt);
  // Masked in EndProgram, -1 becomes exit status 255.
  EndProgram(-1);
}

// The hook registered last runs first. The data tool relies on this to print its advice before the
// end steps registered at start.
void AtEndOfProgram(void (*hook)()) { g_end_hooks.push_back(hook); }

void EndProgram(int exit_code) {
  // Each hook is taken off the list before it runs, so a hook that ends
  // the program again continues with the hooks still left.
  while (!g_end_hooks.empty()) {
    void (*hook)() = g_end_hooks.back();
    g_end_hooks.pop_back();
    if (hook != nullptr) hook();
  }
  std::fflush(nullptr);
  // std::exit does not unwind the stack, so destructors of callers' local objects do not run;
  // clean-up that must happen belongs in an end hook.
  std::exit(exit_code & 0xFF);
}

}  // namespace korvel::core
