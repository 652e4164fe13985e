// The critical-error dialog: the answer to a device failure the user can
// put right, asked inside the failing file service.
#include <cstdio>
#include <string>

#include "core/core.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "values/values.h"

namespace korvel::screen {
namespace {

// The messages of the options block, by their position there.
enum Message : int {
  // These values are multiplied by the message size to find the text, so they cannot be renumbered
  // or sorted without moving the texts in the block.
  kGeneralFailure = 0,
  kPrinterOffLine = 1,
  kAllocationTable = 2,
  kMemoryImage = 3,
  kWriteProtected = 4,
  kNotReady = 5,
  kCrcError = 6,
  kSectorNotFound = 7,
  kOutOfPaper = 8,
};
// The choices by their position in the block, and their keys' positions
// in the choice keys "ARIF".
enum Choice : int { kAbort = 0, kIgnore = 1, kRetry = 2, kFail = 3 };
// Retry and ignore stand in the opposite order to Choice: retry is key 1 but choice 2. Never pass
// a value of one enum to the other's lookup.
enum KeyIndex : int {
  kKeyAbort = 0,
  kKeyRetry = 1,
  kKeyIgnore = 2,
  kKeyFail = 3
};

std::string Text(size_t offset, size_t size) {
  return std::string(values::OptionsText(offset, size));
}
std::string MessageText(int m) {
  // The messages have one fixed size and lie end to end, so message 3 starts three sizes after the
  // first.
  return Text(
      values::kOptCriticalMessages + m * values::kOptCriticalMessageSize,
      values::kOptCriticalMessageSize);
}
std::string ChoiceText(int c) {
  return Text(values::kOptChoices + c * values::kOptChoiceSize,
              values::kOptChoiceSize);
}
uint16_t ChoiceKey(int k) {
  return values::Options().bytes[values::kOptChoiceKeys + k];
}

// Compares the first three characters only, and only for a report that is not about a disk.
bool IsPrinter(const platform::CriticalReport& r) {
  return !r.disk && r.device[0] == 'P' && r.device[1] == 'R' &&
         r.device[2] == 'N';
}

// For the printer, both "not ready" and any code without a case of its own become the off-line
// message. The other causes read the same for every device.
int MessageOf(const platform::CriticalReport& r) {
  const bool printer = IsPrinter(r);
  switch (r.code) {
    case platform::kCriticalWriteProtected:
      return kWriteProtected;
    case platform::kCriticalNotReady:
      return printer ? kPrinterOffLine : kNotReady;
    case platform::kCriticalCrc:
      return kCrcError;
    case platform::kCriticalSectorNotFound:
      return kSectorNotFound;
    case platform::kCriticalOutOfPaper:
      return kOutOfPaper;
    default:
      return printer ? kPrinterOffLine : kGeneralFailure;
  }
}

// Holds the screen under the dialog until restore_rect puts it back. There is one buffer, so only
// one dialog can be open at a time.
uint8_t g_image[kFullScreenImage];

}  // namespace

std::string CriticalDescription(const platform::CriticalReport& r, int line) {
  if (r.disk && r.allocation_table) {
    return MessageText(line == 1 ? kAllocationTable : kMemoryImage);
  }
  if (line == 2) return MessageText(MessageOf(r));
  if (r.disk) {
    std::string text =
        Text(values::kOptErrorOnDisk, values::kOptErrorOnDiskSize);
    // Drives count from 0, so 2 gives "C:".
    text += static_cast<char>('A' + r.drive);
    text += ':';
    text += Text(values::kOptDuring, values::kOptDuringSize);
    text += r.write ? Text(values::kOptWrite, values::kOptWriteSize)
                    : Text(values::kOptRead, values::kOptReadSize);
    return text;
  }
  // Built with an explicit size, so the name needs no terminating zero and always has the full
  // width of the device field.
  std::string name(r.device, sizeof r.device);
  if (IsPrinter(r)) {
    // The printer's name is the start of its off-line message, so it follows the text in the
    // options block. The resize pads a shorter message to the usual width.
    name = MessageText(kPrinterOffLine).substr(0, sizeof r.device);
    name.resize(sizeof r.device, ' ');
  }
  return Text(values::kOptErrorOn, values::kOptErrorOnSize) + name;
}

platform::CriticalAction CriticalDialog(const platform::CriticalReport& r) {
  // Without a display nobody can be asked, so the description goes to stderr and the operation
  // fails.
  if (!DisplayOpen()) {
    std::string text = CriticalDescription(r, 1) + "\n";
    if (!r.allocation_table) text += CriticalDescription(r, 2) + "\n";
    std::fputs(text.c_str(), stderr);
    return platform::CriticalAction::kFail;
  }
  const bool device = !r.disk;

  // The key-wait hooks stay out of the dialog.
  ScreenHooks& hooks = GetScreenHooks();
  // Both hooks are saved before they are cleared, and every way out of the dialog passes the lines
  // that put them back.
  void (*idle)() = hooks.idle;
  hooks.idle = nullptr;
  EntryHooks& entry = GetEntryHooks();
  void (*help)(std::string_view) = entry.help;
  entry.help = nullptr;
  unblank_display();

  draw_frame(kCriticalTop, kCriticalLeft, kCriticalRows, kCriticalColumns,
             g_image, kMessageColour, kMessageColour, "",
             kMessageWindowStyle | kFrameShadow);
  // The allocation table messages take rows 8 and 9, the others rows 9 and 10, so both stay above
  // the choices starting on row 11.
  const int first = r.disk && r.allocation_table ? 8 : 9;
  put_cells(CriticalDescription(r, 1), first, kCriticalTextColumn, 0, 0);
  put_cells(CriticalDescription(r, 2), first + 1, kCriticalTextColumn, 0, 0);
  put_cells(Text(values::kOptAction, values::kOptActionSize), 11,
            kCriticalTextColumn, 0, 0);
  struct Shown {
    int row;
    int choice;
  };
  const Shown shown[] = {
      {11, kRetry}, {12, kAbort}, {13, kFail}, {14, kIgnore}};
  for (const Shown& s : shown) {
    // A disk failure offers only retry and abort, on rows 11 and 12. The key test below makes the
    // same distinction and must change together with this one.
    if (!device && (s.choice == kFail || s.choice == kIgnore)) continue;
    const std::string text = ChoiceText(s.choice);
    put_cells(text, s.row, kCriticalChoiceColumn, 0, 0);
    if (text.size() > 1) {
      // Draws the second character again, blinking, over the choice just written.
      put_cells(text.substr(1, 1), s.row, kCriticalChoiceColumn + 1, 0, BLINK);
    }
  }
  set_cursor(11, kCriticalCursorColumn);
  set_cursor_shape(ShapeOf(CursorKind::kNormal));

  int chosen = -1;
  const platform::TerminalOps& terminal = platform::Terminal();
  while (chosen < 0) {
    Present();
    const uint16_t code = terminal.read_key(1000);
    if (code == 0) continue;  // no key yet, or a break (left pending)
    // Only codes below 256 are characters, so 'r' (114) becomes 'R' (82). Larger codes stay whole,
    // as cutting them to a byte could turn a special key into a letter.
    const uint16_t upper =
        code < 256 ? values::ToUpper(static_cast<uint8_t>(code)) : code;
    if (upper == ChoiceKey(kKeyAbort)) {
      chosen = kAbort;
    } else if (upper == ChoiceKey(kKeyRetry)) {
      chosen = kRetry;
    } else if (upper == ChoiceKey(kKeyIgnore) || upper == ChoiceKey(kKeyFail)) {
      // For a disk, chosen stays -1 and the loop goes on waiting, without a beep.
      if (device) chosen = upper == ChoiceKey(kKeyIgnore) ? kIgnore : kFail;
    } else {
      Beep();
    }
  }
  put_cells(ChoiceText(chosen), 11, kCriticalCursorColumn, 0, 0);
  Present();
  set_cursor_shape(ShapeOf(CursorKind::kHidden));
  restore_rect(g_image);
  hooks.idle = idle;
  entry.help = help;

  switch (chosen) {
    case kAbort:
      core::SetError(core::kEndCriticalAbort);
      // The case has no break and relies on EndProgram not returning, since control would
      // otherwise run on into retry. The screen and the hooks are already restored by now.
      core::EndProgram(0);
    case kRetry:
      return platform::CriticalAction::kRetry;
    case kIgnore:
      return platform::CriticalAction::kIgnore;
    default:
      return platform::CriticalAction::kFail;
  }
}

}  // namespace korvel::screen
