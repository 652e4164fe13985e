// screen: the screen and keyboard engine. This header states the video
// layer: the 80 x 25 cell buffer and its attributes, the one primitive that
// writes cells (put_cells), saved rectangles, the cursor, the framed window
// of the runtime's dialogs, the colour override, the drawing statements, the
// speaker and the screen saver, and the presentation of the buffer on the
// terminal.
//
// The buffer. 25 rows of 80 cells, each a code page 437 character and its
// attribute; coordinates are 1-based (rows 1..25, columns 1..80). Writes
// outside the screen are clipped, never wrapped, and no operation here
// reports an error. Every write marks the cells it touched (damage, and the
// rows a scroll moved); Present() hands the buffer, its damage and the
// cursor to the terminal (platform::Terminal()) and clears the damage. The
// terminal decides how to show it; the buffer is the truth that reads see.
// Present() runs whenever the program is about to wait (for a key, for a
// tone), so the user sees each state the program waits in.
//
// AttributeByte:
//
//   BITS  MEANING
//   0-2   foreground colour 0..7 (0 black, 1 blue, 2 green, 3 cyan, 4 red,
//         5 magenta, 6 brown, 7 white)
//   3     intensity (bright foreground)
//   4-6   background colour 0..7
//   7     blink
//
// The adapter. The terminal is a colour display (adapter flags 0) unless the
// monochrome setting is on (flags 3: a monochrome-type adapter whose
// attributes are mapped by to_mono). There is no retrace wait.
//
// State. One video state lives for the whole run: the buffer, the adapter
// flags, the cursor, the colour override, the default attribute,
// CurrentPosition, the sound switch and the screen saver. ResetVideo() puts
// it as at start. Single-threaded.
//
// After the video layer and the runtime's message windows come, each in its
// own section: screen structures and the stack of open screens, field entry
// and the accept loop, menus and point fields, and the drawing statements
// as procedures call them (with operands). The open screens, the trap keys,
// LASTKEY, CHOSENITEM and the insert toggle live for the whole run;
// ResetScreens() puts them as at start. Layers above reach this engine
// through these functions; it serves exec and values through the hooks that
// InstallScreenHooks() installs. The engine's own state and helpers (the
// open screens, the entry state, the editors) are in screen/internal.h,
// for the engine's files only.
#ifndef KORVEL_SCREEN_SCREEN_H_
#define KORVEL_SCREEN_SCREEN_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exec/exec.h"
#include "platform/platform.h"
#include "values/values.h"

