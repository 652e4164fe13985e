// Display pictures: formatting a number text into a picture's characters,
// reading those characters back into a plain number text, and the pictures
// this system itself uses.
//
// Every formatter starts from the picture's initialised output (blanks at
// digit and fill-blank positions, the literal everywhere else), then places
// digits into the digit positions from the right and touches up signs,
// leading zeros and fill. Nothing here fails: a value that does not fit
// shows as asterisks, an invalid date or time as the bare literals.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "values/values.h"

namespace korvel::values {
namespace {

constexpr size_t kMaxDeformatted = 300;
// Exponents beyond this already push any digit far past the widest picture
// (255 positions) either way, so larger ones are clamped to it.
constexpr long kExponentLimit = 600;

uint8_t LiteralAt(const uint8_t* pic, int p) {
  return pic[kPictureHeader + 2 * p];
}
uint8_t ClassAt(const uint8_t* pic, int p) {
  return pic[kPictureHeader + 2 * p + 1] & kPosClassMask;
}
bool ZeroBlankAt(const uint8_t* pic, int p) {
  return (pic[kPictureHeader + 2 * p + 1] & kPosZeroBlank) != 0;
}
bool BlankWhenZero(const uint8_t* pic) {
  return (pic[kPicOffType] & kPicBlankWhenZero) != 0;
}
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

void FillAll(char* out, int width, char c) {
  std::memset(out, c, width);
  out[width] = 0;
}

// The output before any value is placed.
void Initialise(const uint8_t* pic, char* out, int width) {
  for (int p = 0; p < width; ++p) {
    uint8_t cls = ClassAt(pic, p);
    uint8_t literal = LiteralAt(pic, p);
    bool takes_literal = cls >= kPosSignFill && cls <= kPosUnread &&
                         cls != kPosDigit && cls != kPosFillBlank;
    out[p] = takes_literal && literal != 0 ? static_cast<char>(literal) : ' ';
  }
  out[width] = 0;
}

// Writes c at position p when p lies in the output; a zero byte shows as a
// blank.
void PutAt(char* out, int width, int p, uint8_t c) {
  if (p >= 0 && p < width) out[p] = c != 0 ? static_cast<char>(c) : ' ';
}

// Places digits from the right into the digit positions in [begin, end).
// Returns the leftmost position written (end when none) and leaves in
// *unplaced the count of digits that found no position.
int PlaceFromRight(const uint8_t* pic, char* out, int begin, int end,
                   const std::string& digits, size_t* unplaced) {
  size_t k = digits.size();
  int leftmost = end;
  for (int p = end - 1; p >= begin && k > 0; --p) {
    if (ClassAt(pic, p) != kPosDigit) continue;
    out[p] = digits[--k];
    leftmost = p;
  }
  *unplaced = k;
  return leftmost;
}

// Within each run of digit positions (any other position ends a run), the
// positions before the run's first nonzero digit show "0", or a blank where
// the position has the zero-blank flag.
void ShowLeadingZeros(const uint8_t* pic, char* out, int width) {
  bool significant = false;
  for (int p = 0; p < width; ++p) {
    if (ClassAt(pic, p) != kPosDigit) {
      significant = false;
      continue;
    }
    if (significant) continue;
    if (out[p] >= '1' && out[p] <= '9') {
      significant = true;
    } else {
      out[p] = ZeroBlankAt(pic, p) ? ' ' : '0';
    }
  }
}

// Adds 1 to the last digit with carry. On a carry out of the first digit a
// leading "1" is added and true returned.
bool RoundUp(std::string* digits) {
  for (size_t i = digits->size(); i-- > 0;) {
    if ((*digits)[i] != '9') {
      ++(*digits)[i];
      return false;
    }
    (*digits)[i] = '0';
  }
  digits->insert(digits->begin(), '1');
  return true;
}

// ---------------------------------------------------------------------------
// Reading a number text: optional sign, digits, optional point and digits,
// optional exponent. Anything else reads as zero.
struct NumberText {
  bool negative = false;
  bool zero = true;
  std::string integer;   // integer digits, no leading zeros
  std::string fraction;  // digits after the point
};

NumberText ReadNumberText(std::string_view text) {
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(' ') + 1;
  std::string_view t = text.substr(begin, end - begin);

  NumberText n;
  size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) n.negative = t[i++] == '-';
  std::string integer, fraction;
  while (i < t.size() && IsDigit(t[i])) integer += t[i++];
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && IsDigit(t[i])) fraction += t[i++];
  }
  long exponent = 0;
  if (i < t.size() && (t[i] == 'E' || t[i] == 'e')) {
    ++i;
    bool exponent_negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
      exponent_negative = t[i++] == '-';
    }
    while (i < t.size() && IsDigit(t[i])) {
      exponent = std::min(exponent * 10 + (t[i++] - '0'), kExponentLimit);
    }
    if (exponent_negative) exponent = -exponent;
  }
  if (i != t.size()) return {};

  // Move the point by the exponent, adding zeros where it runs past the
  // digits.
  std::string all = integer + fraction;
  long point = static_cast<long>(integer.size()) + exponent;
  if (point < 0) {
    all.insert(0, static_cast<size_t>(-point), '0');
    point = 0;
  }
  if (static_cast<size_t>(point) > all.size()) all.resize(point, '0');
  n.integer = all.substr(0, point);
  n.fraction = all.substr(point);
  n.integer.erase(0,
                  std::min(n.integer.find_first_not_of('0'), n.integer.size()));
  n.zero = all.find_first_not_of('0') == std::string::npos;
  return n;
}

