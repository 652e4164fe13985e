// The key decoder: terminal bytes to key codes.
//
// State machine (one byte at a time; "reprocess" hands the byte to Ground):
//
//   Ground     ESC -> Escape. A control byte, DEL, ASCII or a complete UTF-8
//              (or Latin-1) character is a key at once. Ctrl-] and Ctrl-^
//              are prefix keys: they add Ctrl or Shift to the next key (the
//              same prefix twice gives the prefix key itself).
//   Escape     '[' -> Csi; 'O' -> Ss3; ESC -> EscEsc; any other byte is that
//              key with Alt (back to Ground), except that on the Linux
//              console ESC Tab is Shift-Tab. Pause: the Esc key.
//   EscEsc     '[' or 'O' -> Csi or Ss3 with Alt (rxvt's Alt + key); any
//              other byte: the Esc key, then that byte again in Escape.
//              Pause: Esc twice.
//   Csi        parameter and intermediate bytes (0x20-0x3F) are gathered
//              (a sequence longer than kMaxParams is dropped at its end);
//              a final byte (0x40-0x7E, or '$' after
//              plain numbers, rxvt's Shift form) ends the sequence and it is
//              looked up (CSI 200 ~ -> Paste). A '[' right after CSI ->
//              CsiBracket (Linux console F1-F5). Any other byte: the
//              sequence is dropped and the byte reprocessed.
//              Pause: dropped.
//   CsiBracket 'A'..'E' is F1..F5; anything else is dropped.
//   Ss3        digits and ';' are gathered (a modifier); a final byte ends
//              it. Pause after ESC O alone: Alt-O.
//   Paste      every byte is text until CSI 201 ~; characters are keys, a
//              tab a space, other controls are dropped. A long pause (a
//              paste whose end never comes) ends it.
//
// A UTF-8 character is gathered across bytes in Ground and Paste; a broken
// one is dropped. Every finished key is mapped to its code by its key, its
// modifiers and, for characters, the character (CodeFor); keys without a
// code are dropped.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"