namespace korvel::screen {

inline constexpr int kRows = 25;
inline constexpr int kColumns = 80;

// ---------------------------------------------------------------------------
// Attributes.
inline constexpr uint8_t kForegroundBits = 0x07;
inline constexpr uint8_t kIntensityBit = 0x08;
inline constexpr uint8_t kBackgroundBits = 0x70;
inline constexpr uint8_t kBlinkBit = 0x80;

// Foreground and background swapped; intensity and blink stay.
constexpr uint8_t ReverseAttribute(uint8_t a) {
  return static_cast<uint8_t>((a & 0x88) | ((a & 0x07) << 4) |
                              ((a >> 4) & 0x07));
}

// Adapter flags (VideoState).
inline constexpr uint8_t kAdapterMonochrome = 0x01;  // monochrome-type
inline constexpr uint8_t kAdapterMapMono = 0x02;     // to_mono maps
inline constexpr uint8_t kAdapterRetrace = 0x04;     // never set here

// The monochrome setting: on gives adapter flags 3, off 0 (the default).
void SetMonochrome(bool on);
uint8_t AdapterFlags();

// The monochrome mapping while adapter flag bit 1 is set; otherwise the
// attribute unchanged. With c = a AND 0x77: c = 0x01 stays (underline);
// else with intensity 0x70 when the background is 7, else 0x07; else equal
// foreground and background give 0x00, background 7 gives 0x70, another
// nonzero foreground 0x07, foreground 0 0x70. Blink and intensity of a are
// or-ed into the result.
uint8_t to_mono(uint8_t attribute);

// ---------------------------------------------------------------------------
// put_cells: writes a run of cells in one row.
enum CellFlags : uint16_t {
  // The cells get the given attribute; without it each keeps its own.
  SET_ATTR = 0x001,
  // Foreground and background of the resulting attribute swapped.
  REVERSE = 0x002,
  BRIGHT = 0x004,  // the intensity bit set
  BLINK = 0x008,   // the blink bit set
  // A source character 0 leaves its cell untouched; the run goes on.
  SKIP_NUL = 0x010,
  // The source is character/attribute pairs; each pair's attribute,
  // through to_mono, is used instead of the given one. A pair with
  // character 0 keeps the screen's character (unless SKIP_NUL).
  CELLS = 0x080,
  // A source character 0 ends the text: it and all cells after it become
  // spaces (PAD_BLANK) or the last character before it (PAD_REPEAT).
  PAD_BLANK = 0x100,
  PAD_REPEAT = 0x200,
  // The given attribute loses its background. Without SET_ATTR each cell
  // keeps its background and takes foreground, intensity and blink from
  // the given attribute; with SET_ATTR the given attribute (background 0)
  // is written.
  KEEP_BACKGROUND = 0x400,
};

// Writes count cells from (row, column). count 0: the length of the
// zero-terminated source (with CELLS: nothing). Without SKIP_NUL, PAD_BLANK
// and PAD_REPEAT a source character 0 keeps the screen's character (its
// attribute is still applied) and the source stays on it, so the rest of
// the run keeps the screen's characters too. The attribute of each cell is
// chosen (given, screen's, or merged by KEEP_BACKGROUND and mapped by
// to_mono again), then BRIGHT, BLINK and REVERSE apply in that order.
// Nothing is written when the row or column is off the screen; the run is
// cut at column 80. A null source is the empty text.
void put_cells(const uint8_t* source, int row, int column, int count,
               uint8_t attribute, uint16_t flags);
inline void put_cells(std::string_view text, int row, int column,
                      uint8_t attribute, uint16_t flags) {
  if (text.empty()) return;
  put_cells(reinterpret_cast<const uint8_t*>(text.data()), row, column,
            static_cast<int>(text.size()), attribute, flags);
}

// ---------------------------------------------------------------------------
// Saved rectangles. The image save_rect makes (SavedRect):
//
//   OFFSET  SIZE            MEANING
//   0       1               adapter flags when it was saved
//   1       1               top row
//   2       1               left column
//   3       1               number of rows
//   4       1               number of columns
//   5       2               cursor position: row (0-based) in the high
//                           byte, column (0-based) in the low byte
//   7       2               cursor shape: start line in the high byte, end
//                           line in the low byte
//   9       rows*columns*2  the cells, row by row, character then attribute
inline constexpr size_t kRectFlags = 0;
inline constexpr size_t kRectTop = 1;
inline constexpr size_t kRectLeft = 2;
inline constexpr size_t kRectRows = 3;
inline constexpr size_t kRectColumns = 4;
inline constexpr size_t kRectCursor = 5;
inline constexpr size_t kRectShape = 7;
inline constexpr size_t kRectCells = 9;
inline constexpr size_t kFullScreenImage = kRectCells + kRows * kColumns * 2;

// The bytes save_rect writes for these arguments. A 0 for top or left means
// 1; 0 rows means down to row 25, 0 columns up to column 80; the rectangle
// is cut at the screen's edges.
size_t SavedRectSize(int top, int left, int rows, int columns);
// Saves the rectangle (arguments as above) into image, which holds at
// least SavedRectSize bytes.
void save_rect(int top, int left, int rows, int columns, uint8_t* image);
// Writes the image back and restores the cursor position and shape. When
// attributes are mapped now and the image was not taken on a
// monochrome-type adapter, each attribute goes through to_mono.
void restore_rect(const uint8_t* image);

// The characters of a row segment into buffer (count bytes); positions off
// the screen read as spaces.
void read_chars(int row, int column, int count, uint8_t* buffer);
// The attribute of one cell (0 off the screen).
uint8_t read_attr(int row, int column);
// 0 when every character of the segment is a space; otherwise 1 when the
// first other character is above 32, -1 when below.
int segment_is_blank(int row, int column, int count);

// Rows top..bottom moved up by count rows (down when negative): a hint for
// showing the change on the terminal, which may scroll instead of
// rewriting. The cells themselves are written as usual. Scrolls of the same
// rows before the next Present add up; others cancel the hint.
void MarkScrolled(int top, int bottom, int count);

// ---------------------------------------------------------------------------
// The cursor.
struct CursorShape {
  uint8_t start;  // first scan line; 0x2F hides the cursor
  uint8_t end;
  bool operator==(const CursorShape&) const = default;
};
enum class CursorKind : uint8_t { kNormal, kInsert, kBlock, kHidden };
// The shape of a kind on the current adapter:
//
//   kind     monochrome-type  colour
//   normal   11-13            6-7
//   insert   5-13             4-7
//   block    2-11             1-7
//   hidden   0x2F             0x2F
CursorShape ShapeOf(CursorKind kind);
void set_cursor(int row, int column);
void set_cursor_shape(CursorShape shape);
int CursorRow();
int CursorColumn();
CursorShape CurrentCursorShape();

// ---------------------------------------------------------------------------
// draw_frame: the framed window of the runtime's dialogs.
enum FrameStyle : uint16_t {
  kFrameSingleHorizontal = 0x001,  // horizontal lines single (else double)
  kFrameSingleVertical = 0x002,    // vertical lines single (else double)
  kFrameTopTees = 0x004,           // T-pieces in both top corners
  kFrameShadow = 0x008,            // a shadow right and below
  kFrameNoSave = 0x010,            // the area under it is not saved
  kFrameKeepInterior = 0x020,      // the interior is left as it is
  kFrameKeepAttributes = 0x040,    // the frame keeps the screen's colours
  kFrameBackdrop = 0x080,          // the screen is first filled with 0xB1
  kFrameKeepBackground = 0x400,    // the frame written with KEEP_BACKGROUND
};

// The bytes draw_frame saves into its image (0 with kFrameNoSave or
// kFrameBackdrop).
size_t FrameImageSize(int top, int left, int rows, int columns, uint16_t style);
// Draws a window of rows x columns at (top, left). Unless kFrameBackdrop or
// kFrameNoSave, the area under it (one more row and column with a shadow)
// is first saved into image (FrameImageSize bytes), to be put back with
// restore_rect. The frame lines follow bits 0-2; the frame is written in
// the frame attribute with SET_ATTR (with kFrameKeepAttributes without an
// attribute flag, with kFrameKeepBackground with KEEP_BACKGROUND). The
// interior becomes spaces in the interior attribute, with the half blocks
// 0xDD and 0xDE in its first and last columns when the interior's
// background differs from the frame's (foreground the interior background,
// background the frame background). A title is centred on the first row
// inside the top line, at column left + (columns + 1 - length) / 2, in the
// interior attribute with KEEP_BACKGROUND; it is cut to the interior width.
// The shadow is a column right of the window from the second row down and a
// row under it from the second column: its cells keep their characters and
// get attribute 0x08, or on a display whose attributes are mapped become
// 0xB0 in 0x07.
void draw_frame(int top, int left, int rows, int columns, uint8_t* image,
                uint8_t interior, uint8_t frame, std::string_view title,
                uint16_t style);

// ---------------------------------------------------------------------------
// The colour override (ColourOverride) and the border.
//
// SetColors is SETCOLORS with plain values (nullopt: omitted). All three
// omitted end both overrides. A border below 255, on a display that needs
// no monochrome mapping, becomes the border colour (value AND 0x0F) and the
// border override is active; otherwise the border request is ignored.
// Foreground or background given: the override attribute is (foreground
// AND 0x0F) | (foreground bit 4 as blink) | (background AND 7) << 4, an
// omitted foreground being 7 and an omitted background 0, and the colour
// override is active.
void SetColors(std::optional<int32_t> foreground,
               std::optional<int32_t> background,
               std::optional<int32_t> border);
bool OverrideActive();
uint8_t OverrideAttribute();
bool BorderOverrideActive();
// A normal colour request: the override attribute while it is active,
// otherwise the colour asked for.
uint8_t NormalColour(uint8_t colour);
// A highlight colour request: the override attribute reversed while it is
// active, otherwise the colour asked for.
uint8_t HighlightColour(uint8_t colour);
// Sets the border (overscan) colour as a screen asks for it: honoured for
// values below 255 on displays that need no mapping. A terminal has no
// border, so it is only remembered.
void SetBorder(uint8_t colour);
uint8_t BorderColour();

// ---------------------------------------------------------------------------
// The default attribute (the colour of the screen opened last).
uint8_t DefaultAttribute();
void SetDefaultAttribute(uint8_t attribute);
// The start-up attribute: equal foreground and background get the
// foreground flipped (exclusive-or 7); then to_mono.
void SetStartupAttribute(uint8_t attribute);

// CurrentPosition: the place last cleared, shown or edited.
struct Position {
  int row = 1;
  int column = 1;
  int height = 0;
  int width = 0;
};
Position CurrentPosition();
void SetCurrentPosition(const Position& position);

// ---------------------------------------------------------------------------
// The drawing statements with plain values (nullopt: omitted). While the
// colour override is active what they write gets its attribute; otherwise
// the cells keep their attributes.

// CLEARAREA: omitted row or column is 1; rows and columns are cut to the
// screen (omitted: to its edge; 0 counts as 255). The rectangle becomes
// CurrentPosition and its characters spaces.
void ClearArea(std::optional<int32_t> row, std::optional<int32_t> column,
               std::optional<int32_t> rows, std::optional<int32_t> columns);
// SHOWVALUE once the value is text: written at (row, column), omitted ones
// taken from CurrentPosition, which becomes that row and the text's width.
// The change is presented at once (Present), not at the next key wait:
// what a program shows before a long operation is seen while it runs.
void ShowValue(std::optional<int32_t> row, std::optional<int32_t> column,
               std::string_view text);
// PLACECURSOR: with both the cursor goes there with the normal shape; with
// either omitted it is hidden.
void PlaceCursor(std::optional<int32_t> row, std::optional<int32_t> column);
// SCROLLAREA: the rectangle as CLEARAREA takes it (and CurrentPosition);
// the characters move up by count rows (down when negative; omitted, 0 or
// outside -25..25 count as 1). Attributes stay where they are; the rows
// that come free become spaces. A count beyond the height blanks it all.
void ScrollArea(std::optional<int32_t> row, std::optional<int32_t> column,
                std::optional<int32_t> rows, std::optional<int32_t> columns,
                std::optional<int32_t> count);
// SOUNDTONE: frequency 150 and duration 16 when omitted. A negative
// frequency switches sound on (duration not 0) or off (0) and sounds
// nothing; otherwise sound_tone.
void SoundTone(std::optional<int32_t> frequency,
               std::optional<int32_t> duration);

// ---------------------------------------------------------------------------
// The speaker. sound_tone waits duration * 10 / 55 ticks of the platform
// clock. Below 100 Hz it only waits. Otherwise, with sound on, the terminal
// bell sounds and the wait passes; with sound off nothing happens and there
// is no wait. A tone never holds up keys already typed: with a key waiting
// the bell sounds without the wait, and a tone asked for while the last
// one still sounds (within its duration on the clock) is dropped, so that a
// burst of refused keys rings once and takes no time. The beep of a refused
// key is Beep().
void sound_tone(int32_t frequency, int32_t duration);
inline void Beep() { sound_tone(150, 16); }
void SetSound(bool on);
bool SoundOn();

// ---------------------------------------------------------------------------
// The screen saver. While the program waits for a key on an open display,
// once the ticks since the last key reach the delay (10920 by default, 0
// disables it), the display is blanked; the key that wakes it is dropped.
void SetSaverDelay(uint32_t ticks);
uint32_t SaverDelay();
// Blank: the terminal shows an empty screen (the buffer is kept and may be
// written); unblank shows the buffer again.
void blank_display();
void unblank_display();
bool DisplayOn();
// Blanks the display when the idle time has reached the delay.
void SaverCheck();

// ---------------------------------------------------------------------------
// The display.

// Installs the display's two upward services: the terminal's `lost` hook
// (a terminal that goes away ends the program in order, exit code 255) and
// the end-of-program step that gives the terminal back (nothing when the
// display is closed). The program's start calls it (app::InstallHooks)
// before the display opens; installing again changes nothing.
void InstallDisplayHooks();
// Takes the terminal (platform::Terminal().open()) and shows the buffer.
// False when there is no terminal.
bool OpenDisplay();
void CloseDisplay();
bool DisplayOpen();
// Shows what changed since the last call.
void Present();

struct ScreenHooks {
  // Runs on each turn of the wait for a key (the Ctrl-Break check).
  void (*idle)() = nullptr;
  // Runs once as the wait for a key begins (the report engine hands its
  // print job over).
  void (*waiting)() = nullptr;
};
ScreenHooks& GetScreenHooks();

// Waits for a key: runs the waiting hook, presents, resets the idle count,
// and loops asking the
// terminal, running the screen saver check and the idle hook between
// polls. A key that wakes a blanked display is dropped. Returns the code.
uint16_t WaitForKey();

// Puts the video state as at start: every cell a space in 0x07, no damage,
// colour adapter, cursor at 1,1 with the normal shape, no override,
// default attribute 0x07, CurrentPosition 1,1 width 0, sound on, saver
// delay 10920, display on and not open, no hooks.
void ResetVideo();

// ===========================================================================
// The runtime's message windows: the "Program Halt" window with its halt
// log, the "Program Stop" dialog and the Ctrl-Break checks (halt.cpp).
//
// The message colour and the window style are those of every runtime
// dialog: bright white on red, double lines, no shadow.
inline constexpr uint8_t kMessageColour = 0x4F;
inline constexpr uint16_t kMessageWindowStyle = 0;

// The "Program Halt" window: a frame at row 8, column 10, 12 rows by 63
// columns, titled "Program Halt"; its text area is rows 10..17, columns
// 12..70 (8 rows of 59 cells); "Press any key to continue" appears on row
// 18 while it waits.
inline constexpr int kHaltTop = 8;
inline constexpr int kHaltLeft = 10;
inline constexpr int kHaltRows = 12;
inline constexpr int kHaltColumns = 63;
inline constexpr int kHaltTextTop = 10;
inline constexpr int kHaltTextBottom = 17;
inline constexpr int kHaltTextLeft = 12;
inline constexpr int kHaltTextRight = 70;
inline constexpr int kHaltTextRows = 8;
inline constexpr int kHaltTextWidth = 59;
inline constexpr int kHaltPromptRow = 18;

// The "Program Stop" dialog: a frame at row 10, column 16, 7 rows by 50
// columns, titled "Program Stop  Version 2.1 Release 218A"; the message
// (46 characters at most) is centred on row 13 and "Press Esc to quit
// program, Enter to continue" on row 15, both within columns 18..63.
inline constexpr int kStopTop = 10;
inline constexpr int kStopLeft = 16;
inline constexpr int kStopRows = 7;
inline constexpr int kStopColumns = 50;
inline constexpr int kStopMessageRow = 13;
inline constexpr int kStopPromptRow = 15;
inline constexpr int kStopTextLeft = 18;
inline constexpr int kStopTextWidth = 46;

// Installs the services the layers below ask for: core's show_halt
// (ShowHaltWindow), exec's stop_dialog (StopDialog) and poll_break
// (BreakCheck), and BreakCheck as the idle hook of the key wait.
void InstallMessageWindows();
// Registers AcknowledgeAtEnd as an end-of-program step (once). The start
// registers it after its own closing step, so that an unacknowledged halt
// waits for its key before the files are closed and the terminal is given
// back.
void InstallHaltAcknowledgement();
// Puts the halt log (text area all blanks in the message colour, write
// column 12, no lines since a pause, acknowledged), the wait-for-key
// setting (on) and the no-stop-dialog setting (off) as at start.
void ResetMessageWindows();

// The wait for a key in the "Program Halt" window (on at start). With it
// off the window's pauses only flash their prompt; the acknowledgement at
// the end of the program waits whatever the setting.
void SetHaltWait(bool on);
bool HaltWait();
// The no-stop-dialog setting (off at start): StopDialog returns at once.
void SetNoStopDialog(bool on);
bool NoStopDialog();

// The window half of core::ShowHaltMessage (core appends the bytes to the
// dump). With the display open: saves the screen under the window, draws
// it with the halt log's text, and takes the text character by character.
// Carriage returns are skipped. A line feed, or a character that would
// pass column 70, breaks the line: the run collected so far is written on
// row 17 from the write column, the text area scrolls up one row and the
// column returns to 12; the 8th break since the last pause first pauses
// (the prompt on row 18 and, with the wait setting on, WaitAcknowledge).
// What is left at the end is written on row 17 and the write column moves
// past it, so the next message continues the line. The text area goes back
// into the halt log and the screen under the window comes back. Every
// character taken marks the log unacknowledged until a pause's key
// (AcknowledgeAtEnd, installed by InstallHaltAcknowledgement, shows it
// once more at the end). With the display not open the text goes to
// standard error and the log is not touched.
void ShowHaltWindow(std::string_view text);
// The 59 characters of row `row` (1..8) of the halt log's text area; the
// empty text for another row.
std::string HaltLogRow(int row);
// The column where the next halt text continues (12..71).
int HaltLogColumn();
// True while halt text has been written that no key acknowledged.
bool HaltUnacknowledged();

// Discards the keys typed so far, then waits for one key with the idle
// hook suspended (a break pressed meanwhile stays pending).
void WaitAcknowledge();
// The end step: when the halt log is unacknowledged and the display open,
// shows the window with its text once more, "Press any key to continue" on
// row 18, waits (WaitAcknowledge, whatever the wait setting) and closes
// the window. A call while it runs does nothing.
void AcknowledgeAtEnd();

// The "Program Stop" dialog. Returns at once with the no-stop-dialog
// setting on. Otherwise clears a pending break, takes the first 46
// characters of the message without leading and trailing blanks, tabs,
// line feeds and carriage returns, and shows the dialog. While it waits a
// break ends the program (error register 70 "USER ABORTED BY CONTROL
// BREAK", abnormal end, exit code 0). Esc, Ctrl-Esc and Ctrl-Q close it and
// end the program (EndProgram(0), error register unchanged); Enter and
// Ctrl-Enter close it, put back the idle hook it found and return; every
// other key beeps. With the display not open the message goes to standard
// error as a line and the call returns.
void StopDialog(std::string_view message);

// The ordinary break check: lets the terminal take the input that has
// arrived, then, when a break (Ctrl-C on the terminal) is pending, clears
// it, wakes a blanked display and shows StopDialog("Ctrl-Break").
// Otherwise returns at once.
void BreakCheck();

// ===========================================================================
// The critical-error dialog (critical.cpp): the platform's critical-error
// handler. A framed window with a shadow at row 7, column 12, 9 rows by 54
// columns, in the message colour; the cells under it (rows 7..16, columns
// 12..66) are saved first and put back afterwards with the cursor. Texts
// come from the options block and start at column 14:
//   disk               row 9  "Error on disk " C ":" " during " read/write
//                      row 10 the message of the code
//   character device   row 9  "Error on " and the 8-character name (a name
//                             starting with PRN shows "Printer ")
//                      row 10 the message of the code
//   bad allocation     row 8  "File allocation table"
//     table            row 9  "Memory image corrupt"
// Messages: 0 "Write to write protected disk", 2 "Device not ready", 4 "CRC
// data error", 8 "Sector not found", 9 "Printer out of paper", any other
// "General failure"; for the printer 2 and the others "Printer off-line".
// Row 11 "Action:" at column 14; the choices at column 30 in the window's
// colours: Retry row 11, Abort row 12 and, for a character device only,
// Fail row 13 and Ignore row 14, each key letter (column 31) blinking. The
// cursor waits on row 11, column 21. Keys are read straight from the
// terminal (upper-cased with the letter tables): the Abort and Retry keys
// always, Fail and Ignore for a character device (on a disk silently
// ignored), any other key beeps. The choice is written on row 11 from
// column 21. The idle hook and the help hook are suspended meanwhile, and a
// blanked display is woken. Abort stores 71 "CRITICAL ERROR ABORT" and
// ends the program with exit code 0; the other choices are returned. With
// the display not open the description goes to standard error and the
// answer is Fail.
inline constexpr int kCriticalTop = 7;
inline constexpr int kCriticalLeft = 12;
inline constexpr int kCriticalRows = 9;
inline constexpr int kCriticalColumns = 54;
inline constexpr int kCriticalTextColumn = 14;
inline constexpr int kCriticalChoiceColumn = 30;
inline constexpr int kCriticalCursorColumn = 21;
platform::CriticalAction CriticalDialog(const platform::CriticalReport& report);
// The row 9 and row 10 texts of a report (row 8 and 9 for a bad
// allocation table), as the dialog writes them.
std::string CriticalDescription(const platform::CriticalReport& report,
                                int line);

// ===========================================================================
// Screen structures (structures.cpp).
//
// A ScreenStructure is a run of items in a declaration table: a header
// (kind 49) followed by its elements in drawing order. Texts are not inside
// the items: a text is a 24-bit data offset (values::Get24) into the data
// area of the table that holds the structure, plus a length. A descriptor
// field names a constant or variable (bit 15: a program-wide one), kNoItem
// when absent; its current value is read whenever it is needed.
//
// Header (kind 49, 16 bytes):
//   OFFSET SIZE MEANING
//   0      1    49
//   1      2    flags (kScreen...)
//   3      1    colour of the screen (AttributeByte)
//   4      1    0
//   5      1    height in rows; 0: full screen
//   6      1    width in columns (windows)
//   7      2    descriptor of the window's top row, or kNoItem
//   9      2    descriptor of the window's left column, or kNoItem
//   11     2    descriptor of the screen's help topic, or kNoItem
//   13     1    border colour, 0xFF to leave the border as it is
//   14     2    number of elements that follow
inline constexpr size_t kHeaderFlags = 1, kHeaderColour = 3, kHeaderHeight = 5,
                        kHeaderWidth = 6, kHeaderTop = 7, kHeaderLeft = 9,
                        kHeaderHelp = 11, kHeaderBorder = 13,
                        kHeaderElements = 14, kHeaderSize = 16;
enum ScreenFlags : uint16_t {
  kScreenDefaultColour = 0x0001,  // the default attribute, not byte 3
  kScreenBlink = 0x0002,
  kScreenReverse = 0x0004,
  kScreenBright = 0x0008,
  kScreenTransparent = 0x0010,  // the area is not cleared
  // Carried by every screen as designed; no effect when opening.
  kScreenDesigned = 0x0040,
  kScreenSaveWhole = 0x8000,  // the whole screen is saved before drawing
};
inline constexpr uint8_t kNoBorder = 0xFF;

// Element prefix (every element, bytes 0-8):
//   OFFSET SIZE MEANING
//   0      1    kind (exec::Kind: 9, 10, 11, 12, 50 to 56)
//   1      2    flags: low byte display flags (kShow...), high byte the
//               behaviour flags of fields (kField..., kMenu..., kPoint...)
//   3      1    colour as designed
//   4      1    normal attribute, resolved at opening (0 as stored)
//   5      1    row, relative to the screen (1: its first row)
//   6      1    column, relative to the screen
//   7      2    the repeat group it belongs to, or kNoItem
inline constexpr size_t kElementFlags = 1, kElementColour = 3,
                        kElementNormal = 4, kElementRow = 5, kElementColumn = 6,
                        kElementGroup = 7;
enum DisplayFlags : uint8_t {
  kShowInherit = 0x01,  // the colour of what lies under the first cell
  kShowBlink = 0x02,
  kShowReverse = 0x04,
  kShowBright = 0x08,
  kShowKeepChars = 0x10,         // paint areas keep the characters under them
  kShowText = 0x20,              // a constant text follows
  kShowHighlightReverse = 0x40,  // highlight: the normal colour reversed
  kShowCompressed = 0x80,        // the constant text is run-length packed
};
// Behaviour flags of entry fields.
enum FieldFlags : uint16_t {
  kFieldRequired = 0x0100,
  kFieldUpperCase = 0x0200,
  kFieldLeftJustify = 0x0400,
  kFieldNumLock = 0x0800,  // has no effect on a terminal
  kFieldAutoSkip = 0x1000,
  kFieldOverwrite = 0x2000,
  kFieldInsert = 0x4000,
};
// Behaviour flags of menu and point fields.
inline constexpr uint16_t kMenuWrap = 0x0100;
inline constexpr uint16_t kMenuChooseAtOnce = 0x1000;
inline constexpr uint16_t kPointWrap = 0x0100;

// Elements beyond the prefix:
//   9  repeat group (19 bytes): 7 rows down, 8 columns across (in place of
//      the group reference), 9 row step, 10 column step, 11-12 index
//      variable or kNoItem, 13-14 number of its first field, 15-16 number
//      of its last field, 17-18 number of elements that belong to it
//   10 menu item (23 bytes with text, 20 without): 9 highlight colour,
//      10 highlight attribute (resolved), 11-12 help topic, 13-14 kNoItem,
//      15-16 the value shown in the menu field while it is current
//      (kNoItem: its text), 17-18 its selection key (kNoItem: the first
//      character of its text), 19 text length, 20-22 text offset
//   11 string (13 bytes with text, 10 without): 9 length, 10-12 text
//      offset. Without text it is a display variable
//   12 pictured string (11 bytes): 9-10 its Picture
//   50 entry field (19 bytes): 9 highlight colour, 10 highlight attribute,
//      11-12 help topic, 13-14 Picture (kNoItem: the field is passed over),
//      15-16 the field to go to when leaving backwards (kNoItem: the one
//      before), 17-18 variable or kNoItem
//   51 menu field (21 bytes): 9-18 as the entry field (13-14 the Picture of
//      its echo display, 17-18 the variable that receives the chosen
//      item's text), 19-20 number of menu items that follow
//   52 pause field (19 bytes): 9-16 as the entry field, 17-18 the prompt
//   53 point field (21 bytes): 9-16 as the entry field, 17-18 the group's
//      index variable (not read), 19 height, 20 width
//   54 paint area (11 bytes): 9 height, 10 width
//   55 text box field (21 bytes): 9-18 as the entry field, 19 height, 20
//      width
//   56 value item (19 bytes): 9-16 as the menu item, 17 width, 18 0. Shown
//      from its own value like a string without text
inline constexpr size_t kGroupRowsDown = 7, kGroupColumnsAcross = 8,
                        kGroupRowStep = 9, kGroupColumnStep = 10,
                        kGroupIndex = 11, kGroupFirstField = 13,
                        kGroupLastField = 15, kGroupElementCount = 17;
inline constexpr size_t kItemHighlight = 9, kItemHighlightAttribute = 10,
                        kItemHelp = 11, kItemAlternative = 15, kItemKey = 17,
                        kItemLength = 19, kItemText = 20;
inline constexpr size_t kStringLengthAt = 9, kStringTextAt = 10;
inline constexpr size_t kPicturedPictureAt = 9;
inline constexpr size_t kFieldHighlight = 9, kFieldHighlightAttribute = 10,
                        kFieldHelp = 11, kFieldPicture = 13, kFieldBack = 15,
                        kFieldVariable = 17;
inline constexpr size_t kMenuItemCount = 19;
inline constexpr size_t kPausePrompt = 17;
inline constexpr size_t kBoxHeight = 19, kBoxWidth = 20;  // point, text box
inline constexpr size_t kPaintHeight = 9, kPaintWidth = 10;
inline constexpr size_t kValueItemWidth = 17;

// Compressed text: kRunMark c n stands for n copies of c; any other byte
// for itself. A character 0 is transparent wherever a text is drawn.
inline constexpr uint8_t kRunMark = 0xFF;
std::string ExpandText(const uint8_t* text, size_t length);

// Field numbers given as operands: a value above 0 is absolute; a value v
// below 0 is relative, the last field number + (v + kRelativeBase), so
// -16385 is the field before the one the last ACCEPT ended in.
inline constexpr int32_t kRelativeBase = 0x4000;

// The stack of open screens. The screen on top is the open screen: every
// field operation addresses it. OPENSCREEN(screen): the operand names a
// screen header. A full screen (height 0) first closes every open screen
// without restoring what they covered. A window is placed from
// CurrentPosition: its top row below the anchor row when it fits, else
// above it, else centred; its left column at the anchor column plus the
// anchor width when it fits, else centred when it is wider than the
// anchor column, else with its right edge at the anchor. A top-row
// descriptor makes the anchor row its value - 1, a left-column one the
// anchor column its value, each with no width added. The area under a
// window is saved. The screen's colour (byte 3, or the default attribute;
// then its blink, bright and reverse flags, the colour override and
// to_mono) becomes the default attribute; a border other than 0xFF is set
// unless the border override is active. Unless transparent, the area is
// cleared to spaces in that colour. Then paint areas are drawn, the field
// list (with one value slot per repetition holding the variable's value)
// and the menus' item lists and links are built, every element's normal
// and highlight attributes are resolved, constant texts drawn and fields'
// colours laid; values are not drawn. The first field becomes current and
// LASTKEY 0. Fatal: kInternalBadDeclaration when the operand is not a
// screen header or its elements or texts lie outside their table or area.
void OPENSCREEN(exec::Op screen);
// Fields first..last of the open screen (either order; first omitted: 1,
// last omitted: 30000 with first omitted, else first), pause fields
// skipped. SHOWFIELDS draws each variable (at its group's repetition)
// through the field's picture and stores it in the field's slot, and for
// a menu field redraws its constant items and echoes the item whose text
// equals the variable. TAKEFIELDS assigns each slot to its variable.
// CLEARFIELDS blanks each field's display, and each variable and slot.
// Point fields have no variable. Nothing happens without an open screen.
void SHOWFIELDS(exec::Op first = exec::kOmitted,
                exec::Op last = exec::kOmitted);
void TAKEFIELDS(exec::Op first = exec::kOmitted,
                exec::Op last = exec::kOmitted);
void CLEARFIELDS(exec::Op first = exec::kOmitted,
                 exec::Op last = exec::kOmitted);
// Push the row, column, height or width of: CurrentPosition (item omitted
// or no screen open); the open screen (its header; 25 x 80 for a full
// screen); a display element of the open screen at its current repetition
// (height 1, width its length); otherwise the field whose number is the
// item's value (absolute or relative) at its current repetition: height 1
// for pictured entry and menu fields, 0 without picture, byte 19 for
// point and text box fields, 1 for others; width the display width. A
// number that names no field gives 0.
void FIELDROW(exec::Op item = exec::kOmitted);
void FIELDCOL(exec::Op item = exec::kOmitted);
void FIELDROWS(exec::Op item = exec::kOmitted);
void FIELDCOLS(exec::Op item = exec::kOmitted);

// The same with plain values, for the engines.
struct FieldPlace {
  int row = 0, column = 0, height = 0, width = 0;
};
[[nodiscard]] bool ScreenIsOpen();
size_t OpenScreenCount();
// The number of the field that the next ACCEPT edits; 0 when no screen is
// open or when that lies past the last field (PENDINGFIELD).
int32_t PendingField();
// Closes, top first, every open screen opened from `table`: a window's
// saved image is written back; the screen below becomes open again (its
// border set again unless the border override is active, its colour
// through the colour override the default attribute). Closing the last
// open screen when it is a full screen clears the screen to spaces in the
// default attribute.
void CloseScreensOf(exec::Handle table);
// Installs the upward services this engine gives: exec's close_screens_of,
// pending_field and element_value, and values' field_on_open_screen,
// write_field and read_field. A display element (string without text,
// pictured string, menu item, value item) written while it is on the open
// screen is drawn at once at its group's repetition (cut or padded to its
// width, a pictured one formatted first) in its normal attribute with
// SET_ATTR and SKIP_NUL; read, it gives the characters on the screen
// there. Off the open screen writes are dropped and reads give spaces.
void InstallScreenHooks();
// Discards every open screen without restoring anything and puts the
// field entry state as at start (trap keys empty, LASTKEY and CHOSENITEM
// 0, insert toggle off).
void ResetScreens();

// ===========================================================================
// The screen builder (builder.cpp): lays a ScreenStructure into a
// declaration table through exec::TableBuilder.
//
// Set the header's fields, add the elements in drawing order (each Add
// returns the element's number, counted from 0), then Emit() appends the
// header and the elements to the table and returns the header's item.
// Constant texts go into the builder's data area when their element is
// added. A repeat group is named by its element number (`group`, -1 for
// none); every other reference (pictures, variables, constants, the field
// to go back to) is an exec::Ref: an item already in the table, a
// program-wide item, or a Label defined later. Colours are AttributeBytes;
// `display` is a set of DisplayFlags, a field's `flags` the display flags
// in the low byte and the behaviour flags (kField..., kMenu..., kPoint...)
// in the high byte.
//
// Failures: a group number that names no repeat group added before, or a
// text longer than 255 bytes, makes the builder fail: the element is not
// added (-1), later Adds do nothing, and Emit adds nothing and returns
// exec::kNoItem; error() tells the first fault. Faults of the table itself
// (sizes, labels) stick in the TableBuilder as its own errors.

// Box-drawing characters of code page 437 (double lines).
inline constexpr uint8_t kBoxTopLeft = 0xC9, kBoxTopRight = 0xBB,
                         kBoxBottomLeft = 0xC8, kBoxBottomRight = 0xBC,
                         kBoxHorizontal = 0xCD, kBoxVertical = 0xBA;
// A character 0 in a text leaves the cell under it as it is.
inline constexpr uint8_t kTransparent = 0x00;

// Pieces of compressed texts (for elements with kShowCompressed):
// kRunMark, c, n: n copies of c (n from 1 to 255).
std::string Run(uint8_t character, uint8_t count);
// left, then `count` copies of fill as one run, then right: one line of a
// box; the sides of a box have kTransparent as fill.
std::string BoxLine(uint8_t left, uint8_t fill, uint8_t count, uint8_t right);

// The display flags the designer gives repeat groups.
inline constexpr uint8_t kGroupDisplay = kShowInherit | kShowHighlightReverse;

class ScreenBuilder {
 public:
  explicit ScreenBuilder(exec::TableBuilder& b) : b_(b) {}
  ScreenBuilder(const ScreenBuilder&) = delete;
  ScreenBuilder& operator=(const ScreenBuilder&) = delete;

