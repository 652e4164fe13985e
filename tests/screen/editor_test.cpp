/*
 * Types scripted keys into a field and checks what the editors behind ACCEPT leave in the
 * variable, on the screen and in the count of beeps. Build lays out a screen with a picture and a
 * variable, the test sets the variable, and Edit opens the screen, goes to the field, queues the
 * keys and returns the field ACCEPT ended with. Tables of cases cover one-line text, telephone
 * numbers, dates and signed amounts; scrolling, pasting, insert mode and text boxes have tests of
 * their own. The screen hooks are shared state, so a test that sets one clears it again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec/exec.h"
#include "screen/screen.h"
#include "screen_fixture.h"
#include "values/values.h"

namespace korvel::screen {
namespace {

using exec::Op;
using exec::TableBuilder;

// Field 1 is passed over (no picture); field 2, on row 3, is the field
// under test. ACCEPT returns 2 when field 2 completes and 1 when it is
// left backwards.
class Editing : public ScreenTest {
 protected:
  // Each call makes a new table with a new variable current, so a start value has to be set after
  // Build and before Edit. Values set before Build belong to the previous variable.
  void Build(uint16_t flags, const uint8_t* picture, bool numeric = false) {
    TableBuilder b(TableBuilder::Scope::kLocal);
    two_ = b.ShortConst(2);
    Op pic = b.Picture(picture);
    var_ = numeric ? b.DecimalVar(13, 0) : b.StringVar(23);
    ScreenBuilder s(b);
    s.Entry(1, 1, 0, 0x07, 0x70, kNoItem, kNoItem);
    s.Entry(3, 1, flags, 0x07, 0x70, pic, var_);
    screen_ = s.Emit();
    Use(b);
  }
  // Opens the screen afresh and edits field 2 with the keys, typed one at
  // a time (a pause between keys: every refused key rings its own beep).
  int32_t Edit(const std::vector<uint16_t>& keys) {
    ResetScreens();
    OPENSCREEN(screen_);
    // Without this ACCEPT would begin at field 1, pass over it and return 1 before reading a key.
    GOTOFIELD(two_);
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i > 0) vt::PushPause(kTypingPauseMs);
      vt::PushKey(keys[i]);
    }
    return Accept();
  }
  // Refused keys that come in a burst share one beep, so this pause has to be long enough for the
  // cases to count a beep per key.
  static constexpr uint32_t kTypingPauseMs = 200;
  Op two_, var_, screen_;
};

struct TextCase {
  const char* name;
  std::string initial;
  uint16_t flags;
  std::vector<uint16_t> keys;
  std::string result;  // the variable afterwards, trailing blanks cut
  int32_t field;       // 2 forwards, 1 backwards
  int bells;
};

// For a blank string find_last_not_of gives npos, and npos + 1 wraps to 0, so everything is erased
// and the result is empty.
std::string Trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// These are field flags that force a mode for one field. kIns here is not key::kIns, the Ins key
// that toggles the mode.
constexpr uint16_t kIns = kFieldInsert, kOver = kFieldOverwrite;
constexpr uint16_t kSkip = kFieldAutoSkip;

TEST_F(Editing, TheTextEditorsKeys) {
  Build(0, values::StringPicture(23));
  const std::string full = "ABCDEFGHIJKLMNOPQRSTUVW";
  const uint16_t R = key::kRight, E = key::kEnter, T = key::kTab;
  // Positions count from 0 and tab stops are 8 apart. With T, T, R the cursor goes 8, 16, 17, and
  // as there is no stop left before the end, the next Tab goes to the end or, with auto-skip,
  // completes the field. In the last auto-skip case End stays at 0 in the blank text, two Tabs
  // reach 16 and six Rights reach 22, the last position, where z completes the field without
  // Enter. With flags 0 typing overwrites.
  const std::vector<TextCase> cases = {
      {"insert into a full line beeps", full, kIns, {R, 'x', E}, full, 2, 1},
      {"insert shifts the rest right", "ABC", kIns, {'x', E}, "xABC", 2, 0},
      {"overwrite replaces", "ABC", kOver, {'x', E}, "xBC", 2, 0},
      {"typing at the end beeps",
       full,
       kOver,
       {key::kEnd, key::kEnd, 'x', E},
       full,
       2,
       1},
      {"Tab from 3 goes to 8", "", 0, {R, R, R, T, 'X', E}, "        X", 2, 0},
      {"Tab from 17 goes to the end",
       full,
       0,
       {T, T, R, T, 'x', E},
       full,
       2,
       1},
      {"Tab from 17 completes with auto-skip",
       "",
       kSkip,
       {T, T, R, T},
       "",
       2,
       0},
      {"Tab at the end beeps", "", 0, {T, T, T, T, E}, "", 2, 1},
      {"Shift-Tab to the previous stop",
       "",
       0,
       {T, R, key::kShiftTab, 'X', T, R, R, key::kShiftTab, 'Y', E},
       "        X       Y",
       2,
       0},
      {"Shift-Tab at 0 beeps", "AB", 0, {key::kShiftTab, E}, "AB", 2, 1},
      {"Home goes to the start",
       "ABCDEF",
       0,
       {R, R, key::kHome, 'x', E},
       "xBCDEF",
       2,
       0},
      {"End goes past the last character",
       "AB CD",
       0,
       {key::kEnd, 'X', E},
       "AB CDX",
       2,
       0},
      {"Left at 0 beeps", "AB", 0, {key::kLeft, E}, "AB", 2, 1},
      {"Backspace in insert mode closes up",
       "ABCD",
       kIns,
       {R, R, key::kBackspace, E},
       "ACD",
       2,
       0},
      {"Backspace in overwrite mode blanks",
       "ABCD",
       kOver,
       {R, R, key::kBackspace, E},
       "A CD",
       2,
       0},
      {"Backspace at 0 does nothing",
       "AB",
       0,
       {key::kBackspace, E},
       "AB",
       2,
       0},
      {"Del closes up", "ABCD", 0, {R, key::kDel, E}, "ACD", 2, 0},
      {"keypad star opens a space",
       "ABCD",
       0,
       {R, key::kKeypadStar, E},
       "A BCD",
       2,
       0},
      {"Ctrl-Home blanks it all",
       "ABCD",
       0,
       {R, key::kCtrlHome, 'x', E},
       "x",
       2,
       0},
      {"Ctrl-End blanks the rest",
       "ABCD",
       0,
       {R, R, key::kCtrlEnd, E},
       "AB",
       2,
       0},
      {"Ctrl-backslash toggles case",
       "abC",
       0,
       {key::kCtrlBackslash, R, key::kCtrlBackslash, key::kCtrlBackslash, E},
       "Abc",
       2,
       0},
      {"Ctrl-backslash beeps in upper case",
       "AB",
       kFieldUpperCase,
       {key::kCtrlBackslash, E},
       "AB",
       2,
       1},
      {"upper case converts typing and the start",
       "ab",
       kFieldUpperCase,
       {R, R, 'c', E},
       "ABC",
       2,
       0},
      {"Ctrl-Right and Ctrl-Left by words",
       "ONE TWO THREE",
       0,
       {key::kCtrlRight, key::kCtrlRight, 'x', key::kCtrlLeft, key::kCtrlLeft,
        'y', E},
       "ONE yWO xHREE",
       2,
       0},
      {"Esc after typing restores and stays",
       "OLD",
       0,
       {'N', key::kEsc, 'M', E},
       "MLD",
       2,
       0},
      {"a second Esc leaves backwards",
       "OLD",
       0,
       {'N', key::kEsc, key::kEsc},
       "OLD",
       1,
       0},
      {"Up restores and leaves backwards",
       "OLD",
       0,
       {'N', key::kUp},
       "OLD",
       1,
       0},
      {"Down completes", "OLD", 0, {'N', key::kDown}, "NLD", 2, 0},
      {"left-justify drops leading blanks",
       "   AB",
       kFieldLeftJustify,
       {E},
       "AB",
       2,
       0},
      {"auto-skip completes at the last position",
       "",
       kSkip,
       {key::kEnd, key::kEnd, T, T, R, R, R, R, R, R, 'z'},
       "                      z",
       2,
       0},
      {"other keys beep", "AB", 0, {key::kPgUp, key::F(2), E}, "AB", 2, 2},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    Build(c.flags, values::StringPicture(23));
    // The start value goes into the variable Build has just made. Bells are compared as a
    // difference, so beeps of earlier cases do not count.
    SetText(var_, c.initial);
    int bells = vt::Bells();
    EXPECT_EQ(Edit(c.keys), c.field);
    EXPECT_EQ(Trimmed(Text(var_)), c.result);
    EXPECT_EQ(vt::Bells() - bells, c.bells);
    EXPECT_TRUE(vt::ScriptDone());
    vt::Install();
  }
}

// A paste far longer than the field: the refused characters ring one beep
// and take no time between them, and the keys after the paste still edit.
TEST_F(Editing, ABurstOfRefusedKeysRingsOnceWithoutHoldingUpTheKeys) {
  Build(kOver, values::StringPicture(23));
  SetText(var_, "");
  std::string pasted;
  for (int i = 0; i < 123; ++i) pasted += static_cast<char>('a' + i % 26);
  ResetScreens();
  OPENSCREEN(screen_);
  GOTOFIELD(two_);
  // The letters arrive between the marks of a bracketed paste, ESC [200~ and ESC [201~. Of the 123
  // letters 23 fit the field and the other 100 are refused.
  vt::PushBytes("\x1b[200~" + pasted + "\x1b[201~");
  vt::PushKeys({key::kHome, 'Z', key::kEnter});
  const int bells = vt::Bells();
  const uint32_t start = platform::Ticks();
  EXPECT_EQ(Accept(), 2);
  // Integer division makes this 2, so ACCEPT may take 4 ticks at most. A beep of 2 ticks for each
  // of the 100 refused letters would take 200.
  const uint32_t beep_ticks = 16 * 10 / 55;
  EXPECT_LE(platform::Ticks() - start, 2 * beep_ticks);
  EXPECT_EQ(vt::Bells() - bells, 1);
  EXPECT_EQ(Text(var_), "Z" + pasted.substr(1, 22));
  EXPECT_TRUE(vt::ScriptDone());
}

TEST_F(Editing, InsTogglesTheProgramWideModeAndTheCursorShape) {
  Build(0, values::StringPicture(23));
  SetText(var_, "ABC");
  EXPECT_FALSE(InsertToggle());
  EXPECT_EQ(Edit({key::kIns, 'x', key::kEnter}), 2);
  EXPECT_EQ(Trimmed(Text(var_)), "xABC");
  EXPECT_TRUE(InsertToggle());
  EXPECT_EQ(vt::Cursor(), platform::CursorStyle::kHalfBlock);  // insert
  // The terminal still has the insert cursor from the edit, while the program's own shape is
  // hidden again once ACCEPT has returned.
  EXPECT_EQ(CurrentCursorShape(), ShapeOf(CursorKind::kHidden));
  // A field that forces a mode puts the toggle back when it ends.
  TableBuilder b(TableBuilder::Scope::kLocal);
  Op text = b.StringVar(5, "ABC");
  ScreenBuilder s(b);
  // The toggle is on at this point, yet kOver makes x replace the A instead of pushing it right:
  // "xBC", not "xABC".
  s.Entry(1, 1, kOver, 0x07, 0x70, b.Picture(values::StringPicture(5)), text);
  Op screen = s.Emit();
  Use(b);
  OPENSCREEN(screen);
  EXPECT_EQ(AcceptWith({'x', key::kEnter}), 1);
  EXPECT_EQ(Text(text), "xBC  ");
  EXPECT_TRUE(InsertToggle());
}

TEST_F(Editing, ATextLongerThanItsFieldScrollsInTheWindow) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  Op text = b.StringVar(20, "ABCDEFGHIJKLMNOPQRST");
  ScreenBuilder s(b);
  s.Entry(1, 1, 0, 0x07, 0x70, b.Picture(values::StringPicture(10)), text);
  Op screen = s.Emit();
  Use(b);
  OPENSCREEN(screen);
  // End stops at the window's last position, a second End goes on to the
  // end of the text; Home comes back to the window's start, then to 0.
  vt::PushKeys({key::kEnd, key::kEnd});
  // The pause leaves ACCEPT without a key while the end of the text is shown, which gives the idle
  // hook its chance to read the row.
  vt::PushPause(300);
  // Counted from 0, the second End has put the cursor at 20. Left goes to 19, where x replaces T.
  // Home goes to 10, the window's start, where y replaces K. The next Home returns to 10, the one
  // after it goes to 0, and z replaces A.
  vt::PushKeys({key::kLeft, 'x', key::kHome, 'y', key::kHome, key::kHome, 'z',
                key::kEnter});
  static std::string window_at_end;
  window_at_end.clear();
  GetScreenHooks().idle = [] {
    // The hook can run many times; only the first row read is kept, so that later scrolling does
    // not overwrite it.
    if (window_at_end.empty()) window_at_end = vt::RowText(1).substr(0, 10);
  };
  EXPECT_EQ(Accept(), 1);
  GetScreenHooks().idle = nullptr;
  EXPECT_EQ(window_at_end, "KLMNOPQRST");
  EXPECT_EQ(Text(text), "zBCDEFGHIJyLMNOPQRSx");
  EXPECT_EQ(Chars(1, 1, 11), "zBCDEFGHIJ ");
}

TEST_F(Editing, ANumericVariableTakesOnlyNumberCharacters) {
  Build(0, values::StringPicture(6), /*numeric=*/true);
  SetNumber(var_, 42);
  // The a is refused with a beep and the cursor stays, so 7 replaces the 4 of 42 and gives 72.
  EXPECT_EQ(Edit({'a', '7', key::kEnter}), 2);
  EXPECT_EQ(Number(var_), 72);
  EXPECT_EQ(vt::Bells(), 1);
  EXPECT_EQ(Chars(3, 1, 6), "72    ");
}