namespace korvel::platform {
namespace {

enum State : uint8_t {
  kGround,
  kEscape,
  kEscEsc,
  kCsi,
  kCsiBracket,
  kSs3,
  kPaste,
};

constexpr size_t kMaxParams = 32;
constexpr int kPasteIdleMs = 1000;
constexpr char kPasteEnd[] = "\x1b[201~";
constexpr uint8_t kPasteEndLength = 6;

// Modifier bits as the xterm and kitty parameters count them (less one).
constexpr unsigned kShift = 1, kAlt = 2, kCtrl = 4;
constexpr unsigned kOtherMods = 8 | 16 | 32;  // Super, Hyper, Meta
constexpr unsigned kLockMods = 64 | 128;      // Caps Lock, Num Lock

enum KeyId : int {
  kIdNone,
  kIdChar,    // a character (ch)
  kIdKeypad,  // a keypad digit or sign that types its character (ch)
  kIdEsc,
  kIdEnter,
  kIdBackspace,
  kIdTab,
  kIdKeypadStar,
  kIdKeypadMinus,
  kIdKeypadPlus,
  kIdHome,
  kIdUp,
  kIdPgUp,
  kIdLeft,
  kIdRight,
  kIdEnd,
  kIdDown,
  kIdPgDn,
  kIdIns,
  kIdDel,
  kIdPrtSc,
  kIdPause,
  kIdFunction,  // F1..F12 (ch = 1..12)
};

// Codes of the keys that are not characters, by modifier class.
struct ClassCodes {
  uint16_t plain, shift, ctrl, alt;
};

ClassCodes CodesOf(int id) {
  using namespace key;
  switch (id) {
    case kIdEsc:
      return {kEsc, kShiftEsc, kCtrlEsc, 0};
    case kIdEnter:
      return {kEnter, kShiftEnter, kCtrlEnter, 0};
    case kIdBackspace:
      return {kBackspace, kShiftBackspace, kCtrlBackspace, 0};
    case kIdTab:
      return {kTab, kShiftTab, 0, 0};
    case kIdKeypadStar:
      return {kKeypadStar, kKeypadStar, 0, 0};
    case kIdKeypadMinus:
      return {kKeypadMinus, kShiftKeypadMinus, 0, 0};
    case kIdKeypadPlus:
      return {kKeypadPlus, kShiftKeypadPlus, 0, 0};
    case kIdHome:
      return {kHome, kHome, kCtrlHome, 0};
    case kIdUp:
      return {kUp, kUp, 0, 0};
    case kIdPgUp:
      return {kPgUp, kPgUp, kCtrlPgUp, 0};
    case kIdLeft:
      return {kLeft, kLeft, kCtrlLeft, 0};
    case kIdRight:
      return {kRight, kRight, kCtrlRight, 0};
    case kIdEnd:
      return {kEnd, kEnd, kCtrlEnd, 0};
    case kIdDown:
      return {kDown, kDown, 0, 0};
    case kIdPgDn:
      return {kPgDn, kPgDn, kCtrlPgDn, 0};
    case kIdIns:
      return {kIns, kIns, 0, 0};
    case kIdDel:
      return {kDel, kDel, 0, 0};
    case kIdPrtSc:
      return {0, 0, kCtrlPrtSc, 0};
    case kIdPause:
      return {0, 0, kBreakRequest, 0};
    default:
      return {0, 0, 0, 0};
  }
}

// The code of a key. Alt decides before Ctrl, Ctrl before Shift.
uint16_t CodeFor(int id, unsigned mods, uint32_t ch) {
  if (mods & kOtherMods) return 0;
  enum {
    kPlain,
    kShifted,
    kControl,
    kAlted
  } cls = (mods & kAlt)     ? kAlted
          : (mods & kCtrl)  ? kControl
          : (mods & kShift) ? kShifted
                            : kPlain;
  if (id == kIdFunction) {
    if (ch < 1 || ch > 12) return 0;
    const uint16_t base[] = {key::kF1, key::kShiftF1, key::kCtrlF1,
                             key::kAltF1};
    return static_cast<uint16_t>(base[cls] + ch - 1);
  }
  if (id == kIdKeypad) {
    return cls == kPlain || cls == kShifted ? static_cast<uint16_t>(ch) : 0;
  }
  if (id != kIdChar) {
    ClassCodes c = CodesOf(id);
    const uint16_t codes[] = {c.plain, c.shift, c.ctrl, c.alt};
    return codes[cls];
  }
  if (ch == 0 || ch > 0xFF) return 0;
  bool lower = ch >= 'a' && ch <= 'z';
  bool upper = ch >= 'A' && ch <= 'Z';
  uint16_t capital = static_cast<uint16_t>(lower ? ch - 'a' + 'A' : ch);
  switch (cls) {
    case kPlain:
      return static_cast<uint16_t>(ch);
    case kShifted:
      if (ch == ' ') return key::kShiftSpace;
      return lower ? capital : static_cast<uint16_t>(ch);
    case kControl:
      if (lower || upper) {
        if (capital == 'C') return kBreakRequest;
        if (capital == 'Z') return kSuspendRequest;
        return key::Ctrl(static_cast<char>(capital));
      }
      switch (ch) {
        case ' ':
          return key::kCtrlSpace;
        case '2':
        case '@':
          return key::kCtrl2;
        case '6':
        case '^':
          return key::kCtrl6;
        case '-':
        case '_':
          return key::kCtrlMinus;
        case '[':
          return key::kCtrlLeftBracket;
        case '\\':
          return key::kCtrlBackslash;
        case ']':
          return key::kCtrlRightBracket;
        default:
          return 0;
      }
    case kAlted:
      if (lower || upper) return key::Alt(static_cast<char>(capital));
      if (ch >= '0' && ch <= '9')
        return static_cast<uint16_t>(key::kAltBase + ch);
      if (ch == '-') return key::kAltMinus;
      if (ch == '=') return key::kAltEquals;
      return 0;
  }
  return 0;
}

// The numeric parameters of a sequence. Any number of them may come (a
// paste can deliver anything); the first kKept are kept, each with up to
// kParts colon-separated parts, and At() reads 0 for anything not kept.
struct Params {
  static constexpr int kKept = 8, kParts = 3;
  int value[kKept][kParts] = {};
  int count = 0;      // parameters seen, kept or not
  int last = 0;       // first part of the last parameter
  bool plain = true;  // digits and separators only

