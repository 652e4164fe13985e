// Code page 437 and UTF-8 text: the characters of the glyph table (read
// back from its UTF-8 glyphs, so that there is one table) and the decoder.
#include <array>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace korvel::platform {
namespace {

struct Characters {
  std::array<uint32_t, 256> of_byte{};
  Characters() {
    for (int c = 0; c < 256; ++c) {
      const std::string_view glyph = Glyph(static_cast<uint8_t>(c), true);
      const Utf8Char ch = DecodeUtf8(glyph, 0);
      of_byte[c] = ch.valid ? ch.code_point : 0x20;
    }
    // Drawn as blanks, stored as themselves.
    of_byte[0x00] = 0x0000;
    of_byte[0xFF] = 0x00A0;
  }
};

const Characters& Table() {
  static const Characters table;
  return table;
}

}  // namespace

uint32_t Cp437ToUnicode(uint8_t byte) { return Table().of_byte[byte]; }

uint8_t UnicodeToCp437(uint32_t code_point) {
  if (code_point >= 0x20 && code_point < 0x7F) {
    return static_cast<uint8_t>(code_point);
  }
  if (code_point < 0x20 || code_point == 0x7F) return 0;
  const uint8_t high = FromUnicode(code_point);
  if (high != 0) return high;
  // The glyphs of the control bytes.
  for (int c = 1; c < 0x20; ++c) {
    if (Table().of_byte[c] == code_point) return static_cast<uint8_t>(c);
  }
  return 0;
}

void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

Utf8Char DecodeUtf8(std::string_view text, size_t at) {
  Utf8Char out;
  const uint8_t b = static_cast<uint8_t>(text[at]);
  uint32_t cp = 0;
  size_t n = 0;
  if (b < 0x80) {
    out.code_point = b;
    out.valid = true;
    return out;
  } else if ((b & 0xE0) == 0xC0) {
    cp = b & 0x1F;
    n = 2;
  } else if ((b & 0xF0) == 0xE0) {
    cp = b & 0x0F;
    n = 3;
  } else if ((b & 0xF8) == 0xF0) {
    cp = b & 0x07;
    n = 4;
  } else {
    return out;  // a continuation byte or 0xF8..0xFF
  }
  for (size_t j = 1; j < n; ++j) {
    if (at + j >= text.size() ||
        (static_cast<uint8_t>(text[at + j]) & 0xC0) != 0x80) {
      out.length = static_cast<uint8_t>(j);
      return out;
    }
    cp = (cp << 6) | (static_cast<uint8_t>(text[at + j]) & 0x3F);
  }
  out.length = static_cast<uint8_t>(n);
  out.code_point = cp;
  // The shortest form only (C1 81 is not "A"), no surrogates, nothing
  // beyond U+10FFFF.
  static constexpr uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  out.valid =
      cp >= kLeast[n] && !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF;
  return out;
}

}  // namespace korvel::platform
