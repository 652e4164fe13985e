// Stored REALs, the operand constructors, the value hooks and the rules that
// turn numbers into text, text into numbers, one integer type into another
// and REALs into packed DECIMALs and back. The converter table that applies
// these rules between operands is in convert.cpp.
#include "values/values.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "values/internal.h"

namespace korvel::values {

namespace {

// Text read as a number looks at no more than this many characters.
constexpr size_t kNumberTextLimit = 32;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The first 32 characters with leading and trailing blanks removed.
std::string_view NumberTextOf(std::string_view t) {
  t = t.substr(0, kNumberTextLimit);
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return t;
}

// Reads the longest prefix of t that has the shape sign, digits, point,
// digits, exponent. No digit before the exponent reads as 0.
double ReadReal(std::string_view t) {
  std::string number;
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) number += t[i++];
  size_t digits = 0;
  for (; i < t.size() && IsDigit(t[i]); ++i, ++digits) number += t[i];
  if (i < t.size() && t[i] == '.') {
    number += t[i++];
    for (; i < t.size() && IsDigit(t[i]); ++i, ++digits) number += t[i];
  }
  if (digits == 0) return 0.0;
  if (i < t.size() && (t[i] == 'E' || t[i] == 'e')) {
    size_t j = i + 1;
    std::string exponent = "e";
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) exponent += t[j++];
    if (j < t.size() && IsDigit(t[j])) {
      for (; j < t.size() && IsDigit(t[j]); ++j) exponent += t[j];
      number += exponent;
    }
  }
  // The prefix has nothing strtod could read differently from the shape
  // above (no blanks, hexadecimal or INF/NAN words); overflow gives HUGE_VAL.
  return std::strtod(number.c_str(), nullptr);
}

// The REAL truncated toward zero as a two's complement integer of 64 bits.
// Magnitudes beyond 2^63 keep their low 64 bits; they are integers, so the
// remainder is exact.
uint64_t TruncatedBits(double v) {
  if (!std::isfinite(v)) return 0;
  double t = std::trunc(v);
  if (std::fabs(t) < 0x1p63) {
    return static_cast<uint64_t>(static_cast<int64_t>(t));
  }
  uint64_t magnitude = static_cast<uint64_t>(std::fmod(std::fabs(t), 0x1p64));
  return t < 0 ? 0 - magnitude : magnitude;
}

uint8_t Nibble(const uint8_t* packed, int k) {
  uint8_t b = packed[k / 2];
  return (k % 2 == 0) ? static_cast<uint8_t>(b >> 4) : (b & 0x0F);
}

void SetNibble(uint8_t* packed, int k, uint8_t v) {
  uint8_t& b = packed[k / 2];
  if (k % 2 == 0) {
    b = static_cast<uint8_t>((b & 0x0F) | (v << 4));
  } else {
    b = static_cast<uint8_t>((b & 0xF0) | (v & 0x0F));
  }
}

// True when v lies exactly halfway between two numbers of d places. Such a
// tie is |v| * 2^d having the fraction 1/2 (10^d = 2^d * 5^d, and 5^d is
// odd); the scaling by a power of two and the fraction are exact.
bool IsDecimalTie(double v, int d) {
  double a = std::fabs(v);
  if (!(a < 0x1p52)) return false;  // integers only from here on
  double x = std::ldexp(a, d);
  return x - std::floor(x) == 0.5;
}

void ClampShape(int* i, int* d) {
  if (*i < 0) *i = 0;
  if (*d < 0) *d = 0;
  if (*d > kMaxDecimalDigits) *d = kMaxDecimalDigits;
  if (*i + *d > kMaxDecimalDigits) *i = kMaxDecimalDigits - *d;
}

Operand Variable(Form form, uint8_t* p, uint16_t length) {
  Operand op;
  op.form = form;
  op.address = p;
  op.length = length;
  return op;
}

Operand TextTemp(Form form, std::string_view text) {
  Operand op;
  op.form = form;
  size_t n = text.size() < kMaxText ? text.size() : kMaxText;
  if (n > 0) std::memcpy(op.temp.text, text.data(), n);
  op.length = static_cast<uint16_t>(n);
  return op;
}

Operand Field(Form form, uint8_t* p, uint16_t length, uint8_t row,
              uint8_t column, uint8_t attribute) {
  Operand op = Variable(form, p, length);
  op.row = row;
  op.column = column;
  op.attribute = attribute;
  return op;
}

}  // namespace

double GetReal(const uint8_t* p) {
  uint64_t bits = static_cast<uint64_t>(Get32(p)) |
                  (static_cast<uint64_t>(Get32(p + 4)) << 32);
  return std::bit_cast<double>(bits);
}