// ---------------------------------------------------------------------------
// Numeric pictures.
void FormatNumeric(std::string_view text, const uint8_t* pic, char* out,
                   int width) {
  NumberText n = ReadNumberText(text);
  bool blank_when_zero = BlankWhenZero(pic);
  if (n.zero && blank_when_zero) return FillAll(out, width, ' ');

  // Round to the picture's places.
  size_t places = pic[kPicOffPlaces];
  std::string digits =
      n.integer + n.fraction.substr(0, std::min(places, n.fraction.size()));
  digits.resize(n.integer.size() + places, '0');
  size_t integer_digits = n.integer.size();
  bool negative = n.negative;
  if (n.fraction.size() > places && n.fraction[places] >= '5' &&
      RoundUp(&digits)) {
    ++integer_digits;
  }
  if (digits.empty()) {
    if (blank_when_zero) return FillAll(out, width, ' ');
    digits = "0";
    integer_digits = 1;
    negative = false;
  }
  if (integer_digits > pic[kPicOffIntegerDigits]) {
    return FillAll(out, width, '*');
  }

  Initialise(pic, out, width);
  size_t unplaced = 0;
  int left = PlaceFromRight(pic, out, 0, width, digits, &unplaced);
  if (unplaced > 0) return FillAll(out, width, '*');

  uint8_t flags = pic[kPicOffNumericFlags];
  bool has_prefix = (flags & kPicHasPrefix) != 0;
  size_t prefix_length =
      std::min<size_t>(flags & kPicPrefixLength, kPicPrefixMax);
  // A number without integer digits gets a "0" before its point when the
  // picture has a position there, so 0.5 shows as "0.50" even in a picture
  // with one integer position. The integer digits fit (checked above), so a
  // picture without any integer position shows ".50", not asterisks; a
  // floating prefix goes left of the "0" as far as there is room.
  if (left > 1 && ClassAt(pic, left - 1) == kPosPoint) {
    out[left - 2] = '0';
    left -= 2;
  }

  if (flags & kPicFill) {
    uint8_t fill = pic[kPicOffFillChar];
    for (int p = 0; p < left; ++p) {
      uint8_t cls = ClassAt(pic, p);
      bool blank_digit =
          (cls == kPosDigit || cls == kPosFillBlank) && out[p] == ' ';
      if (blank_digit || cls == kPosSignFill) PutAt(out, width, p, fill);
    }
  }

  bool leading_sign = (flags & kPicLeadingSign) != 0;
  uint8_t sign = negative ? pic[kPicOffSignChar] : ' ';
  const uint8_t* prefix = pic + kPicOffPrefix;
  if (flags & kPicFloating) {
    bool at_edge = (pic[kPicOffEdge] & kPicAtEdge) != 0;
    int p = left - 1;
    if (!at_edge) {
      if (leading_sign && negative && p >= 0) PutAt(out, width, p--, sign);
      if (has_prefix) {
        for (size_t k = prefix_length; k-- > 0 && p >= 0;) {
          PutAt(out, width, p--, prefix[k]);
        }
      }
    }
    // Everything further left is blank, but a point keeps a "0" before it.
    while (p >= 0) {
      if (ClassAt(pic, p) == kPosPoint) {
        PutAt(out, width, p - 1, '0');
        p -= 2;
      } else {
        out[p--] = ' ';
      }
    }
    if (at_edge) {
      if (leading_sign) PutAt(out, width, pic[kPicOffSignPos], sign);
      if (has_prefix) {
        for (size_t k = 0; k < prefix_length; ++k) {
          PutAt(out, width, static_cast<int>(k), prefix[k]);
        }
      }
    }
  } else if (leading_sign) {
    PutAt(out, width, pic[kPicOffSignPos], sign);
  }
  if (flags & kPicTrailingSign) {
    PutAt(out, width, pic[kPicOffTrailPos],
          negative ? pic[kPicOffTrailChar] : ' ');
  }
}

