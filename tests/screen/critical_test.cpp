// The critical-error dialog, reached through the platform's file services
// (faults inject the system call's errno) and through RaiseCritical for the
// printer.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "core/core.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "testing/platform_doubles.h"

namespace korvel::screen {
namespace {

namespace vt = platform::virtualterm;
namespace faults = platform::faults;
using platform::CriticalAction;

struct Seen {
  std::vector<std::string> rows;  // rows[1..25]
  std::vector<platform::Cell> cells;
  platform::CursorStyle cursor;
  int cursor_row, cursor_column;
  std::string Text(int row, int column, int count) const {
    return rows[row].substr(column - 1, count);
  }
  // Cells lie row after row from index 0, as Answer appends them: row 7, column 12 is entry 6 *
  // kColumns + 11.
  platform::Cell At(int row, int column) const {
    return cells[(row - 1) * kColumns + column - 1];
  }
};

// One entry for each key the dialog waited for, in order, so its size tells how many keys were
// asked for. The loops that open dialogs clear it before each case.
std::vector<Seen> g_seen;
std::deque<uint16_t> g_answers;
// Counts calls of the idle hook set in SetUp. It has to stay 0 while a dialog is open.
int g_idle_calls = 0;

// The dialog waits for a key: note what the terminal shows, type the next
// answer.
void Answer() {
  // The copy is taken before the key is pushed, so it shows the dialog as it stood while waiting.
  // It is needed because the dialog has put the old screen back by the time a test can look.
  Seen s;
  s.rows.resize(kRows + 1);
  for (int r = 1; r <= kRows; ++r) {
    s.rows[r] = vt::RowText(r);
    for (int c = 1; c <= kColumns; ++c) s.cells.push_back(vt::CellAt(r, c));
  }
  s.cursor = vt::Cursor();
  s.cursor_row = vt::CursorRow();
  s.cursor_column = vt::CursorColumn();
  g_seen.push_back(s);
  // A dialog that asks for more keys than the test planned ends the run here with a message,
  // instead of waiting for a key that never comes.
  if (g_answers.empty()) {
    std::fputs("test: no answer left for the dialog\n", stderr);
    std::abort();
  }
  vt::PushKey(g_answers.front());
  g_answers.pop_front();
}

void PrintRegister() {
  std::fprintf(stderr, "register %u\n", unsigned{core::ErrorNumber()});
}

std::string Blanks(int n) { return std::string(n, ' '); }

class CriticalErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/korvel-critical-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    platform::fakeclock::Install(
        platform::DateTime{1991, 3, 5, 14, 7, 0, 0, 2});
    faults::Install();
    vt::Install();
    // Called when no scripted key is left. The tests push no keys themselves; they fill g_answers
    // and Answer feeds one for each wait.
    vt::SetOnExhausted(Answer);
    ResetVideo();
    ASSERT_TRUE(OpenDisplay());
    // The handler draws on the display, so it is set once that is open, and TearDown removes it
    // before closing the display.
    platform::GetCriticalHooks().handler = CriticalDialog;
    GetScreenHooks().idle = [] { ++g_idle_calls; };
    g_seen.clear();
    g_answers.clear();
    g_idle_calls = 0;
    // A screen the dialog must give back: each row its own letter.
    for (int r = 1; r <= kRows; ++r) {
      // Row 1 holds 'a', row 2 'b' and so on, so a row restored to the wrong place shows up as
      // well as one not restored.
      put_cells(std::string(kColumns, static_cast<char>('a' + r - 1)), r, 1,
                0x1E, SET_ATTR);
    }
    set_cursor(3, 7);
  }
  void TearDown() override {
    platform::GetCriticalHooks().handler = nullptr;
    CloseDisplay();
    ResetVideo();
    vt::Uninstall();
    faults::Uninstall();
    platform::fakeclock::Uninstall();
    std::filesystem::remove_all(dir_);
  }
  static void ExpectScreenGivenBack() {
    for (int r = 1; r <= kRows; ++r) {
      SCOPED_TRACE(testing::Message() << "row " << r);
      std::string chars(kColumns, '?');
      read_chars(r, 1, kColumns, reinterpret_cast<uint8_t*>(chars.data()));
      EXPECT_EQ(chars, std::string(kColumns, static_cast<char>('a' + r - 1)));
      // Column 40 lies inside the window's columns 12 to 65, so for rows 7 to 15 this checks a
      // cell the dialog had covered.
      EXPECT_EQ(read_attr(r, 40), 0x1E);
    }
    EXPECT_EQ(CursorRow(), 3);
    EXPECT_EQ(CursorColumn(), 7);
    EXPECT_EQ(GetScreenHooks().idle != nullptr, true);
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  std::string dir_;
};

// The window, its frame, shadow and the choices shown.
void ExpectWindow(const Seen& s, const std::string& row9,
                  const std::string& row10, bool device) {
  EXPECT_EQ(s.At(7, 12).ch, 0xC9);
  EXPECT_EQ(s.At(7, 65).ch, 0xBB);
  EXPECT_EQ(s.At(15, 12).ch, 0xC8);
  EXPECT_EQ(s.At(15, 65).ch, 0xBC);
  // The shadow is the window moved one row down and one column right: it starts at column 13 below
  // the window and at row 8 beside it.
  EXPECT_EQ(s.At(16, 13).attr, 0x08);  // shadow below
  EXPECT_EQ(s.At(8, 66).attr, 0x08);   // shadow right
  EXPECT_EQ(s.At(7, 66).attr, 0x1E);   // the corner beside it is not shadow
  EXPECT_EQ(s.Text(9, 14, 50),
            row9 + Blanks(50 - static_cast<int>(row9.size())));
  EXPECT_EQ(s.Text(10, 14, 50),
            row10 + Blanks(50 - static_cast<int>(row10.size())));
  EXPECT_EQ(s.Text(11, 14, 7), "Action:");
  EXPECT_EQ(s.Text(11, 30, 33), "(R)etry  - After correcting error");
  EXPECT_EQ(s.Text(12, 30, 28), "(A)bort  - End this program!");
  if (device) {
    EXPECT_EQ(s.Text(13, 30, 34), "(F)ail   - Return error to program");
    EXPECT_EQ(s.Text(14, 30, 33), "(I)gnore - Error is not important");
  } else {
    EXPECT_EQ(s.Text(13, 30, 34), Blanks(34));
    EXPECT_EQ(s.Text(14, 30, 34), Blanks(34));
  }
  for (int row :
       device ? std::vector<int>{11, 12, 13, 14} : std::vector<int>{11, 12}) {
    SCOPED_TRACE(testing::Message() << "choice row " << row);
    // Each choice has its letter between parentheses at columns 30 and 32, and only the letter
    // blinks.
    EXPECT_EQ(s.At(row, 31).attr, kMessageColour | kBlinkBit);
    EXPECT_EQ(s.At(row, 30).attr, kMessageColour);
    EXPECT_EQ(s.At(row, 32).attr, kMessageColour);
  }
  // "Action:" fills columns 14 to 20, so the cursor waits right behind it.
  EXPECT_EQ(s.cursor_row, 11);
  EXPECT_EQ(s.cursor_column, 21);
  EXPECT_NE(s.cursor, platform::CursorStyle::kHidden);
}

struct DiskCase {
  const char* name;
  faults::Call call;
  int err;
  const char* row9;
  const char* row10;
};

TEST_F(CriticalErrors, DiskDialogOffersRetryAndAbortAndRetryReissues) {
  const std::vector<DiskCase> cases = {
      {"write to a read-only file system", faults::Call::kWrite, EROFS,
       "Error on disk C: during write", "Write to write protected disk"},
      {"open of a medium not there", faults::Call::kOpen, ENOMEDIUM,
       "Error on disk C: during read", "Device not ready"},
      {"open of a device not there", faults::Call::kOpen, ENXIO,
       "Error on disk C: during read", "Device not ready"},
  };
  for (const DiskCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_seen.clear();
    const std::string path = Path("DATA.DAT");
    std::filesystem::remove(path);
    platform::Handle h = platform::kNoHandle;
    ASSERT_EQ(platform::Create(path.c_str(), platform::Share::kDenyNone, &h),
              0);
    // The open cases need the file to exist but use h again, so the handle from Create is closed
    // first.
    if (c.call == faults::Call::kOpen) (void)platform::Close(h);
    const int bells = vt::Bells();
    // I and F do nothing on a disk, another letter beeps, r retries.
    g_answers = {'i', 'F', 'x', 'r'};
    // Only one call fails, so the call reissued by the retry succeeds and the caller gets 0, with
    // no trace of the first failure.
    faults::FailNextCall(c.call, c.err);
    uint32_t put = 0;
    const uint16_t e =
        c.call == faults::Call::kWrite
            ? platform::Current().file.write(h, "abc", 3, &put)
            : platform::Open(path.c_str(), platform::Access::kRead,
                             platform::Share::kDenyNone, &h);
    EXPECT_EQ(e, 0);
    (void)platform::Close(h);
    // One wait for each of i, F, x and r: a letter that is not accepted keeps the dialog open.
    ASSERT_EQ(g_seen.size(), 4u);
    ExpectWindow(g_seen[0], c.row9, c.row10, /*device=*/false);
    EXPECT_EQ(vt::Bells() - bells, 1);
    EXPECT_EQ(g_idle_calls, 0);  // the idle hook was suspended
    ExpectScreenGivenBack();
  }
}

TEST_F(CriticalErrors, PrinterDialogOffersAllFourChoices) {
  struct Case {
    uint8_t code;
    const char* row10;
    uint16_t key;
    CriticalAction action;
  };
  // The printer has its own texts: not ready and general failure both read "Printer off-line",
  // where other devices show "Device not ready" and "General failure".
  const std::vector<Case> cases = {
      {platform::kCriticalNotReady, "Printer off-line", 'r',
       CriticalAction::kRetry},
      {platform::kCriticalOutOfPaper, "Printer out of paper", 'I',
       CriticalAction::kIgnore},
      {platform::kCriticalGeneralFailure, "Printer off-line", 'f',
       CriticalAction::kFail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row10);
    g_seen.clear();
    g_answers = {c.key};
    EXPECT_EQ(
        platform::RaiseCritical(platform::CharacterDeviceReport(c.code, "PRN")),
        c.action);
    ASSERT_EQ(g_seen.size(), 1u);
    ExpectWindow(g_seen[0], "Error on Printer ", c.row10, /*device=*/true);
    ExpectScreenGivenBack();
  }
}

TEST_F(CriticalErrors, DeviceNamesAndMessagesByCode) {
  struct Case {
    platform::CriticalReport report;
    const char* row9;
    const char* row10;
  };
  platform::CriticalReport floppy;
  floppy.drive = 0;
  floppy.code = platform::kCriticalNotReady;
  platform::CriticalReport crc;
  crc.code = platform::kCriticalCrc;
  crc.write = true;
  platform::CriticalReport sector;
  sector.code = platform::kCriticalSectorNotFound;
  // A character device shows the last part of its path in upper case, padded to eight characters:
  // /dev/ttyS0 becomes "TTYS0   ". A report that sets no drive reads as C:, and one that leaves
  // write alone as a read.
  const std::vector<Case> cases = {
      {floppy, "Error on disk A: during read", "Device not ready"},
      {crc, "Error on disk C: during write", "CRC data error"},
      {sector, "Error on disk C: during read", "Sector not found"},
      {platform::CharacterDeviceReport(2, "/dev/ttyS0"), "Error on TTYS0   ",
       "Device not ready"},
      {platform::CharacterDeviceReport(7, "aux"), "Error on AUX     ",
       "General failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row9);
    EXPECT_EQ(CriticalDescription(c.report, 1), c.row9);
    EXPECT_EQ(CriticalDescription(c.report, 2), c.row10);
  }
}

TEST_F(CriticalErrors, IgnoreCountsACharacterDeviceWriteAsDoneAndFailFails) {
  platform::Handle h = platform::kNoHandle;
  ASSERT_EQ(platform::Open("/dev/null", platform::Access::kWrite,
                           platform::Share::kDenyNone, &h),
            0);
  const platform::FileOps& ops = platform::Current().file;
  uint32_t put = 0;
  g_answers = {'i'};
  faults::FailNextCall(faults::Call::kWrite, ENXIO);
  EXPECT_EQ(ops.write(h, "abc", 3, &put), 0);
  // Ignore reports all 3 bytes as written although the call failed, so the caller goes on as after
  // a full write.
  EXPECT_EQ(put, 3u);
  ASSERT_EQ(g_seen.size(), 1u);
  ExpectWindow(g_seen[0], "Error on NULL    ", "Device not ready", true);

  g_answers = {'f'};
  faults::FailNextCall(faults::Call::kWrite, ENXIO);
  EXPECT_EQ(ops.write(h, "abc", 3, &put), platform::kErrGeneralFailure);
  EXPECT_EQ(platform::DosError(), platform::kErrGeneralFailure);
  (void)platform::Close(h);
  ExpectScreenGivenBack();
}

TEST_F(CriticalErrors, FailOnDiskIsNotOfferedButTheErrorComesBackWithout) {
  // Without a handler the failure is simply returned.
  platform::GetCriticalHooks().handler = nullptr;
  platform::Handle h;
  ASSERT_EQ(platform::Create(Path("X").c_str(), platform::Share::kDenyNone, &h),
            0);
  uint32_t put = 0;
  // The same EROFS that opens the dialog in the disk test comes back here at once as an
  // access-denied code.
  faults::FailNextCall(faults::Call::kWrite, EROFS);
  EXPECT_EQ(platform::Current().file.write(h, "abc", 3, &put),
            platform::kErrAccessDenied);
  EXPECT_TRUE(g_seen.empty());
  (void)platform::Close(h);
}

TEST_F(CriticalErrors, AFullDiskIsNoCriticalError) {
  platform::Handle h;
  ASSERT_EQ(platform::Create(Path("X").c_str(), platform::Share::kDenyNone, &h),
            0);
  uint32_t put = 0;
  // The handler is installed but must not be called for ENOSPC. g_answers is empty, so a dialog
  // would end the run in Answer.
  faults::FailNextCall(faults::Call::kWrite, ENOSPC);
  EXPECT_EQ(platform::Current().file.write(h, "abc", 3, &put),
            platform::kErrDiskFull);
  EXPECT_TRUE(g_seen.empty());
  (void)platform::Close(h);
}

TEST_F(CriticalErrors, AbortStores71AndEndsWithExitCodeZero) {
  // The statement runs in a child process, so neither the hook nor the exit touches later tests.
  // The pattern is anchored at both ends: "returned", printed if the write came back, would make
  // it fail. The expected text shows that the hook runs during the exit and finds 71 in the error
  // register.
  EXPECT_EXIT(
      {
        core::AtEndOfProgram(PrintRegister);
        g_answers = {'a'};
        platform::Handle h;
        (void)platform::Create(Path("X").c_str(), platform::Share::kDenyNone,
                               &h);
        uint32_t put = 0;
        faults::FailNextCall(faults::Call::kWrite, EROFS);
        (void)platform::Current().file.write(h, "abc", 3, &put);
        std::fputs("returned\n", stderr);
      },
      ::testing::ExitedWithCode(0), "^register 71\n$");
}

}  // namespace
}  // namespace korvel::screen
