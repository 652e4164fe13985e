/*
 * Checks the halt window, the stop dialog and break handling against a virtual terminal and a
 * fixed clock. A test queues replies in g_answers and calls the code. When that code waits and the
 * terminal has no keys left, Answer stores a snapshot in g_seen and types the next reply, so the
 * test can inspect afterwards what the user would have seen at that wait. The fixture empties both
 * queues before a test. Tests that end the program run it in a child process, whose snapshots
 * never reach the parent, so they compare exit codes and standard error instead.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/core.h"
#include "exec/exec.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "testing/platform_doubles.h"
#include "testing/reset.h"

namespace korvel::screen {
namespace {

namespace vt = platform::virtualterm;
namespace key = platform::key;

// What the terminal showed when the program waited for a key.
struct Seen {
  std::vector<std::string> rows;  // rows[1..25]
  std::vector<platform::Cell> cells;
  platform::CursorStyle cursor;
  bool display_open;
  // Row and column count from 1, as on the screen. rows carries an unused entry at index 0, so the
  // row needs no adjustment while the column does.
  std::string Text(int row, int column, int count) const {
    return rows[row].substr(column - 1, count);
  }
  platform::Cell At(int row, int column) const {
    // The cells lie row after row with no spare first row, unlike rows. With 80 columns, At(8, 10)
    // reads index 7 * 80 + 9 = 569.
    return cells[(row - 1) * kColumns + column - 1];
  }
};

// Pressing Ctrl-C instead of answering with a key.
constexpr int kPressCtrlC = -1;

// One entry per key wait, in order, so the size also tells how often the program waited.
std::vector<Seen> g_seen;
// Taken from the front. A test must queue at least as many answers as there will be waits, because
// a wait that finds none aborts the process.
std::deque<int> g_answers;
bool g_print_seen = false;  // in a child that ends: report each wait

// The virtual terminal ran out of keys while the program waits: note what
// it shows and type the next answer.
void Answer() {
  Seen s;
  s.rows.resize(kRows + 1);
  for (int r = 1; r <= kRows; ++r) {
    s.rows[r] = vt::RowText(r);
    for (int c = 1; c <= kColumns; ++c) s.cells.push_back(vt::CellAt(r, c));
  }
  s.cursor = vt::Cursor();
  s.display_open = DisplayOpen();
  // The snapshot is printed before the answer is typed, since that answer may let the child run on
  // to its end.
  if (g_print_seen) {
    std::fprintf(stderr, "open %d\n", s.display_open ? 1 : 0);
    for (int r = kHaltTextTop; r <= kHaltPromptRow; ++r) {
      std::string text = s.Text(r, kHaltTextLeft, kHaltTextWidth);
      // For a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
      // text is erased and an empty row prints as nothing.
      text.erase(text.find_last_not_of(' ') + 1);
      std::fprintf(stderr, "row %d: %s\n", r, text.c_str());
    }
  }
  g_seen.push_back(s);
  // Calling front() on an empty deque is undefined, and returning without a key would leave the
  // wait unanswered, so the test stops here with a message.
  if (g_answers.empty()) {
    std::fputs("test: no answer left for a key wait\n", stderr);
    std::abort();
  }
  int answer = g_answers.front();
  g_answers.pop_front();
  if (answer == kPressCtrlC) {
    // Goes in as the raw byte 0x03, which the terminal turns into a break. The key code
    // key::Ctrl('C') sent through PushKey is different: the stop dialog treats it as one more
    // wrong key.
    vt::PushBytes("\x03");
  } else {
    vt::PushKey(static_cast<uint16_t>(answer));
  }
}

// Registered with AtEndOfProgram in the children, so its line on standard error shows the error
// register and the abnormal flag as they stand at the end.
void PrintEnd() {
  std::fprintf(stderr, "register %u abnormal %d\n",
               unsigned{core::ErrorNumber()}, core::AbnormalEnd() ? 1 : 0);
}

// Stays 0 as long as the windows keep the idle hook out of their own waits. Tests install
// CountIdle and also compare its address to see that the hook was put back.
int g_idle_calls = 0;
void CountIdle() { ++g_idle_calls; }

std::string Blanks(int n) { return std::string(n, ' '); }

// Each line ends in a line feed, so NumberedLines(n) makes exactly n line breaks, which is what
// the pause tests count.
std::string NumberedLines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    char line[32];  // room for any int, so -Wformat-truncation stays quiet
    std::snprintf(line, sizeof line, "LINE %02d\r\n", i);
    text += line;
  }
  return text;
}

class MessageWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fatal error report prints this moment as "3/05/91  2:07 PM", so changing it breaks the
    // expected text there.
    platform::fakeclock::Install(
        platform::DateTime{1991, 3, 5, 14, 7, 0, 0, 2});
    vt::Install();
    vt::SetOnExhausted(Answer);
    ResetVideo();
    ResetMessageWindows();
    // A failure here skips the test body, but TearDown still runs.
    ASSERT_TRUE(OpenDisplay());
    InstallMessageWindows();
    InstallHaltAcknowledgement();
    g_seen.clear();
    g_answers.clear();
    g_print_seen = false;
    g_idle_calls = 0;
  }
  void TearDown() override {
    CloseDisplay();
    // The hooks outlive a test. Clearing them keeps later tests in the same process from calling
    // into windows whose display is closed.
    core::GetCoreHooks().show_halt = nullptr;
    exec::GetExecHooks().stop_dialog = nullptr;
    exec::GetExecHooks().poll_break = nullptr;
    ResetMessageWindows();
    ResetVideo();
    vt::Uninstall();
    platform::fakeclock::Uninstall();
  }
  // A screen the windows must give back: each row its own letter in 0x1E.
  static void FillScreen() {
    // Row 1 is 'a', row 8 'h' and row 25 'y', so one character read beside a window tells whether
    // the right row is still there.
    for (int r = 1; r <= kRows; ++r) {
      put_cells(std::string(kColumns, static_cast<char>('a' + r - 1)), r, 1,
                0x1E, SET_ATTR);
    }
    // A cursor place away from the corner, so a window that fails to restore it is noticed.
    set_cursor(3, 7);
    set_cursor_shape(ShapeOf(CursorKind::kNormal));
    Present();
  }
  static void ExpectScreenFilled() {
    for (int r = 1; r <= kRows; ++r) {
      SCOPED_TRACE(testing::Message() << "row " << r);
      // Prefilled with '?', which no row contains, so cells that read_chars leaves unwritten show
      // up as a mismatch.
      std::string chars(kColumns, '?');
      read_chars(r, 1, kColumns, reinterpret_cast<uint8_t*>(chars.data()));
      EXPECT_EQ(chars, std::string(kColumns, static_cast<char>('a' + r - 1)));
      // Column 40 is crossed by both windows, so a colour left behind there would be seen.
      EXPECT_EQ(read_attr(r, 40), 0x1E);
    }
    EXPECT_EQ(CursorRow(), 3);
    EXPECT_EQ(CursorColumn(), 7);
    EXPECT_EQ(CurrentCursorShape(), ShapeOf(CursorKind::kNormal));
  }
};

// ---------------------------------------------------------------------------
// The "Program Halt" window.

TEST_F(MessageWindows, HaltWindowIsFramedTitledAndGivesTheScreenBack) {
  FillScreen();
  ShowHaltWindow("HELLO\r\n");
  // A short text does not wait: no answer is queued yet, and the screen is already restored when
  // ShowHaltWindow returns. The window comes back in AcknowledgeAtEnd for the key.
  ExpectScreenFilled();
  g_answers = {'x'};
  AcknowledgeAtEnd();
  ASSERT_EQ(g_seen.size(), 1u);
  const Seen& s = g_seen[0];
  EXPECT_EQ(s.At(8, 10).ch, 0xC9);
  EXPECT_EQ(s.At(8, 72).ch, 0xBB);
  EXPECT_EQ(s.At(19, 10).ch, 0xC8);
  EXPECT_EQ(s.At(19, 72).ch, 0xBC);
  EXPECT_EQ(s.At(13, 10).ch, 0xBA);
  EXPECT_EQ(s.Text(8, 9, 1), "h");  // just outside the frame
  EXPECT_EQ(s.Text(8, 73, 1), "h");
  EXPECT_EQ(s.Text(20, 10, 1), "t");
  // Inside the frame lie columns 11 to 71, 61 in all. The 12 letters of the title leave 49 blanks,
  // and the odd one goes to the left: 25 and 24.
  EXPECT_EQ(s.Text(9, 11, 61), Blanks(25) + "Program Halt" + Blanks(24));
  // The text area is rows 10 to 17 and columns 12 to 70. The line feed has moved "HELLO" up from
  // row 17 to 16 and left the last row empty.
  EXPECT_EQ(s.Text(16, 12, 59), "HELLO" + Blanks(54));
  EXPECT_EQ(s.Text(17, 12, 59), Blanks(59));
  EXPECT_EQ(s.Text(18, 11, 61),
            Blanks(18) + "Press any key to continue" + Blanks(18));
  for (int r = 8; r <= 19; ++r) {
    for (int c : {10, 11, 40, 71, 72}) {
      SCOPED_TRACE(testing::Message() << "row " << r << " column " << c);
      EXPECT_EQ(s.At(r, c).attr, kMessageColour);
    }
  }
  EXPECT_EQ(s.cursor, platform::CursorStyle::kHidden);
  ExpectScreenFilled();
}

struct BreakCase {
  const char* name;
  std::vector<std::string> texts;  // shown one after the other
  std::string row7, row8;          // the last two rows of the text area
  // A screen column: 12 when the last row is empty, otherwise 12 plus the characters already on
  // it.
  int column;                      // where the next text would go
};

// A row holds 59 characters. Eighty characters therefore split into 59 and 21, and the next text
// goes to column 12 + 21 = 33. A full row followed by a line feed must break once, not twice; a
// second break would push the full row up out of log row 7. In the last case 21 + 40 = 61
// characters leave 2 on the new row, giving column 14.
TEST_F(MessageWindows, HaltTextBreaksLinesAtColumnSeventy) {
  const std::string eighty =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!#$%&()*+"
      "<=>?@[]^_";
  ASSERT_EQ(eighty.size(), 80u);
  const std::vector<BreakCase> cases = {
      {"80 characters without line feeds",
       {eighty},
       eighty.substr(0, 59),
       eighty.substr(59) + Blanks(38),
       12 + 21},
      {"59 characters and a line feed",
       {eighty.substr(0, 59) + "\n"},
       eighty.substr(0, 59),
       Blanks(59),
       12},
      {"a text without final line feed is continued",
       {"ABC", "DEF\r\n"},
       "ABCDEF" + Blanks(53),
       Blanks(59),
       12},
      {"carriage returns are skipped",
       {"A\r\rB\r"},
       Blanks(59),
       "AB" + Blanks(57),
       14},
      {"a continued line breaks at column 70",
       {eighty.substr(0, 21), eighty.substr(21, 40)},
       eighty.substr(0, 59),
       eighty.substr(59, 2) + Blanks(57),
       14},
  };
  for (const BreakCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The log carries text over from one ShowHaltWindow call to the next, so each case has to
    // start from an empty one.
    ResetMessageWindows();
    for (const std::string& text : c.texts) ShowHaltWindow(text);
    EXPECT_EQ(HaltLogRow(7), c.row7);
    EXPECT_EQ(HaltLogRow(8), c.row8);
    EXPECT_EQ(HaltLogColumn(), c.column);
    EXPECT_TRUE(HaltUnacknowledged());
  }
  EXPECT_TRUE(g_seen.empty());  // fewer than eight breaks: no pause
}

TEST_F(MessageWindows, TwentyLinesPauseAfterEighthAndSixteenthBreakAndAtEnd) {
  g_answers = {'a', 'b'};
  ShowHaltWindow(NumberedLines(20));
  ASSERT_EQ(g_seen.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(testing::Message() << "pause " << i + 1);
    const Seen& s = g_seen[i];
    for (int r = 0; r < 8; ++r) {
      char line[16];
      std::snprintf(line, sizeof line, "LINE %02d", i * 8 + r + 1);
      EXPECT_EQ(s.Text(10 + r, 12, 59), line + Blanks(52));
    }
    EXPECT_EQ(s.Text(18, 29, 25), "Press any key to continue");
  }
  EXPECT_TRUE(HaltUnacknowledged());
  EXPECT_EQ(HaltLogRow(7), "LINE 20" + Blanks(52));
  EXPECT_EQ(HaltLogRow(8), Blanks(59));
  EXPECT_TRUE(vt::ScriptDone());

  g_answers = {'c'};
  AcknowledgeAtEnd();
  ASSERT_EQ(g_seen.size(), 3u);
  EXPECT_EQ(g_seen[2].Text(16, 12, 7), "LINE 20");
  EXPECT_EQ(g_seen[2].Text(10, 12, 7), "LINE 14");
  EXPECT_EQ(g_seen[2].Text(18, 29, 25), "Press any key to continue");
  EXPECT_FALSE(HaltUnacknowledged());
  AcknowledgeAtEnd();  // acknowledged: no second wait
  EXPECT_EQ(g_seen.size(), 3u);
}

TEST_F(MessageWindows, WithoutWaitSettingPausesOnlyFlashButTheEndStillWaits) {
  SetHaltWait(false);
  ShowHaltWindow(NumberedLines(20));
  // No answer has been queued up to here, so a pause that did wait would abort the test.
  EXPECT_TRUE(g_seen.empty());
  EXPECT_TRUE(HaltUnacknowledged());
  g_answers = {key::kEnter};
  AcknowledgeAtEnd();
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].Text(16, 12, 7), "LINE 20");
  EXPECT_EQ(g_seen[0].Text(18, 29, 25), "Press any key to continue");
}

// The eighth break falls on the very end of the text. The key that answers this pause also counts
// as the acknowledgement, so AcknowledgeAtEnd adds no second wait.
TEST_F(MessageWindows, TextEndingOnAPauseNeedsNoFinalAcknowledgement) {
  g_answers = {'a'};
  ShowHaltWindow(NumberedLines(8));
  EXPECT_EQ(g_seen.size(), 1u);
  EXPECT_FALSE(HaltUnacknowledged());
  AcknowledgeAtEnd();
  EXPECT_EQ(g_seen.size(), 1u);
}

TEST_F(MessageWindows, AcknowledgementDropsTypedKeysAndSuspendsTheIdleHook) {
  GetScreenHooks().idle = CountIdle;
  vt::PushKeys({'x', key::kEsc});
  vt::PushBytes("\x03");  // a break typed before stays pending
  g_answers = {'y'};
  WaitAcknowledge();
  // Had 'x' or Esc been accepted, the wait would have ended without running Answer, and g_seen
  // would be empty.
  EXPECT_EQ(g_seen.size(), 1u);  // the typed keys did not answer
  EXPECT_TRUE(vt::ScriptDone());
  EXPECT_EQ(g_idle_calls, 0);
  EXPECT_EQ(GetScreenHooks().idle, &CountIdle);
  EXPECT_TRUE(platform::Terminal().take_break());
}

TEST_F(MessageWindows, WithoutDisplayHaltTextGoesToStandardError) {
  CloseDisplay();
  testing::internal::CaptureStderr();
  ShowHaltWindow("REPORT\r\n");
  // The text arrives unchanged, carriage return included, and leaves nothing to acknowledge, so no
  // key wait follows at the end.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "REPORT\r\n");
  EXPECT_EQ(HaltLogRow(8), Blanks(59));
  EXPECT_FALSE(HaltUnacknowledged());
}

// ---------------------------------------------------------------------------
// The "Program Stop" dialog.

TEST_F(MessageWindows, StopDialogLayoutAndEnterGivesTheScreenBack) {
  FillScreen();
  g_answers = {key::kEnter};
  StopDialog("Disk full");
  ASSERT_EQ(g_seen.size(), 1u);
  const Seen& s = g_seen[0];
  EXPECT_EQ(s.At(10, 16).ch, 0xC9);
  EXPECT_EQ(s.At(10, 65).ch, 0xBB);
  EXPECT_EQ(s.At(16, 16).ch, 0xC8);
  EXPECT_EQ(s.At(16, 65).ch, 0xBC);
  EXPECT_EQ(s.Text(10, 66, 1), "j");
  EXPECT_EQ(s.Text(17, 16, 1), "q");
  EXPECT_EQ(s.Text(11, 17, 48),
            Blanks(5) + "Program Stop  Version 2.1 Release 218A" + Blanks(5));
  // The inside of this frame is columns 17 to 64, 48 wide. Nine letters leave 39 blanks, again
  // with the odd one on the left: 20 and 19.
  EXPECT_EQ(s.Text(13, 17, 48), Blanks(20) + "Disk full" + Blanks(19));
  EXPECT_EQ(
      s.Text(15, 17, 48),
      Blanks(2) + "Press Esc to quit program, Enter to continue" + Blanks(2));
  EXPECT_EQ(s.At(13, 40).attr, kMessageColour);
  EXPECT_EQ(s.At(10, 16).attr, kMessageColour);
  EXPECT_EQ(s.cursor, platform::CursorStyle::kHidden);
  ExpectScreenFilled();
}

struct StopTextCase {
  const char* name;
  std::string message;
  std::string shown;
  // Screen column of the first character shown: 17 plus half of the free columns, rounded up. For
  // 15 characters, 33 are free, giving 17 + 17 = 34.
  int column;
};

// The message is cut to 46 characters first and trimmed second. Forty 'x' and ten blanks before
// "TAIL" are cut to 40 'x' and 6 blanks, then trimmed to 40, which start at column 21. Trimming
// first would keep the 6 blanks and start the text at column 18.
TEST_F(MessageWindows, StopDialogCutsTrimsAndCentresTheMessage) {
  const std::string sixty =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz01234567";
  const std::vector<StopTextCase> cases = {
      {"odd length", "NO REASON GIVEN", "NO REASON GIVEN", 34},
      {"even length", "Ctrl-Break", "Ctrl-Break", 36},
      {"blanks, tabs and line ends trimmed", " \t Disk full \r\n", "Disk full",
       37},
      {"cut to 46", sixty, sixty.substr(0, 46), 18},
      {"cut, then trimmed", std::string(40, 'x') + Blanks(10) + "TAIL",
       std::string(40, 'x'), 21},
      {"nothing left", " \t\r\n ", "", 41},
  };
  for (const StopTextCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_seen.clear();
    g_answers = {key::kEnter};
    StopDialog(c.message);
    ASSERT_EQ(g_seen.size(), 1u);
    std::string expected = Blanks(48);
    // Column 17 is the first one inside the frame, hence index 0 of the expected row. An empty
    // text replaces nothing and leaves the row blank.
    expected.replace(c.column - 17, c.shown.size(), c.shown);
    EXPECT_EQ(g_seen[0].Text(13, 17, 48), expected);
  }
}

struct PromptCase {
  const char* name;
  const char* pushed;  // nullptr: HALTPROMPT without a message
  std::string shown;
  int column;
};

// The quotes are added before the cut. Sixty letters become 62 characters, and the first 46 are
// the opening quote and 45 letters, so the closing quote is lost.
TEST_F(MessageWindows, HaltPromptQuotesItsMessageInTheStopDialog) {
  // The table keeps a pointer into this string, so it must stay alive and unchanged while the
  // cases run.
  const std::string sixty(60, 'M');
  const std::vector<PromptCase> cases = {
      {"no message", nullptr, "NO REASON GIVEN", 34},
      {"four letters", "STOP", "'STOP'", 38},
      {"sixty characters", sixty.c_str(), "'" + std::string(45, 'M'), 18},
  };
  exec::Reset();
  for (const PromptCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_seen.clear();
    g_answers = {key::kEnter};
    if (c.pushed != nullptr) {
      exec::PushText(c.pushed);
      exec::HALTPROMPT(exec::kTextTop);
    } else {
      exec::HALTPROMPT();
    }
    ASSERT_EQ(g_seen.size(), 1u);
    std::string expected = Blanks(48);
    expected.replace(c.column - 17, c.shown.size(), c.shown);
    EXPECT_EQ(g_seen[0].Text(13, 17, 48), expected);
  }
}

TEST_F(MessageWindows, StopDialogContinuesOnEnterKeysAndBeepsAtOthers) {
  for (uint16_t go_on : {key::kEnter, key::kCtrlEnter}) {
    SCOPED_TRACE(testing::Message() << "key " << go_on);
    GetScreenHooks().idle = CountIdle;
    g_seen.clear();
    // The bell count runs on across both rounds of the loop, so the test compares the difference.
    int bells = vt::Bells();
    // The first four keys each ring the bell and lead to another wait; the fifth closes the
    // dialog. That makes five snapshots and four bells.
    g_answers = {'x', key::kF1, key::kUp, key::Ctrl('C'), go_on};
    StopDialog("Paused");
    EXPECT_EQ(g_seen.size(), 5u);
    EXPECT_EQ(vt::Bells() - bells, 4);
    EXPECT_EQ(GetScreenHooks().idle, &CountIdle);
    EXPECT_EQ(g_idle_calls, 0);  // the dialog's own check ran instead
  }
}

// No answers are queued, so a dialog that did wait would abort the test. The break must be
// consumed even though nothing is shown; otherwise it would still be pending for the next check.
TEST_F(MessageWindows, NoStopDialogSettingReturnsAtOnceAndDropsTheBreak) {
  FillScreen();
  SetNoStopDialog(true);
  StopDialog("Paused");
  vt::PressBreak();
  BreakCheck();
  EXPECT_TRUE(g_seen.empty());
  EXPECT_FALSE(platform::Terminal().take_break());
  ExpectScreenFilled();
}

// ---------------------------------------------------------------------------
// Ctrl-Break.

TEST_F(MessageWindows, PendingBreakShowsStopDialogAndEnterContinues) {
  BreakCheck();  // nothing pending
  EXPECT_TRUE(g_seen.empty());
  vt::PressBreak();
  g_answers = {key::kEnter};
  BreakCheck();
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].Text(13, 36, 10), "Ctrl-Break");
  BreakCheck();  // the break was taken
  EXPECT_EQ(g_seen.size(), 1u);
}

TEST_F(MessageWindows, CtrlCDuringAKeyWaitShowsStopDialogThenTheWaitGoesOn) {
  vt::PushBytes("\x03");
  // Enter answers the stop dialog that the break opens, and 'k' answers the key wait that goes on
  // afterwards. The blank row 13 in the second snapshot shows that the dialog was gone by then.
  g_answers = {key::kEnter, 'k'};
  EXPECT_EQ(WaitForKey(), 'k');
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].Text(13, 36, 10), "Ctrl-Break");
  EXPECT_EQ(g_seen[1].rows[13], std::string(80, ' '));
}

TEST_F(MessageWindows, CtrlCInAProcedureLoopIsSeenByWhenTrue) {
  exec::Reset();
  vt::PushBytes("\x03");  // typed while no key is read
  g_answers = {key::kEnter};
  // WHENTRUE shows the dialog for the pending break and still returns the truth value pushed here.
  exec::PushTruth(exec::kTrue);
  EXPECT_TRUE(exec::WHENTRUE());
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].Text(13, 36, 10), "Ctrl-Break");
}

// ---------------------------------------------------------------------------
// Ends of the program.

using MessageWindowsDeathTest = MessageWindows;

// The statements the children run before they end.
void QuitStopDialogWith(uint16_t quit) {
  // Set beforehand to show that quitting leaves the error register as it was: PrintEnd reports 35
  // and no abnormal end.
  core::SetError(core::kErrRecordNotFound);
  core::AtEndOfProgram(PrintEnd);
  // 'x' comes first to show that an ordinary key does not quit; the second answer ends the program
  // inside StopDialog.
  g_answers = {'x', quit};
  StopDialog("Quit?");
}

// The first break opens the dialog and the second, typed into it, ends the program. Unlike the
// quit keys this sets the register to 70 and marks the end as abnormal, yet the exit code is still
// 0.
void BreakTwice() {
  core::AtEndOfProgram(PrintEnd);
  vt::PressBreak();
  g_answers = {'x', kPressCtrlC};
  BreakCheck();
}

TEST_F(MessageWindowsDeathTest, StopDialogQuitKeysEndWithExitCodeZero) {
  for (uint16_t quit : {key::kEsc, key::kCtrlEsc, key::Ctrl('Q')}) {
    SCOPED_TRACE(testing::Message() << "key " << quit);
    EXPECT_EXIT(QuitStopDialogWith(quit), testing::ExitedWithCode(0),
                "^register 35 abnormal 0\n$");
  }
}

TEST_F(MessageWindowsDeathTest, SecondBreakDuringStopDialogEndsWithRegister70) {
  EXPECT_EXIT(BreakTwice(), testing::ExitedWithCode(0),
              "^register 70 abnormal 1\n$");
}

class FatalErrorDeathTest : public MessageWindows {
 protected:
  void SetUp() override {
    MessageWindows::SetUp();
    // mkdtemp writes the final name over the X characters, so this has to be a writable array, not
    // a pointer to a literal.
    char pattern[] = "/tmp/korvel-halt-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the dump has to go first. If no dump was written,
    // remove just fails and nothing is lost.
    std::remove((dir_ + "/" + core::kDumpFileName).c_str());
    rmdir(dir_.c_str());
    MessageWindows::TearDown();
  }
  std::string Dump() const {
    // Opened as binary so the CR LF pairs are compared as written. A missing file gives an empty
    // string, on which the search in the test fails.
    std::ifstream in(dir_ + "/" + core::kDumpFileName, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
};

TEST_F(FatalErrorDeathTest, ReportStaysInTheHaltWindowUntilAKey) {
  // The child changes directory, so the dump lands in dir_ while the parent stays where it was.
  // Exit code 8 sets a failed chdir apart from the expected 255. The report's four lines end on
  // row 16, with row 17 empty after the last line feed. The prompt starts at column 29, 17 blanks
  // past the text's left edge at 12; the blank before them comes from Answer's own format.
  EXPECT_EXIT(
      {
        if (chdir(dir_.c_str()) != 0) std::_Exit(8);
        g_print_seen = true;
        g_answers = {'x'};
        platform::SetDosError(2, 0);
        core::FatalError("ERROR IN OPEN", core::kErrFileNotFound);
      },
      testing::ExitedWithCode(255),
      "^open 1\n"
      "row 10: \n"
      "row 11: \n"
      "row 12: \n"
      "row 13: TALVORN Version 2\\.1 Release 218A  3/05/91  2:07 PM\n"
      "row 14: ERROR IN OPEN\n"
      "row 15: ERROR CODE:2 FILE NOT FOUND\n"
      "row 16: DOS ERROR :0\n"
      "row 17: \n"
      "row 18:  {17}Press any key to continue\n$");
  // The dump keeps the blank after "DOS ERROR :0", which Answer trims from the printed rows.
  EXPECT_NE(Dump().find("ERROR CODE:2 FILE NOT FOUND\r\nDOS ERROR :0 \r\n"),
            std::string::npos);
}

TEST_F(FatalErrorDeathTest, WithoutDisplayReportGoesToStandardError) {
  // No answer is queued, so a key wait would abort the child and miss exit code 255. The first
  // line is matched loosely up to its line end; the others must match exactly, with CR LF.
  EXPECT_EXIT(
      {
        if (chdir(dir_.c_str()) != 0) std::_Exit(8);
        CloseDisplay();
        platform::SetDosError(2, 0);
        core::FatalError("ERROR IN OPEN", core::kErrFileNotFound);
      },
      testing::ExitedWithCode(255),
      "^TALVORN [^\n]*\r\nERROR IN OPEN\r\nERROR CODE:2 FILE NOT FOUND\r\n"
      "DOS ERROR :0 \r\n$");
}

}  // namespace
}  // namespace korvel::screen