// What the field showed while the program waited for the key after a
// required field was refused.
std::string g_seen;
// An idle hook that keeps its first look only: five characters of field 2, then the attribute as a
// sixth byte. Enter is already queued when ACCEPT starts, so the first idle call falls in the
// pause after the refusal.
void Capture() {
  if (g_seen.empty()) {
    g_seen.resize(5);
    read_chars(3, 1, 5, reinterpret_cast<uint8_t*>(g_seen.data()));
    g_seen += static_cast<char>(read_attr(3, 1));
  }
}

TEST_F(Editing, ARequiredBlankFieldFlashesUntilAKeyAndIsEditedAgain) {
  Build(kFieldRequired, values::StringPicture(5));
  g_seen.clear();
  GetScreenHooks().idle = Capture;
  ResetScreens();
  OPENSCREEN(screen_);
  GOTOFIELD(two_);
  vt::PushKey(key::kEnter);
  vt::PushPause(300);
  vt::PushKeys({'A', key::kEnter});
  EXPECT_EQ(Accept(), 2);
  GetScreenHooks().idle = nullptr;
  // 0xF0 is the editing attribute 0x70 with the blink bit 0x80 added. Once the field is completed
  // it has its normal attribute 0x07 again.
  EXPECT_EQ(g_seen, std::string(5, '\xDB') + static_cast<char>(0xF0));
  EXPECT_EQ(vt::Bells(), 1);
  EXPECT_EQ(Trimmed(Text(var_)), "A");
  EXPECT_EQ(read_attr(3, 1), 0x07);
}