void PutReal(uint8_t* p, double v) {
  uint64_t bits = std::bit_cast<uint64_t>(v);
  Put32(p, static_cast<uint32_t>(bits));
  Put32(p + 4, static_cast<uint32_t>(bits >> 32));
}

// ---------------------------------------------------------------------------
// Operand constructors.

Operand LongTemp(int32_t v) {
  Operand op;
  op.form = Form::kLongTemp;
  op.length = 4;
  op.temp.long_value = v;
  return op;
}

Operand ShortTemp(int16_t v) {
  Operand op;
  op.form = Form::kShortTemp;
  op.length = 2;
  op.temp.short_value = v;
  return op;
}

Operand ByteTemp(uint8_t v) {
  Operand op;
  op.form = Form::kByteTemp;
  op.length = 1;
  op.temp.byte_value = v;
  return op;
}

Operand RealTemp(double v) {
  Operand op;
  op.form = Form::kRealTemp;
  op.length = 8;
  op.temp.real = v;
  return op;
}

Operand DecimalTemp(const uint8_t* packed, int i, int d) {
  ClampShape(&i, &d);
  Operand op;
  op.form = Form::kDecimalTemp;
  op.integer_digits = static_cast<uint8_t>(i);
  op.decimal_places = static_cast<uint8_t>(d);
  op.length = static_cast<uint16_t>(DecimalSize(i, d));
  std::memcpy(op.temp.decimal, packed, op.length);
  return op;
}

Operand StringTemp(std::string_view text) {
  return TextTemp(Form::kStringTemp, text);
}

Operand LongVar(uint8_t* p) { return Variable(Form::kLongVar, p, 4); }
Operand ShortVar(uint8_t* p) { return Variable(Form::kShortVar, p, 2); }
Operand ByteVar(uint8_t* p) { return Variable(Form::kByteVar, p, 1); }
Operand RealVar(uint8_t* p) { return Variable(Form::kRealVar, p, 8); }

Operand DecimalVar(uint8_t* p, int i, int d) {
  if (i < 0) i = 0;
  if (d < 0) d = 0;
  Operand op =
      Variable(Form::kDecimalVar, p, static_cast<uint16_t>(DecimalSize(i, d)));
  op.integer_digits = static_cast<uint8_t>(i);
  op.decimal_places = static_cast<uint8_t>(d);
  return op;
}

Operand StringVar(uint8_t* p, uint16_t length) {
  return Variable(Form::kStringVar, p, length);
}

Operand PicturedVar(uint8_t* p, const uint8_t* picture) {
  if (PictureKind(picture) == kPicString) {
    return StringVar(p, PictureWidth(picture));
  }
  Operand op = Variable(Form::kPicturedVar, p, PictureWidth(picture));
  op.picture = picture;
  return op;
}

Operand StringField(uint8_t* p, uint16_t length, uint8_t row, uint8_t column,
                    uint8_t attribute) {
  return Field(Form::kStringField, p, length, row, column, attribute);
}

Operand PicturedField(uint8_t* p, const uint8_t* picture, uint8_t row,
                      uint8_t column, uint8_t attribute) {
  if (PictureKind(picture) == kPicString) {
    return StringField(p, PictureWidth(picture), row, column, attribute);
  }
  Operand op = Field(Form::kPicturedField, p, PictureWidth(picture), row,
                     column, attribute);
  op.picture = picture;
  return op;
}

Operand NumberStackSource(int32_t v) {
  Operand op = LongTemp(v);
  op.form = Form::kNumberStack;
  return op;
}

Operand RealStackSource(double v) {
  Operand op = RealTemp(v);
  op.form = Form::kRealStack;
  return op;
}

Operand TextStackSource(std::string_view text) {
  return TextTemp(Form::kTextStack, text);
}

Operand NumberStackDest() { return NumberStackSource(0); }
Operand RealStackDest() { return RealStackSource(0.0); }
Operand TextStackDest() { return TextStackSource({}); }

ValueHooks& GetValueHooks() {
  static ValueHooks hooks;
  return hooks;
}

// ---------------------------------------------------------------------------
// Text <-> number rules.

std::string RealToText(double v) {
  char buffer[40];
  int n = std::snprintf(buffer, sizeof buffer, "%.14g", v);
  if (n < 0) return "0";
  return std::string(buffer, static_cast<size_t>(n));
}

double TextToReal(std::string_view t) { return ReadReal(NumberTextOf(t)); }

int32_t TextToLong(std::string_view t) {
  t = NumberTextOf(t);
  t = t.substr(0, t.find('.'));
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  uint32_t value = 0;  // unsigned, so that an overlong number wraps
  for (; i < t.size() && IsDigit(t[i]); ++i) {
    value = value * 10 + static_cast<uint32_t>(t[i] - '0');
  }
  if (negative) value = 0 - value;
  return static_cast<int32_t>(value);
}

