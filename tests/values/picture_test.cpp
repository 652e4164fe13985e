// Display pictures: the stored pictures of this system, formatting and
// de-formatting of every picture type.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "values/values.h"

namespace korvel::values {
namespace {

using Record = std::vector<uint8_t>;

// Builds a picture record from a layout, one character per position:
//   '#' digit            'z' digit whose leading zero shows as a blank
//   '.' decimal point    'E' exponent marker      '^' exponent sign
//   's' sign/fill        '_' fill-blank position
//   anything else        a literal
// Numeric and scientific pictures count their integer digits and places
// from the layout (before and after the point, up to the exponent).
class Pic {
 public:
  // Makes a header of zeros, so options stay off until a chained method turns them on, followed by
  // two bytes per layout position. The width is stored in one byte, and types other than strings
  // need at least one position because the last index is width - 1.
  Pic(uint8_t type, std::string_view layout) {
    size_t width = layout.size();
    r_.assign(type == kPicString ? kPictureHeader : kPictureHeader + 2 * width,
              0);
    r_[kPicOffWidth] = static_cast<uint8_t>(width);
    r_[kPicOffType] = type | kPicAlwaysSet;
    // A string picture is the header alone, so there are no position codes to fill; going on would
    // write past the record.
    if (type == kPicString) return;
    r_[kPicOffLast] = r_[kPicOffLastAgain] = static_cast<uint8_t>(width - 1);
    if (type == kPicPattern) r_[kPicOffPatternMark] = kPicPatternMark;
    int digits = 0, before = 0, after = 0;
    bool point = false, exponent = false;
    for (size_t p = 0; p < width; ++p) {
      // The first byte of a pair is the character to show, the second holds the kind of position
      // and its flags. Digits, signs and fill positions leave the character at zero.
      uint8_t* code = &r_[kPictureHeader + 2 * p];
      switch (layout[p]) {
        case '#':
        case 'z':
          code[1] = kPosDigit | (layout[p] == 'z' ? kPosZeroBlank : 0);
          ++digits;
          // Exponent digits count towards the digit total but not towards the integer digits or
          // places. For "s#.##E^##" that gives 5 digits, 1 before the point and 2 after it.
          if (!exponent) ++(point ? after : before);
          break;
        case '.':
          code[0] = '.';
          code[1] = kPosPoint;
          point = true;
          break;
        case 'E':
          code[0] = 'E';
          code[1] = kPosExponent;
          exponent = true;
          break;
        case '^':
          code[1] = kPosExponentSign;
          exponent = true;
          break;
        case 's':
          code[1] = kPosSignFill;
          break;
        case '_':
          code[1] = kPosFillBlank;
          break;
        default:
          code[0] = static_cast<uint8_t>(layout[p]);
          code[1] = kPosLiteral;
      }
      // Added after the switch because its cases assign the flag byte and would wipe out a mark
      // set earlier.
      if (p == width - 1) code[1] |= kPosLast;
    }
    r_[kPicOffDigitCount] = static_cast<uint8_t>(digits);
    // The other types leave both counts at zero, even where the layout has a point, as in the date
    // layout "##.##.##".
    if (type == kPicNumeric || type == kPicScientific) {
      r_[kPicOffIntegerDigits] = static_cast<uint8_t>(before);
      r_[kPicOffPlaces] = static_cast<uint8_t>(after);
    }
  }

  // The options below return the object itself, so they can be chained. This one shares a byte
  // with the type and must be ORed in.
  Pic& BlankWhenZero() {
    r_[kPicOffType] |= kPicBlankWhenZero;
    return *this;
  }
  // With no separator given, that byte stays zero.
  Pic& Format(uint8_t format, char separator = 0) {
    r_[kPicOffFormat] = format;
    if (separator) r_[kPicOffSeparator] = separator;
    return *this;
  }
  Pic& Floating() {
    r_[kPicOffNumericFlags] |= kPicFloating;
    return *this;
  }
  Pic& AtEdge() {
    r_[kPicOffEdge] |= kPicAtEdge;
    return *this;
  }
  // The position is a zero-based index into the layout, as is that of Trailing: in "###.##s" the
  // trailing sign is at 6. Neither is checked against the layout.
  Pic& Sign(char c, uint8_t position) {
    r_[kPicOffNumericFlags] |= kPicLeadingSign;
    r_[kPicOffSignChar] = c;
    r_[kPicOffSignPos] = position;
    return *this;
  }
  Pic& Trailing(char c, uint8_t position) {
    r_[kPicOffNumericFlags] |= kPicTrailingSign;
    r_[kPicOffTrailChar] = c;
    r_[kPicOffTrailPos] = position;
    return *this;
  }
  Pic& Fill(char c) {
    r_[kPicOffNumericFlags] |= kPicFill;
    r_[kPicOffFillChar] = c;
    return *this;
  }
  Pic& Prefix(std::string_view text) {
    // The length of the prefix shares the flags byte with the option bits, which is why it is ORed
    // in and why a second call would mix the two lengths.
    r_[kPicOffNumericFlags] |= kPicHasPrefix | text.size();
    std::memcpy(&r_[kPicOffPrefix], text.data(), text.size());
    return *this;
  }
  // Points into the record, so the Pic must outlive the use of the pointer.
  const uint8_t* data() const { return r_.data(); }

