// values: storage types, the resolved operand and its 18 value forms, the
// 18 x 18 converter table, arithmetic, comparison, day and time numbers,
// display pictures and the options block of translatable tables.
//
// Ownership: an Operand never owns the memory it points at. Variable forms
// point into a data area owned by the declaration tables' owner; temporaries
// hold their value inside the Operand. Pictures are read-only records that
// live in the declaration tables.
//
// Errors: nothing in this module fails. Overflow wraps or keeps leading
// digits, unreadable text reads as 0 (or as far as it can be read), text is
// cut to its destination. Upward services (pushing onto the procedure
// layer's stacks, reading and writing screen fields) are reached through
// ValueHooks, which the higher layers install at start; an unset hook makes
// the corresponding conversion do nothing (a push is dropped, a screen read
// gives blanks).
#ifndef KORVEL_VALUES_VALUES_H_
#define KORVEL_VALUES_VALUES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::values {

inline constexpr size_t kMaxText = 255;  // longest temporary or stacked text

// ---------------------------------------------------------------------------
// Little-endian fields. The one place that reads and writes stored integers.
inline uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// A 24-bit data offset: high byte first, then the low 16 bits little-endian.
inline uint32_t Get24(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 16) | Get16(p + 1);
}
inline void Put24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  Put16(p + 1, static_cast<uint16_t>(v));
}
double GetReal(const uint8_t* p);  // IEEE double, little-endian
void PutReal(uint8_t* p, double v);

// ---------------------------------------------------------------------------
// Storage types and value forms.
enum class StorageType : uint8_t {
  kByte,
  kShort,
  kLong,
  kReal,
  kDecimal,
  kString
};

// Bytes of a DECIMAL with i integer digits and d places: (i + d + 2) / 2.
constexpr size_t DecimalSize(int i, int d) { return (i + d + 2) / 2; }
inline constexpr size_t kMaxDecimal = 16;

enum class Form : uint8_t {
  kDecimalTemp = 0,
  kDecimalVar = 1,
  kRealTemp = 2,
  kRealStack = 3,
  kRealVar = 4,
  kLongTemp = 5,
  kNumberStack = 6,
  kLongVar = 7,
  kShortTemp = 8,
  kShortVar = 9,
  kByteTemp = 10,
  kByteVar = 11,
  kStringTemp = 12,
  kTextStack = 13,
  kStringField = 14,
  kStringVar = 15,
  kPicturedField = 16,
  kPicturedVar = 17,
};
inline constexpr int kFormCount = 18;

constexpr bool IsTextForm(Form f) { return static_cast<int>(f) >= 12; }
constexpr bool IsLongForm(Form f) {
  return f == Form::kLongTemp || f == Form::kNumberStack || f == Form::kLongVar;
}
constexpr bool IsShortOrByteForm(Form f) {
  return static_cast<int>(f) >= 8 && static_cast<int>(f) <= 11;
}

// A resolved operand. Where each form keeps its value:
//   temporaries (0, 2, 5, 8, 10, 12) and stack sources (3, 6, 13): in `temp`
//     (text: the first `length` characters of temp.text, at most 255);
//   variables (1, 4, 7, 9, 11, 15, 17): `length` bytes at `address`,
//     integers little-endian, REAL as an IEEE double, DECIMAL packed;
//   screen fields (14, 16): `length` characters on the screen at `row`,
//     `column`, reached through the hooks; `address` is the field's place in
//     its data area, by which the hooks tell whether it belongs to the open
//     screen.
// Source stack forms carry the value already popped by the resolver in
// `temp`; destination stack forms push through the hooks when converted
// into. The destination of Add, Subtract and Append is read before it is
// written, so a stack destination there carries the popped top in `temp` as
// a source would.
//
// `temp` starts with its first eight bytes at zero and the rest unset: every
// reader of a temporary reads no more than its form wrote (a number its one
// member, a DECIMAL the DecimalSize of its shape, a text its first `length`
// characters), and an Operand left at its default form reads as LONG 0.
// Building one is on the path of every operand resolved, so the 255 text
// bytes are not cleared each time.
struct Operand {
  Form form = Form::kLongTemp;
  const uint8_t* declaration = nullptr;  // item it came from (kind byte first)
  const uint8_t* area_start = nullptr;   // data area the value lies in
  const uint8_t* area_end = nullptr;
  uint16_t length = 0;  // bytes; characters for text forms
  // Picture record for pictured forms: the bytes after the kind byte (19).
  const uint8_t* picture = nullptr;
  uint8_t row = 0, column = 0, attribute = 0;      // screen fields (1-based)
  uint8_t integer_digits = 0, decimal_places = 0;  // DECIMAL forms
  uint8_t* address = nullptr;  // variable and field forms: the stored value
  union Temp {
    Temp() : real(0.0) {}
    double real;
    int32_t long_value;
    int16_t short_value;
    uint8_t byte_value;
    uint8_t decimal[kMaxDecimal];
    uint8_t text[kMaxText];
  } temp;
};

