// terminal: the text display and the keyboard on a Linux terminal.
//
// The screen engine keeps the 80 x 25 cell buffer and tells which cells it
// changed; this layer shows such frames on a terminal and turns the bytes a
// terminal sends into the program's 16-bit key codes. It uses no terminal
// database: it speaks the sequences that xterm-compatible terminals (tmux
// included) and the Linux console share, and chooses between them by TERM.
//
// Everything above reaches the terminal through the table of operations
// returned by Terminal(): the POSIX terminal in the program, the virtual
// terminal (virtualterm::) in tests.
//
// Output. A frame is shown by one write of the bytes that bring the terminal
// from what it shows to the frame (ScreenEncoder): only cells that look
// different are written, attributes are sent only when they change and only
// the parts that change, the cursor is moved only where the next cell to
// write is not where the last write left it (or where rewriting the cells in
// between is shorter), runs of blanks are erased in place, and when the
// engine reports that rows moved up or down the encoder scrolls that band of
// the terminal when doing so takes fewer bytes. Glyphs are the code page 437
// shapes of all 256 codes as UTF-8 (0 and 255 are blanks); without a UTF-8
// locale ASCII stand-ins are sent (box lines as "-", "=", "|", "+").
//
// Colours: foreground bits 0-2 and the intensity bit give 16 colours, bits
// 4-6 eight backgrounds and bit 7 blink. The PC numbers colours blue, green,
// red in bits 0-2 where the terminal counts red, green, blue, so 1 (blue)
// and 4 (red) swap places, as do 3 (cyan) and 6 (brown/yellow). Bright
// foregrounds are SGR 90-97; on the Linux console bold, which it shows as
// bright.
//
// Size. The 80 x 25 screen stands at the top left of a larger terminal. A
// smaller one shows a notice asking for 80 x 25 until it is large enough;
// then, as after any change of size or a return from Ctrl-Z, the whole
// screen is drawn again.
//
// Modes. open() saves the terminal settings, switches to raw mode, enters
// the alternate screen, turns autowrap off and turns on, in this order, the
// application keypad, bracketed paste, xterm's modifyOtherKeys (level 2)
// and the kitty keyboard protocol (level 1, disambiguate); the Linux
// console gets none of the last three. close() turns them off in reverse
// order, shows the cursor with its default shape, leaves the alternate
// screen and restores the settings. The terminal is put back the same way
// at exit(), on SIGTERM, SIGHUP and SIGQUIT and on crash signals (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT) with async-signal-safe calls only, after
// which the process dies of the signal. SIGINT counts as Ctrl-Break. Ctrl-Z
// (or SIGTSTP) puts the terminal back and stops; SIGCONT takes it again and
// redraws. A terminal that went away (EIO, EPIPE, end of input) calls the
// `lost` hook, which ends the program in order; without a hook the process
// exits with 255.
//
// Input. One byte-level decoder (KeyDecoder) reads every form below and
// gives each key as its key code (namespace key), or drops it when the key
// has no code. A lone Esc is told from the start of a sequence by a pause:
// when no further byte comes within the escape delay (25 ms, or ESCDELAY
// milliseconds from the environment), the Esc is a key; a partial sequence
// is dropped at that point, so that no stray bytes leave the decoder stuck.
//
//   form                                    example          key
//   printable ASCII, UTF-8 (as code page    "a", "\xc3\xa9"  97, 130
//     437; characters it lacks are dropped)
//   Latin-1 byte (locale not UTF-8)         "\xe9"           130
//   control bytes                           "\x01"           Ctrl-A 577
//   CSI cursor, editing and function keys   ESC [ A, ESC [ 5 ~, ESC [ 1 5 ~
//   xterm modifier parameter                ESC [ 1 ; 5 H    Ctrl-Home 283
//   SS3 keys (application cursor/keypad)    ESC O A, ESC O P, ESC O k
//   Linux console F1-F5, Shift-F1-F8        ESC [ [ A, ESC [ 2 5 ~
//   rxvt Shift/Ctrl forms                   ESC [ 5 ^, ESC [ 2 $, ESC O d
//   Alt as an Esc prefix                    ESC x            Alt-X 1112
//   (also before a sequence)                ESC ESC [ 1 1 ~  Alt-F1 3073
//   xterm modifyOtherKeys                   ESC [ 2 7 ; 5 ; 1 3 ~  280
//   kitty keyboard protocol (CSI u)         ESC [ 2 7 ; 5 u  Ctrl-Esc 279
//   bracketed paste                         ESC [ 2 0 0 ~ text ESC [ 2 0 1 ~
//
// Pasted text arrives as its characters; a tab becomes a space and other
// control characters (line ends included) are dropped, so a paste cannot
// press Enter, Esc or Ctrl-Break. A key is mapped by its modifier class in
// the keyboard's order of precedence: Alt before Ctrl before Shift. Shift
// with a cursor or editing key gives the key itself. Two keys do not reach
// the program as key codes: Ctrl-C is Ctrl-Break (it sets the break flag,
// which take_break reports) and Ctrl-Z suspends the program.
//
// Keys an ordinary terminal cannot send. Without the extended modes the
// terminal sends the same bytes for Ctrl-Esc and Esc, Ctrl-Enter and Enter,
// and so on. These stand in for them:
//
//   press                      gives
//   Ctrl-J (line feed)         Ctrl-Enter (280)
//   Ctrl-Space (NUL)           Ctrl-Space (290)
//   Ctrl-H (^H), unless the    Ctrl-Backspace (281); when the terminal's
//     terminal erases with ^H    erase character is ^H it is Backspace
//   Ctrl-] then a key          the key with Ctrl: Ctrl-] Esc is Ctrl-Esc
//                              (279), Ctrl-] Enter Ctrl-Enter, Ctrl-] Home
//                              Ctrl-Home, Ctrl-] x Ctrl-X; Ctrl-] Ctrl-]
//                              is Ctrl-] (605)
//   Ctrl-^ (Ctrl-6) then a     the key with Shift: Ctrl-^ Esc is Shift-Esc
//     key                      (273), Ctrl-^ Enter Shift-Enter, Ctrl-^
//                              Space Shift-Space, Ctrl-^ F1 Shift-F1;
//                              Ctrl-^ Ctrl-^ is Ctrl-6 (566)
//   Esc then a key             the key with Alt (Esc x is Alt-X)
//
// The two prefixes act the same when the extended modes deliver them as
// sequences, so they work on every terminal; the program uses neither
// Ctrl-] nor Ctrl-6 for anything else. With a prefix pending, an Esc still
// waits for the escape delay.
#ifndef KORVEL_PLATFORM_TERMINAL_H_
#define KORVEL_PLATFORM_TERMINAL_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::platform {