// ---------------------------------------------------------------------------
// The pictured-value editor.

struct PictureCase {
  const char* name;
  uint16_t flags;
  int32_t initial;
  std::vector<uint16_t> keys;
  int32_t result;
  std::string shown;
  int32_t field;
  int bells;
};

TEST_F(Editing, TheTelephonePicture) {
  const uint16_t E = key::kEnter;
  // The variable holds seven digits; the 800 comes from the picture. A separator moves the digits
  // typed so far to the right of their group: 5 and '-' give 005, and 1212 after it makes 51212.
  // In calculator mode the first digit starts a new number, so 1, 2 over 5551212 leaves 12, while
  // Backspace drops the last digit and leaves 555121. A required 0 counts as blank, so the first
  // Enter is refused with a beep.
  const std::vector<PictureCase> cases = {
      {"digits replace in turn",
       0,
       0,
       {'5', '5', '5', '1', '2', '1', '2', E},
       5551212,
       "800-555-1212",
       2,
       0},
      {"a separator closes the group",
       0,
       0,
       {'5', '-', '1', '2', '1', '2', E},
       51212,
       "800-005-1212",
       2,
       0},
      {"the separator just passed does nothing",
       0,
       0,
       {'-', '1', '2', '3', '-', '-', '4', E},
       1234000,
       "800-123-4000",
       2,
       0},
      {"Tab to the next group",
       0,
       5551212,
       {key::kTab, '9', '9', E},
       5559912,
       "800-555-9912",
       2,
       0},
      {"Tab in the last group beeps",
       0,
       0,
       {key::kTab, key::kTab, E},
       0,
       "800-000-0000",
       2,
       1},
      {"Backspace zeroes the digit before",
       0,
       5551212,
       {key::kRight, key::kRight, key::kBackspace, E},
       5051212,
       "800-505-1212",
       2,
       0},
      {"Ctrl-Home zeroes every digit",
       0,
       5551212,
       {key::kCtrlHome, E},
       0,
       "800-000-0000",
       2,
       0},
      {"Ctrl-End zeroes from the cursor",
       0,
       5551212,
       {key::kTab, key::kCtrlEnd, E},
       5550000,
       "800-555-0000",
       2,
       0},
      {"past the last position beeps",
       0,
       0,
       {'1', '2', '3', '4', '5', '6', '7', '8', E},
       1234567,
       "800-123-4567",
       2,
       1},
      {"auto-skip completes on the last digit", kSkip, 0, Typed("1234567"),
       1234567, "800-123-4567", 2, 0},
      {"calculator mode enters at the right",
       kIns,
       5551212,
       {'1', '2', E},
       12,
       "800-000-0012",
       2,
       0},
      {"calculator Backspace moves digits right",
       kIns,
       5551212,
       {key::kBackspace, E},
       555121,
       "800-055-5121",
       2,
       0},
      {"Ins switches to calculator mode",
       0,
       0,
       {key::kIns, '4', '2', E},
       42,
       "800-000-0042",
       2,
       0},
      {"Esc after a change starts again",
       0,
       5551212,
       {'9', key::kEsc, key::kRight, '0', E},
       5051212,
       "800-505-1212",
       2,
       0},
      {"Esc unchanged leaves backwards",
       0,
       5551212,
       {key::kEsc},
       5551212,
       "800-555-1212",
       1,
       0},
      {"Up leaves backwards",
       0,
       5551212,
       {'9', key::kUp},
       5551212,
       "800-555-1212",
       1,
       0},
      {"a space counts as zero",
       0,
       5551212,
       {' ', E},
       551212,
       "800-055-1212",
       2,
       0},
      {"letters beep", 0, 0, {'q', E}, 0, "800-000-0000", 2, 1},
      {"a required zero flashes",
       kFieldRequired,
       0,
       {E, '5', '5', '5', '1', '2', '1', '2', E},
       5551212,
       "800-555-1212",
       2,
       1},
  };
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Build(c.flags, values::TelephonePicture(), /*numeric=*/true);
    SetNumber(var_, c.initial);
    int bells = vt::Bells();
    EXPECT_EQ(Edit(c.keys), c.field);
    EXPECT_EQ(Number(var_), c.result);
    EXPECT_EQ(Chars(3, 1, 12), c.shown);
    EXPECT_EQ(vt::Bells() - bells, c.bells);
    EXPECT_TRUE(vt::ScriptDone());
    vt::Install();
  }
}