// Constructors of temporaries (and of variable forms over caller memory).
// DECIMAL shapes are cut to i + d <= 31 digits (kMaxDecimal bytes).
Operand LongTemp(int32_t v);
Operand ShortTemp(int16_t v);
Operand ByteTemp(uint8_t v);
Operand RealTemp(double v);
Operand DecimalTemp(const uint8_t* packed, int i, int d);
Operand StringTemp(std::string_view text);  // cut to 255
Operand LongVar(uint8_t* p);
Operand ShortVar(uint8_t* p);
Operand ByteVar(uint8_t* p);
Operand RealVar(uint8_t* p);
Operand DecimalVar(uint8_t* p, int i, int d);
Operand StringVar(uint8_t* p, uint16_t length);
// A pictured variable of the picture's width. A string picture (type 5)
// gives the plain STRING variable form instead (and no picture).
Operand PicturedVar(uint8_t* p, const uint8_t* picture);
// Screen fields; `p` is the field's place in its data area. A pictured field
// has the picture's width; a string picture gives the STRING field form.
Operand StringField(uint8_t* p, uint16_t length, uint8_t row, uint8_t column,
                    uint8_t attribute);
Operand PicturedField(uint8_t* p, const uint8_t* picture, uint8_t row,
                      uint8_t column, uint8_t attribute);
// Stack sources: the value the resolver popped.
Operand NumberStackSource(int32_t v);
Operand RealStackSource(double v);
Operand TextStackSource(std::string_view text);  // cut to 255
// Stack destinations: converting into them pushes through the hooks.
Operand NumberStackDest();
Operand RealStackDest();
Operand TextStackDest();

// ---------------------------------------------------------------------------
// Hooks into the layers above, installed at start. All may be null.
struct ValueHooks {
  void (*push_long)(int32_t v) = nullptr;
  void (*push_real)(double v) = nullptr;
  void (*push_text)(const uint8_t* text, size_t len) = nullptr;
  // True when a screen field operand belongs to the open screen.
  bool (*field_on_open_screen)(const Operand& field) = nullptr;
  // Writes len characters at the field's row and column in its attribute.
  void (*write_field)(const Operand& field, const uint8_t* text,
                      size_t len) = nullptr;
  // Reads len characters from the screen at the field's position.
  void (*read_field)(const Operand& field, uint8_t* out, size_t len) = nullptr;
};
ValueHooks& GetValueHooks();

