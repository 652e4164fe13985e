// The runtime's message windows: the "Program Halt" window and its halt
// log, the acknowledgement at the end of the program, the "Program Stop"
// dialog and the Ctrl-Break checks.
//
// Break checking has three states, told by what the key wait's idle hook
// is:
//
//   normal        BreakCheck. A pending break opens the "Program Stop"
//                 dialog (-> in dialog).
//   in dialog     StopBreakCheck, installed by StopDialog on entry. A
//                 pending break ends the program (error register 70,
//                 exit code 0). Enter or Ctrl-Enter put back the hook the
//                 dialog found (-> normal); Esc ends the program.
//   acknowledging no hook, while WaitAcknowledge waits for the key that
//                 answers a halt message; afterwards the hook it found is
//                 put back. A break pressed meanwhile stays pending for the
//                 next check.
//
// The break-pending flag itself is the terminal's (Ctrl-C, or SIGINT): it
// is read and cleared by take_break.
#include <cstdio>
#include <string>

#include "core/core.h"
#include "exec/exec.h"
#include "platform/platform.h"
#include "screen/screen.h"

namespace korvel::screen {
namespace {

constexpr std::string_view kHaltTitle = "Program Halt";
constexpr std::string_view kContinuePrompt = "Press any key to continue";
constexpr int kContinueColumn =
    (64 - static_cast<int>(kContinuePrompt.size())) / 2 + 10;
constexpr std::string_view kStopTitle = "Program Stop  ";
constexpr std::string_view kStopPrompt =
    "Press Esc to quit program, Enter to continue";
constexpr std::string_view kBreakMessage = "Ctrl-Break";
constexpr std::string_view kTrimmed = " \t\n\r";

// The state of the "Program Halt" window between messages.
struct HaltLog {
  // The text area, row by row: character then attribute.
  uint8_t cells[kHaltTextRows * kHaltTextWidth * 2];
  int column = kHaltTextLeft;  // where the next text goes on row 17
  int lines = 0;               // line breaks since the last pause
  bool unacknowledged = false;
};

struct Windows {
  HaltLog log;
  bool wait_for_key = true;
  bool no_stop_dialog = false;
  bool end_step_registered = false;
  bool acknowledging = false;
  uint8_t halt_image[kFullScreenImage];
  uint8_t stop_image[kFullScreenImage];
};

void BlankLog(HaltLog& log) {
  for (int i = 0; i < kHaltTextRows * kHaltTextWidth; ++i) {
    log.cells[2 * i] = ' ';
    log.cells[2 * i + 1] = kMessageColour;
  }
  log.column = kHaltTextLeft;
  log.lines = 0;
  log.unacknowledged = false;
}

Windows& HaltWindows() {
  static Windows* w = [] {
    auto* fresh = new Windows();
    BlankLog(fresh->log);
    return fresh;
  }();
  return *w;
}

void WriteToStandardError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void HideCursor() { set_cursor_shape(ShapeOf(CursorKind::kHidden)); }

// Saves the screen under the window, draws it and puts the halt log's text
// area into it.
void OpenHaltWindow() {
  Windows& w = HaltWindows();
  draw_frame(kHaltTop, kHaltLeft, kHaltRows, kHaltColumns, w.halt_image,
             kMessageColour, kMessageColour, kHaltTitle, kMessageWindowStyle);
  for (int r = 0; r < kHaltTextRows; ++r) {
    put_cells(&w.log.cells[r * kHaltTextWidth * 2], kHaltTextTop + r,
              kHaltTextLeft, kHaltTextWidth, 0, CELLS);
  }
  HideCursor();
}

// Keeps the text area in the halt log and puts back the screen (and the
// cursor) the window covered.
void CloseHaltWindow() {
  Windows& w = HaltWindows();
  for (int r = 0; r < kHaltTextRows; ++r) {
    uint8_t* row = &w.log.cells[r * kHaltTextWidth * 2];
    uint8_t chars[kHaltTextWidth];
    read_chars(kHaltTextTop + r, kHaltTextLeft, kHaltTextWidth, chars);
    for (int c = 0; c < kHaltTextWidth; ++c) {
      row[2 * c] = chars[c];
      row[2 * c + 1] = read_attr(kHaltTextTop + r, kHaltTextLeft + c);
    }
  }
  restore_rect(w.halt_image);
}

void WriteRun(const std::string& run, int column) {
  put_cells(run, kHaltTextBottom, column, kMessageColour, SET_ATTR);
}

// The text area moves up one row, cells and colours; row 17 comes free.
void ScrollTextArea() {
  uint8_t row[kHaltTextWidth * 2];
  uint8_t chars[kHaltTextWidth];
  for (int r = kHaltTextTop + 1; r <= kHaltTextBottom; ++r) {
    read_chars(r, kHaltTextLeft, kHaltTextWidth, chars);
    for (int c = 0; c < kHaltTextWidth; ++c) {
      row[2 * c] = chars[c];
      row[2 * c + 1] = read_attr(r, kHaltTextLeft + c);
    }
    put_cells(row, r - 1, kHaltTextLeft, kHaltTextWidth, 0, CELLS);
  }
  put_cells(std::string(kHaltTextWidth, ' '), kHaltTextBottom, kHaltTextLeft,
            kMessageColour, SET_ATTR);
}

void ShowContinuePrompt() {
  put_cells(kContinuePrompt, kHaltPromptRow, kContinueColumn, kMessageColour,
            SET_ATTR);
}

void BlankContinuePrompt() {
  put_cells(std::string(kContinuePrompt.size(), ' '), kHaltPromptRow,
            kContinueColumn, kMessageColour, SET_ATTR);
}

// The pause after eight line breaks: the user gets to read the window
// before its text scrolls away.
void Pause() {
  Windows& w = HaltWindows();
  ShowContinuePrompt();
  if (w.wait_for_key) {
    w.log.unacknowledged = false;
    WaitAcknowledge();
  } else {
    Present();  // the prompt flashes
  }
  BlankContinuePrompt();
  w.log.lines = 0;
}

// Takes a pending break (clearing it). The terminal first takes the input
// that has arrived, so that a Ctrl-C typed while the program computes is
// seen without a key wait.
bool TakeBreak() {
  const platform::TerminalOps& terminal = platform::Terminal();
  (void)terminal.peek_key();
  return terminal.take_break();
}

// The idle hook while the "Program Stop" dialog waits: a second break ends
// the program at once.
void StopBreakCheck() {
  if (!TakeBreak()) return;
  unblank_display();
  core::MarkAbnormalEnd();
  core::SetError(core::kEndControlBreak);
  core::EndProgram(0);
}

std::string_view Trim(std::string_view text) {
  size_t first = text.find_first_not_of(kTrimmed);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(kTrimmed);
  return text.substr(first, last - first + 1);
}

int StopTextColumn(size_t length) {
  return kStopTextLeft + (kStopTextWidth + 1 - static_cast<int>(length)) / 2;
}

}  // namespace

void InstallMessageWindows() {
  core::GetCoreHooks().show_halt = ShowHaltWindow;
  exec::GetExecHooks().stop_dialog = StopDialog;
  exec::GetExecHooks().poll_break = BreakCheck;
  GetScreenHooks().idle = BreakCheck;
}

void InstallHaltAcknowledgement() {
  Windows& w = HaltWindows();
  if (w.end_step_registered) return;
  core::AtEndOfProgram(AcknowledgeAtEnd);
  w.end_step_registered = true;
}

void ResetMessageWindows() {
  Windows& w = HaltWindows();
  BlankLog(w.log);
  w.wait_for_key = true;
  w.no_stop_dialog = false;
  w.acknowledging = false;
}

void SetHaltWait(bool on) { HaltWindows().wait_for_key = on; }
bool HaltWait() { return HaltWindows().wait_for_key; }
void SetNoStopDialog(bool on) { HaltWindows().no_stop_dialog = on; }
bool NoStopDialog() { return HaltWindows().no_stop_dialog; }

void ShowHaltWindow(std::string_view text) {
  if (!DisplayOpen()) {
    WriteToStandardError(text);
    return;
  }
  HaltLog& log = HaltWindows().log;
  OpenHaltWindow();
  std::string run;  // the characters waiting for row 17
  for (char ch : text) {
    log.unacknowledged = true;
    if (ch == '\r') continue;
    if (ch != '\n' &&
        log.column + static_cast<int>(run.size()) <= kHaltTextRight) {
      run.push_back(ch);
      continue;
    }
    if (!run.empty()) WriteRun(run, log.column);
    run.clear();
    if (++log.lines == kHaltTextRows) Pause();
    ScrollTextArea();
    log.column = kHaltTextLeft;
    if (ch != '\n') run.push_back(ch);
  }
  if (!run.empty()) WriteRun(run, log.column);
  log.column += static_cast<int>(run.size());
  CloseHaltWindow();
}

std::string HaltLogRow(int row) {
  if (row < 1 || row > kHaltTextRows) return {};
  std::string text(kHaltTextWidth, ' ');
  const uint8_t* cells =
      &HaltWindows().log.cells[(row - 1) * kHaltTextWidth * 2];
  for (int c = 0; c < kHaltTextWidth; ++c) {
    text[c] = static_cast<char>(cells[2 * c]);
  }
  return text;
}

int HaltLogColumn() { return HaltWindows().log.column; }
bool HaltUnacknowledged() { return HaltWindows().log.unacknowledged; }

void WaitAcknowledge() {
  platform::Terminal().discard_keys();
  ScreenHooks& hooks = GetScreenHooks();
  void (*idle)() = hooks.idle;
  hooks.idle = nullptr;
  (void)WaitForKey();
  hooks.idle = idle;
}

void AcknowledgeAtEnd() {
  Windows& w = HaltWindows();
  if (w.acknowledging) return;
  if (!w.log.unacknowledged || !DisplayOpen()) return;
  w.acknowledging = true;
  OpenHaltWindow();
  ShowContinuePrompt();
  w.log.unacknowledged = false;
  WaitAcknowledge();
  BlankContinuePrompt();
  CloseHaltWindow();
  w.acknowledging = false;
}

void StopDialog(std::string_view message) {
  Windows& w = HaltWindows();
  if (w.no_stop_dialog) return;
  if (!DisplayOpen()) {
    WriteToStandardError(std::string(message) + "\n");
    return;
  }
  (void)platform::Terminal().take_break();
  ScreenHooks& hooks = GetScreenHooks();
  void (*idle)() = hooks.idle;
  hooks.idle = StopBreakCheck;

  std::string_view shown = Trim(message.substr(0, kStopTextWidth));
  std::string title = std::string(kStopTitle) + core::kRuntimeVersion;
  draw_frame(kStopTop, kStopLeft, kStopRows, kStopColumns, w.stop_image,
             kMessageColour, kMessageColour, title, kMessageWindowStyle);
  put_cells(shown, kStopMessageRow, StopTextColumn(shown.size()),
            kMessageColour, SET_ATTR);
  put_cells(kStopPrompt, kStopPromptRow, StopTextColumn(kStopPrompt.size()),
            kMessageColour, SET_ATTR);
  HideCursor();

  for (;;) {
    switch (WaitForKey()) {
      case platform::key::kEsc:
      case platform::key::kCtrlEsc:
      case platform::key::Ctrl('Q'):
        restore_rect(w.stop_image);
        hooks.idle = idle;
        core::EndProgram(0);
      case platform::key::kEnter:
      case platform::key::kCtrlEnter:
        restore_rect(w.stop_image);
        hooks.idle = idle;
        return;
      default:
        Beep();
        break;
    }
  }
}

void BreakCheck() {
  if (!TakeBreak()) return;
  unblank_display();
  StopDialog(kBreakMessage);
}

}  // namespace korvel::screen