// ---------------------------------------------------------------------------
// Scientific pictures: a mantissa with a fixed count of integer digits and
// an exponent written at the end of the picture.
void FormatScientific(std::string_view text, const uint8_t* pic, char* out,
                      int width) {
  NumberText n = ReadNumberText(text);
  if (n.zero && BlankWhenZero(pic)) return FillAll(out, width, ' ');

  size_t mantissa_integers = pic[kPicOffIntegerDigits];
  size_t mantissa_digits = mantissa_integers + pic[kPicOffPlaces];
  std::string mantissa;
  long exponent = 0;
  if (n.zero) {
    mantissa.assign(mantissa_digits, '0');
  } else {
    // value = 0.significant * 10^point
    std::string all = n.integer + n.fraction;
    size_t zeros = all.find_first_not_of('0');
    std::string significant = all.substr(zeros);
    long point = static_cast<long>(n.integer.size()) - static_cast<long>(zeros);
    exponent = point - static_cast<long>(mantissa_integers);
    mantissa = significant.substr(0, mantissa_digits);
    mantissa.resize(mantissa_digits, '0');
    if (significant.size() > mantissa_digits &&
        significant[mantissa_digits] >= '5' && RoundUp(&mantissa)) {
      mantissa.pop_back();
      ++exponent;
    }
  }

  Initialise(pic, out, width);
  int exponent_start = width;
  for (int p = 0; p < width; ++p) {
    uint8_t cls = ClassAt(pic, p);
    if (cls == kPosExponent || cls == kPosExponentSign) {
      exponent_start = p;
      break;
    }
  }
  size_t unplaced = 0;
  PlaceFromRight(pic, out, 0, exponent_start, mantissa, &unplaced);
  if (unplaced > 0) return FillAll(out, width, '*');

  // Leading zeros (and "," literals) at zero-blank positions become blanks;
  // the sign stands just left of what remains of the mantissa.
  int first_shown = -1;
  for (int p = 0; p < exponent_start; ++p) {
    uint8_t cls = ClassAt(pic, p);
    if (cls == kPosPoint) {
      first_shown = p;
      break;
    }
    if (cls == kPosDigit) {
      if (out[p] == '0' && ZeroBlankAt(pic, p)) {
        out[p] = ' ';
        continue;
      }
      first_shown = p;
      break;
    }
    if (out[p] == ',' && ZeroBlankAt(pic, p)) out[p] = ' ';
  }
  if (first_shown > 0) out[first_shown - 1] = n.negative ? '-' : ' ';

  // Exponent digits right-aligned, zero-filled back to the exponent sign.
  int sign_position = -1;
  int exponent_positions = 0;
  for (int p = exponent_start; p < width; ++p) {
    uint8_t cls = ClassAt(pic, p);
    if (cls == kPosExponentSign && sign_position < 0) sign_position = p;
    if (cls == kPosDigit) ++exponent_positions;
  }
  std::string exponent_digits =
      std::to_string(exponent < 0 ? -exponent : exponent);
  if (exponent_digits.size() > static_cast<size_t>(exponent_positions)) {
    return FillAll(out, width, '*');
  }
  exponent_digits.insert(0, exponent_positions - exponent_digits.size(), '0');
  PlaceFromRight(pic, out, exponent_start, width, exponent_digits, &unplaced);
  if (sign_position >= 0) out[sign_position] = exponent < 0 ? '-' : '+';
}

