// Text and numbers of korvel-data (data.h).
#include <cstdio>
#include <string>
#include <string_view>

#include "core/core.h"
#include "data/data.h"
#include "platform/platform.h"

namespace korvel::data {

namespace {

// The UTF-8 form of every code page 437 byte, made once from the
// platform's table: an export turns every field of every record.
struct Utf8Forms {
  Utf8Forms() {
    for (int b = 0; b < 256; ++b) {
      std::string form;
      platform::AppendUtf8(platform::Cp437ToUnicode(static_cast<uint8_t>(b)),
                           &form);
      length[b] = static_cast<uint8_t>(form.size());
      for (size_t i = 0; i < form.size(); ++i) bytes[b][i] = form[i];
    }
  }
  char bytes[256][4] = {};
  uint8_t length[256] = {};
};

// The table is built on the first call and shared by all later ones.
const Utf8Forms& Forms() {
  static const Utf8Forms forms;
  return forms;
}

}  // namespace

std::string Cp437ToUtf8(std::string_view bytes) {
  const Utf8Forms& forms = Forms();
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    // A run of printable ASCII, which is itself in both.
    size_t j = i;
    while (j < bytes.size() && bytes[j] >= 0x20 && bytes[j] < 0x7F) ++j;
    // Bytes from 0x80 up end the run whether char is signed (they are negative) or unsigned (they
    // are above 0x7F). They go through the table with the control characters: 0x82, which is é in
    // code page 437, becomes C3 A9.
    out.append(bytes.data() + i, j - i);
    if (j == bytes.size()) break;
    const uint8_t b = static_cast<uint8_t>(bytes[j]);
    out.append(forms.bytes[b], forms.length[b]);
    i = j + 1;
  }
  return out;
}

std::string Escaped(std::string_view text) {
  std::string out;
  char buf[8];
  for (size_t i = 0; i < text.size();) {
    const platform::Utf8Char ch = platform::DecodeUtf8(text, i);
    const uint32_t cp = ch.code_point;
    if (!ch.valid || cp < 0x20 || cp == 0x7F) {
      for (size_t j = 0; j < ch.length; ++j) {
        std::snprintf(buf, sizeof buf, "\\x%02X",
                      static_cast<uint8_t>(text[i + j]));
        out += buf;
      }
    } else if (cp >= 0x80 && cp <= 0x9F) {
      std::snprintf(buf, sizeof buf, "\\u%04X", cp);
      out += buf;
    } else {
      out.append(text.substr(i, ch.length));
    }
    // The decoder has to report a length of at least 1 even for invalid bytes, or this loop would
    // not end.
    i += ch.length;
  }
  return out;
}

bool Utf8ToCp437(std::string_view text, std::string* out, std::string* error) {
  // On failure out holds the characters converted before the bad one, so it is of use only when
  // the result is true.
  out->clear();
  for (size_t i = 0; i < text.size();) {
    const platform::Utf8Char ch = platform::DecodeUtf8(text, i);
    if (!ch.valid) {
      std::string bytes;
      char hex[8];
      for (size_t j = 0; j < ch.length; ++j) {
        std::snprintf(hex, sizeof hex, "\\x%02X",
                      static_cast<uint8_t>(text[i + j]));
        bytes += hex;
      }
      *error = "invalid UTF-8 (" + bytes + ")";
      return false;
    }
    const uint8_t byte = platform::UnicodeToCp437(ch.code_point);
    // Zero is the table's answer for no form, so the converted text never holds a zero byte.
    if (byte == 0) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "character U+%04X (\"", ch.code_point);
      *error = buf + Escaped(text.substr(i, ch.length)) +
               "\") has no code page 437 form";
      return false;
    }
    out->push_back(static_cast<char>(byte));
    i += ch.length;
  }
  return true;
}

bool ParseTelephone(std::string_view text, int64_t* out, std::string* error) {
  auto separator = [](char c) {
    return c == ' ' || c == '-' || c == '.' || c == '(' || c == ')';
  };
  std::string digits;
  char last = 0;
  bool any = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
    } else if (!separator(c)) {
      *error = "number \"" + Escaped(text) + "\" is not a telephone number";
      return false;
    }
    // Blanks do not count as the last character, so "555-1111 " is accepted while "555-1111-" is
    // refused below.
    if (c != ' ') {
      last = c;
      any = true;
    }
  }
  if (!any) {
    *out = 0;
    return true;
  }
  const size_t first = text.find_first_not_of(' ');
  // Only a hyphen directly before a digit makes a minus sign. The search for first cannot fail
  // here, because any says that a character other than a blank exists.
  if (text[first] == '-' && !digits.empty() && first + 1 < text.size() &&
      text[first + 1] >= '0' && text[first + 1] <= '9') {
    *error = "number \"" + Escaped(text) + "\" is negative";
    return false;
  }
  if (digits.empty() || last < '0' || last > '9') {
    *error = "number \"" + Escaped(text) + "\" is not a telephone number";
    return false;
  }
  // "1-800-555-1111" gives the 11 digits 18005551111; dropping the first four leaves 5551111.
  // Seven digits or fewer are kept as they are.
  std::string shown = digits;
  if (digits.size() == 10 && digits.compare(0, 3, "800") == 0) {
    shown = digits.substr(3);
  } else if (digits.size() == 11 && digits.compare(0, 4, "1800") == 0) {
    shown = digits.substr(4);
  } else if (digits.size() == 10 || digits.size() == 11) {
    *error = "number \"" + Escaped(text) + "\" has the area code " +
             digits.substr(digits.size() - 10, 3) +
             "; the directory shows every number behind 800";
    return false;
  } else if (digits.size() > 7) {
    *error = "number \"" + Escaped(text) + "\" has " +
             std::to_string(digits.size()) +
             " digits; the directory shows 7 behind 800";
    return false;
  }
  // At most seven digits are left, so the value cannot pass 9999999. Leading zeros are lost:
  // 0005555 is stored as 5555.
  int64_t v = 0;
  for (char c : shown) v = v * 10 + (c - '0');
  *out = v;
  return true;
}

// The one place that words a DOS error for the tool's messages: its number
// and the runtime's text for it, in the tool's lower case ("39 disk full").
std::string DosErrorText(uint16_t code) {
  // A copy, since the letters are changed in place below. Only A to Z are touched, whatever the
  // locale.
  std::string text(core::DosErrorText(code));
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::to_string(code) + " " + text;
}

}  // namespace korvel::data