TEST_F(Editing, TheDatePicture) {
  // DayNumber takes month, day and year, and the variable holds its result. 0 means no date and
  // shows as blanks between the slashes.
  const int32_t march5 = values::DayNumber(3, 5, 1991);
  const int32_t christmas = values::DayNumber(12, 25, 1999);
  const uint16_t E = key::kEnter;
  // Month 13 gives no date, so typing 1, 3 over 3/05/91 stores 0. In the last case the sixth digit
  // completes 13/05/91 by auto-skip, which is refused with the first beep. Typing then starts
  // again with 12/25, and Enter is refused with the second beep because the year is missing. Month
  // and day stay, so two Tabs to the year and 99 are enough to complete 12/25/99.
  const std::vector<PictureCase> cases = {
      {"digits in turn",
       0,
       march5,
       {'1', '2', '2', '5', '9', '9', E},
       christmas,
       "12/25/99",
       2,
       0},
      {"separators close each group",
       0,
       0,
       {'3', '/', '5', '/', '9', '1', E},
       march5,
       " 3/05/91",
       2,
       0},
      {"End and Left move and keep the digits",
       0,
       march5,
       {key::kEnd, '2', key::kLeft, key::kLeft, '8', E},
       values::DayNumber(3, 5, 1982),
       " 3/05/82",
       2,
       0},
      {"an invalid date reads as none",
       0,
       march5,
       {'1', '3', E},
       0,
       "  /  /  ",
       2,
       0},
      {"a required date that reads as none is refused",
       kFieldRequired,
       0,
       {E, '1', '2', '2', '5', '9', '9', E},
       christmas,
       "12/25/99",
       2,
       1},
      {"a required date completed by auto-skip flashes and starts again",
       kFieldRequired | kSkip,
       0,
       {'1', '3', '0', '5', '9', '1', '1', '2', '2', '5', E, key::kTab,
        key::kTab, '9', '9'},
       christmas,
       "12/25/99",
       2,
       2},
  };
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Build(c.flags, values::MenuDatePicture(), /*numeric=*/true);
    SetNumber(var_, c.initial);
    int bells = vt::Bells();
    EXPECT_EQ(Edit(c.keys), c.field);
    EXPECT_EQ(Number(var_), c.result);
    EXPECT_EQ(Chars(3, 1, 8), c.shown);
    EXPECT_EQ(vt::Bells() - bells, c.bells);
    EXPECT_TRUE(vt::ScriptDone());
    vt::Install();
  }
}