  int At(int index, int part = 0) const {
    if (index < 0 || index >= kKept || part < 0 || part >= kParts) return 0;
    return value[index][part];
  }
};

Params ParseParams(const std::string& bytes) {
  Params p;
  if (bytes.empty()) return p;
  p.count = 1;
  int part = 0;
  int current = 0;  // first part of the parameter being read
  for (char c : bytes) {
    if (c >= '0' && c <= '9') {
      const int digit = c - '0';
      if (p.count <= Params::kKept) {
        int& v = p.value[p.count - 1]
                        [part < Params::kParts ? part : Params::kParts - 1];
        if (v < 100000) v = v * 10 + digit;
      }
      if (part == 0 && current < 100000) current = current * 10 + digit;
    } else if (c == ';') {
      ++p.count;
      part = 0;
      current = 0;
    } else if (c == ':') {
      ++part;
    } else {
      p.plain = false;
    }
  }
  p.last = current;
  return p;
}

// Modifier bits from an xterm/kitty modifier parameter (1 + bits).
unsigned ModsOf(int parameter) {
  return parameter > 1 ? static_cast<unsigned>(parameter - 1) & ~kLockMods : 0;
}

// The cursor keys CSI and SS3 share: A B C D are the arrows, H Home, F End.
int CursorKey(uint8_t final_byte) {
  switch (final_byte) {
    case 'A':
      return kIdUp;
    case 'B':
      return kIdDown;
    case 'C':
      return kIdRight;
    case 'D':
      return kIdLeft;
    case 'H':
      return kIdHome;
    case 'F':
      return kIdEnd;
    default:
      return kIdNone;
  }
}

// Keys of the CSI n ~ form.
int TildeKey(int n, TerminalFlavour flavour, unsigned* mods, uint32_t* ch) {
  switch (n) {
    case 1:
    case 7:
      return kIdHome;
    case 2:
      return kIdIns;
    case 3:
      return kIdDel;
    case 4:
    case 8:
      return kIdEnd;
    case 5:
      return kIdPgUp;
    case 6:
      return kIdPgDn;
    default:
      break;
  }
  static const int kFunctions[][2] = {{11, 1}, {12, 2},  {13, 3},  {14, 4},
                                      {15, 5}, {17, 6},  {18, 7},  {19, 8},
                                      {20, 9}, {21, 10}, {23, 11}, {24, 12}};
  for (const auto& f : kFunctions) {
    if (f[0] == n) {
      *ch = static_cast<uint32_t>(f[1]);
      return kIdFunction;
    }
  }
  // Shifted function keys as the Linux console (F1-F8) and rxvt (F3-F10)
  // number them.
  static const int kShifted[] = {25, 26, 28, 29, 31, 32, 33, 34};
  for (int i = 0; i < 8; ++i) {
    if (kShifted[i] == n) {
      *mods |= kShift;
      *ch = static_cast<uint32_t>(i +
                                  (flavour == TerminalFlavour::kRxvt ? 3 : 1));
      return kIdFunction;
    }
  }
  return kIdNone;
}

// Keys named by a Unicode code point (kitty, modifyOtherKeys).
int CodePointKey(uint32_t cp, uint32_t* ch) {
  switch (cp) {
    case 9:
      return kIdTab;
    case 13:
      return kIdEnter;
    case 27:
      return kIdEsc;
    case 8:
    case 127:
      return kIdBackspace;
    default:
      break;
  }
  if (cp >= 32 && cp < 127) {
    *ch = cp;
    return kIdChar;
  }
  if (cp >= 57399 && cp <= 57408) {  // keypad 0-9
    *ch = '0' + (cp - 57399);
    return kIdKeypad;
  }
  switch (cp) {
    case 57409:
      *ch = '.';
      return kIdKeypad;
    case 57410:
      *ch = '/';
      return kIdKeypad;
    case 57411:
      return kIdKeypadStar;
    case 57412:
      return kIdKeypadMinus;
    case 57413:
      return kIdKeypadPlus;
    case 57414:
      return kIdEnter;
    case 57415:
      *ch = '=';
      return kIdKeypad;
    case 57416:
      *ch = ',';
      return kIdKeypad;
    case 57417:
      return kIdLeft;
    case 57418:
      return kIdRight;
    case 57419:
      return kIdUp;
    case 57420:
      return kIdDown;
    case 57421:
      return kIdPgUp;
    case 57422:
      return kIdPgDn;
    case 57423:
      return kIdHome;
    case 57424:
      return kIdEnd;
    case 57425:
      return kIdIns;
    case 57426:
      return kIdDel;
    case 57361:
      return kIdPrtSc;
    case 57362:
      return kIdPause;
    default:
      break;
  }
  if (cp >= 0x80) {
    uint8_t c = FromUnicode(cp);
    if (c != 0) {
      *ch = c;
      return kIdChar;
    }
  }
  return kIdNone;
}

}  // namespace

KeyDecoder::KeyDecoder(const DecoderOptions& options) : options_(options) {}

void KeyDecoder::Reset() {
  state_ = kGround;
  alt_ = prefix_ = 0;
  params_.clear();
  paste_match_ = 0;
  utf8_need_ = 0;
}

void KeyDecoder::Feed(std::string_view bytes, std::vector<uint16_t>* out) {
  for (char c : bytes) Byte(static_cast<uint8_t>(c), out);
}

int KeyDecoder::PendingMs() const {
  if (state_ == kPaste) return kPasteIdleMs;
  if (state_ != kGround || utf8_need_ > 0) {
    return static_cast<int>(options_.escape_delay_ms);
  }
  return -1;
}

void KeyDecoder::Expire(std::vector<uint16_t>* out) {
  utf8_need_ = 0;
  switch (state_) {
    case kEscape:
      state_ = kGround;
      Emit(kIdEsc, 0, 0, out);
      break;
    case kEscEsc:
      state_ = kGround;
      Emit(kIdEsc, 0, 0, out);
      Emit(kIdEsc, 0, 0, out);
      break;
    case kSs3:
      state_ = kGround;
      if (params_.empty()) Emit(kIdChar, kAlt | alt_, 'O', out);
      break;
    default:
      state_ = kGround;
      break;
  }
  params_.clear();
  alt_ = 0;
  paste_match_ = 0;
}

// Gathers a UTF-8 character. True with *cp set when one is complete.
bool KeyDecoder::Utf8Byte(uint8_t b, uint32_t* cp) {
  if (utf8_need_ > 0 && (b & 0xC0) == 0x80) {
    utf8_cp_ = (utf8_cp_ << 6) | (b & 0x3F);
    if (--utf8_need_ == 0) {
      *cp = utf8_cp_;
      return true;
    }
    return false;
  }
  utf8_need_ = 0;
  if ((b & 0xE0) == 0xC0) {
    utf8_cp_ = b & 0x1F;
    utf8_need_ = 1;
  } else if ((b & 0xF0) == 0xE0) {
    utf8_cp_ = b & 0x0F;
    utf8_need_ = 2;
  } else if ((b & 0xF8) == 0xF0) {
    utf8_cp_ = b & 0x07;
    utf8_need_ = 3;
  }
  return false;  // a lead byte, or a stray continuation (dropped)
}

void KeyDecoder::Emit(int id, unsigned mods, uint32_t ch,
                      std::vector<uint16_t>* out) {
  uint16_t own = CodeFor(id, mods, ch);
  // The prefix keys, or the key itself when its prefix is pending.
  if (own == key::kCtrlRightBracket || own == key::kCtrl6) {
    unsigned bit = own == key::kCtrlRightBracket ? kCtrl : kShift;
    if ((prefix_ & bit) == 0) {
      prefix_ |= bit;
      return;
    }
    prefix_ = 0;
    out->push_back(own);
    return;
  }
  uint16_t code = prefix_ != 0 ? CodeFor(id, mods | prefix_, ch) : own;
  prefix_ = 0;
  if (code != 0) out->push_back(code);
}

void KeyDecoder::Ground(uint8_t b, unsigned mods, std::vector<uint16_t>* out) {
  if (b >= 0x80 || utf8_need_ > 0) {
    if (!options_.utf8) {
      uint8_t c = b >= 0xA0 ? FromUnicode(b) : 0;  // Latin-1
      if (c != 0) Emit(kIdChar, mods, c, out);
      return;
    }
    if (b >= 0x80) {
      if ((b & 0xC0) != 0x80) utf8_mods_ = mods;  // a lead byte
      uint32_t cp = 0;
      if (Utf8Byte(b, &cp)) {
        uint8_t c = FromUnicode(cp);
        if (c != 0) Emit(kIdChar, utf8_mods_, c, out);
      }
      return;
    }
    utf8_need_ = 0;  // an ASCII byte breaks the character
  }
  if (b == 0x1B) {
    state_ = kEscape;
    return;
  }
  switch (b) {
    case 0x00:
      Emit(kIdChar, mods | kCtrl, ' ', out);
      return;
    case 0x08:
      Emit(kIdBackspace, options_.erase_is_ctrl_h ? mods : mods | kCtrl, 0,
           out);
      return;
    case 0x09:
      Emit(kIdTab, mods, 0, out);
      return;
    case 0x0A:
      Emit(kIdEnter, mods | kCtrl, 0, out);
      return;
    case 0x0D:
      Emit(kIdEnter, mods, 0, out);
      return;
    case 0x1C:
      Emit(kIdChar, mods | kCtrl, '\\', out);
      return;
    case 0x1D:
      Emit(kIdChar, mods | kCtrl, ']', out);
      return;
    case 0x1E:
      Emit(kIdChar, mods | kCtrl, '^', out);
      return;
    case 0x1F:
      Emit(kIdChar, mods | kCtrl, '_', out);
      return;
    case 0x7F:
      Emit(kIdBackspace, mods, 0, out);
      return;
    default:
      break;
  }
  if (b < 0x20) {
    Emit(kIdChar, mods | kCtrl, 'a' + b - 1, out);
    return;
  }
  Emit(kIdChar, mods, b, out);
}

void KeyDecoder::Byte(uint8_t b, std::vector<uint16_t>* out) {
  switch (state_) {
    case kGround:
      Ground(b, 0, out);
      return;
    case kEscape:
      if (b == '[' || b == 'O') {
        state_ = b == '[' ? kCsi : kSs3;
        params_.clear();
        alt_ = 0;
      } else if (b == 0x1B) {
        state_ = kEscEsc;
      } else if (b == '\t' &&
                 options_.flavour == TerminalFlavour::kLinuxConsole) {
        state_ = kGround;
        Emit(kIdTab, kShift, 0, out);  // the console's Shift-Tab
      } else {
        state_ = kGround;
        Ground(b, kAlt, out);
      }
      return;
    case kEscEsc:
      if (b == '[' || b == 'O') {
        state_ = b == '[' ? kCsi : kSs3;
        params_.clear();
        alt_ = kAlt;
      } else {
        state_ = kGround;
        Emit(kIdEsc, 0, 0, out);
        state_ = kEscape;
        Byte(b, out);
      }
      return;
    case kCsi:
      if (b == '[' && params_.empty()) {
        state_ = kCsiBracket;
        return;
      }
      if (b == '$' && !params_.empty() && ParseParams(params_).plain) {
        DispatchCsi(b, out);
        return;
      }
      if (b >= 0x20 && b <= 0x3F) {
        // An overlong sequence is read to its end and then dropped.
        if (params_.size() <= kMaxParams) {
          params_.push_back(static_cast<char>(b));
        }
        return;
      }
      if (b >= 0x40 && b <= 0x7E) {
        DispatchCsi(b, out);
        return;
      }
      state_ = kGround;
      params_.clear();
      if (b < 0x20 || b >= 0x7F) Ground(b, 0, out);
      return;
    case kCsiBracket:
      state_ = kGround;
      if (b >= 'A' && b <= 'E') {
        Emit(kIdFunction, alt_, b - 'A' + 1, out);
      } else if (b < 0x20 || b >= 0x7F) {
        Ground(b, 0, out);
      }
      return;
    case kSs3:
      if (((b >= '0' && b <= '9') || b == ';') && params_.size() < 8) {
        params_.push_back(static_cast<char>(b));
        return;
      }
      if (b >= 0x40 && b <= 0x7E) {
        DispatchSs3(b, out);
        return;
      }
      state_ = kGround;
      params_.clear();
      if (b < 0x20 || b >= 0x7F) Ground(b, 0, out);
      return;
    case kPaste:
      PasteByte(b, out);
      return;
    default:
      state_ = kGround;
      return;
  }
}

void KeyDecoder::DispatchCsi(uint8_t final_byte, std::vector<uint16_t>* out) {
  state_ = kGround;
  std::string bytes;
  bytes.swap(params_);
  unsigned alt = alt_;
  alt_ = 0;
  if (bytes.size() > kMaxParams) return;
  if (!bytes.empty() && (bytes[0] == '<' || bytes[0] == '=' ||
                         bytes[0] == '>' || bytes[0] == '?')) {
    return;  // replies and private sequences are not keys
  }
  Params p = ParseParams(bytes);
  unsigned mods = alt | ModsOf(p.At(1));
  uint32_t ch = 0;
  int id = kIdNone;
  switch (final_byte) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'H':
    case 'F':
      id = CursorKey(final_byte);
      break;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      id = kIdFunction;
      ch = final_byte - 'P' + 1;
      break;
    case 'Z':
      id = kIdTab;
      mods |= kShift;
      break;
    case 'a':
    case 'b':
    case 'c':
    case 'd':  // rxvt Shift + arrow
      id = CursorKey(static_cast<uint8_t>(final_byte - 'a' + 'A'));
      mods |= kShift;
      break;
    case '~':
    case '$':
    case '^':
    case '@': {
      int n = p.At(0);
      if (final_byte == '~' && n == 27) {  // modifyOtherKeys
        mods = alt | ModsOf(p.At(1));
        id = CodePointKey(static_cast<uint32_t>(p.At(2)), &ch);
        break;
      }
      if (final_byte == '~' && n == 200) {
        state_ = kPaste;
        paste_match_ = 0;
        utf8_need_ = 0;
        return;
      }
      if (final_byte == '$') mods |= kShift;  // rxvt
      if (final_byte == '^') mods |= kCtrl;
      if (final_byte == '@') mods |= kCtrl | kShift;
      id = TildeKey(n, options_.flavour, &mods, &ch);
      break;
    }
    case 'u': {  // kitty keyboard protocol
      int event = p.At(1, 1);
      if (event == 3) return;  // a release
      id = CodePointKey(static_cast<uint32_t>(p.At(0)), &ch);
      break;
    }
    default:
      return;
  }
  if (id != kIdNone) Emit(id, mods, ch, out);
}