// ---------------------------------------------------------------------------
// Date pictures.
void CopyName(char* out, int width, int at, std::string_view name, size_t max) {
  for (size_t k = 0; k < name.size() && k < max; ++k) {
    PutAt(out, width, at + static_cast<int>(k), name[k]);
  }
}

void FormatDate(std::string_view text, const uint8_t* pic, char* out,
                int width) {
  int32_t day_number = TextToLong(text);
  if (day_number == 0 && BlankWhenZero(pic)) return FillAll(out, width, ' ');
  Initialise(pic, out, width);
  int month = 0, day = 0, year = 0;
  if (!SplitDayNumber(day_number, &month, &day, &year)) return;

  int yy = year % 100;
  char digits[16];
  switch (pic[kPicOffFormat]) {
    case 1:
      std::snprintf(digits, sizeof digits, "%02d%02d%02d", month, day, yy);
      break;
    case 2:
      std::snprintf(digits, sizeof digits, "%02d%02d%04d", month, day, year);
      break;
    case 3:
    case 4:
      std::snprintf(digits, sizeof digits, "%02d%04d", day, year);
      break;
    case 5:
      std::snprintf(digits, sizeof digits, "%02d%02d%02d", day, month, yy);
      break;
    case 6:
      std::snprintf(digits, sizeof digits, "%02d%02d%04d", day, month, year);
      break;
    case 7:
      std::snprintf(digits, sizeof digits, "%02d%02d", day, yy);
      break;
    case 8:
      std::snprintf(digits, sizeof digits, "%02d%04d", day, year);
      break;
    case 9:
    case 11:
      std::snprintf(digits, sizeof digits, "%02d%02d%02d", yy, month, day);
      break;
    case 10:
    case 12:
      std::snprintf(digits, sizeof digits, "%04d%02d%02d", year, month, day);
      break;
    default:
      return;  // no such format: the bare literals
  }

  if (pic[kPicOffFormat] == 4) {
    // The long form is laid out as a whole: "March 5, 1991", left-justified.
    std::string long_form(FullMonthName(month));
    long_form += ' ' + std::to_string(day) + ", " + std::to_string(year);
    long_form.resize(width, ' ');
    std::memcpy(out, long_form.data(), width);
    return;
  }
  size_t unplaced = 0;
  PlaceFromRight(pic, out, 0, width, digits, &unplaced);
  ShowLeadingZeros(pic, out, width);
  if (pic[kPicOffFormat] == 3)
    CopyName(out, width, 0, ShortMonthName(month), 3);
  if (pic[kPicOffFormat] == 7 || pic[kPicOffFormat] == 8) {
    CopyName(out, width, 3, ShortMonthName(month), 3);
  }
}

// ---------------------------------------------------------------------------
// Time pictures.
void FormatTime(std::string_view text, const uint8_t* pic, char* out,
                int width) {
  int32_t time_number = TextToLong(text);
  if (time_number == 0 && BlankWhenZero(pic)) return FillAll(out, width, ' ');
  Initialise(pic, out, width);
  int hours = 0, minutes = 0, seconds = 0, hundredths = 0;
  if (!SplitTimeNumber(time_number, &hours, &minutes, &seconds, &hundredths)) {
    return;
  }
  int format = pic[kPicOffFormat];
  long value = 0;
  switch (format) {
    case 1:
    case 2:
      if (hours == 0 && minutes == 0) hours = 24;  // midnight, not "no time"
      value = hours * 100L + minutes;
      break;
    case 3: {
      bool pm = hours >= 12;
      if (hours > 12) hours -= 12;
      if (hours == 0) hours = 12;
      value = hours * 100L + minutes;
      CopyName(out, width, 5, pm ? PmText() : AmText(), 2);
      break;
    }
    case 4:
      if (hours == 0 && minutes == 0 && seconds == 0) hours = 24;
      value = hours * 10000L + minutes * 100L + seconds;
      break;
    default:
      return;
  }
  size_t unplaced = 0;
  PlaceFromRight(pic, out, 0, width, std::to_string(value), &unplaced);
  // The first hour digit stays blank except in format 2.
  for (int p = format == 2 ? 0 : 1; p < width; ++p) {
    if (ClassAt(pic, p) == kPosDigit && out[p] == ' ') out[p] = '0';
  }
}