// A numeric picture "-###.##": a sign position, three integer digits (the
// first two shown blank when leading zeros), a point and two places.
std::vector<uint8_t> SignedAmountPicture() {
  // Behind the header each of the 7 positions has two bytes, a character and its flags, hence 14.
  // Bytes not set below stay 0.
  std::vector<uint8_t> p(values::kPictureHeader + 14, 0);
  p[values::kPicOffWidth] = 7;
  p[values::kPicOffType] = values::kPicNumeric | values::kPicAlwaysSet;
  p[values::kPicOffLast] = p[values::kPicOffLastAgain] = 6;
  p[values::kPicOffDigitCount] = 5;
  p[values::kPicOffIntegerDigits] = 3;
  p[values::kPicOffPlaces] = 2;
  p[values::kPicOffSignChar] = '-';
  p[values::kPicOffSignPos] = 0;
  p[values::kPicOffNumericFlags] = values::kPicLeadingSign;
  // The third integer digit lacks kPosZeroBlank, so a zero there is shown, while leading zeros in
  // the first two become blanks: 0.5 would still show a 0 before the point.
  const uint8_t codes[7][2] = {
      {' ', values::kPosSignFill},
      {0, values::kPosDigit | values::kPosZeroBlank},
      {0, values::kPosDigit | values::kPosZeroBlank},
      {0, values::kPosDigit},
      {'.', values::kPosPoint},
      {0, values::kPosDigit},
      {0, values::kPosDigit | values::kPosLast},
  };
  for (int i = 0; i < 7; ++i) {
    p[values::kPictureHeader + 2 * i] = codes[i][0];
    p[values::kPictureHeader + 2 * i + 1] = codes[i][1];
  }
  return p;
}