// ---------------------------------------------------------------------------
// Conversions. Convert calls the table entry [source form][destination form]
// and never fails. The rules, by the families of the two forms:
//   number -> number: BYTE zero-extends, SHORT sign-extends, both exact into
//     REAL; LONG -> SHORT by LongToShort; LONG and SHORT -> BYTE the low 8
//     bits; REAL -> LONG, SHORT, BYTE by RealToLong, RealToShort, RealToByte.
//     DECIMAL goes through REAL both ways (DecimalToReal, RealToDecimal),
//     except a byte copy between DECIMALs of the same digits and places.
//   number -> text: integers in decimal ("-" when negative, BYTE unsigned),
//     REAL and DECIMAL by RealToText. Into a pictured form that text is
//     formatted through the picture (FormatPicture) and the result stored.
//   text -> number: TextToReal (REAL, DECIMAL) or TextToLong (LONG; SHORT by
//     LongToShort, BYTE the low 8 bits) of the characters. A pictured source
//     is de-formatted first (DeformatPicture); a pictured screen field off
//     the open screen reads as 0.
//   text -> text, text <-> pictured: the characters copied unchanged, cut or
//     blank-filled to the destination's length; a temporary takes the source
//     length up to 255, a stack push at most 255 characters.
//   screen fields are written and read only when field_on_open_screen says
//     the field belongs to the open screen: otherwise a write does nothing
//     and a read gives blanks. An unset hook counts as "not on the screen";
//     an unset push hook drops the push.
// A form outside 0..17 makes Convert do nothing; a variable or field form
// without an address reads as 0 or blanks and takes no value; a pictured
// form without a picture behaves as the plain text form.
void Convert(const Operand& source, Operand& destination);
// Add/Subtract: destination := destination +/- source, arithmetic type chosen
// by the destination's form: LONG forms (5-7) as LONG with 32-bit wrap,
// SHORT and BYTE forms (8-11) as SHORT with 16-bit wrap, every other form as
// REAL. Both sides are converted by the table; so is the result, back into
// the destination.
void Add(const Operand& source, Operand& destination);
void Subtract(const Operand& source, Operand& destination);
// destination := destination followed by source, both as text, cut to 255
// characters, converted back into the destination.
void Append(const Operand& source, Operand& destination);
// -1, 0, 1: left smaller, equal, greater. By the forms:
//   left DECIMAL or REAL: both as REAL;
//   left LONG: right LONG, SHORT or BYTE as signed 32-bit, otherwise REAL;
//   left SHORT or BYTE: right LONG as 32-bit, right SHORT or BYTE as signed
//     16-bit, otherwise REAL;
//   left text or pictured: right text or pictured by CompareText (pictured
//     values by their formatted characters), right number both as REAL.
// Unordered REALs (a NaN) count as smaller.
int Compare(const Operand& left, const Operand& right);

// Value readers used by the layers above (each goes through the table).
int32_t AsLong(const Operand& v);
int16_t AsShort(const Operand& v);
double AsReal(const Operand& v);
// The value as text (up to 255 characters): numbers as the table writes
// them, pictured values as their formatted characters.
std::string AsText(const Operand& v);

// Text <-> number rules.
// 14 significant digits in the manner of printf's "%.14G": no trailing
// zeros, no trailing point, exponent form for exponents below -4 or from 14
// up, written with a capital E, a sign and at least two digits ("1E+20",
// "2.5E-07"). Infinities and NaN come out as the host writes them ("INF",
// "-INF", "NAN").
std::string RealToText(double v);
// The first 32 characters, blanks removed at both ends, read as an optional
// sign, digits, an optional point and digits and an optional exponent (E or
// e, optional sign, digits); reading stops at the first character that does
// not fit. No digits read gives 0; a magnitude beyond the double range gives
// an infinity.
double TextToReal(std::string_view t);
// The first 32 characters, blanks removed at both ends, cut at the first
// point, read as an optional sign and digits up to the first non-digit into
// a LONG (wrapping at 32 bits). No digits read gives 0.
int32_t TextToLong(std::string_view t);
int16_t LongToShort(int32_t v);  // low 15 bits with the LONG's sign bit
// REAL -> integer. The REAL is truncated toward zero and taken as a two's
// complement integer of 64 bits (beyond that range its low 64 bits; NaN and
// infinities give 0).
//   RealToLong: the low 31 bits, with the REAL's sign bit as bit 31; a
//     truncated 0 gives 0 (3000000000 -> 852516352, -5.9 -> -5).
//   RealToShort: 0 when the low 16 bits are 0; otherwise the low 15 bits
//     with the REAL's sign bit as bit 15 (65536.0 -> 0, 40000.0 -> 7232).
//   RealToByte: the low 8 bits.
int32_t RealToLong(double v);
int16_t RealToShort(double v);
uint8_t RealToByte(double v);

// DECIMAL packing. A DECIMAL with i integer digits and d places takes
// DecimalSize(i, d) bytes of 4-bit nibbles, the high nibble of a byte first:
//   NIBBLE       MEANING
//   0            sign: kDecimalNegative when negative, 0 otherwise
//   1 .. i       integer digits, most significant first
//   i+1 .. i+d   decimal places
//   i+d+1        0, completing the last byte when i + d is even
// Example: i = 3, d = 2, -12.5 is the nibbles 8 0 1 2 5 0: 80 12 50.
inline constexpr uint8_t kDecimalNegative = 8;  // bit 3 of the sign nibble
inline constexpr int kMaxDecimalDigits = 2 * kMaxDecimal - 1;  // i + d
// The digit text of a DECIMAL: "-" when negative, all i integer digits
// (leading zeros included), then "." and the d places unless every place is
// 0. A nibble above 9 comes out as the character '0' + nibble (':' to '?'),
// where a number reading stops.
std::string DecimalToText(const uint8_t* packed, int i, int d);
// DecimalToText read as a REAL.
double DecimalToReal(const uint8_t* packed, int i, int d);
// Whether DecimalSize(i, d) bytes are a DECIMAL as written here: a sign
// nibble of 0 or kDecimalNegative, digits 0 to 9, and a 0 completing the
// last byte when i + d is even.
bool DecimalIsValid(const uint8_t* packed, int i, int d);
// Writes DecimalSize(i, d) bytes: v formatted as by printf "%+#0*.*f" with
// width i + d + 2 and d places; the sign character gives the sign nibble,
// the first i characters after it the integer digits (a value with more
// integer digits keeps its leading i), the d characters after the point the
// places. An exact tie rounds away from zero (2.5 to no places gives 3).
// NaN and infinities give 0.
void RealToDecimal(double v, uint8_t* packed, int i, int d);