void KeyDecoder::DispatchSs3(uint8_t final_byte, std::vector<uint16_t>* out) {
  state_ = kGround;
  Params p = ParseParams(params_);
  params_.clear();
  unsigned mods = alt_ | ModsOf(p.last);
  alt_ = 0;
  bool linux = options_.flavour == TerminalFlavour::kLinuxConsole;
  uint32_t ch = 0;
  int id = kIdNone;
  switch (final_byte) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'H':
    case 'F':
      id = CursorKey(final_byte);
      break;
    case 'M':
      id = kIdEnter;
      break;
    case 'j':
      id = kIdKeypadStar;
      break;
    case 'k':
      id = kIdKeypadPlus;
      break;
    case 'm':
      id = kIdKeypadMinus;
      break;
    case 'l':
      if (linux) {
        id = kIdKeypadPlus;
      } else {
        id = kIdKeypad;
        ch = ',';
      }
      break;
    case 'n':
      id = kIdKeypad;
      ch = '.';
      break;
    case 'o':
      id = kIdKeypad;
      ch = '/';
      break;
    case 'X':
      id = kIdKeypad;
      ch = '=';
      break;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      if (!linux) {
        id = kIdFunction;
        ch = final_byte - 'P' + 1;
      } else if (final_byte == 'Q') {  // the console's keypad PF keys
        id = kIdKeypad;
        ch = '/';
      } else if (final_byte == 'R') {
        id = kIdKeypadStar;
      } else if (final_byte == 'S') {
        id = kIdKeypadMinus;
      }
      break;
    case 'a':
    case 'b':
    case 'c':
    case 'd':  // rxvt Ctrl + arrow
      id = CursorKey(static_cast<uint8_t>(final_byte - 'a' + 'A'));
      mods |= kCtrl;
      break;
    default:
      if (final_byte >= 'p' && final_byte <= 'y') {
        id = kIdKeypad;
        ch = '0' + (final_byte - 'p');
      }
      break;
  }
  if (id != kIdNone) Emit(id, mods, ch, out);
}

