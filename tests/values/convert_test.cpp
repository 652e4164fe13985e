// The converter table between operands, with small fakes of the layers
// above (the value stacks and the open screen), and the arithmetic,
// appending and comparison built on it.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "testing/reset.h"
#include "values/internal.h"
#include "values/values.h"

namespace korvel::values {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes an explicit length because the texts under test are counted bytes without a terminator, so
// blanks and bytes such as 0x01 are kept.
std::string Text(const uint8_t* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Two vectors of bytes are compared as text so that a failure shows the digits; {0x01, 0x20}
// becomes "01 20 ", with a blank after the last byte too. Literal expectations must include that
// blank.
std::string Hex(const uint8_t* p, size_t n) {
  std::string out;
  // Two hex digits, the blank and the terminator fill the four characters exactly, so a wider
  // format needs a larger buffer.
  char buf[4];
  for (size_t k = 0; k < n; ++k) {
    std::snprintf(buf, sizeof buf, "%02X ", p[k]);
    out += buf;
  }
  return out;
}

// What the fake upper layers saw and hold.
struct Upper {
  std::vector<int32_t> longs;
  std::vector<double> reals;
  std::vector<std::string> texts;
  // The open screen's data area: a field belongs to the open screen when its
  // place lies inside it.
  uint8_t screen_area[16] = {};
  std::string on_screen;  // what a field read finds on the screen
  // One recorded call of the write hook, kept in call order so that a test can index the writes it
  // caused.
  struct Write {
    uint8_t row, column, attribute;
    std::string text;
  };
  std::vector<Write> writes;
};
// The hooks are plain functions with no context argument, so they reach the running test's record
// through this pointer. It is set in SetUp and is null outside a ConvertTest; the fakes
// dereference it without a check.
Upper* upper = nullptr;

void PushLong(int32_t v) { upper->longs.push_back(v); }
void PushReal(double v) { upper->reals.push_back(v); }
void PushText(const uint8_t* t, size_t n) {
  upper->texts.push_back(Text(t, n));
}
// Decides by address, over the half-open range of screen_area, so a test puts a field on or off
// the screen just by the address it gives.
bool FieldOnOpenScreen(const Operand& field) {
  return field.address >= upper->screen_area &&
         field.address < upper->screen_area + sizeof upper->screen_area;
}
// Records the bytes as handed over, without padding or cutting, so the blanks seen in a test come
// from the conversion and not from this fake.
void WriteField(const Operand& field, const uint8_t* t, size_t n) {
  upper->writes.push_back(
      {field.row, field.column, field.attribute, Text(t, n)});
}
// Ignores which field is asked for and answers with on_screen, cut or blank-filled to n. The
// resize also guarantees that the copy has n bytes to read when on_screen is shorter or empty.
void ReadField(const Operand&, uint8_t* out, size_t n) {
  std::string shown = upper->on_screen;
  shown.resize(n, ' ');
  std::memcpy(out, shown.data(), n);
}

// Installs the fakes for one test and removes them afterwards. The hooks and the options are
// global, so a test may change them freely, but whatever it changes has to be undone in TearDown
// or it would leak into the next test.
class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the hooks are installed, since each fake uses it as soon as it is called.
    upper = &upper_;
    ValueHooks& hooks = GetValueHooks();
    hooks.push_long = PushLong;
    hooks.push_real = PushReal;
    hooks.push_text = PushText;
    hooks.field_on_open_screen = FieldOnOpenScreen;
    hooks.write_field = WriteField;
    hooks.read_field = ReadField;
  }
  void TearDown() override {
    // Puts back an empty hook table before `upper` becomes null, so no later conversion can reach
    // a fake that would dereference it.
    GetValueHooks() = ValueHooks{};
    ResetOptions();
    upper = nullptr;
  }

  // An address inside screen_area, which makes FieldOnOpenScreen answer true; the offset keeps it
  // away from the very start of the area.
  uint8_t* OnScreen() { return upper_.screen_area + 2; }
  // A separate array of the fixture, so its address lies outside screen_area and FieldOnOpenScreen
  // answers false.
  uint8_t* OffScreen() { return elsewhere_; }

  Upper upper_;
  uint8_t elsewhere_[4] = {};
};

// Packed bytes hold a sign nibble (8 for minus), i digits before the point, d digits after it, and
// a filling nibble if the count is odd. With i = 3 and d = 2, 80 12 50 reads as minus, 012, 50,
// which is -12.5. `packed` is gone once the call is over, so the operand must hold its own bytes.
Operand Decimal(Bytes packed, int i, int d) {
  return DecimalTemp(packed.data(), i, d);
}

// A destination of a number form over `mem` (variables) or a temporary.
Operand NumberDestination(Form form, uint8_t* mem) {
  // Temporaries start at 0 and ignore `mem`. Any form not listed falls to the default and becomes
  // a BYTE variable, so a new form used in a test needs its own case here.
  switch (form) {
    case Form::kRealTemp:
      return RealTemp(0);
    case Form::kRealVar:
      return RealVar(mem);
    case Form::kLongTemp:
      return LongTemp(0);
    case Form::kLongVar:
      return LongVar(mem);
    case Form::kShortTemp:
      return ShortTemp(0);
    case Form::kShortVar:
      return ShortVar(mem);
    case Form::kByteTemp:
      return ByteTemp(0);
    default:
      return ByteVar(mem);
  }
}