// Text comparison: the shorter text counts as filled out with blanks to the
// longer's length. Bytes compare as unsigned values or, when the options
// block was loaded from the options file (Options().loaded), through its
// collating table. Returns -1, 0 or 1.
int CompareText(const uint8_t* a, size_t alen, const uint8_t* b, size_t blen);

// ---------------------------------------------------------------------------
// Day and time numbers. A date is a day number counted in the Gregorian
// calendar: day 4 = 1 January 1801 ... 109211 = 31 December 2099 (1900 is
// not a leap year, every other year divisible by 4 in the range is). A time
// is hundredths of a second since midnight plus 1: 1 = midnight,
// 8640000 = 23:59:59.99, 0 = no time.
inline constexpr int32_t kFirstDay = 4;
inline constexpr int32_t kLastDay = 109211;
inline constexpr int32_t kNoTime = 0;
inline constexpr int32_t kFirstTime = 1;
inline constexpr int32_t kLastTime = 8640000;
// The day number of a date. A year below 100 gets 1900 added; -1 when the
// year is outside 1801..2099, the month outside 1..12 or the day outside the
// month.
int32_t DayNumber(int month, int day, int year);
// Month 1..12, day 1..31 and four-digit year of a day number. False (the
// outputs untouched) for a number outside kFirstDay..kLastDay.
bool SplitDayNumber(int32_t day_number, int* month, int* day, int* year);
// hours*360000 + minutes*6000 + seconds*100 + hundredths + 1; -1 unless
// hours are 0..23, minutes and seconds 0..59 and hundredths 0..99.
int32_t TimeNumber(int hours, int minutes, int seconds, int hundredths = 0);
// The parts of a time number. False (outputs untouched) for a number outside
// kFirstTime..kLastTime, including kNoTime.
bool SplitTimeNumber(int32_t time_number, int* hours, int* minutes,
                     int* seconds, int* hundredths);

// ---------------------------------------------------------------------------
// Pictures. `picture` points at the record after its kind byte (19); the
// records are read-only and owned by the declaration tables (or, for the
// four pictures of this system below, by this module for the whole run).
//
// Picture record header (offsets from the byte after the kind byte):
//   OFFSET SIZE MEANING
//   0      1    width (character positions)
//   1      1    bits 0-2 type, bit 3 blank when zero, bit 4 always set
//   2      1    width - 1 (0 in string pictures)
//   3      1    4 in pattern pictures, else 0
//   4      1    width - 1 (0 in string pictures)
//   5      1    number of digit positions
//   6      1    numeric: integer digits; scientific: mantissa digits before
//               the point; date: format 1-12; time: format 1-4
//   7      1    numeric/scientific: decimal places; date: separator
//   8      2    0
//   10     1    leading sign character (shown when negative)
//   11     1    position of the leading sign
//   12     1    trailing sign character (shown when negative)
//   13     1    position of the trailing sign
//   14     1    fill character for leading blank positions
//   15     7    prefix text (length in bits 0-2 of offset 22)
//   22     1    numeric flags (kPicPrefixLength and kPicFloating..kPicFill)
//   23     1    bit 0: floating sign/prefix stand at the left edge
//   24     2*w  position codes (none in string pictures), per position:
//                 OFFSET SIZE MEANING
//                 0      1    literal character, 0 for none
//                 1      1    bits 0-3 class (PositionClass), 4-7 flags
inline constexpr size_t kPicOffWidth = 0;
inline constexpr size_t kPicOffType = 1;
inline constexpr size_t kPicOffLast = 2;
inline constexpr size_t kPicOffPatternMark = 3;
inline constexpr size_t kPicOffLastAgain = 4;
inline constexpr size_t kPicOffDigitCount = 5;
inline constexpr size_t kPicOffIntegerDigits = 6;  // numeric, scientific
inline constexpr size_t kPicOffFormat = 6;         // date, time
inline constexpr size_t kPicOffPlaces = 7;         // numeric, scientific
inline constexpr size_t kPicOffSeparator = 7;      // date
inline constexpr size_t kPicOffSignChar = 10;
inline constexpr size_t kPicOffSignPos = 11;
inline constexpr size_t kPicOffTrailChar = 12;
inline constexpr size_t kPicOffTrailPos = 13;
inline constexpr size_t kPicOffFillChar = 14;
inline constexpr size_t kPicOffPrefix = 15;
inline constexpr size_t kPicPrefixMax = 7;
inline constexpr size_t kPicOffNumericFlags = 22;
inline constexpr size_t kPicOffEdge = 23;
inline constexpr size_t kPictureHeader = 24;  // position codes start here
inline constexpr uint8_t kPicPatternMark = 4;