TEST_F(Editing, NumericPicturesTakeTheDecimalCharacterAndSigns) {
  std::vector<uint8_t> pic = SignedAmountPicture();
  ASSERT_EQ(values::FormatPicture("-12.5", pic.data()), "- 12.50");
  struct Case {
    const char* name;
    double initial;
    std::vector<uint16_t> keys;
    std::string shown;
  };
  // Typing 1, 2 fills the hundreds and tens; the point then moves them right to make 12, and 5
  // becomes the first decimal place. A sign key completes the field by itself, so those cases have
  // no Enter. In the Ins case the 7 enters at the right and the point goes on to the decimal
  // places.
  const std::vector<Case> cases = {
      {"the point carries the digits to the integer part",
       3,
       {'1', '2', '.', '5', key::kEnter},
       "  12.50"},
      {"minus completes negative", 3, {'-'}, "-  3.00"},
      {"keypad minus too", 3, {key::kKeypadMinus}, "-  3.00"},
      {"plus completes positive", -3, {'+'}, "   3.00"},
      {"calculator digits, then the point",
       3,
       {key::kIns, '7', '.', '2', '5', key::kEnter},
       "   7.25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableBuilder b(TableBuilder::Scope::kLocal);
    Op two = b.ShortConst(2);
    Op p = b.Picture(pic.data());
    Op amount = b.RealVar(c.initial);
    ScreenBuilder s(b);
    s.Entry(1, 1, 0, 0x07, 0x70, kNoItem, kNoItem);
    s.Entry(3, 1, 0, 0x07, 0x70, p, amount);
    Op screen = s.Emit();
    Use(b);
    ResetScreens();
    OPENSCREEN(screen);
    GOTOFIELD(two);
    for (uint16_t k : c.keys) vt::PushKey(k);
    EXPECT_EQ(Accept(), 2);
    EXPECT_EQ(Chars(3, 1, 7), c.shown);
    // The expected number is read back from the expected text through the same picture, so the
    // variable has to agree with the screen: "-  3.00" stands for -3.
    EXPECT_EQ(
        values::AsReal(exec::Resolve(amount, exec::Access::kRead)),
        values::TextToReal(values::DeformatPicture(
            reinterpret_cast<const uint8_t*>(c.shown.data()), 7, pic.data())));
    EXPECT_TRUE(vt::ScriptDone());
    vt::Install();
  }
}

TEST_F(Editing, ATextBoxEditsItsRowsAndLeavesBackwardsWithEsc) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  Op two = b.ShortConst(2);
  Op text = b.StringVar(12);
  ScreenBuilder s(b);
  s.Entry(1, 1, 0, 0x07, 0x70, kNoItem, kNoItem);
  // Three rows of four characters over one 12-character variable, so screen row 4 shows characters
  // 5 to 8. The box has no picture either, yet it is edited and not passed over like field 1.
  s.TextBox(3, 1, 0, 0x07, 0x70, kNoItem, text, 3, 4);
  Op screen = s.Emit();
  Use(b);
  SetText(text, "ABCDEFGHIJKL");
  OPENSCREEN(screen);
  SHOWFIELDS();
  EXPECT_EQ(Chars(4, 1, 4), "EFGH");
  GOTOFIELD(two);
  // In a box Down moves to the next row instead of completing the field, so x replaces the E,
  // character 5.
  vt::PushKeys({key::kDown, 'x', key::kEnter});
  EXPECT_EQ(Accept(), 2);
  EXPECT_EQ(Text(text), "ABCDxFGHIJKL");
  GOTOFIELD(two);
  // One Esc drops the y and leaves backwards at once, where the one-line editor needs a second Esc
  // after a change.
  vt::PushKeys({'y', key::kEsc});
  EXPECT_EQ(Accept(), 1);
  EXPECT_EQ(Text(text), "ABCDxFGHIJKL");
  EXPECT_EQ(Chars(3, 1, 4), "ABCD");
}

}  // namespace
}  // namespace korvel::screen