// ---------------------------------------------------------------------------
// Key codes: one 16-bit code per key, the same wherever keys are read.
// Characters (1..255) are their own codes (code page 437).
namespace key {
inline constexpr uint16_t kNone = 0;
inline constexpr uint16_t kEsc = 256;
inline constexpr uint16_t kEnter = 257;
inline constexpr uint16_t kBackspace = 258;
inline constexpr uint16_t kTab = 259;
inline constexpr uint16_t kKeypadStar = 260;
inline constexpr uint16_t kHome = 261;
inline constexpr uint16_t kUp = 262;
inline constexpr uint16_t kPgUp = 263;
inline constexpr uint16_t kKeypadMinus = 264;
inline constexpr uint16_t kLeft = 265;
inline constexpr uint16_t kRight = 266;
inline constexpr uint16_t kKeypadPlus = 267;
inline constexpr uint16_t kEnd = 268;
inline constexpr uint16_t kDown = 269;
inline constexpr uint16_t kPgDn = 270;
inline constexpr uint16_t kIns = 271;
inline constexpr uint16_t kDel = 272;
inline constexpr uint16_t kShiftEsc = 273;
inline constexpr uint16_t kShiftEnter = 274;
inline constexpr uint16_t kShiftBackspace = 275;
inline constexpr uint16_t kShiftTab = 276;
inline constexpr uint16_t kShiftKeypadMinus = 277;
inline constexpr uint16_t kShiftKeypadPlus = 278;
inline constexpr uint16_t kCtrlEsc = 279;
inline constexpr uint16_t kCtrlEnter = 280;
inline constexpr uint16_t kCtrlBackspace = 281;
inline constexpr uint16_t kCtrlPrtSc = 282;
inline constexpr uint16_t kCtrlHome = 283;
inline constexpr uint16_t kCtrlPgUp = 284;
inline constexpr uint16_t kCtrlLeft = 285;
inline constexpr uint16_t kCtrlRight = 286;
inline constexpr uint16_t kCtrlEnd = 287;
inline constexpr uint16_t kCtrlPgDn = 288;
inline constexpr uint16_t kShiftSpace = 289;
inline constexpr uint16_t kCtrlSpace = 290;
inline constexpr uint16_t kCtrlBase = 512;  // + capital letter: Ctrl-A 577
inline constexpr uint16_t kCtrl2 = 562;
inline constexpr uint16_t kCtrl6 = 566;
inline constexpr uint16_t kCtrlMinus = 557;
inline constexpr uint16_t kCtrlLeftBracket = 603;
inline constexpr uint16_t kCtrlBackslash = 604;
inline constexpr uint16_t kCtrlRightBracket = 605;
inline constexpr uint16_t kAltBase = 1024;  // + capital letter or digit
inline constexpr uint16_t kAltMinus = 1069;
inline constexpr uint16_t kAltEquals = 1085;
inline constexpr uint16_t kF1 = 2049;       // F1..F12: 2049..2060
inline constexpr uint16_t kCtrlF1 = 2561;   // 2561..2572
inline constexpr uint16_t kAltF1 = 3073;    // 3073..3084
inline constexpr uint16_t kShiftF1 = 3585;  // 3585..3596
constexpr uint16_t Ctrl(char capital) { return kCtrlBase + capital; }
constexpr uint16_t Alt(char capital) { return kAltBase + capital; }
constexpr uint16_t F(int n) { return kF1 + n - 1; }
}  // namespace key