enum PictureType : uint8_t {
  kPicNumeric = 0,
  kPicScientific = 1,
  kPicDate = 2,
  kPicTime = 3,
  kPicPattern = 4,
  kPicString = 5
};
inline constexpr uint8_t kPicTypeMask = 0x07;       // offset 1
inline constexpr uint8_t kPicBlankWhenZero = 0x08;  // offset 1
inline constexpr uint8_t kPicAlwaysSet = 0x10;      // offset 1
inline constexpr uint8_t kPicPrefixLength = 0x07;   // offset 22
inline constexpr uint8_t kPicFloating = 0x08;       // offset 22
inline constexpr uint8_t kPicHasPrefix = 0x10;      // offset 22
inline constexpr uint8_t kPicLeadingSign = 0x20;    // offset 22
inline constexpr uint8_t kPicTrailingSign = 0x40;   // offset 22
inline constexpr uint8_t kPicFill = 0x80;           // offset 22
inline constexpr uint8_t kPicAtEdge = 0x01;         // offset 23

// Position classes (low 4 bits of a position's second byte). Formatting
// starts from blanks at kPosDigit and kPosFillBlank and from the literal
// everywhere else.
enum PositionClass : uint8_t {
  kPosSignFill = 1,      // receives the fill; "-" or "(" here reads negative
  kPosLiteral = 2,       // fixed text, skipped when read back
  kPosSignLiteral = 3,   // fixed text; "-" or "(" here reads negative
  kPosExponent = 4,      // exponent marker, read back as "E"
  kPosExponentSign = 5,  // "+" or "-" of the exponent
  kPosPoint = 6,         // decimal point
  kPosDigit = 7,
  kPosSignLiteral2 = 8,  // as kPosSignLiteral
  kPosLiteral2 = 9,      // as kPosLiteral
  kPosFillBlank = 10,    // starts blank, receives the fill; not read back
  kPosUnread = 11,       // fixed text, not read back
};
inline constexpr uint8_t kPosClassMask = 0x0F;
inline constexpr uint8_t kPosLast = 0x10;  // position flags
inline constexpr uint8_t kPosZeroBlank = 0x20;

inline uint8_t PictureWidth(const uint8_t* pic) { return pic[kPicOffWidth]; }
inline uint8_t PictureKind(const uint8_t* pic) {
  return pic[kPicOffType] & kPicTypeMask;
}
// Size of the record after the kind byte: 24 for a string picture, else
// 24 + 2 * width.
size_t PictureRecordSize(const uint8_t* pic);

// Formats a number text (or, for a string picture, any text) into exactly
// width characters: out gets width characters and a terminating zero and
// must hold width + 1. Never fails: a value too large shows as width
// asterisks, an invalid date or time as the picture's bare literals, an
// unreadable number text as zero.
void FormatPicture(std::string_view number_text, const uint8_t* picture,
                   char* out);
std::string FormatPicture(std::string_view number_text, const uint8_t* picture);
// Turns formatted characters back into a plain number text: a decimal
// number for numeric, scientific, pattern and string pictures, the day or
// time number for date and time pictures. Reads at most 300 characters and
// at most the width; unreadable input gives "0".
std::string DeformatPicture(const uint8_t* text, size_t len,
                            const uint8_t* picture);

