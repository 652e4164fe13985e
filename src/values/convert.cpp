// The 18 x 18 converter table and the operations built on it: Add,
// Subtract, Append, Compare and the value readers.
//
// The 18 forms fall into seven families (DECIMAL, REAL, LONG, SHORT, BYTE,
// text, pictured). The rule of a conversion depends only on the families of
// the two forms; where a value lies (a temporary, memory, a stack, the
// screen) is the business of the per-form readers and writers below. So the
// table is filled from one converter per pair of families: each reads the
// source in the type its destination family needs and writes it through the
// destination's writer.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "values/internal.h"
#include "values/values.h"

namespace korvel::values {

namespace {

// The order is an index: the rows of kByFamily and the columns of Row follow it, so a new family
// has to be put in the same place in all three and counted in kFamilyCount.
enum class Family { kDecimal, kReal, kLong, kShort, kByte, kText, kPictured };
constexpr int kFamilyCount = 7;

// Being constexpr, it lets BuildTable fill the converter table at compile time.
constexpr Family FamilyOf(Form f) {
  switch (f) {
    case Form::kDecimalTemp:
    case Form::kDecimalVar:
      return Family::kDecimal;
    case Form::kRealTemp:
    case Form::kRealStack:
    case Form::kRealVar:
      return Family::kReal;
    case Form::kLongTemp:
    case Form::kNumberStack:
    case Form::kLongVar:
      return Family::kLong;
    case Form::kShortTemp:
    case Form::kShortVar:
      return Family::kShort;
    case Form::kByteTemp:
    case Form::kByteVar:
      return Family::kByte;
    case Form::kStringTemp:
    case Form::kTextStack:
    case Form::kStringField:
    case Form::kStringVar:
      return Family::kText;
    case Form::kPicturedField:
    case Form::kPicturedVar:
      return Family::kPictured;
  }
  return Family::kText;
}

constexpr bool IsNumberFamily(Family f) {
  return f != Family::kText && f != Family::kPictured;
}

constexpr uint8_t kBlank = ' ';

// Without a hook no field counts as being on the screen, so field reads give blanks and field
// writes are dropped.
bool OnOpenScreen(const Operand& field) {
  const ValueHooks& hooks = GetValueHooks();
  return hooks.field_on_open_screen != nullptr &&
         hooks.field_on_open_screen(field);
}

// A view, not a copy: the bytes must outlive it.
std::string_view AsView(const uint8_t* p, size_t n) {
  return std::string_view(reinterpret_cast<const char*>(p), n);
}

const uint8_t* AsBytes(std::string_view s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

// ---------------------------------------------------------------------------
// Per-form readers. A variable form without an address reads as 0 (blanks).

// The characters of a text or pictured form.
std::string ReadChars(const Operand& s) {
  switch (s.form) {
    case Form::kStringTemp:
    case Form::kTextStack:
      // The length is capped so that the read stays inside the temporary's text.
      return std::string(
          AsView(s.temp.text, std::min<size_t>(s.length, kMaxText)));
    case Form::kStringVar:
    case Form::kPicturedVar:
      // The length is kept even without an address, so callers still get a text of the declared
      // width.
      if (s.address == nullptr) return std::string(s.length, kBlank);
      return std::string(AsView(s.address, s.length));
    case Form::kStringField:
    case Form::kPicturedField: {
      // Filled with blanks first, so a field that cannot be read comes back blank at full width.
      std::string chars(s.length, kBlank);
      const ValueHooks& hooks = GetValueHooks();
      if (hooks.read_field != nullptr && OnOpenScreen(s)) {
        hooks.read_field(s, reinterpret_cast<uint8_t*>(chars.data()),
                         chars.size());
      }
      return chars;
    }
    default:
      return std::string();
  }
}

// The shape of a DECIMAL form; a temporary holds at most kMaxDecimal bytes.
void DecimalShape(const Operand& op, int* i, int* d) {
  *i = op.integer_digits;
  *d = op.decimal_places;
  // Decimal places are limited first and the integer digits get what is left, so the two together
  // do not exceed kMaxDecimalDigits. The order matters: the second line uses the limited *d.
  if (op.form == Form::kDecimalTemp) {
    *d = std::min(*d, kMaxDecimalDigits);
    *i = std::min(*i, kMaxDecimalDigits - *d);
  }
}

const uint8_t* DecimalBytes(const Operand& s) {
  return s.form == Form::kDecimalTemp ? s.temp.decimal : s.address;
}

double ReadDecimal(const Operand& s) {
  const uint8_t* packed = DecimalBytes(s);
  if (packed == nullptr) return 0.0;
  int i, d;
  DecimalShape(s, &i, &d);
  double v = 0;
  if (detail::QuickDecimalToReal(packed, i, d, &v)) return v;
  return DecimalToReal(packed, i, d);
}

// RealToText without printf for whole numbers below 10^14, which "%.14g"
// writes as their plain digits ("-0" for a negative zero).
std::string RealText(double v) {
  if (!(std::fabs(v) < 1e14) || v != std::trunc(v)) return RealToText(v);
  char buffer[20];
  char* end = buffer + sizeof buffer;
  char* p = end;
  uint64_t n = static_cast<uint64_t>(std::fabs(v));
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  if (std::signbit(v)) *--p = '-';
  return std::string(p, end);
}

double ReadReal(const Operand& s) {
  if (s.form == Form::kRealVar) {
    return s.address != nullptr ? GetReal(s.address) : 0.0;
  }
  // A stack form used as a source is read from the operand's temporary too; the stack hooks come
  // in only when a value is written. ReadLong and ReadChars treat their stack forms the same way.
  return s.temp.real;
}

int32_t ReadLong(const Operand& s) {
  if (s.form == Form::kLongVar) {
    return s.address != nullptr ? static_cast<int32_t>(Get32(s.address)) : 0;
  }
  return s.temp.long_value;
}

int16_t ReadShort(const Operand& s) {
  if (s.form == Form::kShortVar) {
    return s.address != nullptr ? static_cast<int16_t>(Get16(s.address)) : 0;
  }
  return s.temp.short_value;
}

uint8_t ReadByte(const Operand& s) {
  if (s.form == Form::kByteVar) {
    return s.address != nullptr ? *s.address : 0;
  }
  return s.temp.byte_value;
}

// The plain number text behind a pictured value. A pictured field that is
// not on the open screen has no characters to de-format and reads as 0.
std::string PicturedNumberText(const Operand& s) {
  // With no picture there is nothing to strip, so the characters are used as they are.
  if (s.picture == nullptr) return ReadChars(s);
  if (s.form == Form::kPicturedField && !OnOpenScreen(s)) return "0";
  std::string chars = ReadChars(s);
  // Characters beyond the width of the picture are not part of the number and are left out.
  size_t n = std::min<size_t>(chars.size(), PictureWidth(s.picture));
  return DeformatPicture(AsBytes(chars), n, s.picture);
}

// ---------------------------------------------------------------------------
// Per-form writers. A variable form without an address takes no value.

void WriteReal(Operand& d, double v) {
  switch (d.form) {
    case Form::kRealTemp:
      d.temp.real = v;
      break;
    case Form::kRealStack:
      // With no hook set the value is dropped without a sign to the caller.
      if (GetValueHooks().push_real != nullptr) GetValueHooks().push_real(v);
      break;
    case Form::kRealVar:
      if (d.address != nullptr) PutReal(d.address, v);
      break;
    default:
      break;
  }
}

void WriteLong(Operand& d, int32_t v) {
  switch (d.form) {
    case Form::kLongTemp:
      d.temp.long_value = v;
      break;
    case Form::kNumberStack:
      if (GetValueHooks().push_long != nullptr) GetValueHooks().push_long(v);
      break;
    case Form::kLongVar:
      if (d.address != nullptr) Put32(d.address, static_cast<uint32_t>(v));
      break;
    default:
      break;
  }
}

void WriteShort(Operand& d, int16_t v) {
  // Any form other than the temporary is taken to be a variable, which holds because the table
  // sends only SHORT forms here. WriteByte relies on the same.
  if (d.form == Form::kShortTemp) {
    d.temp.short_value = v;
  } else if (d.address != nullptr) {
    Put16(d.address, static_cast<uint16_t>(v));
  }
}

void WriteByte(Operand& d, uint8_t v) {
  if (d.form == Form::kByteTemp) {
    d.temp.byte_value = v;
  } else if (d.address != nullptr) {
    *d.address = v;
  }
}

void WriteDecimal(Operand& d, double v) {
  int i, places;
  DecimalShape(d, &i, &places);
  if (d.form == Form::kDecimalTemp) {
    if (!detail::QuickRealToDecimal(v, d.temp.decimal, i, places)) {
      RealToDecimal(v, d.temp.decimal, i, places);
    }
    d.length = static_cast<uint16_t>(DecimalSize(i, places));
  } else if (d.address != nullptr) {
    if (!detail::QuickRealToDecimal(v, d.address, i, places)) {
      RealToDecimal(v, d.address, i, places);
    }
  }
}

// Text into a text or pictured form: a temporary takes the text up to 255
// characters, a push at most 255, a variable or field is cut or filled out
// with blanks to its length.
void WriteChars(Operand& d, std::string_view text) {
  const ValueHooks& hooks = GetValueHooks();
  // This limit serves the temporary and the push; variables and fields go by their own length.
  size_t cut = std::min(text.size(), kMaxText);
  switch (d.form) {
    case Form::kStringTemp:
      // The length is set along with the characters, and AsText depends on it to know how much to
      // take back.
      std::memmove(d.temp.text, text.data(), cut);
      d.length = static_cast<uint16_t>(cut);
      break;
    case Form::kTextStack:
      if (hooks.push_text != nullptr) hooks.push_text(AsBytes(text), cut);
      break;
    case Form::kStringVar:
    case Form::kPicturedVar: {
      if (d.address == nullptr) break;
      // "ABC" into a length of 5 is stored with two blanks behind it, and "ABCDEF" into a length
      // of 4 becomes "ABCD".
      size_t n = std::min<size_t>(text.size(), d.length);
      std::memmove(d.address, text.data(), n);
      std::memset(d.address + n, kBlank, d.length - n);
      break;
    }
    case Form::kStringField:
    case Form::kPicturedField: {
      // A field that is not on the open screen keeps nothing: the text is dropped, not stored for
      // later.
      if (hooks.write_field == nullptr || !OnOpenScreen(d)) break;
      std::string shown(text.substr(0, d.length));
      shown.resize(d.length, kBlank);
      hooks.write_field(d, AsBytes(shown), shown.size());
      break;
    }
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// A source of each family read as the type a destination family needs.

template <Family F>
double RealOf(const Operand& s) {
  // The family is known at compile time, so each instance keeps a single return and the other
  // branches are discarded. The readers below are built the same way.
  if constexpr (F == Family::kDecimal) return ReadDecimal(s);
  if constexpr (F == Family::kReal) return ReadReal(s);
  if constexpr (F == Family::kLong) return ReadLong(s);
  if constexpr (F == Family::kShort) return ReadShort(s);
  if constexpr (F == Family::kByte) return ReadByte(s);
  if constexpr (F == Family::kText) return TextToReal(ReadChars(s));
  if constexpr (F == Family::kPictured) {
    // The picture is stripped before parsing. TextOf in contrast hands on the characters as shown.
    return TextToReal(PicturedNumberText(s));
  }
}

// DECIMAL and REAL sources pass through a double and RealToLong, so the rule for fractions and
// range lies there; whole number families are widened directly, and text is parsed.
template <Family F>
int32_t LongOf(const Operand& s) {
  if constexpr (F == Family::kDecimal || F == Family::kReal) {
    return RealToLong(RealOf<F>(s));
  }
  if constexpr (F == Family::kLong) return ReadLong(s);
  if constexpr (F == Family::kShort) return ReadShort(s);
  if constexpr (F == Family::kByte) return ReadByte(s);
  if constexpr (F == Family::kText) return TextToLong(ReadChars(s));
  if constexpr (F == Family::kPictured) {
    return TextToLong(PicturedNumberText(s));
  }
}

// LONG, text and pictured sources are read as LONG first and narrowed by LongToShort, so all three
// follow one rule for values that do not fit.
template <Family F>
int16_t ShortOf(const Operand& s) {
  if constexpr (F == Family::kDecimal || F == Family::kReal) {
    return RealToShort(RealOf<F>(s));
  }
  if constexpr (F == Family::kShort) return ReadShort(s);
  if constexpr (F == Family::kByte) return ReadByte(s);
  if constexpr (F == Family::kLong || F == Family::kText ||
                F == Family::kPictured) {
    return LongToShort(LongOf<F>(s));
  }
}

template <Family F>
uint8_t ByteOf(const Operand& s) {
  if constexpr (F == Family::kDecimal || F == Family::kReal) {
    return RealToByte(RealOf<F>(s));
  }
  if constexpr (F == Family::kByte) return ReadByte(s);
  // Keeps the low eight bits: 300 becomes 44 and -1 becomes 255. LONG and text sources are cut in
  // the same manner, while DECIMAL and REAL go by RealToByte.
  if constexpr (F == Family::kShort) return static_cast<uint8_t>(ReadShort(s));
  if constexpr (F == Family::kLong || F == Family::kText ||
                F == Family::kPictured) {
    return static_cast<uint8_t>(LongOf<F>(s));
  }
}

template <Family F>
std::string TextOf(const Operand& s) {
  if constexpr (F == Family::kDecimal || F == Family::kReal) {
    return RealText(RealOf<F>(s));
  }
  if constexpr (F == Family::kLong) return std::to_string(ReadLong(s));
  if constexpr (F == Family::kShort) return std::to_string(ReadShort(s));
  if constexpr (F == Family::kByte) return std::to_string(ReadByte(s));
  if constexpr (F == Family::kText || F == Family::kPictured) {
    return ReadChars(s);
  }
}

// ---------------------------------------------------------------------------
// One converter per pair of families, named by the destination family.

template <Family F>
void ToDecimal(const Operand& s, Operand& d) {
  if constexpr (F == Family::kDecimal) {
    const uint8_t* from = DecimalBytes(s);
    uint8_t* to = d.form == Form::kDecimalTemp ? d.temp.decimal : d.address;
    int si, sd, di, dd;
    DecimalShape(s, &si, &sd);
    DecimalShape(d, &di, &dd);
    // With equal shapes the packed bytes are copied as they are, which avoids a trip through a
    // double that could lose digits. memmove allows source and destination to be the same storage.
    if (si == di && sd == dd && from != nullptr && to != nullptr) {
      std::memmove(to, from, DecimalSize(di, dd));
      if (d.form == Form::kDecimalTemp) {
        d.length = static_cast<uint16_t>(DecimalSize(di, dd));
      }
      return;
    }
  }
  // Reached for other families, for differing shapes and when an address is missing. In the last
  // case ReadDecimal supplies 0 or WriteDecimal writes nothing.
  WriteDecimal(d, RealOf<F>(s));
}

template <Family F>
void ToReal(const Operand& s, Operand& d) {
  WriteReal(d, RealOf<F>(s));
}

template <Family F>
void ToLong(const Operand& s, Operand& d) {
  WriteLong(d, LongOf<F>(s));
}

template <Family F>
void ToShort(const Operand& s, Operand& d) {
  WriteShort(d, ShortOf<F>(s));
}

template <Family F>
void ToByte(const Operand& s, Operand& d) {
  WriteByte(d, ByteOf<F>(s));
}

// The characters of a text or pictured form that holds them in memory (a
// temporary, a push, a variable), without copying them; false for the
// screen fields, which are read through the hooks. A destination that is a
// push takes a copy: the push may move the memory the source lies in.
bool CharsInMemory(const Operand& s, const Operand& d, std::string_view* out) {
  if (d.form == Form::kTextStack) return false;
  switch (s.form) {
    case Form::kStringTemp:
    case Form::kTextStack:
      *out = AsView(s.temp.text, std::min<size_t>(s.length, kMaxText));
      return true;
    case Form::kStringVar:
    case Form::kPicturedVar:
      if (s.address == nullptr) return false;
      *out = AsView(s.address, s.length);
      return true;
    default:
      return false;
  }
}

template <Family F>
void ToText(const Operand& s, Operand& d) {
  if constexpr (F == Family::kText || F == Family::kPictured) {
    std::string_view chars;
    if (CharsInMemory(s, d, &chars)) {
      WriteChars(d, chars);
      return;
    }
  }
  WriteChars(d, TextOf<F>(s));
}

// Only numbers are formatted on their way into a picture; text is stored as
// it stands.
template <Family F>
void ToPictured(const Operand& s, Operand& d) {
  if constexpr (IsNumberFamily(F)) {
    if (d.picture != nullptr) {
      WriteChars(d, FormatPicture(TextOf<F>(s), d.picture));
      return;
    }
  } else {
    std::string_view chars;
    if (CharsInMemory(s, d, &chars)) {
      WriteChars(d, chars);
      return;
    }
  }
  WriteChars(d, TextOf<F>(s));
}

using Converter = void (*)(const Operand&, Operand&);
using FamilyRow = std::array<Converter, kFamilyCount>;

// Destination families in the order of Family.
template <Family F>
constexpr FamilyRow Row() {
  return {ToDecimal<F>, ToReal<F>, ToLong<F>,    ToShort<F>,
          ToByte<F>,    ToText<F>, ToPictured<F>};
}

// The first index is the source family, the second the destination family, in the order of the
// enum.
constexpr std::array<FamilyRow, kFamilyCount> kByFamily = {
    Row<Family::kDecimal>(), Row<Family::kReal>(), Row<Family::kLong>(),
    Row<Family::kShort>(),   Row<Family::kByte>(), Row<Family::kText>(),
    Row<Family::kPictured>()};

using ConverterTable =
    std::array<std::array<Converter, kFormCount>, kFormCount>;

// Spreads the 7 x 7 family converters over all pairs of forms. Forms of one family share a
// converter, which then tells them apart through the operand's form in the readers and writers.
constexpr ConverterTable BuildTable() {
  ConverterTable table{};
  for (int s = 0; s < kFormCount; ++s) {
    for (int d = 0; d < kFormCount; ++d) {
      table[s][d] = kByFamily[static_cast<int>(FamilyOf(static_cast<Form>(s)))]
                             [static_cast<int>(FamilyOf(static_cast<Form>(d)))];
    }
  }
  return table;
}

// [source form][destination form].
constexpr ConverterTable kConverters = BuildTable();

constexpr bool IsIntegerFamily(Family f) {
  return f == Family::kLong || f == Family::kShort || f == Family::kByte;
}

// A LONG, SHORT or BYTE form read as the table reads it into a LONG (SHORT
// sign-extended, BYTE zero-extended), without the trip through the table.
int32_t IntegerOf(const Operand& v, Family f) {
  if (f == Family::kLong) return ReadLong(v);
  if (f == Family::kShort) return ReadShort(v);
  return ReadByte(v);
}

// The same into a SHORT: a LONG by LongToShort.
int16_t ShortIntegerOf(const Operand& v, Family f) {
  if (f == Family::kLong) return LongToShort(ReadLong(v));
  if (f == Family::kShort) return ReadShort(v);
  return ReadByte(v);
}

enum class Operation { kAdd, kSubtract };

// Arithmetic between integer forms, read and written directly: the same
// readings and writings the table makes for these pairs of families.
void IntegerArithmetic(const Operand& source, Family sf, Operand& destination,
                       Family df, bool add) {
  if (df == Family::kLong) {
    uint32_t a = static_cast<uint32_t>(ReadLong(destination));
    uint32_t b = static_cast<uint32_t>(IntegerOf(source, sf));
    WriteLong(destination, static_cast<int32_t>(add ? a + b : a - b));
    return;
  }
  uint16_t a = static_cast<uint16_t>(ShortIntegerOf(destination, df));
  uint16_t b = static_cast<uint16_t>(ShortIntegerOf(source, sf));
  const int16_t result = static_cast<int16_t>(add ? a + b : a - b);
  if (df == Family::kShort) {
    WriteShort(destination, result);
  } else {
    WriteByte(destination, static_cast<uint8_t>(result));
  }
}

void Arithmetic(const Operand& source, Operand& destination, Operation op) {
  bool add = op == Operation::kAdd;
  const Family sf = FamilyOf(source.form), df = FamilyOf(destination.form);
  if (static_cast<size_t>(source.form) < kFormCount &&
      static_cast<size_t>(destination.form) < kFormCount &&
      IsIntegerFamily(sf) && IsIntegerFamily(df)) {
    IntegerArithmetic(source, sf, destination, df, add);
    return;
  }
  if (IsLongForm(destination.form)) {
    uint32_t a = static_cast<uint32_t>(AsLong(destination));
    uint32_t b = static_cast<uint32_t>(AsLong(source));
    Operand result = LongTemp(static_cast<int32_t>(add ? a + b : a - b));
    Convert(result, destination);
  } else if (IsShortOrByteForm(destination.form)) {
    uint16_t a = static_cast<uint16_t>(AsShort(destination));
    uint16_t b = static_cast<uint16_t>(AsShort(source));
    Operand result = ShortTemp(static_cast<int16_t>(add ? a + b : a - b));
    Convert(result, destination);
  } else {
    double a = AsReal(destination);
    double b = AsReal(source);
    Operand result = RealTemp(add ? a + b : a - b);
    Convert(result, destination);
  }
}

// An unordered pair (a NaN) counts as smaller.
int CompareReal(double a, double b) {
  if (a > b) return 1;
  if (a == b) return 0;
  return -1;
}

// Compares instead of subtracting, as a difference could overflow for values far apart.
template <typename T>
int CompareInteger(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

namespace detail {

// Powers of ten that a double holds exactly.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3, 1e4,  1e5,
                                   1e6,  1e7,  1e8,  1e9, 1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15};

// DecimalToReal without the detour through text and strtod, for DECIMALs of
// at most 15 digits that are all 0 to 9: their digits make an integer below
// 2^53 and the places a power of ten, both exact, and one division of two
// exact doubles rounds as correctly as strtod does. False leaves the rest
// (more digits, a nibble above 9) to DecimalToReal.
bool QuickDecimalToReal(const uint8_t* packed, int i, int d, double* out) {
  if (i < 0) i = 0;
  if (d < 0) d = 0;
  if (i + d > 15) return false;
  // No digits at all read as 0 whatever the sign.
  if (i + d == 0) {
    *out = 0.0;
    return true;
  }
  uint64_t digits = 0;
  for (int k = 1; k <= i + d; ++k) {
    const uint8_t b = packed[k / 2];
    const uint8_t nibble =
        (k % 2 == 0) ? static_cast<uint8_t>(b >> 4) : b & 0x0F;
    if (nibble > 9) return false;
    digits = digits * 10 + nibble;
  }
  double v = static_cast<double>(digits);
  if (d > 0) v /= kExactPowers[d];
  *out = (packed[0] >> 4) & kDecimalNegative ? -v : v;
  return true;
}

// RealToDecimal without printf for whole numbers below 10^15: "%+#0*.*f"
// writes their sign, their digits padded with zeros to i (a longer number
// keeps its leading i) and d zero places, and no such number is a tie.
// False leaves every other value to RealToDecimal.
bool QuickRealToDecimal(double v, uint8_t* packed, int i, int d) {
  if (!(std::fabs(v) < 1e15) || v != std::trunc(v)) return false;
  if (i < 0) i = 0;
  if (d < 0) d = 0;
  std::memset(packed, 0, DecimalSize(i, d));
  char digits[16];
  int n = 0;
  for (uint64_t m = static_cast<uint64_t>(std::fabs(v)); n == 0 || m != 0;
       m /= 10) {
    digits[n++] = static_cast<char>('0' + m % 10);  // least significant first
  }
  // The integer nibbles from the left: zeros, then the digits.
  const int pad = i > n ? i - n : 0;
  for (int k = pad; k < i; ++k) {
    const uint8_t digit = static_cast<uint8_t>(digits[n - 1 - (k - pad)] - '0');
    uint8_t& b = packed[(1 + k) / 2];
    b = (1 + k) % 2 == 0 ? static_cast<uint8_t>((b & 0x0F) | (digit << 4))
                         : static_cast<uint8_t>((b & 0xF0) | digit);
  }
  if (std::signbit(v)) packed[0] |= kDecimalNegative << 4;
  return true;
}

}  // namespace detail

void Convert(const Operand& source, Operand& destination) {
  size_t s = static_cast<size_t>(source.form);
  size_t d = static_cast<size_t>(destination.form);
  // A form outside the table leaves the destination untouched. A negative form turns into a very
  // large size_t and is caught by the same test.
  if (s >= kConverters.size() || d >= kConverters.size()) return;
  kConverters[s][d](source, destination);
}

void Add(const Operand& source, Operand& destination) {
  Arithmetic(source, destination, Operation::kAdd);
}

void Subtract(const Operand& source, Operand& destination) {
  Arithmetic(source, destination, Operation::kSubtract);
}

// Works on the text of both sides whatever their forms are. A LONG 12 with a LONG 34 appended
// makes the text "1234", which is then converted back to the destination's form. The destination
// is read in full before it is written, so both operands may be the same value.
void Append(const Operand& source, Operand& destination) {
  std::string text = AsText(destination);
  text += AsText(source);
  Convert(StringTemp(text), destination);
}

int Compare(const Operand& left, const Operand& right) {
  Form l = left.form;
  Form r = right.form;
  // Two integer forms compare as the LONGs (or, both SHORT or BYTE, the
  // SHORTs) the table would give: the same numbers, read directly.
  const Family lf = FamilyOf(l), rf = FamilyOf(r);
  if (static_cast<size_t>(l) < kFormCount &&
      static_cast<size_t>(r) < kFormCount && IsIntegerFamily(lf) &&
      IsIntegerFamily(rf)) {
    return CompareInteger(IntegerOf(left, lf), IntegerOf(right, rf));
  }
  if (IsLongForm(l) && (IsLongForm(r) || IsShortOrByteForm(r))) {
    return CompareInteger(AsLong(left), AsLong(right));
  }
  if (IsShortOrByteForm(l) && IsLongForm(r)) {
    return CompareInteger(AsLong(left), AsLong(right));
  }
  if (IsShortOrByteForm(l) && IsShortOrByteForm(r)) {
    return CompareInteger(AsShort(left), AsShort(right));
  }
  if (IsTextForm(l) && IsTextForm(r)) {
    std::string a = ReadChars(left);
    std::string b = ReadChars(right);
    return CompareText(AsBytes(a), a.size(), AsBytes(b), b.size());
  }
  return CompareReal(AsReal(left), AsReal(right));
}

int CompareText(const uint8_t* a, size_t alen, const uint8_t* b, size_t blen) {
  const OptionsBlock& options = Options();
  const uint8_t* table =
      options.loaded ? options.bytes + kOptCollating : nullptr;
  // Runs over the longer text and fills the shorter one with blanks, so "AB" equals "AB" followed
  // by blanks. Two empty texts are equal.
  size_t n = std::max(alen, blen);
  for (size_t k = 0; k < n; ++k) {
    uint8_t ca = k < alen ? a[k] : kBlank;
    uint8_t cb = k < blen ? b[k] : kBlank;
    // The collating table gives each byte its rank, and the filling blanks go through it too.
    // Bytes with the same rank count as equal; without loaded options the plain byte values
    // decide.
    if (table != nullptr) {
      ca = table[ca];
      cb = table[cb];
    }
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}

// Converts into a temporary of its own, so the operand stays as it is. The starting 0 is what
// comes back if Convert rejects the form. AsShort, AsReal and AsText work the same way.
int32_t AsLong(const Operand& v) {
  Operand t = LongTemp(0);
  Convert(v, t);
  return t.temp.long_value;
}

int16_t AsShort(const Operand& v) {
  Operand t = ShortTemp(0);
  Convert(v, t);
  return t.temp.short_value;
}

double AsReal(const Operand& v) {
  Operand t = RealTemp(0.0);
  Convert(v, t);
  return t.temp.real;
}

std::string AsText(const Operand& v) {
  Operand t = StringTemp({});
  Convert(v, t);
  // The length was set by WriteChars, so the result holds at most kMaxText characters even if the
  // source is longer.
  return std::string(AsView(t.temp.text, t.length));
}

}  // namespace korvel::values