 private:
  Record r_;
};

// A pair for either direction: a number in text form and its display when formatting, the display
// and the number read from it when de-formatting.
struct FormatCase {
  std::string text;
  std::string expected;
};

void ExpectFormats(const uint8_t* pic, const std::vector<FormatCase>& cases) {
  for (const FormatCase& c : cases) {
    EXPECT_EQ(FormatPicture(c.text, pic), c.expected)
        << "formatting \"" << c.text << "\"";
  }
}

// The text is passed with its length, so nothing depends on an ending zero byte.
void ExpectDeformats(const uint8_t* pic, const std::vector<FormatCase>& cases) {
  for (const FormatCase& c : cases) {
    const auto* text = reinterpret_cast<const uint8_t*>(c.text.data());
    EXPECT_EQ(DeformatPicture(text, c.text.size(), pic), c.expected)
        << "de-formatting \"" << c.text << "\"";
  }
}

// Gives a test its own bytes to compare or change, leaving the system picture as it was. The size
// comes from the record itself.
Record Copy(const uint8_t* pic) {
  return Record(pic, pic + PictureRecordSize(pic));
}

// Day and Time produce the decimal text that FormatPicture takes as input and DeformatPicture
// returns. A date outside the calendar would become "-1".
std::string Day(int month, int day, int year) {
  return std::to_string(DayNumber(month, day, year));
}
std::string Time(int hours, int minutes, int seconds = 0) {
  return std::to_string(TimeNumber(hours, minutes, seconds));
}

// ---------------------------------------------------------------------------
// The stored pictures of this system.

// Header bytes 0..23 followed by the position codes.
Record Stored(std::vector<uint8_t> header_start, uint8_t numeric_flags,
              std::vector<uint8_t> positions) {
  // Bytes after header_start stay zero, apart from byte 22, which holds the numeric flags and is
  // set separately to keep the lists short.
  Record r(kPictureHeader + positions.size(), 0);
  for (size_t i = 0; i < header_start.size(); ++i) r[i] = header_start[i];
  r[22] = numeric_flags;
  for (size_t i = 0; i < positions.size(); ++i) {
    r[kPictureHeader + i] = positions[i];
  }
  return r;
}

// The expected records are spelled out as numbers, so a change to a flag constant is caught as
// well. A digit is 0x07, or 0x27 where its leading zero is blank; the last position adds 0x10,
// giving 0x17.
TEST(SystemPictures, AreStoredByteForByte) {
  Record date = Stored({8, 0x12, 7, 0, 7, 6, 1, '/'}, 0,
                       {0, 0x27, 0, 0x07, '/', 0x02, 0, 0x07, 0, 0x07, '/',
                        0x02, 0, 0x07, 0, 0x17});
  Record phone =
      Stored({12, 0x14, 11, 4, 11, 7}, 0,
             {'8', 0x02, '0', 0x02, '0', 0x02, '-', 0x02, 0, 0x07, 0, 0x07,
              0,   0x07, '-', 0x02, 0,   0x07, 0,   0x07, 0, 0x07, 0, 0x17});
  Record page =
      Stored({3, 0x10, 2, 0, 2, 3, 3, 0}, 0x08, {0, 0x27, 0, 0x27, 0, 0x17});
  EXPECT_EQ(Copy(MenuDatePicture()), date);
  EXPECT_EQ(Copy(TelephonePicture()), phone);
  EXPECT_EQ(Copy(PageNumberPicture()), page);
  // 255 is the widest picture the one-byte width can hold.
  for (uint8_t width : {1, 12, 23, 27, 255}) {
    SCOPED_TRACE(width);
    EXPECT_EQ(Copy(StringPicture(width)), Stored({width, 0x15}, 0, {}));
  }
  // Compares pointers, not contents: asking twice for the same width must return the same record.
  EXPECT_EQ(StringPicture(23), StringPicture(23));
}

// With a 24-byte header, the date takes 24 + 2 * 8 = 40 bytes, the telephone number 24 + 2 * 12 =
// 48 and the page number 24 + 2 * 3 = 30.
TEST(PictureRecordSize, IsHeaderPlusTwoBytesPerPositionExceptStrings) {
  EXPECT_EQ(PictureRecordSize(MenuDatePicture()), 40u);
  EXPECT_EQ(PictureRecordSize(TelephonePicture()), 48u);
  EXPECT_EQ(PictureRecordSize(PageNumberPicture()), 30u);
  EXPECT_EQ(PictureRecordSize(StringPicture(27)), 24u);
}

// The caller's buffer needs width + 1 bytes, here 13. The X fill shows whether the byte after the
// ending zero was touched.
TEST(FormatPicture, WritesExactlyWidthCharactersAndAZero) {
  char out[16];
  std::memset(out, 'X', sizeof out);
  FormatPicture("5551212", TelephonePicture(), out);
  EXPECT_EQ(std::string(out, 12), "800-555-1212");
  EXPECT_EQ(out[12], '\0');
  EXPECT_EQ(out[13], 'X');
}

// ---------------------------------------------------------------------------
// Menu date: format 1 with the first digit's leading zero blank.

TEST(MenuDatePicture, ShowsMonthDayAndTwoDigitYear) {
  // Only the first digit drops its zero, so 5 March 1991 has a blank month digit but keeps "05". A
  // fraction is cut off, not rounded: 69463.9 is still the same day. The century is lost, so 1801
  // and 2001 would both end in "01".
  ExpectFormats(MenuDatePicture(), {
                                       {"69463", " 3/05/91"},
                                       {Day(10, 12, 1999), "10/12/99"},
                                       {Day(1, 1, 2000), " 1/01/00"},
                                       {Day(1, 1, 1801), " 1/01/01"},
                                       {Day(12, 31, 2099), "12/31/99"},
                                       {"69463.9", " 3/05/91"},
                                       {" 69463 ", " 3/05/91"},
                                   });
}

// 3 and 109212 lie directly outside the valid day numbers and look the same as no date at all.
TEST(MenuDatePicture, ShowsBareSeparatorsForNoDateOrAnInvalidOne) {
  ExpectFormats(MenuDatePicture(), {
                                       {"0", "  /  /  "},
                                       {"", "  /  /  "},
                                       {"3", "  /  /  "},
                                       {"109212", "  /  /  "},
                                       {"-69463", "  /  /  "},
                                   });
  Record blank = Copy(MenuDatePicture());
  // Blank when zero applies to the value 0 and not to invalid dates: 3 still shows the separators.
  blank[kPicOffType] |= kPicBlankWhenZero;
  ExpectFormats(blank.data(), {{"0", "        "}, {"3", "  /  /  "}});
}

TEST(MenuDatePicture, ReadsBackTheDayNumber) {
  // The parts are found by their separators, not by column, so "3/5/1991" works in an
  // eight-character picture. 1/01/00 is read as 1900, which means dates from 2000 on do not
  // survive a round trip through this picture. For the same reason 2/29/00 is refused. A blank
  // year gives 0, whereas a written "00" is a year.
  ExpectDeformats(MenuDatePicture(), {
                                         {" 3/05/91", "69463"},
                                         {"03/05/91", "69463"},
                                         {"10/12/99", Day(10, 12, 1999)},
                                         {" 3/ 5/91", "69463"},
                                         {"3/5/1991", "69463"},
                                         // Two-digit years are 19xx.
                                         {" 1/01/00", Day(1, 1, 1900)},
                                         {"  /  /  ", "0"},
                                         {"", "0"},
                                         {" 2/29/00", "0"},
                                         {"13/01/91", "0"},
                                         {" 3/05/  ", "0"},
                                     });
}

// ---------------------------------------------------------------------------
// Telephone: pattern "800-###-####".

TEST(TelephonePicture, ShowsSevenDigitsBehindTheFixedPrefix) {
  // The whole part fills the seven digit positions from the right, with zeros in front; fraction
  // and sign are dropped. An exponent is worked out first, so 5.551212E6 is 5551212. Leading zeros
  // in the input do not count as digits, but a real eighth digit, as in 1E7, turns the full width
  // into asterisks.
  ExpectFormats(TelephonePicture(), {
                                        {"5551212", "800-555-1212"},
                                        {"1212", "800-000-1212"},
                                        {"51212", "800-005-1212"},
                                        {"0", "800-000-0000"},
                                        {"", "800-000-0000"},
                                        {"0.5", "800-000-0000"},
                                        {"5551212.9", "800-555-1212"},
                                        {"-5551212", "800-555-1212"},
                                        {"5.551212E6", "800-555-1212"},
                                        {"0005551212", "800-555-1212"},
                                        {"9999999", "800-999-9999"},
                                        {"12345678", "************"},
                                        {"1E7", "************"},
                                    });
}

TEST(TelephonePicture, ReadsBackTheDigitPositions) {
  // Just the digit columns are read, so the fixed 800 never reaches the result. A blank or a
  // letter in such a column counts as 0, while columns missing from a short text add nothing:
  // "800-5x5-12" gives 5, 0, 5, 1, 2. Leading zeros are kept, unlike in numeric pictures.
  ExpectDeformats(TelephonePicture(), {
                                          {"800-555-1212", "5551212"},
                                          {"800-000-1212", "0001212"},
                                          {"800-   -1212", "0001212"},
                                          {"800-5x5-12", "50512"},
                                          {"", "0"},
                                          {"800-555-1212-99", "5551212"},
                                      });
}

TEST(PatternPicture, BlanksZerosAtFlaggedPositionsAndWhenZero) {
  // Zeros are blanked at the flagged positions alone: 12 becomes 0000012, whose first three zeros
  // vanish while "0012" stays.
  Pic pic(kPicPattern, "zzz-####");
  ExpectFormats(pic.data(), {
                                {"5551212", "555-1212"},
                                {"51212", "  5-1212"},
                                {"1212", "   -1212"},
                                {"12", "   -0012"},
                            });
  // A blank in a flagged column is skipped, but one in a plain column is a 0. Eight blanks
  // therefore give the four zeros of the last group.
  ExpectDeformats(pic.data(), {
                                  {"  5-1212", "51212"},
                                  {"   -0012", "0012"},
                                  {"        ", "0000"},
                              });
  Pic blank(kPicPattern, "###-####");
  // The zero test looks at the digits that would be shown: 0.7 loses its fraction, leaves nothing
  // and comes out blank.
  blank.BlankWhenZero();
  ExpectFormats(blank.data(),
                {{"0", "        "}, {"0.7", "        "}, {"7", "000-0007"}});
}

// ---------------------------------------------------------------------------
// Page number: numeric, three digits, floating, no sign position.

TEST(PageNumberPicture, ShowsUpToThreeDigitsRightAligned) {
  // Unlike the telephone picture this one rounds, so 999.6 becomes 1000 and no longer fits, while
  // 999.4 does. With no place for a sign, -5 shows as 5. Exponents far beyond the range of a
  // double still give zero or asterisks, and text that is not wholly a number, such as "12abc",
  // counts as 0.
  ExpectFormats(PageNumberPicture(), {
                                         {"7", "  7"},
                                         {"42", " 42"},
                                         {"999", "999"},
                                         {"999.4", "999"},
                                         {"999.6", "***"},
                                         {"1000", "***"},
                                         {"-5", "  5"},
                                         {"0", "  0"},
                                         {"0.4", "  0"},
                                         {"0.6", "  1"},
                                         {"+7", "  7"},
                                         {"7E1", " 70"},
                                         {"7e-1", "  1"},
                                         {"1E-400", "  0"},
                                         {"1E99999", "***"},
                                         {"abc", "  0"},
                                         {"12abc", "  0"},
                                     });
}

TEST(PageNumberPicture, ReadsBackTheNumber) {
  // Asterisks hold no digits, so an overflowed display reads back as 0.
  ExpectDeformats(PageNumberPicture(),
                  {{"  7", "7"}, {" 42", "42"}, {"***", "0"}, {"   ", "0"}});
}

// ---------------------------------------------------------------------------
// Numeric pictures.

TEST(NumericPicture, RoundsToTheIntegerDigitsWithoutDecimals) {
  // With no places, 0.4 rounds to 0 and the blanking picture shows nothing, while 0.6 rounds to 1
  // and is printed.
  Pic plain(kPicNumeric, "###");
  Pic blank(kPicNumeric, "###");
  blank.BlankWhenZero();
  ExpectFormats(plain.data(), {{"0.4", "  0"}, {"0.6", "  1"}, {"0", "  0"}});
  ExpectFormats(blank.data(), {{"0.4", "   "}, {"0.6", "  1"}, {"0", "   "}});
}

// Decimal halves go up: 0.005 gives 0.01 and 12.345 gives 12.35. Whether the number fits is
// decided after rounding, so 999.995 becomes 1000.00 and needs a fourth integer digit.
TEST(NumericPicture, RoundsToTheDecimalPlaces) {
  Pic plain(kPicNumeric, "###.##");
  Pic blank(kPicNumeric, "###.##");
  blank.BlankWhenZero();
  ExpectFormats(plain.data(), {
                                  {"0.5", "  0.50"},
                                  {"0.004", "  0.00"},
                                  {"0.005", "  0.01"},
                                  {"0", "  0.00"},
                                  {"12.345", " 12.35"},
                                  {"12.344", " 12.34"},
                                  {"999.994", "999.99"},
                                  {"999.995", "******"},
                                  {"1.5E-1", "  0.15"},
                              });
  // Blank when zero looks at the value before rounding.
  ExpectFormats(blank.data(), {{"0.004", "  0.00"}, {"0", "      "}});
}

TEST(NumericPicture,
     PutsAZeroBeforeThePointAndAsterisksOnlyWhenDigitsDoNotFit) {
  // The zero before the point takes the one integer position, and 9.995 overflows it by rounding
  // to 10.00.
  Pic narrow(kPicNumeric, "#.##");
  ExpectFormats(narrow.data(), {{"0.5", "0.50"},
                                {"1.5", "1.50"},
                                {"0", "0.00"},
                                {"9.994", "9.99"},
                                {"9.995", "****"},
                                {"12.5", "****"}});
  // "0.50" fills four of the six columns and leaves exactly two for the prefix, so the added zero
  // must not push it out.
  Pic prefixed(kPicNumeric, "###.##");
  prefixed.Floating().Prefix("$$");
  ExpectFormats(prefixed.data(), {{"0.5", "$$0.50"}, {"1.5", "$$1.50"}});
  // With no integer position the zero is left out instead of causing asterisks. A value of 1.5 has
  // nowhere to put its 1.
  Pic fraction_only(kPicNumeric, ".##");
  ExpectFormats(fraction_only.data(), {{"0.5", ".50"}, {"1.5", "***"}});
}

// A fixed sign stays in its own column however short the number is, and a positive number leaves
// that column blank.
TEST(NumericPicture, PlacesAFixedSignOnlyWhenNegative) {
  Pic pic(kPicNumeric, "s###.##");
  pic.Sign('-', 0);
  ExpectFormats(pic.data(), {{"-12.5", "- 12.50"}, {"12.5", "  12.50"}});
  ExpectDeformats(pic.data(), {{"- 12.50", "-12.5"}, {"  12.50", "12.5"}});
  Pic trailing(kPicNumeric, "###.##s");
  trailing.Trailing('-', 6);
  ExpectFormats(trailing.data(), {{"-1.5", "  1.50-"}, {"1.5", "  1.50 "}});
  ExpectDeformats(trailing.data(), {{"  1.50-", "-1.5"}, {"  1.50 ", "1.5"}});
  // A pair of signs works like accounting brackets. -2.25 is rounded to 2.3 away from zero, so
  // reading it back gives -2.3 and not the value that was formatted.
  Pic brackets(kPicNumeric, "s##.#s");
  brackets.Sign('(', 0).Trailing(')', 5);
  ExpectFormats(brackets.data(), {{"-2.25", "( 2.3)"}, {"2.25", "  2.3 "}});
  ExpectDeformats(brackets.data(), {{"( 2.3)", "-2.3"}});
}

TEST(NumericPicture, FloatsSignAndPrefixNextToTheNumber) {
  // The prefix goes before the sign and both move up against the first digit. When the digits take
  // all six integer columns, as with 123456, the prefix is dropped and the number is still shown.
  Pic pic(kPicNumeric, "######.##");
  pic.Floating().Sign('-', 0).Prefix("$");
  ExpectFormats(pic.data(), {
                                {"-12.5", "  $-12.50"},
                                {"12.5", "   $12.50"},
                                {"-0.5", "   $-0.50"},
                                {"123456", "123456.00"},
                            });
  ExpectDeformats(pic.data(), {{"  $-12.50", "-12.5"}, {"   $12.50", "12.5"}});
}

// At the edge, prefix and sign are set from column 0 and the blanks fall between them and the
// digits. Without the sign the prefix keeps its place.
TEST(NumericPicture, FloatsSignAndPrefixToTheLeftEdge) {
  Pic pic(kPicNumeric, "######.##");
  pic.Floating().AtEdge().Sign('-', 1).Prefix("$");
  ExpectFormats(pic.data(), {{"-12.5", "$-  12.50"}, {"12.5", "$   12.50"}});
}

TEST(NumericPicture, FillsLeadingPositions) {
  Pic pic(kPicNumeric, "s#####.##");
  pic.Fill('*');
  ExpectFormats(pic.data(), {{"12.5", "****12.50"}, {"0.25", "*****0.25"}});
  ExpectDeformats(pic.data(), {{"****12.50", "12.5"}});
}

TEST(NumericPicture, ReadsBackDigitsPointAndSign) {
  Pic pic(kPicNumeric, "###.##");
  // A blank after a digit counts as 0, so "1 2.5 " is 102.50 and gives 102.5. Letters are skipped
  // instead: "0a1.x5" is 01.5, not 1.05. A leading minus counts even though this picture has no
  // sign position, and text beyond the six columns is ignored.
  ExpectDeformats(pic.data(), {
                                  {"  0.50", "0.5"},
                                  {" 12.35", "12.35"},
                                  {"  0.00", "0"},
                                  {"      ", "0"},
                                  {" 12.00", "12"},
                                  {"-12.50", "-12.5"},
                                  {"1 2.5 ", "102.5"},
                                  {"0a1.x5", "1.5"},
                                  {"******", "0"},
                                  {" 12.35 and more", "12.35"},
                              });
}

// ---------------------------------------------------------------------------
// Scientific pictures.

TEST(ScientificPicture, NormalisesRoundsAndWritesTheExponent) {
  Pic pic(kPicScientific, "s#.##E^##");
  // Rounding can add a digit, and the mantissa is then normalised again: 9.999 becomes 10.00 and
  // is shown as 1.00E+01. 1E150 needs three exponent digits where the layout has two, so the whole
  // width turns to asterisks.
  ExpectFormats(pic.data(), {
                                {"12345", " 1.23E+04"},
                                {"-0.000125", "-1.25E-04"},
                                {"9.999", " 1.00E+01"},
                                {"1", " 1.00E+00"},
                                {"0", " 0.00E+00"},
                                {"1.5E-10", " 1.50E-10"},
                                {"1E150", "*********"},
                            });
  // The integer positions set how the mantissa is scaled. With none, 12.5 is written as .125 with
  // exponent 2.
  Pic fraction(kPicScientific, ".###E^##");
  ExpectFormats(fraction.data(), {{"12.5", ".125E+02"}});
  // Three integer positions keep 123.4 whole with exponent 0. For zero, the flagged positions go
  // blank and the last one still shows its 0.
  Pic blanked(kPicScientific, "szz#.#E^#");
  ExpectFormats(blanked.data(), {{"0", "   0.0E+0"}, {"-123.4", "-123.4E+0"}});
}

TEST(ScientificPicture, ReadsBackMantissaAndExponent) {
  Pic pic(kPicScientific, "s#.##E^##");
  // Trailing zeros of the mantissa are dropped along with a bare point, while the exponent keeps
  // its sign and both digits. Zero comes back as "0E+00", unlike the plain "0" of the other
  // pictures.
  ExpectDeformats(pic.data(), {
                                  {" 1.23E+04", "1.23E+04"},
                                  {"-1.25E-04", "-1.25E-04"},
                                  {" 1.00E+01", "1E+01"},
                                  {" 0.00E+00", "0E+00"},
                              });
}

// ---------------------------------------------------------------------------
// Date pictures in every format.

struct DateFormatCase {
  // The number stored in the header's format byte; it decides the order of the parts and the form
  // of the month.
  int format;
  std::string layout;
  std::string expected;  // 5 March 1991
};

TEST(DatePicture, LaysOutEveryFormatAndReadsItBack) {
  // The blank columns in formats 3, 7 and 8 leave room for the month name. Format 4 is 18 wide,
  // just enough for a text such as "September 30, 1999"; shorter ones are filled with blanks.
  const DateFormatCase cases[] = {
      {1, "##/##/##", "03/05/91"},
      {2, "##/##/####", "03/05/1991"},
      {3, "    ## ####", "MAR 05 1991"},
      {4, "##################", "March 5, 1991     "},
      {5, "##.##.##", "05.03.91"},
      {6, "##.##.####", "05.03.1991"},
      {7, "##-   -##", "05-MAR-91"},
      {8, "##-   -####", "05-MAR-1991"},
      {9, "##/##/##", "91/03/05"},
      {10, "####/##/##", "1991/03/05"},
      {11, "##-##-##", "91-03-05"},
      {12, "####-##-##", "1991-03-05"},
  };
  for (const DateFormatCase& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.format));
    Pic pic(kPicDate, c.layout);
    pic.Format(c.format);
    ExpectFormats(pic.data(), {{"69463", c.expected}});
    // The formats with two-digit years pass because 1991 lies in the century they are read into.
    ExpectDeformats(pic.data(), {{c.expected, "69463"}});
    // Four-digit years carry across centuries.
    if (c.layout.find("####") != std::string::npos) {
      // Takes both ends of the calendar and a leap day in 2000. Format 4 is included as well,
      // since its layout is a run of # and its text has a full year.
      for (const std::string& day :
           {Day(1, 1, 1801), Day(2, 29, 2000), Day(12, 31, 2099)}) {
        ExpectDeformats(pic.data(), {{FormatPicture(day, pic.data()), day}});
      }
    }
  }
}