// ---------------------------------------------------------------------------
// Pattern pictures: the integer digits laid into a fixed pattern.
void FormatPattern(std::string_view text, const uint8_t* pic, char* out,
                   int width) {
  NumberText n = ReadNumberText(text);
  std::string digits = n.integer.empty() ? "0" : n.integer;
  if (digits.size() > pic[kPicOffDigitCount]) return FillAll(out, width, '*');
  if (digits == "0" && BlankWhenZero(pic)) return FillAll(out, width, ' ');
  Initialise(pic, out, width);
  size_t unplaced = 0;
  PlaceFromRight(pic, out, 0, width, digits, &unplaced);
  if (unplaced > 0) return FillAll(out, width, '*');
  ShowLeadingZeros(pic, out, width);
}

void FormatString(std::string_view text, char* out, int width) {
  size_t n = std::min(text.size(), static_cast<size_t>(width));
  std::memcpy(out, text.data(), n);
  std::memset(out + n, ' ', width - n);
  out[width] = 0;
}

// ---------------------------------------------------------------------------
// De-formatting.
std::string DeformatNumeric(const uint8_t* text, int len, const uint8_t* pic) {
  std::string r;
  bool negative = false, point = false, exponent = false;
  auto drop_fraction_zeros = [&] {
    if (!point || exponent) return;
    while (!r.empty() && r.back() == '0') r.pop_back();
    if (!r.empty() && r.back() == '.') r.pop_back();
  };
  for (int p = 0; p < len; ++p) {
    uint8_t c = text[p];
    switch (ClassAt(pic, p)) {
      case kPosSignFill:
      case kPosSignLiteral:
      case kPosSignLiteral2:
        if (c == '-' || c == '(') negative = true;
        break;
      case kPosExponent:
        drop_fraction_zeros();
        if (r.empty()) r = "0";
        r += 'E';
        exponent = true;
        break;
      case kPosExponentSign:
        r += static_cast<char>(c);
        break;
      case kPosPoint:
        if (point || exponent) break;
        if (r.empty()) r = "0";
        r += '.';
        point = true;
        break;
      case kPosDigit:
        if (c == '-' || c == '(') {
          negative = true;
          break;
        }
        if (c == ' ') c = '0';
        if (!IsDigit(c)) break;
        if (c == '0' && r.empty()) break;  // leading zero
        r += static_cast<char>(c);
        break;
      default:  // literals and positions that are not read
        break;
    }
  }
  drop_fraction_zeros();
  if (r.empty()) r = "0";
  if (negative) r.insert(r.begin(), '-');
  return r;
}

// Reads numbers and month names from a formatted date or time in order,
// skipping whatever lies between them.
class FieldReader {
 public:
  FieldReader(const uint8_t* text, int len) : text_(text), len_(len) {}

  // The next run of digits (capped, so that overlong runs stay invalid).
  bool Number(int* value) {
    while (at_ < len_ && !IsDigit(text_[at_])) ++at_;
    if (at_ >= len_) return false;
    long v = 0;
    while (at_ < len_ && IsDigit(text_[at_])) {
      v = std::min(v * 10 + (text_[at_++] - '0'), 1000000L);
    }
    *value = static_cast<int>(v);
    return true;
  }

  // The next run of letters, matched against the short and full month
  // names without regard to case.
  bool MonthName(int* month) {
    while (at_ < len_ && !IsLetter(text_[at_])) ++at_;
    std::string word;
    while (at_ < len_ && IsLetter(text_[at_])) word += ToUpper(text_[at_++]);
    if (word.empty()) return false;
    for (int m = 1; m <= 12; ++m) {
      if (word == Upper(ShortMonthName(m)) || word == Upper(FullMonthName(m))) {
        *month = m;
        return true;
      }
    }
    return false;
  }

  // The next character that is not a blank, 0 at the end.
  uint8_t NextNonBlank() {
    while (at_ < len_ && text_[at_] == ' ') ++at_;
    return at_ < len_ ? text_[at_] : 0;
  }