void KeyDecoder::PasteChar(uint32_t cp, std::vector<uint16_t>* out) {
  if (cp == '\t') cp = ' ';
  uint8_t c = cp >= 0x80 ? FromUnicode(cp) : static_cast<uint8_t>(cp);
  if (c >= 0x20 && c != 0x7F) out->push_back(c);
}

void KeyDecoder::PasteByte(uint8_t b, std::vector<uint16_t>* out) {
  if (b == static_cast<uint8_t>(kPasteEnd[paste_match_])) {
    if (++paste_match_ == kPasteEndLength) {
      state_ = kGround;
      paste_match_ = 0;
    }
    return;
  }
  if (paste_match_ > 0) {
    // Not the end after all: the bytes after the ESC were text.
    for (uint8_t i = 1; i < paste_match_; ++i) {
      PasteChar(static_cast<uint8_t>(kPasteEnd[i]), out);
    }
    paste_match_ = 0;
    PasteByte(b, out);
    return;
  }
  if (b >= 0x80 || utf8_need_ > 0) {
    if (!options_.utf8) {
      PasteChar(b, out);
      return;
    }
    uint32_t cp = 0;
    if (b >= 0x80) {
      if (Utf8Byte(b, &cp)) PasteChar(cp, out);
      return;
    }
    utf8_need_ = 0;
  }
  PasteChar(b, out);
}

}  // namespace korvel::platform