// A short year is accepted here too: "Mar 5 91" is 1991. An unknown name or a missing month gives
// 0, as does a known month with a day it does not have, such as 29 February 1900.
TEST(DatePicture, MatchesMonthNamesWithoutRegardToCase) {
  Pic short_name(kPicDate, "    ## ####");
  short_name.Format(3);
  ExpectDeformats(short_name.data(), {
                                         {"mar 05 1991", "69463"},
                                         {"Mar 5 91", "69463"},
                                         {"MRZ 05 1991", "0"},
                                         {"05 1991", "0"},
                                     });
  Pic full_name(kPicDate, "##################");
  full_name.Format(4);
  ExpectDeformats(full_name.data(),
                  {{"MARCH 5, 1991", "69463"}, {"February 29, 1900", "0"}});
}

// ---------------------------------------------------------------------------
// Time pictures.

TEST(TimePicture, ShowsTheTwentyFourHourClock) {
  Pic pic(kPicTime, "##:##");
  pic.Format(1);
  // Exactly midnight is shown as 24:00, but half past midnight as 0:30. Seconds are cut off, so
  // 23:59:59 stays 23:59. No time and a number past the day's end both leave the bare colon.
  ExpectFormats(pic.data(), {
                                {Time(13, 30), "13:30"},
                                {Time(9, 5), " 9:05"},
                                {Time(0, 30), " 0:30"},
                                {Time(0, 0), "24:00"},
                                {Time(23, 59, 59), "23:59"},
                                {"0", "  :  "},
                                {"8640001", "  :  "},
                            });
  Record blank(pic.data(), pic.data() + PictureRecordSize(pic.data()));
  // As with dates, the flag blanks the value 0 but leaves the separator for an invalid number.
  blank[kPicOffType] |= kPicBlankWhenZero;
  ExpectFormats(blank.data(), {{"0", "     "}, {"8640001", "  :  "}});
  Pic military(kPicTime, "####");
  // This format keeps the leading zero of the hour, so 9:05 is "0905", where the one above shows a
  // blank.
  military.Format(2);
  ExpectFormats(
      military.data(),
      {{Time(9, 5), "0905"}, {Time(0, 30), "0030"}, {Time(0, 0), "2400"}});
  Pic seconds(kPicTime, "##:##:##");
  seconds.Format(4);
  // Five seconds past midnight is already hour 0; the 24 is for time number 1 in this test as
  // well.
  ExpectFormats(seconds.data(), {{Time(13, 30, 15), "13:30:15"},
                                 {Time(0, 0, 5), " 0:00:05"},
                                 {Time(0, 0, 0), "24:00:00"}});
}