 private:
  // A-Z, a-z, or a byte of either letter table of the options block.
  static bool IsLetter(uint8_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    const uint8_t* tables = Options().bytes + kOptUpper;
    return c != 0 && std::memchr(tables, c, 2 * kOptLetterSize) != nullptr;
  }
  static std::string Upper(std::string_view s) {
    std::string u;
    for (char c : s) u += static_cast<char>(ToUpper(static_cast<uint8_t>(c)));
    return u;
  }

  const uint8_t* text_;
  int len_;
  int at_ = 0;
};

std::string DeformatDate(const uint8_t* text, int len, const uint8_t* pic) {
  FieldReader in(text, len);
  int month = 0, day = 0, year = 0;
  bool ok = false;
  switch (pic[kPicOffFormat]) {
    case 1:
    case 2:
      ok = in.Number(&month) && in.Number(&day) && in.Number(&year);
      break;
    case 3:
    case 4:
      ok = in.MonthName(&month) && in.Number(&day) && in.Number(&year);
      break;
    case 5:
    case 6:
      ok = in.Number(&day) && in.Number(&month) && in.Number(&year);
      break;
    case 7:
    case 8:
      ok = in.Number(&day) && in.MonthName(&month) && in.Number(&year);
      break;
    case 9:
    case 10:
    case 11:
    case 12:
      ok = in.Number(&year) && in.Number(&month) && in.Number(&day);
      break;
    default:
      break;
  }
  int32_t day_number = ok ? DayNumber(month, day, year) : -1;
  return day_number < 0 ? "0" : std::to_string(day_number);
}

std::string DeformatTime(const uint8_t* text, int len, const uint8_t* pic) {
  FieldReader in(text, len);
  int format = pic[kPicOffFormat];
  int hours = 0, minutes = 0, seconds = 0;
  if (format == 2) {
    int hhmm = 0;
    in.Number(&hhmm);
    hours = hhmm / 100;
    minutes = hhmm % 100;
  } else {
    in.Number(&hours);
    in.Number(&minutes);
    if (format == 4) in.Number(&seconds);
  }
  if (hours == 0 && minutes == 0 && seconds == 0) return "0";  // no time
  if (format == 3) {
    if (ToUpper(in.NextNonBlank()) == 'P') {
      if (hours != 12) hours += 12;
    } else if (hours == 12) {
      hours = 0;
    }
  }
  if (hours == 24) hours = 0;
  int32_t time_number = TimeNumber(hours, minutes, seconds);
  return time_number < 0 ? "0" : std::to_string(time_number);
}

std::string DeformatPattern(const uint8_t* text, int len, const uint8_t* pic) {
  std::string r;
  std::vector<bool> zero_blank;
  for (int p = 0; p < len; ++p) {
    if (ClassAt(pic, p) != kPosDigit) continue;
    r += IsDigit(text[p]) ? static_cast<char>(text[p]) : '0';
    zero_blank.push_back(ZeroBlankAt(pic, p));
  }
  for (size_t i = 0; i < r.size() && r[i] == '0' && zero_blank[i]; ++i) {
    r[i] = ' ';
  }
  size_t begin = r.find_first_not_of(' ');
  if (begin == std::string::npos) return "0";
  return r.substr(begin, r.find_last_not_of(' ') + 1 - begin);
}

// A string picture holds free text: the number in it is picked out.
std::string DeformatString(const uint8_t* text, int len) {
  std::string r;
  bool minus = false, point = false, exponent = false, digit = false;
  for (int p = 0; p < len; ++p) {
    uint8_t c = text[p];
    if (c == '-') {
      bool at_start = !minus && !digit && !point;
      if (at_start || (!r.empty() && r.back() == 'E')) {
        r += '-';
        minus = true;
      }
    } else if (c == '.') {
      if (!point) r += '.';
      point = true;
    } else if ((c == 'E' || c == 'e') && digit && !exponent) {
      r += 'E';
      exponent = true;
    } else if (IsDigit(c)) {
      bool leading_zero = c == '0' && !point && !exponent &&
                          r.find_first_of("123456789") == std::string::npos;
      digit = true;
      if (!leading_zero) r += static_cast<char>(c);
    }
  }
  return r.empty() ? "0" : r;
}

// ---------------------------------------------------------------------------
// The pictures of this system.
using Record = std::vector<uint8_t>;

