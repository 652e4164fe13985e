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
#ifndef KORVEL_SCREEN_SCREEN_H_
#define KORVEL_SCREEN_SCREEN_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/terminal.h"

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
// is no wait. The beep of a refused key is Beep().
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

// Takes the terminal (platform::Terminal().open()) and shows the buffer.
// On success the terminal is given back at the end of the program
// (core::AtEndOfProgram) and a terminal that goes away ends the program in
// order (exit code 255). False when there is no terminal.
bool OpenDisplay();
void CloseDisplay();
bool DisplayOpen();
// Shows what changed since the last call.
void Present();

struct ScreenHooks {
  // Runs on each turn of the wait for a key (the Ctrl-Break check).
  void (*idle)() = nullptr;
};
ScreenHooks& Hooks();

// Waits for a key: presents, resets the idle count, and loops asking the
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
// character taken marks the log unacknowledged until a pause's key. The
// first message shown registers AcknowledgeAtEnd with the end of the
// program (after the display's own end step, so it runs before the
// terminal is given back). With the display not open the text goes to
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

}  // namespace korvel::screen

#endif  // KORVEL_SCREEN_SCREEN_H_