TEST(TimePicture, ShowsTheTwelveHourClockWithAmAndPm) {
  // The two blanks at the end of the layout are where AM or PM goes. On this clock midnight is
  // 12:00AM and never 24, and the hour 0 shows as 12.
  Pic pic(kPicTime, "##:##  ");
  pic.Format(3);
  ExpectFormats(pic.data(), {
                                {Time(12, 5), "12:05PM"},
                                {Time(0, 30), "12:30AM"},
                                {Time(13, 30), " 1:30PM"},
                                {Time(9, 5), " 9:05AM"},
                                {Time(0, 0), "12:00AM"},
                                {Time(23, 59), "11:59PM"},
                            });
}

TEST(TimePicture, ReadsBackTheTimeNumber) {
  Pic clock(kPicTime, "##:##");
  clock.Format(1);
  // Midnight has to be written as 24:00, which gives 1. "00:00" is read as no time and gives 0,
  // the same as blanks or parts out of range.
  ExpectDeformats(clock.data(), {
                                    {"13:30", "4860001"},
                                    {" 9:05", Time(9, 5)},
                                    {"24:00", "1"},
                                    {"00:00", "0"},
                                    {"  :  ", "0"},
                                    {"25:00", "0"},
                                    {"12:60", "0"},
                                });
  Pic military(kPicTime, "####");
  military.Format(2);
  ExpectDeformats(military.data(), {{"0905", Time(9, 5)}, {"2400", "1"}});
  Pic twelve(kPicTime, "##:##  ");
  twelve.Format(3);
  // 12 needs care in both halves: 12:05PM stays at hour 12, but 12:30AM goes back to hour 0.
  // Midnight as 12:00AM is valid here and gives 1. The case of AM and PM does not matter.
  ExpectDeformats(twelve.data(), {
                                     {"12:05PM", Time(12, 5)},
                                     {"12:30AM", Time(0, 30)},
                                     {" 1:30PM", Time(13, 30)},
                                     {" 9:05AM", Time(9, 5)},
                                     {" 1:30pm", Time(13, 30)},
                                     {"12:00AM", "1"},
                                 });
  Pic seconds(kPicTime, "##:##:##");
  seconds.Format(4);
  ExpectDeformats(seconds.data(),
                  {{"13:30:15", Time(13, 30, 15)}, {"00:00:00", "0"}});
}