Record Header(uint8_t type, uint8_t width) {
  Record r(type == kPicString ? kPictureHeader : kPictureHeader + 2 * width, 0);
  r[kPicOffWidth] = width;
  r[kPicOffType] = type | kPicAlwaysSet;
  if (type != kPicString && width > 0) {
    r[kPicOffLast] = width - 1;
    r[kPicOffLastAgain] = width - 1;
  }
  if (type == kPicPattern) r[kPicOffPatternMark] = kPicPatternMark;
  return r;
}

// Lays out positions from a description: '#' a digit, 'z' a digit whose
// leading zero shows as a blank, anything else a literal. The last position
// gets the last flag.
void Positions(Record* r, const char* layout) {
  int digits = 0;
  int width = (*r)[kPicOffWidth];
  for (int p = 0; p < width; ++p) {
    uint8_t* code = r->data() + kPictureHeader + 2 * p;
    char c = layout[p];
    if (c == '#' || c == 'z') {
      code[1] = kPosDigit | (c == 'z' ? kPosZeroBlank : 0);
      ++digits;
    } else {
      code[0] = static_cast<uint8_t>(c);
      code[1] = kPosLiteral;
    }
    if (p == width - 1) code[1] |= kPosLast;
  }
  (*r)[kPicOffDigitCount] = static_cast<uint8_t>(digits);
}

}  // namespace

size_t PictureRecordSize(const uint8_t* pic) {
  if (PictureKind(pic) == kPicString) return kPictureHeader;
  return kPictureHeader + 2 * static_cast<size_t>(PictureWidth(pic));
}

void FormatPicture(std::string_view number_text, const uint8_t* picture,
                   char* out) {
  int width = PictureWidth(picture);
  switch (PictureKind(picture)) {
    case kPicNumeric:
      return FormatNumeric(number_text, picture, out, width);
    case kPicScientific:
      return FormatScientific(number_text, picture, out, width);
    case kPicDate:
      return FormatDate(number_text, picture, out, width);
    case kPicTime:
      return FormatTime(number_text, picture, out, width);
    case kPicPattern:
      return FormatPattern(number_text, picture, out, width);
    default:
      return FormatString(number_text, out, width);
  }
}

std::string FormatPicture(std::string_view number_text,
                          const uint8_t* picture) {
  std::vector<char> out(PictureWidth(picture) + 1);
  FormatPicture(number_text, picture, out.data());
  return std::string(out.data(), PictureWidth(picture));
}

std::string DeformatPicture(const uint8_t* text, size_t len,
                            const uint8_t* picture) {
  int n = static_cast<int>(
      std::min({len, kMaxDeformatted, size_t{PictureWidth(picture)}}));
  switch (PictureKind(picture)) {
    case kPicNumeric:
    case kPicScientific:
      return DeformatNumeric(text, n, picture);
    case kPicDate:
      return DeformatDate(text, n, picture);
    case kPicTime:
      return DeformatTime(text, n, picture);
    case kPicPattern:
      return DeformatPattern(text, n, picture);
    default:
      return DeformatString(text, n);
  }
}

const uint8_t* MenuDatePicture() {
  static const Record record = [] {
    Record r = Header(kPicDate, 8);
    Positions(&r, "z#/##/##");
    r[kPicOffFormat] = 1;
    r[kPicOffSeparator] = '/';
    return r;
  }();
  return record.data();
}

const uint8_t* TelephonePicture() {
  static const Record record = [] {
    Record r = Header(kPicPattern, 12);
    Positions(&r, "800-###-####");
    return r;
  }();
  return record.data();
}

const uint8_t* StringPicture(uint8_t width) {
  static const std::array<Record, 256> records = [] {
    std::array<Record, 256> all;
    for (int w = 0; w < 256; ++w) {
      all[w] = Header(kPicString, static_cast<uint8_t>(w));
    }
    return all;
  }();
  return records[width].data();
}

const uint8_t* PageNumberPicture() {
  static const Record record = [] {
    Record r = Header(kPicNumeric, 3);
    Positions(&r, "zz#");
    r[kPicOffIntegerDigits] = 3;
    r[kPicOffNumericFlags] = kPicFloating;
    return r;
  }();
  return record.data();
}

}  // namespace korvel::values