// ---------------------------------------------------------------------------
// Frames.
inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenCells = kScreenRows * kScreenColumns;

// One cell: a code page 437 character and its attribute byte (bits 0-2
// foreground, 3 intensity, 4-6 background, 7 blink).
struct Cell {
  uint8_t ch;
  uint8_t attr;
  bool operator==(const Cell&) const = default;
};

// The changed columns of one row, 0-based and inclusive; first > last when
// the row is unchanged.
struct RowSpan {
  uint8_t first;
  uint8_t last;
};
inline constexpr RowSpan kCleanRow = {kScreenColumns, 0};

// Rows top..bottom (0-based) of the previous frame moved up by count rows
// (down when negative) before the frame's other changes; count 0: none.
// Only a suggestion: what is drawn follows the cells alone.
struct ScrollHint {
  uint8_t top = 0;
  uint8_t bottom = 0;
  int8_t count = 0;
};

enum class CursorStyle : uint8_t { kHidden, kUnderline, kHalfBlock, kBlock };

struct Frame {
  const Cell* cells = nullptr;      // kScreenCells, row by row
  const RowSpan* damage = nullptr;  // kScreenRows spans; null: every cell
  ScrollHint scroll;
  uint8_t cursor_row = 0;  // 0-based
  uint8_t cursor_column = 0;
  CursorStyle cursor = CursorStyle::kHidden;
};

// What the encoder may use of the terminal.
struct TerminalProfile {
  bool utf8 = true;               // UTF-8 glyphs; ASCII stand-ins otherwise
  bool linux_console = false;     // bold for bright, its own cursor sequence,
                                  // scrolling by line feeds
  bool erase_with_colour = true;  // erasing fills with the current
                                  // background (every terminal named above)
  int columns = kScreenColumns;   // the terminal's size
  int rows = kScreenRows;
};

// The profile for the environment: TERM, and the locale from LC_ALL,
// LC_CTYPE and LANG (the first that is set); size 80 x 25.
TerminalProfile ProfileFromEnvironment();

// The glyph bytes of a character: UTF-8 or the ASCII stand-in.
std::string_view Glyph(uint8_t ch, bool utf8);
// The code page 437 character for a Unicode code point, 0 when it has none.
// Only code points from 0x80 are mapped (ASCII is itself).
uint8_t FromUnicode(uint32_t code_point);

// Turns frames into terminal output. It keeps what the terminal shows (the
// shadow), the attribute in force and the cursor, and for each frame
// appends the bytes that bring the terminal to the frame, choosing between
// a plain update and one that scrolls by the frame's hint by their length.
// The first frame after construction or Invalidate clears the terminal
// first and draws every cell.
class ScreenEncoder {
 public:
  explicit ScreenEncoder(const TerminalProfile& profile = {});
  ~ScreenEncoder();
  ScreenEncoder(const ScreenEncoder&) = delete;
  ScreenEncoder& operator=(const ScreenEncoder&) = delete;
  void SetProfile(const TerminalProfile& profile);
  const TerminalProfile& profile() const { return profile_; }
  // The terminal's contents are unknown (new, resized, resumed).
  void Invalidate();
  void Encode(const Frame& frame, std::string* out);

  struct State;  // the shadow, the attribute in force, the cursor

 private:
  TerminalProfile profile_;
  std::unique_ptr<State> state_;
  bool cleared_ = false;  // false: the next frame starts by clearing
};

// ---------------------------------------------------------------------------
// The key decoder. The state machine is described in keys.cpp.

// Pseudo-codes for the two keys that are requests, not keys.
inline constexpr uint16_t kBreakRequest = 0xFFFE;    // Ctrl-C: Ctrl-Break
inline constexpr uint16_t kSuspendRequest = 0xFFFD;  // Ctrl-Z: suspend

enum class TerminalFlavour : uint8_t { kXterm, kLinuxConsole, kRxvt };

struct DecoderOptions {
  TerminalFlavour flavour = TerminalFlavour::kXterm;
  bool utf8 = true;              // bytes from 0x80 are UTF-8, else Latin-1
  bool erase_is_ctrl_h = false;  // ^H is Backspace (the terminal's erase)
  uint32_t escape_delay_ms = 25;
};