// The four pictures of this system, as stored (bytes after the kind byte).
// The records live for the whole run.
const uint8_t* MenuDatePicture();   // date, format 1, "/", width 8
const uint8_t* TelephonePicture();  // pattern "800-###-####", width 12
const uint8_t* StringPicture(uint8_t width);  // 23, 12 or 27 (any 0..255)
const uint8_t* PageNumberPicture();           // numeric, 3 digits, floating

// ---------------------------------------------------------------------------
// The options block: 1359 bytes of translatable tables and texts, built in
// and replaced whole by the options file at start. Each text is
// zero-terminated within its field unless it fills the field.
//   OFFSET SIZE   MEANING
//   0      256    collating table (used only when loaded from the file)
//   256    51     upper-case letters, zero-filled
//   307    51     matching lower-case letters
//   358    12*4   short month names
//   406    12*13  full month names
//   562    8      "Action:"
//   570    13     " during "
//   583    11     "read"
//   594    11     "write"
//   605    26     "Error on disk "
//   631    41     "Error on "
//   672    9*50   critical-error messages
//   1122   4*36   critical-error choices
//   1266   4      choice keys "ARIF"
//   1270   21     "No help is available"
//   1291   26     "Help file cannot be found"
//   1317   36     "No help for this topic can be found"
//   1353   3      "AM"
//   1356   3      "PM"
inline constexpr size_t kOptionsBlockSize = 1359;
inline constexpr size_t kOptCollating = 0, kOptCollatingSize = 256;
inline constexpr size_t kOptUpper = 256, kOptLower = 307, kOptLetterSize = 51;
inline constexpr size_t kOptShortMonths = 358, kOptShortMonthSize = 4;
inline constexpr size_t kOptFullMonths = 406, kOptFullMonthSize = 13;
inline constexpr size_t kOptAction = 562, kOptActionSize = 8;
inline constexpr size_t kOptDuring = 570, kOptDuringSize = 13;
inline constexpr size_t kOptRead = 583, kOptReadSize = 11;
inline constexpr size_t kOptWrite = 594, kOptWriteSize = 11;
inline constexpr size_t kOptErrorOnDisk = 605, kOptErrorOnDiskSize = 26;
inline constexpr size_t kOptErrorOn = 631, kOptErrorOnSize = 41;
inline constexpr size_t kOptCriticalMessages = 672;
inline constexpr size_t kOptCriticalMessageSize = 50;
inline constexpr size_t kOptCriticalMessageCount = 9;
inline constexpr size_t kOptChoices = 1122, kOptChoiceSize = 36;
inline constexpr size_t kOptChoiceCount = 4;
inline constexpr size_t kOptChoiceKeys = 1266, kOptChoiceKeysSize = 4;
inline constexpr size_t kOptNoHelp = 1270, kOptNoHelpSize = 21;
inline constexpr size_t kOptNoHelpFile = 1291, kOptNoHelpFileSize = 26;
inline constexpr size_t kOptNoHelpTopic = 1317, kOptNoHelpTopicSize = 36;
inline constexpr size_t kOptAm = 1353, kOptAmSize = 3;
inline constexpr size_t kOptPm = 1356, kOptPmSize = 3;
struct OptionsBlock {
  uint8_t bytes[kOptionsBlockSize];
  bool loaded;  // true when read from the options file
};
// The block in force (the built-in block until the start-up loads the
// options file into it and sets `loaded`). Lives for the whole run.
OptionsBlock& Options();
// Text of the block in force at an offset: up to its zero or field_length
// bytes. Empty when the field lies outside the block.
std::string_view OptionsText(size_t offset, size_t field_length);
std::string_view ShortMonthName(int month);  // 1..12; empty otherwise
std::string_view FullMonthName(int month);   // 1..12; empty otherwise
std::string_view AmText();
std::string_view PmText();
// The system's upper-case conversion: a-z to A-Z, and a byte found in the
// lower-case letter table to the upper-case table's byte at the same index.
// Every other byte is returned unchanged.
uint8_t ToUpper(uint8_t c);
// The same conversion as a 256-byte table indexed by the byte, for callers
// that convert many bytes at once. The pointer stays valid for the run; the
// contents follow the letter tables of the block in force as of this call
// (a changed table is noticed on the next call, not while a caller keeps
// using the pointer).
const uint8_t* UpperCaseTable();

}  // namespace korvel::values

#endif  // KORVEL_VALUES_VALUES_H_