int16_t LongToShort(int32_t v) {
  uint32_t bits = static_cast<uint32_t>(v);
  return static_cast<int16_t>((bits & 0x7FFF) | ((bits >> 16) & 0x8000));
}

int32_t RealToLong(double v) {
  if (!std::isfinite(v) || std::trunc(v) == 0) return 0;
  uint32_t low = static_cast<uint32_t>(TruncatedBits(v)) & 0x7FFFFFFF;
  if (std::signbit(v)) low |= 0x80000000u;
  return static_cast<int32_t>(low);
}

int16_t RealToShort(double v) {
  uint16_t low = static_cast<uint16_t>(TruncatedBits(v));
  if (low == 0) return 0;
  low &= 0x7FFF;
  if (std::signbit(v)) low |= 0x8000;
  return static_cast<int16_t>(low);
}

uint8_t RealToByte(double v) { return static_cast<uint8_t>(TruncatedBits(v)); }

std::string DecimalToText(const uint8_t* packed, int i, int d) {
  if (i < 0) i = 0;
  if (d < 0) d = 0;
  std::string text;
  if (Nibble(packed, 0) & kDecimalNegative) text += '-';
  for (int k = 1; k <= i; ++k) {
    text += static_cast<char>('0' + Nibble(packed, k));
  }
  std::string places;
  bool all_zero = true;
  for (int k = i + 1; k <= i + d; ++k) {
    uint8_t digit = Nibble(packed, k);
    if (digit != 0) all_zero = false;
    places += static_cast<char>('0' + digit);
  }
  if (!all_zero) text += "." + places;
  return text;
}

bool DecimalIsValid(const uint8_t* packed, int i, int d) {
  const int digits = i + d;
  const int nibbles = 2 * static_cast<int>(DecimalSize(i, d));
  for (int n = 0; n < nibbles; ++n) {
    const uint8_t byte = packed[n / 2];
    const uint8_t nibble = n % 2 == 0 ? byte >> 4 : byte & 0x0F;
    if (n == 0) {
      if (nibble != 0 && nibble != kDecimalNegative) return false;
    } else if (n <= digits) {
      if (nibble > 9) return false;
    } else if (nibble != 0) {
      return false;
    }
  }
  return true;
}

double DecimalToReal(const uint8_t* packed, int i, int d) {
  double v = 0;
  if (detail::QuickDecimalToReal(packed, i, d, &v)) return v;
  return detail::DecimalToRealByText(packed, i, d);
}

void RealToDecimal(double v, uint8_t* packed, int i, int d) {
  if (detail::QuickRealToDecimal(v, packed, i, d)) return;
  detail::RealToDecimalByText(v, packed, i, d);
}

double detail::DecimalToRealByText(const uint8_t* packed, int i, int d) {
  return ReadReal(DecimalToText(packed, i, d));
}

void detail::RealToDecimalByText(double v, uint8_t* packed, int i, int d) {
  if (i < 0) i = 0;
  if (d < 0) d = 0;
  std::memset(packed, 0, DecimalSize(i, d));
  if (!std::isfinite(v)) return;
  // The host's printf rounds an exact tie to even; one step away from zero
  // makes it round away from zero and changes no other result.
  if (IsDecimalTie(v, d)) {
    v = std::nextafter(v, v < 0 ? -HUGE_VAL : HUGE_VAL);
  }
  // Sign, up to DBL_MAX_10_EXP + 1 integer digits, the point and d places.
  int width = i + d + 2;
  std::string text(static_cast<size_t>(width + DBL_MAX_10_EXP + 8), '\0');
  int n = std::snprintf(text.data(), text.size(), "%+#0*.*f", width, d, v);
  if (n < 0 || static_cast<size_t>(n) >= text.size()) return;
  text.resize(static_cast<size_t>(n));
  if (text[0] == '-') SetNibble(packed, 0, kDecimalNegative);
  size_t point = text.find('.');
  if (point == std::string::npos) return;
  // The zero padding gives at least i integer digits; extra ones come after
  // the leading i and are dropped.
  for (int k = 0; k < i && 1 + static_cast<size_t>(k) < point; ++k) {
    SetNibble(packed, 1 + k, static_cast<uint8_t>(text[1 + k] - '0'));
  }
  for (int k = 0; k < d && point + 1 + k < text.size(); ++k) {
    SetNibble(packed, 1 + i + k,
              static_cast<uint8_t>(text[point + 1 + k] - '0'));
  }
}

}  // namespace korvel::values