  // The header.
  uint16_t flags = kScreenDesigned;
  uint8_t colour = 0x07;
  uint8_t height = 0;  // 0: full screen
  uint8_t width = 0;
  exec::Ref top = exec::kNoItem, left = exec::kNoItem, help = exec::kNoItem;
  uint8_t border = kNoBorder;

  // String (kind 11) with a constant text, stored as given; with
  // kShowCompressed in `display` the text is a compressed one (Run,
  // BoxLine). kShowText is added.
  int Text(int row, int column, uint8_t colour, std::string_view text,
           uint8_t display = 0, int group = -1);
  // String display variable (kind 11 without text) of `length` cells.
  int String(int row, int column, uint8_t colour, uint8_t length,
             uint8_t display = 0, int group = -1);
  // Pictured string (kind 12): a display variable shown through `picture`.
  int Pictured(int row, int column, uint8_t colour, exec::Ref picture,
               uint8_t display = 0, int group = -1);
  // Repeat group (kind 9): `down` rows x `across` columns of repetitions,
  // `row_step` and `column_step` apart; `index` its index variable or
  // kNoItem; the numbers of its first and last field (0: none) and the
  // number of elements that belong to it.
  int Group(int row, int column, uint8_t down, uint8_t across, uint8_t row_step,
            uint8_t column_step, exec::Ref index, uint16_t first_field,
            uint16_t last_field, uint16_t elements,
            uint8_t display = kGroupDisplay);
  // A box as three compressed texts and a repeat group for its sides:
  // top line, the group (height - 2 rows), the sides (kTransparent
  // inside), bottom line, all in `colour`. Returns the top line's number;
  // the three after it are the group, the sides and the bottom line.
  int Box(int row, int column, int box_height, int box_width, uint8_t colour);
  // Entry field (kind 50). `picture` kNoItem: ACCEPT passes over it.
  int Entry(int row, int column, uint16_t flags, uint8_t colour,
            uint8_t highlight, exec::Ref picture, exec::Ref variable,
            exec::Ref back = exec::kNoItem, int group = -1,
            exec::Ref help = exec::kNoItem);
  // Menu field (kind 51) over the `items` menu items added after it;
  // `picture` that of its echo display (kNoItem: none), `variable` the
  // string that receives the chosen item's text.
  int Menu(int row, int column, uint16_t flags, uint8_t colour,
           uint8_t highlight, exec::Ref picture, exec::Ref variable,
           uint16_t items, exec::Ref back = exec::kNoItem,
           exec::Ref help = exec::kNoItem);
  // Menu item (kind 10) with its text; `selection_key` kNoItem: the first
  // character of the text; `alternative` kNoItem: the echo shows the text.
  int Item(int row, int column, uint8_t colour, uint8_t highlight,
           std::string_view text, uint8_t display = 0,
           exec::Ref selection_key = exec::kNoItem,
           exec::Ref alternative = exec::kNoItem,
           exec::Ref help = exec::kNoItem);
  // Pause field (kind 52) showing the prompt (a string item, or kNoItem
  // for none) while it waits.
  int Pause(int row, int column, uint8_t colour, exec::Ref prompt,
            uint16_t flags = 0, uint8_t highlight = 0,
            exec::Ref back = exec::kNoItem, exec::Ref help = exec::kNoItem);
  // Point field (kind 53): a bar of height x width on the repetitions of
  // `group`; bytes 17-18 take the group's index variable.
  int Point(int row, int column, uint16_t flags, uint8_t colour,
            uint8_t highlight, int group, uint8_t bar_height, uint8_t bar_width,
            exec::Ref back = exec::kNoItem, exec::Ref help = exec::kNoItem);
  // Text box field (kind 55) editing `variable` in height x width.
  int TextBox(int row, int column, uint16_t flags, uint8_t colour,
              uint8_t highlight, exec::Ref picture, exec::Ref variable,
              uint8_t box_height, uint8_t box_width,
              exec::Ref back = exec::kNoItem, exec::Ref help = exec::kNoItem);
  // Paint area (kind 54) of height x width cells.
  int Paint(int row, int column, uint8_t colour, uint8_t paint_height,
            uint8_t paint_width, uint8_t display = 0, int group = -1);
  // Value item (kind 56) of `item_width` cells, shown from its own value.
  int ValueItem(int row, int column, uint8_t colour, uint8_t highlight,
                uint8_t item_width, uint8_t display = 0, int group = -1,
                exec::Ref alternative = exec::kNoItem,
                exec::Ref help = exec::kNoItem);