// ---------------------------------------------------------------------------
// String pictures.

TEST(StringPicture, CutsOrFillsTheTextToItsWidth) {
  // Text is taken as it is, with no trimming and no reading as a number: " 12 " keeps its leading
  // blank and gains one at the end.
  ExpectFormats(StringPicture(5), {
                                      {"abc", "abc  "},
                                      {"abcdefg", "abcde"},
                                      {"", "     "},
                                      {" 12 ", " 12  "},
                                  });
  // The cut falls right after a blank, at character 23, and that blank is kept.
  EXPECT_EQ(FormatPicture("Fennimarlowvistrad BBS list", StringPicture(23)),
            "Fennimarlowvistrad BBS ");
}

TEST(StringPicture, PicksTheNumberOutOfFreeText) {
  // The answer stays text, so "-12.50" keeps its last zero, though leading zeros go, even the one
  // before a point. A minus counts before the first digit or after an E, so "5-" is 5 and "--5" is
  // -5. An E needs a digit before it, and a second point is dropped: "1.2.3" becomes 1.23.
  ExpectDeformats(StringPicture(20), {
                                         {" -12.50 ", "-12.50"},
                                         {"00042", "42"},
                                         {"0.05", ".05"},
                                         {"abc", "0"},
                                         {"", "0"},
                                         {"1.5e3", "1.5E3"},
                                         {"1E-5", "1E-5"},
                                         {"e5", "5"},
                                         {"--5", "-5"},
                                         {"5-", "5"},
                                         {"1.2.3", "1.23"},
                                         {"$1,234", "1234"},
                                     });
  // No more characters are read than the picture is wide.
  ExpectDeformats(StringPicture(3), {{"12345", "123"}});
}

}  // namespace
}  // namespace korvel::values