// The stored value of a number destination, read without the table.
double Stored(const Operand& d) {
  // Reads the field or memory directly so that a fault in the table cannot hide itself in the
  // check. A double holds each 32-bit integer exactly, so one return type serves the integer forms
  // and results can be compared with ==. Unlisted forms are read as a single byte.
  switch (d.form) {
    case Form::kRealTemp:
      return d.temp.real;
    case Form::kRealVar:
      return GetReal(d.address);
    case Form::kLongTemp:
      return d.temp.long_value;
    case Form::kLongVar:
      return static_cast<int32_t>(Get32(d.address));
    case Form::kShortTemp:
      return d.temp.short_value;
    case Form::kShortVar:
      return static_cast<int16_t>(Get16(d.address));
    case Form::kByteTemp:
      return d.temp.byte_value;
    default:
      return *d.address;
  }
}

TEST_F(ConvertTest, NumbersMoveBetweenNumberFormsByTheNarrowingRules) {
  // Narrowing to SHORT or LONG keeps the sign and cuts the magnitude to 15 or 31 bits, which
  // differs from a C++ cast: 40000 - 32768 = 7232, -40000 gives -7232, and 3e9 - 2147483648 =
  // 852516352. Fractions are dropped toward zero first, so -5.9 gives -5. BYTE takes the low eight
  // bits: -5 gives 251, and -12.5 becomes -12 and then 244.
  struct Case {
    const char* name;
    Operand source;
    Form destination;
    double stored;
  } cases[] = {
      {"BYTE 200 -> SHORT", ByteTemp(200), Form::kShortVar, 200},
      {"BYTE 200 -> LONG", ByteTemp(200), Form::kLongTemp, 200},
      {"BYTE 200 -> REAL", ByteTemp(200), Form::kRealVar, 200},
      {"SHORT -5 -> LONG", ShortTemp(-5), Form::kLongVar, -5},
      {"SHORT -5 -> BYTE", ShortTemp(-5), Form::kByteVar, 251},
      {"LONG 40000 -> SHORT", LongTemp(40000), Form::kShortVar, 7232},
      {"LONG -40000 -> SHORT", LongTemp(-40000), Form::kShortTemp, -7232},
      {"LONG 0x1234 -> BYTE", LongTemp(0x1234), Form::kByteTemp, 0x34},
      {"LONG -7 -> REAL", LongTemp(-7), Form::kRealTemp, -7},
      {"REAL 3e9 -> LONG", RealTemp(3e9), Form::kLongVar, 852516352},
      {"REAL -5.9 -> LONG", RealTemp(-5.9), Form::kLongTemp, -5},
      {"REAL 65536 -> SHORT", RealTemp(65536.0), Form::kShortVar, 0},
      {"REAL 2.9 -> SHORT", RealTemp(2.9), Form::kShortTemp, 2},
      {"REAL -1 -> BYTE", RealTemp(-1.0), Form::kByteVar, 255},
      {"DECIMAL -12.5 -> REAL", Decimal({0x80, 0x12, 0x50}, 3, 2),
       Form::kRealVar, -12.5},
      {"DECIMAL -12.5 -> LONG", Decimal({0x80, 0x12, 0x50}, 3, 2),
       Form::kLongVar, -12},
      {"DECIMAL -12.5 -> SHORT", Decimal({0x80, 0x12, 0x50}, 3, 2),
       Form::kShortTemp, -12},
      {"DECIMAL -12.5 -> BYTE", Decimal({0x80, 0x12, 0x50}, 3, 2),
       Form::kByteTemp, 244},
      {"popped number 7 -> REAL", NumberStackSource(7), Form::kRealVar, 7},
      {"popped REAL 2.5 -> LONG", RealStackSource(2.5), Form::kLongVar, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh memory for each case, used by the variable forms and large enough for a REAL; it must
    // outlive `destination`, which points into it.
    uint8_t mem[8] = {};
    Operand destination = NumberDestination(c.destination, mem);
    Convert(c.source, destination);
    EXPECT_EQ(Stored(destination), c.stored);
  }
}

TEST_F(ConvertTest, DecimalDestinationsArePackedThroughReal) {
  // Halves round away from zero: 2.5 packs as 3 and -12.5 into (2,0) as -13. A number with too
  // many digits keeps its leading ones, so 123 into (2,0) holds 12. In the same-shape case the
  // last nibble is F, which is no decimal digit, so it could not survive a trip through a REAL and
  // proves the direct copy.
  struct Case {
    const char* name;
    Operand source;
    // Digits before and after the decimal point. With the sign nibble they fix the size of
    // `packed`: (3,2) takes six nibbles, so three bytes, and (2,0) takes three nibbles, rounded up
    // to two bytes.
    int i, d;
    Bytes packed;
  } cases[] = {
      {"REAL 2.5", RealTemp(2.5), 1, 0, {0x03}},
      {"REAL 123", RealTemp(123.0), 2, 0, {0x01, 0x20}},
      {"LONG 5551212",
       LongTemp(5551212),
       13,
       0,
       {0x00, 0x00, 0x00, 0x05, 0x55, 0x12, 0x12}},
      {"SHORT -3", ShortTemp(-3), 2, 1, {0x80, 0x30}},
      {"text 12.5", StringTemp("12.5"), 3, 2, {0x00, 0x12, 0x50}},
      {"text of letters", StringTemp("ABC"), 3, 2, {0x00, 0x00, 0x00}},
      {"DECIMAL(3,2) -12.5 into (2,0)",
       Decimal({0x80, 0x12, 0x50}, 3, 2),
       2,
       0,
       {0x81, 0x30}},
      // Same digits and places: the bytes are copied as they stand.
      {"DECIMAL(3,2) same shape",
       Decimal({0x80, 0x12, 0x5F}, 3, 2),
       3,
       2,
       {0x80, 0x12, 0x5F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled with a pattern that no case expects, so a byte the conversion leaves unwritten shows
    // up as EE.
    Bytes mem(c.packed.size(), 0xEE);
    Operand variable = DecimalVar(mem.data(), c.i, c.d);
    Convert(c.source, variable);
    EXPECT_EQ(Hex(mem.data(), mem.size()),
              Hex(c.packed.data(), c.packed.size()));

    // The same conversion into a temporary. Its own length is used for the dump, so a wrong length
    // fails the comparison as well as a wrong digit.
    Bytes none(c.packed.size(), 0);
    Operand temporary = DecimalTemp(none.data(), c.i, c.d);
    Convert(c.source, temporary);
    EXPECT_EQ(Hex(temporary.temp.decimal, temporary.length),
              Hex(c.packed.data(), c.packed.size()));
  }
}

TEST_F(ConvertTest, TelephoneNumberInADecimalIsWrittenAsItsSevenDigits) {
  uint8_t number[7];
  // A sign nibble and 13 digits make 14 nibbles, which fill seven bytes with no filling nibble.
  ASSERT_EQ(DecimalSize(13, 0), sizeof number);
  Operand decimal = DecimalVar(number, 13, 0);
  Convert(RealTemp(5551212.0), decimal);
  // The six leading zeros that the 13-digit shape adds must not appear in the text.
  EXPECT_EQ(AsText(decimal), "5551212");

  uint8_t text[10];
  Operand string = StringVar(text, sizeof text);
  // The text route of a DECIMAL into a longer STRING: seven digits, then three blanks.
  Convert(decimal, string);
  EXPECT_EQ(Text(text, sizeof text), "5551212   ");
}

TEST_F(ConvertTest, NumbersBecomeTextCutOrFilledToTheDestination) {
  // The number is first written in full and then fitted: 3.14159 into four places is "3.14", cut
  // and not rounded to fit. The last DECIMAL has 17 digits, the second of them a 1, so its value
  // is 10 to the 15th and it is written with an exponent.
  struct Case {
    const char* name;
    Operand source;
    uint16_t length;  // 0: a STRING temporary
    const char* text;
  } cases[] = {
      {"LONG into STRING(5)", LongTemp(-123), 5, "-123 "},
      {"LONG into temporary", LongTemp(-123), 0, "-123"},
      {"BYTE", ByteTemp(200), 0, "200"},
      {"SHORT", ShortTemp(-32768), 0, "-32768"},
      {"REAL into STRING(4)", RealTemp(3.14159), 4, "3.14"},
      {"REAL large", RealTemp(1e20), 0, "1e+20"},
      {"DECIMAL", Decimal({0x80, 0x12, 0x50}, 3, 2), 0, "-12.5"},
      {"DECIMAL large, lower-case exponent",
       Decimal({0x00, 0x10, 0, 0, 0, 0, 0, 0, 0}, 17, 0), 0, "1e+15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.length == 0) {
      EXPECT_EQ(AsText(c.source), c.text);
    } else {
      // The '#' marks let the test see that places after a short number are filled with blanks and
      // not left alone.
      std::string mem(c.length, '#');
      Operand variable =
          StringVar(reinterpret_cast<uint8_t*>(mem.data()), c.length);
      Convert(c.source, variable);
      EXPECT_EQ(mem, c.text);
    }
  }
}

TEST_F(ConvertTest, TextIsReadAsANumberForEveryNumberForm) {
  // Text goes through a number and then the usual narrowing, so "40000" into SHORT gives 7232 and
  // "300" into BYTE gives 300 - 256 = 44. Blanks around the number are accepted, and text without
  // a number reads as 0 and is no error.
  struct Case {
    const char* text;
    Form destination;
    double stored;
  } cases[] = {
      {"12.9", Form::kLongVar, 12},     {"12.9", Form::kRealVar, 12.9},
      {"ABC", Form::kLongTemp, 0},      {"ABC", Form::kRealTemp, 0},
      {" -7 ", Form::kLongTemp, -7},    {" -7 ", Form::kRealVar, -7},
      {"40000", Form::kShortVar, 7232}, {"300", Form::kByteTemp, 44},
      {"2.9", Form::kShortTemp, 2},     {"12   ", Form::kLongVar, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\" form " +
                 std::to_string(static_cast<int>(c.destination)));
    // A writable copy that lives as long as the operand built over it; its size, blanks included,
    // becomes the STRING's length.
    std::string stored = c.text;
    Operand string = StringVar(reinterpret_cast<uint8_t*>(stored.data()),
                               static_cast<uint16_t>(stored.size()));
    uint8_t mem[8] = {};
    Operand destination = NumberDestination(c.destination, mem);
    Convert(string, destination);
    EXPECT_EQ(Stored(destination), c.stored);
  }
  // A popped text takes the same path to a number as a stored one.
  EXPECT_EQ(AsLong(TextStackSource("5")), 5);
}

TEST_F(ConvertTest, TextIsCutOrBlankFilledToTheDestination) {
  uint8_t five[5];
  Operand into_five = StringVar(five, 5);
  Convert(StringTemp("AB"), into_five);
  EXPECT_EQ(Text(five, 5), "AB   ");

  uint8_t three[3];
  Operand into_three = StringVar(three, 3);
  Convert(StringTemp("ABCDEF"), into_three);
  EXPECT_EQ(Text(three, 3), "ABC");

  // A temporary takes the source's length, blanks included, up to 255.
  Operand temporary = StringTemp("xxxxxxxx");
  // The temporary held eight characters before, so this also checks that its length shrinks to
  // three and no x is left at the end.
  Convert(into_three, temporary);
  EXPECT_EQ(Text(temporary.temp.text, temporary.length), "ABC");
  Convert(StringVar(five, 5), temporary);
  EXPECT_EQ(Text(temporary.temp.text, temporary.length), "AB   ");

  // 300 bytes is more than a temporary can hold, and a group like this is a valid source. Both the
  // temporary and AsText must stop at 255.
  std::string record(300, 'r');
  Operand group = StringVar(reinterpret_cast<uint8_t*>(record.data()), 300);
  Convert(group, temporary);
  EXPECT_EQ(temporary.length, 255);
  EXPECT_EQ(AsText(group), std::string(255, 'r'));
}

// A stack destination has no storage of its own; the converted value goes out through the hook for
// its kind. Comparing whole vectors also shows that each conversion pushed once and onto the right
// stack.
TEST_F(ConvertTest, StackDestinationsPushThroughTheHooks) {
  Operand number = NumberStackDest();
  Convert(RealTemp(3.9), number);
  Operand real = RealStackDest();
  Convert(LongTemp(7), real);
  Operand text = TextStackDest();
  Convert(LongTemp(-12), text);
  std::string record(300, 'r');
  // The 255 limit holds for pushed text as well, so the hook must see the cut text and not the 300
  // bytes of the record.
  Convert(StringVar(reinterpret_cast<uint8_t*>(record.data()), 300), text);

  EXPECT_EQ(upper_.longs, std::vector<int32_t>{3});
  EXPECT_EQ(upper_.reals, std::vector<double>{7.0});
  ASSERT_EQ(upper_.texts.size(), 2u);
  EXPECT_EQ(upper_.texts[0], "-12");
  EXPECT_EQ(upper_.texts[1], std::string(255, 'r'));
}

TEST_F(ConvertTest, PushesWithoutHooksAreDropped) {
  // Takes away the fakes installed by SetUp. The record in upper_ stays readable, so its empty
  // vectors show that nothing was pushed, and reaching them shows that the missing hooks were not
  // called.
  GetValueHooks() = ValueHooks{};
  Operand number = NumberStackDest();
  Operand real = RealStackDest();
  Operand text = TextStackDest();
  Convert(LongTemp(1), number);
  Convert(LongTemp(1), real);
  Convert(LongTemp(1), text);
  EXPECT_TRUE(upper_.longs.empty());
  EXPECT_TRUE(upper_.reals.empty());
  EXPECT_TRUE(upper_.texts.empty());
}

TEST_F(ConvertTest, FieldOnTheOpenScreenIsWrittenFilledToItsLength) {
  // A field of length 6 at row 3, column 10. The checks below pin that row, column and attribute
  // reach the hook unchanged and in this order.
  Operand field = StringField(OnScreen(), 6, 3, 10, 0x1E);
  Convert(StringTemp("ABC"), field);
  Convert(StringTemp("ABCDEFGH"), field);
  // A number is turned into text first and then fills the field from the left, with blanks after
  // it.
  Convert(LongTemp(42), field);
  ASSERT_EQ(upper_.writes.size(), 3u);
  EXPECT_EQ(upper_.writes[0].row, 3);
  EXPECT_EQ(upper_.writes[0].column, 10);
  EXPECT_EQ(upper_.writes[0].attribute, 0x1E);
  EXPECT_EQ(upper_.writes[0].text, "ABC   ");
  EXPECT_EQ(upper_.writes[1].text, "ABCDEF");
  EXPECT_EQ(upper_.writes[2].text, "42    ");

  // Reading goes back to the screen and not to the last value written: the text keeps its blanks,
  // while the number route skips them.
  upper_.on_screen = "  42  ";
  EXPECT_EQ(AsText(field), "  42  ");
  EXPECT_EQ(AsLong(field), 42);
}

TEST_F(ConvertTest, FieldOffTheOpenScreenTakesNothingAndReadsAsBlanks) {
  // Set to a number on purpose: if the read hook were called for a field off the screen, the text
  // would hold 42 and the long would not be 0.
  upper_.on_screen = "    42";
  Operand field = StringField(OffScreen(), 6, 3, 10, 0x1E);
  Convert(StringTemp("ABC"), field);
  EXPECT_TRUE(upper_.writes.empty());
  EXPECT_EQ(AsText(field), "      ");
  EXPECT_EQ(AsLong(field), 0);

  // Without screen hooks every field counts as off the screen.
  GetValueHooks() = ValueHooks{};
  // The address lies inside the screen area, so only the missing hooks can make this field count
  // as off the screen.
  Operand on = StringField(OnScreen(), 6, 3, 10, 0x1E);
  Convert(StringTemp("ABC"), on);
  EXPECT_TRUE(upper_.writes.empty());
  EXPECT_EQ(AsText(on), "      ");
}

TEST_F(ConvertTest, NumbersIntoAPicturedVariableAreFormatted) {
  // The picture has seven digit places after its fixed 800. Missing digits show as zeros, so 1212
  // gives 000-1212, and a number of eight digits does not fit and fills the whole field with
  // asterisks instead of losing a digit.
  struct Case {
    const char* name;
    Operand source;
    const char* shown;
  } cases[] = {
      {"LONG", LongTemp(5551212), "800-555-1212"},
      {"REAL", RealTemp(1212.0), "800-000-1212"},
      {"DECIMAL", Decimal({0x00, 0x00, 0x00, 0x05, 0x55, 0x12, 0x12}, 13, 0),
       "800-555-1212"},
      {"eight digits", LongTemp(12345678), "************"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t mem[12];
    Operand telephone = PicturedVar(mem, TelephonePicture());
    Convert(c.source, telephone);
    EXPECT_EQ(Text(mem, sizeof mem), c.shown);
  }
}

TEST_F(ConvertTest, TextIntoAPicturedVariableIsStoredUnformatted) {
  uint8_t mem[12];
  Operand telephone = PicturedVar(mem, TelephonePicture());
  // Digits given as text are not run through the picture, unlike the same value given as a number;
  // they are stored from the left and blank-filled to twelve places.
  Convert(StringTemp("5551212"), telephone);
  EXPECT_EQ(Text(mem, sizeof mem), "5551212     ");
}

TEST_F(ConvertTest, PicturedValueReadsAsItsCharactersOrAsItsNumber) {
  // Thirteen bytes because the literal brings its terminator; the operand covers the first twelve.
  uint8_t mem[13] = "800-555-1212";
  Operand telephone = PicturedVar(mem, TelephonePicture());
  EXPECT_EQ(AsText(telephone), "800-555-1212");
  // The fixed 800 of the picture is not part of the value, so reading gives back 5551212, the
  // number that formatting started from.
  EXPECT_EQ(AsLong(telephone), 5551212);
  EXPECT_EQ(AsReal(telephone), 5551212.0);

  // Between pictured forms the characters are copied as they stand.
  uint8_t copy[12] = {};
  Operand other = PicturedVar(copy, TelephonePicture());
  Convert(telephone, other);
  EXPECT_EQ(Text(copy, sizeof copy), "800-555-1212");
}

TEST_F(ConvertTest, PicturedFieldIsFormattedOnScreenAndReadBackAsNumber) {
  Operand field = PicturedField(OnScreen(), TelephonePicture(), 5, 2, 0x07);
  Convert(LongTemp(5551212), field);
  ASSERT_EQ(upper_.writes.size(), 1u);
  EXPECT_EQ(upper_.writes[0].text, "800-555-1212");

  upper_.on_screen = "800-555-1212";
  // The characters come from the read hook and are then decoded by the picture, which shows that a
  // pictured field is not read as plain text: that would not give 5551212.
  EXPECT_EQ(AsLong(field), 5551212);
  EXPECT_EQ(AsText(field), "800-555-1212");

  Operand off = PicturedField(OffScreen(), TelephonePicture(), 5, 2, 0x07);
  EXPECT_EQ(AsLong(off), 0);
  EXPECT_EQ(AsReal(off), 0.0);
  // A pictured field off the screen reads as blanks over the picture's twelve places, and those
  // blanks count as 0 in the number forms above.
  EXPECT_EQ(AsText(off), std::string(12, ' '));
}

TEST_F(ConvertTest, ConvertIgnoresFormsOutsideTheTable) {
  Operand bad = LongTemp(5);
  // The first value past the last form, so an index taken from it would lie just beyond the table.
  // It is tried as source and then as destination; in both cases the destination keeps its old
  // value.
  bad.form = static_cast<Form>(kFormCount);
  Operand destination = LongTemp(9);
  Convert(bad, destination);
  EXPECT_EQ(destination.temp.long_value, 9);
  Convert(destination, bad);
  EXPECT_EQ(bad.temp.long_value, 5);
}

TEST_F(ConvertTest, AddAndSubtractWorkInTheDestinationsType) {
  enum { kAdd, kSubtract };
  // The source is converted to the destination's type before the operation: SHORT 10 - 2.5 is 10 -
  // 2 = 8, not 7.5 cut to 7. LONG 70000 is first cut to 4464, so adding it to 1 gives 4465. The
  // operation itself wraps in two's complement, 32767 + 1 giving -32768, unlike the narrowing of a
  // conversion, which would give 0.
  struct Case {
    const char* name;
    Operand destination;
    int operation;
    Operand source;
    double stored;
  } cases[] = {
      {"SHORT 32767 + 1", ShortTemp(32767), kAdd, ShortTemp(1), -32768},
      {"LONG 1 + 1.5", LongTemp(1), kAdd, RealTemp(1.5), 2},
      {"REAL 1 + 1.5", RealTemp(1), kAdd, RealTemp(1.5), 2.5},
      {"LONG max + 1", LongTemp(INT_MAX), kAdd, ShortTemp(1), INT_MIN},
      {"BYTE 255 + 1", ByteTemp(255), kAdd, ShortTemp(1), 0},
      {"BYTE 0 - 1", ByteTemp(0), kSubtract, ShortTemp(1), 255},
      {"LONG 5 - 7", LongTemp(5), kSubtract, LongTemp(7), -2},
      {"SHORT 10 - 2.5", ShortTemp(10), kSubtract, RealTemp(2.5), 8},
      {"SHORT 1 + LONG 70000", ShortTemp(1), kAdd, LongTemp(70000), 4465},
      {"REAL 1 + text 2.5", RealTemp(1), kAdd, StringTemp("2.5"), 3.5},
  };
  // Not const, since Add and Subtract store the result in the case's own destination.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.operation == kAdd) {
      Add(c.source, c.destination);
    } else {
      Subtract(c.source, c.destination);
    }
    EXPECT_EQ(Stored(c.destination), c.stored);
  }
}

// An operand of an integer form holding v (cut to the form's type), over
// `mem` for the variable forms.
Operand IntegerOperand(Form form, int32_t v, uint8_t* mem) {
  // The casts wrap as in C++ and bypass the table, so 40000 becomes the SHORT -25536 here and not
  // 7232. That is fine for the test, which needs the same start value on both routes. `mem` must
  // have four bytes for a LONG variable. Unlisted forms become a BYTE variable.
  switch (form) {
    case Form::kLongTemp:
      return LongTemp(v);
    case Form::kNumberStack:
      return NumberStackSource(v);
    case Form::kLongVar:
      Put32(mem, static_cast<uint32_t>(v));
      return LongVar(mem);
    case Form::kShortTemp:
      return ShortTemp(static_cast<int16_t>(v));
    case Form::kShortVar:
      Put16(mem, static_cast<uint16_t>(v));
      return ShortVar(mem);
    case Form::kByteTemp:
      return ByteTemp(static_cast<uint8_t>(v));
    default:
      mem[0] = static_cast<uint8_t>(v);
      return ByteVar(mem);
  }
}

TEST_F(ConvertTest, IntegerArithmeticAndComparisonMatchTheTableRoute) {
  // Between two integer forms, Add, Subtract and Compare read and write the
  // values directly; the table route spelled out here (AsLong or AsShort of
  // both sides by the destination's or the pair's type, the result
  // converted back) must give the same stored values and the same order.
  const Form destinations[] = {Form::kLongTemp,  Form::kLongVar,
                               Form::kShortTemp, Form::kShortVar,
                               Form::kByteTemp,  Form::kByteVar};
  const Form sources[] = {Form::kLongTemp,  Form::kNumberStack, Form::kLongVar,
                          Form::kShortTemp, Form::kShortVar,    Form::kByteTemp,
                          Form::kByteVar};
  // Values on and around the limits of BYTE, SHORT and LONG, where wrapping and sign extension
  // could make the two routes differ.
  const int32_t numbers[] = {INT_MIN, INT_MAX, -40000, 40000, -32768, 32767,
                             -256,    -1,      0,      1,     255,    256};
  for (Form df : destinations) {
    for (Form sf : sources) {
      for (int32_t dv : numbers) {
        for (int32_t sv : numbers) {
          char what[96];
          std::snprintf(what, sizeof what, "form %d %d, form %d %d",
                        static_cast<int>(df), dv, static_cast<int>(sf), sv);
          SCOPED_TRACE(what);
          // Separate memory for the source and the two routes, so that storing one result cannot
          // change an input of the other.
          uint8_t smem[4], fast_mem[4], slow_mem[4];
          const Operand source = IntegerOperand(sf, sv, smem);
          for (bool add : {true, false}) {
            // Both destinations are rebuilt for each operation, since the addition has already
            // overwritten them when the subtraction starts.
            Operand fast = IntegerOperand(df, dv, fast_mem);
            Operand slow = IntegerOperand(df, dv, slow_mem);
            if (add) {
              Add(source, fast);
            } else {
              Subtract(source, fast);
            }
            if (IsLongForm(df)) {
              // Unsigned, because the pairs include INT_MAX + 1 and INT_MIN - 1, which would be
              // undefined as signed arithmetic.
              const uint32_t a = static_cast<uint32_t>(AsLong(slow));
              const uint32_t b = static_cast<uint32_t>(AsLong(source));
              Convert(LongTemp(static_cast<int32_t>(add ? a + b : a - b)),
                      slow);
            } else {
              // BYTE destinations come here too: the work is done in 16 bits and the last Convert
              // cuts to eight. The operands promote to int, so the cast to int16_t is what wraps
              // the result; 32767 + 1 = 32768 becomes -32768.
              const uint16_t a = static_cast<uint16_t>(AsShort(slow));
              const uint16_t b = static_cast<uint16_t>(AsShort(source));
              Convert(ShortTemp(static_cast<int16_t>(add ? a + b : a - b)),
                      slow);
            }
            // An ASSERT, so the first difference ends the test instead of repeating itself over
            // thousands of combinations.
            ASSERT_EQ(Stored(fast), Stored(slow)) << (add ? "add" : "subtract");
          }
          // Reuses fast_mem, which is free now that the arithmetic is checked; the operand writes
          // its start value there again.
          const Operand left = IntegerOperand(df, dv, fast_mem);
          int expected = 0;
          // One long side is enough to compare both as LONG; a SHORT comparison would cut the
          // wider value and could call different numbers equal.
          if (IsLongForm(df) || IsLongForm(sf)) {
            expected = AsLong(left) < AsLong(source)   ? -1
                       : AsLong(left) > AsLong(source) ? 1
                                                       : 0;
          } else {
            expected = AsShort(left) < AsShort(source)   ? -1
                       : AsShort(left) > AsShort(source) ? 1
                                                         : 0;
          }
          ASSERT_EQ(Compare(left, source), expected);
          // Swapping the sides must turn the sign round, which also covers integer pairs where the
          // source form stands on the left.
          ASSERT_EQ(Compare(source, left), -expected);
        }
      }
    }
  }
}

TEST_F(ConvertTest, AddIntoDecimalTextAndStackGoesBackThroughTheTable) {
  Bytes packed = {0x00, 0x12, 0x50};  // 12.5 with 3 digits and 2 places
  Operand decimal = DecimalVar(packed.data(), 3, 2);
  // The sum is formed as a number and packed again: 12.5 + 1 = 13.5, stored as 013 and 50, so the
  // fraction of the destination is kept.
  Add(LongTemp(1), decimal);
  EXPECT_EQ(Hex(packed.data(), 3), "00 13 50 ");

  uint8_t text[5] = {'2', ' ', ' ', ' ', ' '};
  Operand string = StringVar(text, 5);
  // The text is read as 2, and the sum 5 is written back as text with blanks up to the variable's
  // length.
  Add(LongTemp(3), string);
  EXPECT_EQ(Text(text, 5), "5    ");

  // The number stack's top, already popped, plus 5 is pushed back.
  Operand top = NumberStackSource(10);
  Add(ShortTemp(5), top);
  // One push of the sum, with nothing pushed for the old top.
  EXPECT_EQ(upper_.longs, std::vector<int32_t>{15});
}

TEST_F(ConvertTest, AppendJoinsTextsCutTo255AndStoresBack) {
  Operand temporary = StringTemp("AB");
  Append(LongTemp(12), temporary);
  EXPECT_EQ(Text(temporary.temp.text, temporary.length), "AB12");

  Operand full = StringTemp(std::string(200, 'a'));
  // 200 + 100 characters exceed the limit, so 55 of the b's are kept and the rest dropped; what
  // was in the destination first stays whole.
  Append(StringTemp(std::string(100, 'b')), full);
  EXPECT_EQ(Text(full.temp.text, full.length),
            std::string(200, 'a') + std::string(55, 'b'));

  // A variable keeps its length: what follows its trailing blanks is cut.
  uint8_t text[4] = {'A', 'B', ' ', ' '};
  Operand string = StringVar(text, 4);
  // The joined text is "AB  CD"; its first four characters are what the variable already held, so
  // the append has no visible effect.
  Append(StringTemp("CD"), string);
  EXPECT_EQ(Text(text, 4), "AB  ");

  Operand top = TextStackSource("AB");
  // A text stack operand is read as the popped value, and the joined text is pushed back through
  // the hook.
  Append(StringTemp("CD"), top);
  EXPECT_EQ(upper_.texts, std::vector<std::string>{"ABCD"});

  Operand number = LongTemp(1);
  // Even a number destination is joined as text: "1" and "2" make "12", which is then read back as
  // the LONG 12. It is not an addition.
  Append(StringTemp("2"), number);
  EXPECT_EQ(number.temp.long_value, 12);
}

TEST_F(ConvertTest, CompareChoosesTheKindOfComparisonByBothForms) {
  uint8_t abc5[5] = {'A', 'B', 'C', ' ', ' '};
  uint8_t telephone[13] = "800-555-1212";
  double nan = std::nan("");
  // Two texts compare byte by byte, the shorter extended with blanks: "ABC" beats "ABC\x01"
  // because a blank (0x20) is above 0x01. If one side is a number both are compared as numbers, so
  // "10" is below "9" but above LONG 9. LONG 70000 against SHORT 4464 is compared as LONG; cut to
  // SHORT, 70000 would be 4464 and equal. NaN gives -1 on either side, so swapping the sides does
  // not turn the sign round there.
  struct Case {
    const char* name;
    Operand left, right;
    int result;
  } cases[] = {
      {"STRING(5) vs STRING(3), blanks after", StringVar(abc5, 5),
       StringTemp("ABC"), 0},
      {"longer text with a byte below blank", StringTemp("ABC"),
       StringTemp("ABC\x01"), 1},
      {"longer text with a byte above blank", StringTemp("ABC"),
       StringTemp("ABCD"), -1},
      {"two empty texts", StringTemp(""), StringTemp(""), 0},
      {"empty vs blanks", StringTemp(""), StringTemp("   "), 0},
      {"case is significant", StringTemp("a"), StringTemp("B"), 1},
      {"bytes are unsigned", StringTemp("\xE9"), StringTemp("z"), 1},
      {"text \"10\" vs text \"9\"", StringTemp("10"), StringTemp("9"), -1},
      {"text \"10\" vs LONG 9", StringTemp("10"), LongTemp(9), 1},
      {"LONG 9 vs text \"10\"", LongTemp(9), StringTemp("10"), -1},
      {"LONG 70000 vs SHORT 4464", LongTemp(70000), ShortTemp(4464), 1},
      {"SHORT -1 vs LONG 65535", ShortTemp(-1), LongTemp(65535), -1},
      {"SHORT -1 vs BYTE 255", ShortTemp(-1), ByteTemp(255), -1},
      {"BYTE 255 vs SHORT 1", ByteTemp(255), ShortTemp(1), 1},
      {"LONG 2 vs REAL 2.5", LongTemp(2), RealTemp(2.5), -1},
      {"REAL 2.5 vs LONG 2", RealTemp(2.5), LongTemp(2), 1},
      {"DECIMAL 2.5 vs LONG 2", Decimal({0x02, 0x50}, 1, 1), LongTemp(2), 1},
      {"REAL -0 vs LONG 0", RealTemp(-0.0), LongTemp(0), 0},
      {"NaN vs 1", RealTemp(nan), RealTemp(1), -1},
      {"1 vs NaN", RealTemp(1), RealTemp(nan), -1},
      {"NaN vs NaN", RealTemp(nan), RealTemp(nan), -1},
      {"telephone picture vs its number",
       PicturedVar(telephone, TelephonePicture()), LongTemp(5551212), 0},
      {"telephone picture vs its text",
       PicturedVar(telephone, TelephonePicture()), StringTemp("800-555-1212"),
       0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Compare(c.left, c.right), c.result) << c.name;
  }
}

TEST_F(ConvertTest, TextComparisonUsesTheCollatingTableOnlyWhenLoaded) {
  OptionsBlock& options = Options();
  // A reversed order: 'A' (65) maps to 190 and 'B' (66) to 189, so any comparison that uses the
  // table gives the opposite of the plain byte order.
  for (int c = 0; c < 256; ++c) {
    options.bytes[kOptCollating + c] = static_cast<uint8_t>(255 - c);
  }
  // Built in, the table is not used.
  options.loaded = false;
  // The reversed table is already in place but must have no effect while `loaded` is false.
  EXPECT_EQ(Compare(StringTemp("A"), StringTemp("B")), -1);
  EXPECT_EQ(Compare(StringTemp("AB"), StringTemp("A")), 1);

  // Loaded from the options file it orders every byte, the blanks that
  // extend the shorter text included.
  options.loaded = true;
  EXPECT_EQ(Compare(StringTemp("A"), StringTemp("B")), 1);
  // "A" is extended with a blank, which maps to 255 - 32 = 223, while 'B' maps to 189; "AB" is
  // therefore the smaller one.
  EXPECT_EQ(Compare(StringTemp("AB"), StringTemp("A")), -1);
  // Trailing blanks still make no difference, since both sides supply the same mapped blank.
  EXPECT_EQ(Compare(StringTemp("A  "), StringTemp("A")), 0);
}

// The whole-number and short-DECIMAL conversions skip printf and strtod;
// over a table of values and shapes they must give what the text route
// (RealToText, DecimalToReal, RealToDecimal) gives, byte for byte.
TEST(DecimalConversion, QuickRoutesMatchTheTextRouteOverATable) {
  // Chosen for the edges of the quick paths: both zeros, halves that round, fractions without an
  // exact binary form, and whole numbers on either side of 1e15.
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                -1.0,
                                9.0,
                                10.0,
                                99.0,
                                1234.0,
                                8002000000.0,
                                0.5,
                                -2.5,
                                1.25,
                                99999999999999.0,
                                1e14,
                                1e15,
                                -1e15,
                                999999999999999.0,
                                1e20,
                                0.1,
                                3.3333,
                                -7654321.0};
  // A fixed, non-zero seed, so each run tests the same values and a failure can be repeated. With
  // zero the shifts and XORs below would yield nothing but zeros.
  uint64_t x = 88172645463325252ull;
  for (int k = 0; k < 4000; ++k) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // Spreads the sizes over powers of ten from 1 to 1e16; the next line scales this by a fraction
    // from 0 up to but not including 1 and takes the sign from another bit.
    const double magnitude = std::pow(10.0, static_cast<int>(x % 17));
    const double v = static_cast<double>(x % 1000000007) / 1000000007.0 *
                     magnitude * ((x >> 40) % 2 ? -1 : 1);
    // About half the values are cut to whole numbers so that the whole-number path is exercised as
    // much as the one with fractions.
    values.push_back((x >> 20) % 2 ? std::trunc(v) : v);
  }
  // Pairs of digits before and after the point, from no digits at all to more digits than a double
  // holds exactly, so that both short and long shapes are covered.
  const int shapes[][2] = {{0, 0},  {1, 0},  {3, 2}, {7, 0},  {10, 0},
                           {12, 3}, {15, 0}, {9, 6}, {16, 0}, {20, 5}};
  for (double v : values) {
    char what[64];
    // Seventeen significant digits identify a double exactly, so the failing value can be taken
    // from the trace.
    std::snprintf(what, sizeof what, "%.17g", v);
    SCOPED_TRACE(what);
    Operand text = StringTemp("");
    Convert(RealTemp(v), text);
    EXPECT_EQ(Text(text.temp.text, text.length), RealToText(v));
    for (const auto& shape : shapes) {
      const int i = shape[0], d = shape[1];
      SCOPED_TRACE(std::to_string(i) + "." + std::to_string(d));
      uint8_t slow[kMaxDecimal] = {}, quick[kMaxDecimal] = {};
      // The reference result, packed by the text route directly; the quick result is then compared
      // with it over the bytes the shape uses.
      detail::RealToDecimalByText(v, slow, i, d);
      Operand into = DecimalVar(quick, i, d);
      Convert(RealTemp(v), into);
      ASSERT_EQ(Hex(quick, DecimalSize(i, d)), Hex(slow, DecimalSize(i, d)));
      // The public routines take the same quick paths.
      uint8_t direct[kMaxDecimal] = {};
      RealToDecimal(v, direct, i, d);
      ASSERT_EQ(Hex(direct, DecimalSize(i, d)), Hex(slow, DecimalSize(i, d)));
      Operand back = RealTemp(0);
      Convert(DecimalVar(quick, i, d), back);
      const double expected = detail::DecimalToRealByText(slow, i, d);
      // Compared as bits, because == treats -0.0 and 0.0 as equal and would hide a lost sign.
      EXPECT_EQ(std::memcmp(&back.temp.real, &expected, sizeof expected), 0)
          << back.temp.real << " against " << expected;
      const double read = DecimalToReal(slow, i, d);
      EXPECT_EQ(std::memcmp(&read, &expected, sizeof expected), 0)
          << read << " against " << expected;
      Operand as_text = StringTemp("");
      // Writing the DECIMAL as text must match writing the REAL it stands for, as the text route
      // decodes it.
      Convert(DecimalVar(quick, i, d), as_text);
      EXPECT_EQ(Text(as_text.temp.text, as_text.length),
                RealToText(detail::DecimalToRealByText(slow, i, d)));
    }
  }
  // Nibbles above 9 and a sign nibble with other bits keep the text route.
  uint8_t odd[3] = {0x81, 0xA2, 0x30};
  Operand back = RealTemp(0);
  // With four digits the nibbles are sign 8, then 1, A, 2, 3 and a filling 0. The A is no decimal
  // digit, so this value must give what the text route makes of it.
  Convert(DecimalVar(odd, 4, 0), back);
  EXPECT_EQ(back.temp.real, detail::DecimalToRealByText(odd, 4, 0));
  // The sign nibble is 9, which has the minus bit and one more bit set; the digits 1 and 2 are
  // ordinary, so the sign alone is tested here.
  uint8_t sign[2] = {0x91, 0x20};
  Convert(DecimalVar(sign, 2, 0), back);
  EXPECT_EQ(back.temp.real, detail::DecimalToRealByText(sign, 2, 0));
}

}  // namespace
}  // namespace korvel::values