// The escape delay: ESCDELAY from the environment when it is a number of
// milliseconds, 25 otherwise.
uint32_t EscapeDelayFromEnvironment();
TerminalFlavour FlavourFromEnvironment();

class KeyDecoder {
 public:
  explicit KeyDecoder(const DecoderOptions& options = {});
  // Decodes bytes that arrived together; appends the codes completed.
  void Feed(std::string_view bytes, std::vector<uint16_t>* out);
  // No byte came within PendingMs() of the last: a pending Esc becomes a
  // key, a partial sequence is dropped, an unfinished paste ends.
  void Expire(std::vector<uint16_t>* out);
  // How long to wait for more bytes before calling Expire; -1 when nothing
  // waits (a pending prefix key waits for its key without a limit).
  int PendingMs() const;
  void Reset();

 private:
  void Byte(uint8_t b, std::vector<uint16_t>* out);
  void Emit(int id, unsigned mods, uint32_t ch, std::vector<uint16_t>* out);
  void Ground(uint8_t b, unsigned mods, std::vector<uint16_t>* out);
  void DispatchCsi(uint8_t final_byte, std::vector<uint16_t>* out);
  void DispatchSs3(uint8_t final_byte, std::vector<uint16_t>* out);
  void PasteByte(uint8_t b, std::vector<uint16_t>* out);
  void PasteChar(uint32_t cp, std::vector<uint16_t>* out);
  bool Utf8Byte(uint8_t b, uint32_t* cp);

  DecoderOptions options_;
  uint8_t state_ = 0;
  unsigned alt_ = 0;     // Alt from an Esc before the sequence
  unsigned prefix_ = 0;  // modifiers from the prefix keys
  std::string params_;   // parameter and intermediate bytes of a sequence
  uint8_t paste_match_ = 0;
  uint32_t utf8_cp_ = 0;
  uint8_t utf8_need_ = 0;
  unsigned utf8_mods_ = 0;
};

// ---------------------------------------------------------------------------
// The terminal operations.
struct TerminalOps {
  // Takes the terminal (modes above). False when there is none: standard
  // input or output is not a terminal.
  bool (*open)();
  // Puts the terminal back as open() found it. Safe to call when closed.
  void (*close)();
  // Shows a frame.
  void (*present)(const Frame& frame);
  // The next key code, waiting at most wait_ms. 0 when none came in time,
  // and also as soon as Ctrl-Break was pressed, so that the caller can
  // check take_break.
  uint16_t (*read_key)(uint32_t wait_ms);
  // The code of the key waiting, left waiting; 0 when none.
  uint16_t (*peek_key)();
  // Drops every key typed and not yet read.
  void (*discard_keys)();
  // Sounds the terminal's bell.
  void (*bell)();
  // True, once, when Ctrl-Break was pressed since the last call.
  bool (*take_break)();
};

const TerminalOps& Terminal();
// Installs a table; nullptr puts the POSIX terminal back.
void InstallTerminal(const TerminalOps* ops);
const TerminalOps& PosixTerminal();

// Upward services of the terminal, installed by the layers above.
struct TerminalHooks {
  // The terminal went away: end the program in order. Does not return.
  void (*lost)() = nullptr;
};
TerminalHooks& GetTerminalHooks();

// ---------------------------------------------------------------------------
// The virtual terminal for tests: a script of keys in, the cells of the
// frames presented out. The clock in force (a fake clock) measures pauses.
namespace virtualterm {
// Installs it as Terminal(): blank cells (attribute 0x07), an empty script.
void Install();
void Uninstall();  // the POSIX terminal again
// Script items, taken in order by read_key and peek_key.
void PushKey(uint16_t code);
void PushKeys(std::initializer_list<uint16_t> codes);
// Bytes for the decoder (xterm flavour, UTF-8). Bytes pushed one after the
// other arrive together; a pause of at least the escape delay in between
// ends a pending Esc.
void PushBytes(std::string_view bytes);
// Time passes without input: read_key sleeps it away on the clock in force.
void PushPause(uint32_t ms);
bool ScriptDone();
// What read_key does when the script has run out while it is asked to
// wait: by default it reports the test as stuck and aborts.
void SetOnExhausted(void (*handler)());

// What the frames showed (1-based positions).
Cell CellAt(int row, int column);
std::string RowText(int row);  // the 80 characters of a row
int CursorRow();
int CursorColumn();
CursorStyle Cursor();
int Frames();       // frames presented
int Bells();        // bells sounded
void PressBreak();  // as if Ctrl-C had been typed
}  // namespace virtualterm

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_TERMINAL_H_
