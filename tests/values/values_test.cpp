// The value rules on their own: stored REALs, the operand constructors, the
// integer narrowing rules, numbers as text, text read as numbers and DECIMAL
// packing.
#include "values/values.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace korvel::values {
namespace {

using Bytes = std::vector<uint8_t>;

// Each byte gives two digits and a space, so an expected text must end with a space too. The
// buffer holds exactly those three characters and the closing zero.
std::string Hex(const uint8_t* p, size_t n) {
  std::string out;
  char buf[4];
  for (size_t k = 0; k < n; ++k) {
    std::snprintf(buf, sizeof buf, "%02X ", p[k]);
    out += buf;
  }
  return out;
}

// A picture header of the given type and width (position codes zero).
Bytes PictureOf(PictureType type, uint8_t width) {
  // Each position of the picture takes two bytes behind the header.
  Bytes pic(kPictureHeader + 2 * width, 0);
  pic[0] = width;
  pic[1] = static_cast<uint8_t>(type | kPicAlwaysSet);
  return pic;
}

// 1.0 is 3FF0000000000000 in hex, so its two significant bytes come last in memory. In the same
// way C0 04 at the end reads as -2.5.
TEST(StoredReal, IsALittleEndianIeeeDouble) {
  uint8_t bytes[8];
  PutReal(bytes, 1.0);
  EXPECT_EQ(Hex(bytes, 8), "00 00 00 00 00 00 F0 3F ");
  const uint8_t minus_two_and_a_half[8] = {0, 0, 0, 0, 0, 0, 0x04, 0xC0};
  EXPECT_EQ(GetReal(minus_two_and_a_half), -2.5);
}

// Numbers have the fixed size of their form, while a DECIMAL length follows from its digits: 3 + 2
// digits and a sign are six half bytes, hence 3. A text destination on the stack starts with
// length 0, as it has no text yet.
TEST(OperandConstructors, TemporariesAndVariablesCarryFormAndLength) {
  uint8_t mem[8] = {};
  const uint8_t packed[7] = {};
  struct Case {
    const char* name;
    Operand op;
    Form form;
    uint16_t length;
  } cases[] = {
      {"LongTemp", LongTemp(1), Form::kLongTemp, 4},
      {"ShortTemp", ShortTemp(1), Form::kShortTemp, 2},
      {"ByteTemp", ByteTemp(1), Form::kByteTemp, 1},
      {"RealTemp", RealTemp(1), Form::kRealTemp, 8},
      {"DecimalTemp 13,0", DecimalTemp(packed, 13, 0), Form::kDecimalTemp, 7},
      {"StringTemp", StringTemp("abc"), Form::kStringTemp, 3},
      {"LongVar", LongVar(mem), Form::kLongVar, 4},
      {"ShortVar", ShortVar(mem), Form::kShortVar, 2},
      {"ByteVar", ByteVar(mem), Form::kByteVar, 1},
      {"RealVar", RealVar(mem), Form::kRealVar, 8},
      {"DecimalVar 3,2", DecimalVar(mem, 3, 2), Form::kDecimalVar, 3},
      {"StringVar", StringVar(mem, 300), Form::kStringVar, 300},
      {"NumberStackSource", NumberStackSource(1), Form::kNumberStack, 4},
      {"RealStackSource", RealStackSource(1), Form::kRealStack, 8},
      {"TextStackSource", TextStackSource("ab"), Form::kTextStack, 2},
      {"NumberStackDest", NumberStackDest(), Form::kNumberStack, 4},
      {"RealStackDest", RealStackDest(), Form::kRealStack, 8},
      {"TextStackDest", TextStackDest(), Form::kTextStack, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.op.form, c.form);
    EXPECT_EQ(c.op.length, c.length);
  }
}

// Fills a stretch of the stack below the caller's frame with 0xA5, so that
// an operand built in the frame of a function called next starts on those
// bytes where its constructor leaves them unset.
[[gnu::noinline]] void DirtyTheStack() {
  // The array is volatile because nothing reads it, and the compiler could otherwise drop the
  // writes.
  volatile uint8_t stretch[16384];
  for (auto& b : stretch) b = 0xA5;
}

// What an operand gives through each family of destinations, and how it
// compares with a second operand, as one text.
std::string Readings(const Operand& v, const Operand& peer) {
  std::string out;
  // The destinations start with values of their own, so a conversion that leaves one untouched
  // shows up in the text.
  Operand l = LongTemp(7), s = ShortTemp(7), b = ByteTemp(7), r = RealTemp(7);
  // 5 + 2 digits and the sign need four bytes, the ones given here.
  uint8_t packed[kMaxDecimal] = {0x12, 0x34, 0x56, 0x78};
  Operand d = DecimalTemp(packed, 5, 2);
  Operand t = StringTemp("old");
  uint8_t mem[20];
  std::memset(mem, 'x', sizeof mem);
  Operand var = StringVar(mem, sizeof mem);
  for (Operand* into : {&l, &s, &b, &r, &d, &t, &var}) {
    Convert(v, *into);
    out += "[" + AsText(*into) + "]";
  }
  // Compared in both directions, since each operand may take a different path as left or right
  // side.
  out += " compare " + std::to_string(Compare(v, peer)) + " " +
         std::to_string(Compare(peer, v));
  return out;
}

// The readings of an operand built here, in a frame on the dirtied stack.
[[gnu::noinline]] std::string ReadingsOfNew(Operand (*make)(),
                                            const Operand& peer) {
  // The operand is made here and not in the test, so that it lies in the stretch of stack that
  // DirtyTheStack has just filled.
  const Operand v = make();
  return Readings(v, peer);
}

// Gives each temporary and its peer the same readings and expects the same text from both. The
// dirty stack turns a byte that was never set into 0xA5 instead of a harmless zero.
TEST(OperandConstructors, TemporariesReadNoFurtherThanTheirFormWrote) {
  // Each temporary against a variable form holding the same value in fully
  // written memory: any byte of `temp` read beyond what the constructor
  // wrote shows up as a different reading (and as an uninitialised read
  // under a memory checker).
  static uint8_t long_mem[4], short_mem[2], byte_mem[1], real_mem[8];
  // Static memory lies off the dirtied stack and starts at zero, so the variable side has no unset
  // bytes even where a value is shorter than its array.
  static uint8_t decimal_mem[kMaxDecimal], text_mem[11];
  Put32(long_mem, static_cast<uint32_t>(-123456));
  Put16(short_mem, static_cast<uint16_t>(-321));
  byte_mem[0] = 200;
  PutReal(real_mem, -12.75);
  // -1234.5 with 17 digits and 2 places: ten bytes, past the eight that
  // start at zero.
  const uint8_t packed[] = {0x80, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x50};
  std::memcpy(decimal_mem, packed, sizeof packed);
  std::memcpy(text_mem, "42 abcdefgh", 11);
  // make is a plain function pointer, so the lambdas below can capture nothing and repeat their
  // values instead of sharing them with the peers.
  struct Case {
    const char* what;
    Operand (*make)();
    Operand peer;
  };
  const Case cases[] = {
      {"LongTemp", [] { return LongTemp(-123456); }, LongVar(long_mem)},
      {"NumberStackSource", [] { return NumberStackSource(-123456); },
       LongVar(long_mem)},
      {"ShortTemp", [] { return ShortTemp(-321); }, ShortVar(short_mem)},
      {"ByteTemp", [] { return ByteTemp(200); }, ByteVar(byte_mem)},
      {"RealTemp", [] { return RealTemp(-12.75); }, RealVar(real_mem)},
      {"RealStackSource", [] { return RealStackSource(-12.75); },
       RealVar(real_mem)},
      {"DecimalTemp",
       [] {
         // This array ends with the lambda, so the operand has to carry the digits itself for the
         // readings to come out right.
         const uint8_t p[] = {0x80, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x50};
         return DecimalTemp(p, 17, 2);
       },
       DecimalVar(decimal_mem, 17, 2)},
      {"StringTemp", [] { return StringTemp("42 abcdefgh"); },
       StringVar(text_mem, 11)},
      {"TextStackSource", [] { return TextStackSource("42 abcdefgh"); },
       StringVar(text_mem, 11)},
      {"empty StringTemp", [] { return StringTemp(""); },
       StringVar(text_mem, 0)},
      {"default Operand", [] { return Operand{}; }, LongTemp(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Must come directly before ReadingsOfNew, as a call in between could overwrite the filled
    // stretch.
    DirtyTheStack();
    const std::string from_temp = ReadingsOfNew(c.make, c.peer);
    const std::string from_var = Readings(c.peer, c.peer);
    EXPECT_EQ(from_temp, from_var);
    // Equal texts alone would also pass if both sides compared as unequal, so the result 0 is
    // asked for in both directions.
    EXPECT_NE(from_temp.find("compare 0 0"), std::string::npos) << from_temp;
  }
}

TEST(OperandConstructors, TextTemporariesAreCutTo255Characters) {
  std::string text(300, 'x');
  EXPECT_EQ(StringTemp(text).length, 255);
  EXPECT_EQ(TextStackSource(text).length, 255);
}

// Sixteen bytes hold 32 half bytes; one is the sign, which leaves 31 digits.
TEST(OperandConstructors, DecimalTemporaryShapeIsCutToItsSixteenBytes) {
  // Twice the largest size, so that even a read sized for the 40 digits asked for, 21 bytes, stays
  // inside the array.
  uint8_t packed[32] = {};
  Operand op = DecimalTemp(packed, 40, 0);
  EXPECT_EQ(op.integer_digits, 31);
  EXPECT_EQ(op.length, kMaxDecimal);
}

// A string picture only supplies its width, and the operand then carries no picture. With a
// numeric picture the operand keeps a pointer into the caller's bytes, so these must live as long
// as the operand.
TEST(OperandConstructors, StringPictureGivesThePlainTextForms) {
  uint8_t mem[32] = {};
  Bytes text_pic = PictureOf(kPicString, 23);
  Bytes number_pic = PictureOf(kPicNumeric, 3);

  Operand var = PicturedVar(mem, text_pic.data());
  EXPECT_EQ(var.form, Form::kStringVar);
  EXPECT_EQ(var.length, 23);
  EXPECT_EQ(var.picture, nullptr);

  Operand field = PicturedField(mem, text_pic.data(), 4, 20, 0x1F);
  EXPECT_EQ(field.form, Form::kStringField);
  EXPECT_EQ(field.length, 23);
  EXPECT_EQ(field.row, 4);
  EXPECT_EQ(field.column, 20);
  EXPECT_EQ(field.attribute, 0x1F);

  Operand pictured = PicturedVar(mem, number_pic.data());
  EXPECT_EQ(pictured.form, Form::kPicturedVar);
  EXPECT_EQ(pictured.length, 3);
  EXPECT_EQ(pictured.picture, number_pic.data());
  EXPECT_EQ(PicturedField(mem, number_pic.data(), 1, 1, 7).form,
            Form::kPicturedField);
}

// The low 15 bits are those of the two's complement form, with the sign bit set on top. 40000 is
// 0x9C40 and leaves 0x1C40 = 7232. -32768 has 15 zero bits, and its sign alone makes it -32768
// again.
TEST(IntegerRules, LongToShortKeepsLow15BitsAndTheSign) {
  struct Case {
    int32_t in;
    int16_t out;
  } cases[] = {{40000, 7232}, {-40000, -7232}, {32767, 32767}, {-32768, -32768},
               {65536, 0},    {0x18000, 0},    {-1, -1},       {0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(LongToShort(c.in), c.out) << "LONG " << c.in;
  }
}

// The same rule as for LONG to SHORT, with 31 bits: 3000000000 - 2^31 = 852516352. A plain C++
// cast is undefined for values beyond the target type, so these results need code of their own.
// NaN and the infinities give 0.
TEST(IntegerRules, RealToLongWrapsWithinTheMagnitudeAndKeepsTheSign) {
  struct Case {
    double in;
    int32_t out;
  } cases[] = {
      {3000000000.0, 852516352},
      {-3000000000.0, -852516352},
      {-5.9, -5},
      {5.9, 5},
      {-0.5, 0},  // truncates to 0: no sign bit left over
      {-0.0, 0},
      {2147483647.0, INT_MAX},
      {-2147483648.0, INT_MIN},
      {0x1p64 + 0x1p12, 4096},  // beyond 64 bits: the low bits still count
      {std::nan(""), 0},
      {HUGE_VAL, 0},
      {-HUGE_VAL, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RealToLong(c.in), c.out) << "REAL " << c.in;
  }
}

// The zero test comes before the sign is put back. -65536 has 16 zero low bits and gives 0, where
// the sign alone would have made it -32768. -32768 itself has bit 15 set, so it passes the test
// and keeps its sign.
TEST(IntegerRules, RealToShortIsZeroWhenTheLow16BitsAreZero) {
  struct Case {
    double in;
    int16_t out;
  } cases[] = {{65536.0, 0},      {-65536.0, 0},      {40000.0, 7232},
               {-40000.0, -7232}, {-5.9, -5},         {2.9, 2},
               {32768.0, 0},      {-32768.0, -32768}, {131073.0, 1},
               {-0.7, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(RealToShort(c.in), c.out) << "REAL " << c.in;
  }
}

// The fraction goes first, then the low byte is taken: 300.5 becomes 300, and 300 - 256 = 44. No
// sign is kept, so -1 gives 255.
TEST(IntegerRules, RealToByteTakesTheLow8Bits) {
  struct Case {
    double in;
    uint8_t out;
  } cases[] = {{255.9, 255}, {256.0, 0}, {-1.0, 255}, {300.5, 44}};
  for (const Case& c : cases) {
    EXPECT_EQ(RealToByte(c.in), c.out) << "REAL " << c.in;
  }
}

// Trailing zeros are dropped, and the last digit is rounded, as 2/3 ending in 7 shows. A 14-digit
// integer is still written in full, while 1e15 and 2.5e-7 take the exponent form with a sign and
// at least two digits.
TEST(NumberText, RealsHave14SignificantDigitsAndACapitalExponent) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {12.9, "12.9"},
      {100.0, "100"},
      {-7.25, "-7.25"},
      {0.5, "0.5"},
      {1.0 / 3.0, "0.33333333333333"},
      {2.0 / 3.0, "0.66666666666667"},
      {12345678901234.0, "12345678901234"},
      {123456789012345678.0, "1.2345678901235e+17"},
      {1e15, "1e+15"},
      {1e20, "1e+20"},
      {0.0001, "0.0001"},
      {2.5e-7, "2.5e-07"},
      {0.0, "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RealToText(c.in), c.out) << "REAL " << c.in;
  }
}

// Leading blanks are skipped but a tab is not. An exponent counts only when digits follow, so
// "1e+" is 1. Hex numbers, "inf" and "nan", which the C library's strtod would accept, give 0
// here.
TEST(TextToNumber, RealReadingStopsAtTheFirstUnfittingCharacter) {
  struct Case {
    const char* in;
    double out;
  } cases[] = {
      {"12.9", 12.9}, {" -7 ", -7.0},  {"ABC", 0.0},         {"", 0.0},
      {"   ", 0.0},   {"1E3", 1000.0}, {"+4.5e-1xyz", 0.45}, {"1e", 1.0},
      {"1e+", 1.0},   {".5", 0.5},     {"5.", 5.0},          {"-", 0.0},
      {"-.", 0.0},    {"1 2", 1.0},    {"--1", 0.0},         {"12,5", 12.0},
      {"0x10", 0.0},  {"inf", 0.0},    {"nan", 0.0},         {"\t5", 0.0},
  };
  for (const Case& c : cases) {
    // Compared exactly, so the reading must give the same double as the literal in the table.
    EXPECT_EQ(TextToReal(c.in), c.out) << "text \"" << c.in << "\"";
  }
}

// Unlike the REAL reading, this one knows no exponent, so "1e5" stops at the e and gives 1. Larger
// numbers keep their low 32 bits: 4294967297 is 2^32 + 1 and gives 1.
TEST(TextToNumber, IntegerReadingCutsAtThePointAndWrapsAt32Bits) {
  struct Case {
    const char* in;
    int32_t out;
  } cases[] = {
      {"12.9", 12},      {"-12.9", -12}, {".5", 0},     {" -7 ", -7},
      {"1e5", 1},        {"+42", 42},    {"007", 7},    {"ABC", 0},
      {"", 0},           {"- 7", 0},     {"12abc", 12}, {"2147483648", INT_MIN},
      {"4294967297", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextToLong(c.in), c.out) << "text \"" << c.in << "\"";
  }
}

TEST(TextToNumber, OnlyTheFirst32CharactersAreRead) {
  // The blanks use up all 32 places, so the digit in place 33 is not seen.
  std::string late_digit = std::string(32, ' ') + "5";
  EXPECT_EQ(TextToReal(late_digit), 0.0);
  EXPECT_EQ(TextToLong(late_digit), 0);

  // Blanks count towards the limit, which leaves two places for digits, and 12345 is read as 12.
  std::string cut_number = std::string(30, ' ') + "12345";
  EXPECT_EQ(TextToReal(cut_number), 12.0);
  EXPECT_EQ(TextToLong(cut_number), 12);
}

// A double ends near 1.8e308. Text beyond that is still a number and gives an infinity with its
// sign, not the 0 of an unreadable text.
TEST(TextToNumber, MagnitudesBeyondTheDoubleRangeGiveInfinityOrZero) {
  EXPECT_EQ(TextToReal("1e400"), HUGE_VAL);
  EXPECT_EQ(TextToReal("-1e400"), -HUGE_VAL);
  EXPECT_EQ(TextToReal("1e-400"), 0.0);
}

// One half byte per digit and one for the sign, rounded up to whole bytes: DECIMAL(2,0) has three
// and needs 2 bytes. Even without digits the sign takes a byte.
TEST(DecimalPacking, SizeIsHalfOfDigitsPlusSign) {
  EXPECT_EQ(DecimalSize(13, 0), 7u);
  EXPECT_EQ(DecimalSize(3, 2), 3u);
  EXPECT_EQ(DecimalSize(2, 0), 2u);
  EXPECT_EQ(DecimalSize(1, 0), 1u);
  EXPECT_EQ(DecimalSize(0, 0), 1u);
}

// The value is rounded to its decimal places first and cut to the digits of the field afterwards,
// from the left. 123 in two digits keeps 12, stored as 01 20: sign 0, digits 1 and 2, and a spare
// half byte of 0.
TEST(DecimalPacking, RealIsPackedSignNibbleFirstKeepingTheLeadingDigits) {
  struct Case {
    double in;
    int i, d;
    Bytes out;
  } cases[] = {
      {-12.5, 3, 2, {0x80, 0x12, 0x50}},
      {5551212.0, 13, 0, {0x00, 0x00, 0x00, 0x05, 0x55, 0x12, 0x12}},
      {2.5, 1, 0, {0x03}},  // an exact tie rounds away from zero
      {-2.5, 1, 0, {0x83}},
      {0.125, 1, 2, {0x00, 0x13}},
      {2.675, 1, 2, {0x02, 0x67}},  // stored just below the tie: down
      {0.004, 1, 2, {0x00, 0x00}},
      {123.0, 2, 0, {0x01, 0x20}},  // too many digits: the leading 2
      {99.99, 2, 1, {0x01, 0x00}},  // rounds to 100.0, keeps "10"
      {std::nan(""), 3, 2, {0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("REAL " + std::to_string(c.in) + " as DECIMAL(" +
                 std::to_string(c.i) + "," + std::to_string(c.d) + ")");
    // Filled with 0xEE so that a byte the packing leaves alone cannot pass for a zero it should
    // have written.
    Bytes packed(c.out.size(), 0xEE);
    RealToDecimal(c.in, packed.data(), c.i, c.d);
    EXPECT_EQ(Hex(packed.data(), packed.size()),
              Hex(c.out.data(), c.out.size()));
  }
}

// The digit text keeps leading zeros and drops the point only when all places are 0. A half byte
// of 0xA comes out as the character ten after '0', the colon, and reading that text as a number
// then stops at it.
TEST(DecimalPacking, DecimalReadsThroughItsDigitText) {
  struct Case {
    Bytes in;
    int i, d;
    const char* text;
    double real;
  } cases[] = {
      {{0x80, 0x12, 0x50}, 3, 2, "-012.50", -12.5},
      {{0x01, 0x20}, 2, 0, "12", 12.0},
      {{0x00, 0x00, 0x00, 0x05, 0x55, 0x12, 0x12},
       13,
       0,
       "0000005551212",
       5551212.0},
      {{0x00, 0x13}, 1, 2, "0.13", 0.13},
      {{0x01, 0x00}, 1, 2, "1", 1.0},  // all places 0: no point
      {{0x80}, 1, 0, "-0", 0.0},
      {{0x01, 0xA3}, 3, 0, "1:3", 1.0},  // a non-digit nibble ends the number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.in.data(), c.in.size()));
    EXPECT_EQ(DecimalToText(c.in.data(), c.i, c.d), c.text);
    // Negative zero compares equal to 0.0, so the "-0" case passes whichever zero is returned.
    EXPECT_EQ(DecimalToReal(c.in.data(), c.i, c.d), c.real);
  }
}

}  // namespace
}  // namespace korvel::values
