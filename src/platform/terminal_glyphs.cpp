// The code page 437 glyphs: their Unicode code points, the UTF-8 bytes sent
// for them, the ASCII stand-ins for terminals without UTF-8, and the way
// back from a typed Unicode character to its code page 437 code.
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/internal.h"
#include "platform/platform.h"

namespace korvel::platform {
namespace {

// Code points of the 256 characters. 0 and 255 (no-break space) are drawn
// as plain blanks.
constexpr std::array<uint16_t, 256> kCodePoints = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x0020,  // F8
};

// ASCII stand-ins for 0x00-0x1F, 0x7F and 0x80-0xFF (one character each).
constexpr char kLowStandIns[33] = " oov****#o#mfdd*><|!PS_|^v><L-^v";
constexpr char kHighStandIns[129] =
    "CueaaaaceeeiiiAAEaAooouuyOUcLYPf"  // 80-9F: letters, currency
    "aiounNao?--24!<>"                  // A0-AF
    ".:#|++++++|+++++"                  // B0-BF: shades, box
    "++++-++++++++=++"                  // C0-CF: box (0xCD double "=")
    "+++++++++++#_||^"                  // D0-DF: box, blocks
    "aBGpSsutFOOd8fen"                  // E0-EF: Greek, maths
    "=+><()/~o..vn2# ";                 // F0-FF

struct Tables : detail::GlyphTable {
  Tables() {
    for (int c = 0; c < 256; ++c) {
      uint32_t cp = kCodePoints[c];
      char* out = utf8[c];
      if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        utf8_length[c] = 1;
      } else if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        utf8_length[c] = 2;
      } else {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        utf8_length[c] = 3;
      }
      if (c < 0x20) {
        ascii[c] = kLowStandIns[c];
      } else if (c == 0x7F) {
        ascii[c] = '^';
      } else if (c >= 0x80) {
        ascii[c] = kHighStandIns[c - 0x80];
      } else {
        ascii[c] = static_cast<char>(c);
      }
    }
  }
};

const Tables& GlyphTables() {
  static const Tables tables;
  return tables;
}

}  // namespace

const detail::GlyphTable& detail::Glyphs() { return GlyphTables(); }

std::string_view Glyph(uint8_t ch, bool utf8) {
  return GlyphTables().Of(ch, utf8);
}

uint8_t FromUnicode(uint32_t code_point) {
  if (code_point < 0x80 || code_point > 0xFFFF) return 0;
  // 0x80..0xFE: the upper half; 0x00A0 is drawn as 255.
  if (code_point == 0x00A0) return 0xFF;
  for (int c = 0x80; c < 0xFF; ++c) {
    if (kCodePoints[c] == code_point) return static_cast<uint8_t>(c);
  }
  if (code_point == 0x2302) return 0x7F;
  return 0;
}

namespace {

std::string Lowered(const char* value) {
  std::string lower = value == nullptr ? "" : value;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// 1, y, yes or on (in any case).
bool SettingIsOn(const char* value) {
  const std::string lower = Lowered(value);
  return lower == "1" || lower == "y" || lower == "yes" || lower == "on";
}

// 0, n, no or off (in any case).
bool SettingIsOff(const char* value) {
  const std::string lower = Lowered(value);
  return lower == "0" || lower == "n" || lower == "no" || lower == "off";
}

}  // namespace

TerminalProfile ProfileFromEnvironment() {
  TerminalProfile profile;
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      locale = value;
      break;
    }
  }
  const std::string lower = Lowered(locale);
  profile.utf8 = lower.find("utf-8") != std::string::npos ||
                 lower.find("utf8") != std::string::npos;
  const TerminalFlavour flavour = FlavourFromEnvironment();
  profile.linux_console = flavour == TerminalFlavour::kLinuxConsole;
  // Repeating glyphs only when asked for: whether a terminal honours REP
  // cannot be told from TERM (tmux, screen, macOS Terminal and others that
  // say xterm repeat only ASCII or nothing at all).
  profile.repeat = SettingIsOn(std::getenv("KORVEL_REPEAT"));
  // Tab stops are as old as the VT100 and every emulator keeps them; the
  // setting is there for one that does not.
  profile.tabs = !SettingIsOff(std::getenv("KORVEL_TABS"));
  return profile;
}

TerminalFlavour FlavourFromEnvironment() {
  const char* term = std::getenv("TERM");
  if (term == nullptr) return TerminalFlavour::kXterm;
  if (std::strncmp(term, "linux", 5) == 0) {
    return TerminalFlavour::kLinuxConsole;
  }
  if (std::strncmp(term, "rxvt", 4) == 0) return TerminalFlavour::kRxvt;
  return TerminalFlavour::kXterm;
}

uint32_t EscapeDelayFromEnvironment() {
  const char* value = std::getenv("ESCDELAY");
  if (value == nullptr || *value == '\0') return 25;
  char* end = nullptr;
  long ms = std::strtol(value, &end, 10);
  if (*end != '\0' || ms < 0 || ms > 10000) return 25;
  return static_cast<uint32_t>(ms);
}

}  // namespace korvel::platform