  // Appends the header and the elements; returns the header's item.
  exec::Op Emit();
  // The item of an element, after Emit (kNoItem for another number).
  exec::Op Index(int element) const;
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  static constexpr size_t kMaxRefs = 5;
  struct Pending {
    std::vector<uint8_t> bytes;
    int group = -1;
    std::vector<exec::RefAt> refs;  // at most kMaxRefs
  };
  Pending Start(uint8_t kind, int row, int column, uint8_t colour,
                uint16_t flags, int group);
  void Field(Pending& p, uint8_t highlight, exec::Ref help, exec::Ref picture,
             exec::Ref back);
  int Add(Pending p);
  bool GroupOk(int group);
  uint32_t DataOf(std::string_view text);
  void Fail(const std::string& message);

  exec::TableBuilder& b_;
  std::vector<Pending> elements_;
  std::vector<uint16_t> indexes_;
  std::string error_;
};

// ===========================================================================
// Field entry and the accept loop (accept.cpp, editor.cpp).
//
// Key codes are platform::key (platform/platform.h).
//
// The key reader (ACCEPT's editors and ASK): waits for a key (WaitForKey:
// screen saver and idle hook); F1 or Shift-F1 while a help topic is in
// force (the current field's, else the screen's) goes to the help hook and
// is not delivered; the code becomes LASTKEY; a code inside a trap key
// range sets the trap flag and is delivered as Enter. ReadKey(false)
// leaves out the trap step.
uint16_t ReadKey(bool trap_keys = true);
// Trap key ranges: kTrapSlots slots of low..high (low 0: free).
inline constexpr int kTrapSlots = 16;

// ACCEPT: edits the current field of the open screen and returns when a
// field is completed; CURRENTFIELD then gives its number. Backwards moves
// loop inside. Fatal 58 "NO OPEN SCREEN" without an open screen. A screen
// without fields returns at once. While the open screen's pass-through is
// on (GOTOFIELD without operand) every editor takes Enter at once, without
// a highlight or a wait, and that Enter is not a trap key, so the fields'
// checks run; a check that fails ends pass-through and waits for input.
// Pass-through also ends when ACCEPT moves past the last field.
void ACCEPT();
int32_t Accept();  // the same, returning the completed field (0: none)
// GOTOFIELD(field): that field (absolute, relative, or 0 for the field
// last completed, field 1 when none) becomes current; pass-through ends
// when it is the field just completed. Without operand pass-through starts
// and LASTKEY becomes 0.
void GOTOFIELD(exec::Op field = exec::kOmitted);
// Push: the field the last ACCEPT completed (0 without an open screen);
// LASTKEY; the key waiting without taking it (0 when none).
void CURRENTFIELD();
void LASTKEY();
void KEYWAITING();
// Reads one key through the key reader; LASTKEY gives it.
void ASK();
// Both omitted: the trap key table is emptied. One: that key is trapped.
// Two: the range between them (either order). A table with every slot in
// use takes no more.
void TRAPKEY(exec::Op key = exec::kOmitted, exec::Op last = exec::kOmitted);
// The key test of procedures: LASTKEY, COMPARETOP(code), WASEQUAL,
// WHENTRUE, exactly those operations; true when the last key is `code`
// (the code after WHENTRUE's branch place runs).
inline bool KeyIs(int16_t code) {
  LASTKEY();
  exec::COMPARETOP(code);
  exec::WASEQUAL();
  return exec::WHENTRUE();
}

uint16_t LastKey();
int32_t CurrentField();
bool InsertToggle();

struct EntryHooks {
  // Shows help for a topic (the help system); the key that asked for it
  // does not reach the field either way.
  void (*help)(std::string_view topic) = nullptr;
};
EntryHooks& GetEntryHooks();

// ===========================================================================
// Menus and point fields (menus.cpp).
//
// CHOSENITEM pushes the number of what the last menu or point field chose:
// the item's position in its menu (1-based, element order) or the point
// field's entry (1 .. rows x columns of its group); 0 when nothing was.
void CHOSENITEM();
int32_t ChosenItem();

// ===========================================================================
// The drawing statements with operands (screen_ops.cpp): each operand is
// resolved in order and read as a number (the value as text for
// SHOWVALUE); exec::kOmitted is an omitted value. SHOWVALUE's picture
// operand names a Picture: a string picture pads or cuts the text to its
// width, any other formats the value through it.
void SETCOLORS(exec::Op foreground = exec::kOmitted,
               exec::Op background = exec::kOmitted,
               exec::Op border = exec::kOmitted);
void CLEARAREA(exec::Op row = exec::kOmitted, exec::Op column = exec::kOmitted,
               exec::Op rows = exec::kOmitted,
               exec::Op columns = exec::kOmitted);
void SHOWVALUE(exec::Op row, exec::Op column, exec::Op value,
               exec::Op picture = exec::kOmitted);
void PLACECURSOR(exec::Op row = exec::kOmitted,
                 exec::Op column = exec::kOmitted);
void SCROLLAREA(exec::Op row, exec::Op column, exec::Op rows, exec::Op columns,
                exec::Op count = exec::kOmitted);
void SOUNDTONE(exec::Op frequency = exec::kOmitted,
               exec::Op duration = exec::kOmitted);

}  // namespace korvel::screen

#endif  // KORVEL_SCREEN_SCREEN_H_
