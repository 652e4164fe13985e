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
constexpr bool IsDecimalOrReal(Form f) { return static_cast<int>(f) <= 4; }
constexpr bool IsLongForm(Form f) {
  return f == Form::kLongTemp || f == Form::kNumberStack || f == Form::kLongVar;
}
constexpr bool IsShortOrByteForm(Form f) {
  return static_cast<int>(f) >= 8 && static_cast<int>(f) <= 11;
}

// A resolved operand. Source stack forms (3, 6, 13) carry the value already
// popped by the resolver in `temp`; destination stack forms push through the
// hooks when converted into.
struct Operand {
  Form form = Form::kLongTemp;
  const uint8_t* declaration = nullptr;  // item it came from (kind byte first)
  const uint8_t* area_start = nullptr;   // data area the value lies in
  const uint8_t* area_end = nullptr;
  uint16_t length = 0;  // bytes; characters for text forms
  // Picture record for pictured forms: the bytes after the kind byte (19).
  const uint8_t* picture = nullptr;
  uint8_t row = 0, column = 0, attribute = 0;  // screen fields (1-based)
  uint8_t integer_digits = 0, decimal_places = 0;  // DECIMAL forms
  uint8_t* address = nullptr;  // variable and field forms: the stored value
  union Temp {
    double real;
    int32_t long_value;
    int16_t short_value;
    uint8_t byte_value;
    uint8_t decimal[kMaxDecimal];
    uint8_t text[kMaxText];
  } temp{};
};

// Constructors of temporaries (and of variable forms over caller memory).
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
// gives the plain STRING variable form instead.
Operand PicturedVar(uint8_t* p, const uint8_t* picture);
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
ValueHooks& Hooks();

// ---------------------------------------------------------------------------
// Conversions. Convert calls the table entry [source form][destination form].
void Convert(const Operand& source, Operand& destination);
// Add/Subtract: destination := destination +/- source, arithmetic type chosen
// by the destination's form (LONG 32-bit wrap, SHORT/BYTE 16-bit wrap,
// otherwise REAL).
void Add(const Operand& source, Operand& destination);
void Subtract(const Operand& source, Operand& destination);
// destination := destination followed by source, cut to 255, converted back.
void Append(const Operand& source, Operand& destination);
// -1, 0, 1: left smaller, equal, greater (unordered REALs count as smaller).
int Compare(const Operand& left, const Operand& right);

// Value readers used by the layers above (each goes through the table).
int32_t AsLong(const Operand& v);
int16_t AsShort(const Operand& v);
double AsReal(const Operand& v);
// The value as text (up to 255 characters): numbers as the table writes
// them, pictured values as their formatted characters.
std::string AsText(const Operand& v);

// Text <-> number rules.
std::string RealToText(double v);      // 14 significant digits, like %.14G
double TextToReal(std::string_view t);  // first 32 chars, trimmed; "" -> 0
int32_t TextToLong(std::string_view t);  // cut at the first point
int16_t LongToShort(int32_t v);  // low 15 bits with the LONG's sign bit
int32_t RealToLong(double v);
int16_t RealToShort(double v);
uint8_t RealToByte(double v);
double DecimalToReal(const uint8_t* packed, int i, int d);
void RealToDecimal(double v, uint8_t* packed, int i, int d);
std::string DecimalToText(const uint8_t* packed, int i, int d);

// Text comparison: blank-extended, unsigned bytes or the collating table.
int CompareText(const uint8_t* a, size_t alen, const uint8_t* b, size_t blen);

// ---------------------------------------------------------------------------
// Day and time numbers. Day 4 = 1 January 1801 ... 109211 = 31 Dec 2099.
inline constexpr int32_t kFirstDay = 4;
inline constexpr int32_t kLastDay = 109211;
// Year below 100 gets 1900 added; -1 when invalid.
int32_t DayNumber(int month, int day, int year);
// False for an invalid day number.
bool SplitDayNumber(int32_t day_number, int* month, int* day, int* year);
// hours*360000 + minutes*6000 + seconds*100 + hundredths + 1; -1 invalid.
int32_t TimeNumber(int hours, int minutes, int seconds, int hundredths = 0);
bool SplitTimeNumber(int32_t time_number, int* hours, int* minutes,
                     int* seconds, int* hundredths);

// ---------------------------------------------------------------------------
// Pictures. `picture` points at the record after its kind byte (19).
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
//   10     1    leading sign character      11  its position
//   12     1    trailing sign character     13  its position
//   14     1    fill character
//   15     7    prefix text (length in bits 0-2 of offset 22)
//   22     1    numeric flags (see kPic* below)
//   23     1    bit 0: floating sign/prefix stand at the left edge
//   24     2*w  position codes: literal byte, then class | flags
enum PictureType : uint8_t {
  kPicNumeric = 0,
  kPicScientific = 1,
  kPicDate = 2,
  kPicTime = 3,
  kPicPattern = 4,
  kPicString = 5
};
inline constexpr uint8_t kPicBlankWhenZero = 0x08;
inline constexpr uint8_t kPicAlwaysSet = 0x10;
inline constexpr uint8_t kPicFloating = 0x08;       // offset 22
inline constexpr uint8_t kPicHasPrefix = 0x10;      // offset 22
inline constexpr uint8_t kPicLeadingSign = 0x20;    // offset 22
inline constexpr uint8_t kPicTrailingSign = 0x40;   // offset 22
inline constexpr uint8_t kPicFill = 0x80;           // offset 22
inline constexpr uint8_t kPosLast = 0x10;           // position flags
inline constexpr uint8_t kPosZeroBlank = 0x20;
inline constexpr size_t kPictureHeader = 24;

inline uint8_t PictureWidth(const uint8_t* pic) { return pic[0]; }
inline uint8_t PictureKind(const uint8_t* pic) { return pic[1] & 7; }
// Size of the record after the kind byte: 24, or 24 + 2 * width.
size_t PictureRecordSize(const uint8_t* pic);

// Formats a number text into exactly width characters (out gets width
// characters and a terminating zero; out must hold width + 1).
void FormatPicture(std::string_view number_text, const uint8_t* picture,
                   char* out);
std::string FormatPicture(std::string_view number_text,
                          const uint8_t* picture);
// Turns formatted characters (at most 300, at most the width) back into a
// plain number text ("0" when unreadable).
std::string DeformatPicture(const uint8_t* text, size_t len,
                            const uint8_t* picture);

// The four pictures of this system, as stored (bytes after the kind byte).
const uint8_t* MenuDatePicture();    // date, format 1, "/", width 8
const uint8_t* TelephonePicture();   // pattern "800-###-####", width 12
const uint8_t* StringPicture(uint8_t width);  // 23, 12 or 27 (any 1..255)
const uint8_t* PageNumberPicture();  // numeric, 3 digits, floating

// ---------------------------------------------------------------------------
// The options block: 1359 bytes of translatable tables and texts, built in
// and replaced whole by the options file at start.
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
struct OptionsBlock {
  uint8_t bytes[kOptionsBlockSize];
  bool loaded;  // true when read from the options file
};
OptionsBlock& Options();      // the block in force
void ResetOptions();          // back to the built-in block
// Zero-terminated text at an offset of the block in force.
std::string_view OptionsText(size_t offset, size_t field_length);
std::string_view ShortMonthName(int month);  // 1..12
std::string_view FullMonthName(int month);
std::string_view AmText();
std::string_view PmText();
// The system's upper-case conversion: a-z and the letter tables.
uint8_t ToUpper(uint8_t c);

}  // namespace korvel::values

#endif  // KORVEL_VALUES_VALUES_H_
