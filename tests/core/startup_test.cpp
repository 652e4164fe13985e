// The command line, the settings it gives, the options file, math results
// and temporary files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/core.h"
#include "testing/reset.h"
#include "values/values.h"

namespace korvel::core {
namespace {

namespace fs = std::filesystem;

// The nine slots as one readable text: X=..|V=..|...; unset slots empty.
std::string Shown(const OptionSlots& s) {
  // A slot that holds a blank shows as "B= " and an unset one as "B=", so the two can be told
  // apart in the expected texts.
  std::string out;
  for (int i = 0; i < kOptionSlots; ++i) {
    if (i > 0) out += '|';
    out += kOptionLetters[i];
    out += '=';
    out += s.value[i];
  }
  return out;
}

// The count is the position of the last slot used, not the number of slots filled: /BL fills two
// slots but gives 5, since L is the fifth, and F=Y alone already brings it to 9.
struct LineCase {
  const char* name;
  std::vector<std::string> args;
  std::string slots;
  int count;
};

// Three forms are told apart. A switch group such as /BL puts a blank into each named slot, but
// one unknown letter turns the whole group into an ordinary value, as /BQ shows. Letter=value goes
// to its own slot. Anything else takes the next slot in order that is not set by name, and an
// empty argument uses one up too: ",b" leaves X empty and puts b into V.
TEST(CommandLine, FillsTheNineSlots) {
  // Longer than the 78 characters a slot keeps. In the X= case the letter and the equals sign do
  // not count towards the 78.
  const std::string long_value(100, 'v');
  const std::vector<LineCase> cases = {
      {"switch group /BL", {"/BL"}, "X=|V=|B= |E=|L= |S=|M=|C=|F=", 5},
      {"lower-case switch group", {"/bl"}, "X=|V=|B= |E=|L= |S=|M=|C=|F=", 5},
      {"V=5 and REPORT",
       {"V=5", "REPORT"},
       "X=REPORT|V=5|B=|E=|L=|S=|M=|C=|F=",
       2},
      {"REPORT before V=5 also goes to X",
       {"REPORT", "V=5"},
       "X=REPORT|V=5|B=|E=|L=|S=|M=|C=|F=",
       2},
      {"ten single words: the tenth dropped",
       {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"},
       "X=a|V=b|B=c|E=d|L=e|S=f|M=g|C=h|F=i",
       9},
      {"/Q is no switch group", {"/Q"}, "X=/Q|V=|B=|E=|L=|S=|M=|C=|F=", 1},
      {"/BQ is no switch group either",
       {"/BQ"},
       "X=/BQ|V=|B=|E=|L=|S=|M=|C=|F=",
       1},
      {"quoted comma is one argument",
       {"\"a,b\""},
       "X=a,b|V=|B=|E=|L=|S=|M=|C=|F=",
       1},
      {"a comma splits", {"a,b"}, "X=a|V=b|B=|E=|L=|S=|M=|C=|F=", 2},
      {"a leading comma gives an empty argument",
       {",b"},
       "X=|V=b|B=|E=|L=|S=|M=|C=|F=",
       2},
      {"letter= without value is a blank",
       {"c="},
       "X=|V=|B=|E=|L=|S=|M=|C= |F=",
       8},
      {"positional values skip the slots set by name",
       {"F=Y", "one", "two"},
       "X=one|V=two|B=|E=|L=|S=|M=|C=|F=Y",
       9},
      {"over-long value cut at 78",
       {"X=" + long_value},
       "X=" + std::string(78, 'v') + "|V=|B=|E=|L=|S=|M=|C=|F=",
       1},
      {"over-long positional cut at 78",
       {long_value},
       "X=" + std::string(78, 'v') + "|V=|B=|E=|L=|S=|M=|C=|F=",
       1},
      {"control characters become blanks",
       {"a\tb\x01"},
       "X=a b |V=|B=|E=|L=|S=|M=|C=|F=",
       1},
      {"nothing", {}, "X=|V=|B=|E=|L=|S=|M=|C=|F=", 0},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    OptionSlots slots;
    // Also holds for ten words: a value with no slot left is dropped without an error, and only
    // too many arguments make the parser refuse.
    ASSERT_TRUE(ParseCommandLine(c.args, &slots));
    EXPECT_EQ(Shown(slots), c.slots);
    EXPECT_EQ(slots.count, c.count);
  }
}

// The limit on arguments is separate from the nine slots: 18 are accepted although half of them
// find no slot. Commas are counted after splitting, so 18 commas and an x make 19 arguments from a
// single word.
TEST(CommandLine, RefusesTheNineteenthArgument) {
  std::vector<std::string> args(18, "x");
  OptionSlots slots;
  EXPECT_TRUE(ParseCommandLine(args, &slots));
  args.push_back("x");
  EXPECT_FALSE(ParseCommandLine(args, &slots));
  // Commas make arguments too.
  EXPECT_FALSE(ParseCommandLine({std::string(18, ',') + "x"}, &slots));
  EXPECT_EQ(std::string(kTooManyArguments),
            "\r\nToo many arguments on the command line!\r\n");
}

struct SettingCase {
  const char* name;
  std::vector<std::string> args;
  bool nolocks;
  RuntimeSettings expected;
};

// Starts from the defaults and changes one field, so each row also checks that the other compared
// settings stay as they were. The lambdas passed in capture nothing, which lets them become plain
// function pointers.
RuntimeSettings With(void (*change)(RuntimeSettings&)) {
  RuntimeSettings s;
  change(s);
  return s;
}

// Compares field by field. A setting added to RuntimeSettings has to be added here as well, or a
// wrong value in it would go unnoticed.
bool operator==(const RuntimeSettings& a, const RuntimeSettings& b) {
  return a.saver_ticks == b.saver_ticks && a.beeping == b.beeping &&
         a.enhanced_keyboard == b.enhanced_keyboard &&
         a.numlock_management == b.numlock_management &&
         a.halt_wait == b.halt_wait && a.math_trapping == b.math_trapping &&
         a.no_stop_dialog == b.no_stop_dialog &&
         a.retrace_wait_off == b.retrace_wait_off;
}

// A bare switch leaves a blank in its slot, and what the blank means depends on the slot: /B, /L
// and /S turn something off, /E and /C turn something on. Answers count in either case, as B=n and
// M=y show.
TEST(Settings, EachSlotChangesItsSetting) {
  const std::vector<SettingCase> cases = {
      {"defaults", {}, false, RuntimeSettings{}},
      {"V=5: 5460 ticks", {"V=5"}, false, With([](RuntimeSettings& s) {
         // Each unit of V is worth 1092 ticks: 5 gives 5460 and 60 gives 65520. Larger values are
         // held at 60, since 61 would give 66612 and no longer fit into 16 bits.
         s.saver_ticks = 5460;
       })},
      {"V=60", {"V=60"}, false, With([](RuntimeSettings& s) {
         s.saver_ticks = 65520;
       })},
      {"V=90: 65520 ticks", {"V=90"}, false, With([](RuntimeSettings& s) {
         s.saver_ticks = 65520;
       })},
      {"V=0: no saver", {"V=0"}, false, With([](RuntimeSettings& s) {
         s.saver_ticks = 0;
       })},
      {"/B: no beeping", {"/B"}, false, With([](RuntimeSettings& s) {
         s.beeping = false;
       })},
      {"B=n", {"B=n"}, false, With([](RuntimeSettings& s) {
         s.beeping = false;
       })},
      {"B=Y keeps beeping", {"B=Y"}, false, RuntimeSettings{}},
      {"/E", {"/E"}, false, With([](RuntimeSettings& s) {
         s.enhanced_keyboard = true;
       })},
      {"NOLOCKS", {}, true, With([](RuntimeSettings& s) {
         // NOLOCKS changes the default; an explicit L=Y in the next row wins over it.
         s.numlock_management = false;
       })},
      {"NOLOCKS but L=Y", {"L=Y"}, true, RuntimeSettings{}},
      {"/L", {"/L"}, false, With([](RuntimeSettings& s) {
         s.numlock_management = false;
       })},
      {"/S: the halt window does not wait",
       {"/S"},
       false,
       With([](RuntimeSettings& s) { s.halt_wait = false; })},
      {"M=y: math errors fatal", {"M=y"}, false, With([](RuntimeSettings& s) {
         s.math_trapping = true;
       })},
      {"/C: no stop dialog", {"/C"}, false, With([](RuntimeSettings& s) {
         s.no_stop_dialog = true;
       })},
      {"F=Y", {"F=Y"}, false, With([](RuntimeSettings& s) {
         s.retrace_wait_off = true;
       })},
      {"an unknown answer changes nothing",
       {"B=Q", "S=X"},
       false,
       RuntimeSettings{}},
  };
  for (const SettingCase& c : cases) {
    SCOPED_TRACE(c.name);
    OptionSlots slots;
    ASSERT_TRUE(ParseCommandLine(c.args, &slots));
    // Compared with EXPECT_TRUE, so a failure prints no fields; the trace with the row's name
    // tells which case it was.
    EXPECT_TRUE(SettingsFromSlots(slots, c.nolocks) == c.expected);
  }
}

TEST(MathResult, ReplacesDomainAndRangeErrorsByZero) {
  // The settings belong to the whole process, and with trapping on the calls below would end the
  // program instead of returning 0.
  Settings() = RuntimeSettings{};
  EXPECT_EQ(MathResult(2.5), 2.5);
  // The logarithm of -1 is not a number and exp(1000) is infinite; both come back as 0, while an
  // ordinary result such as 2.5 passes unchanged.
  EXPECT_EQ(MathResult(std::log(-1.0)), 0.0);
  EXPECT_EQ(MathResult(std::exp(1000.0)), 0.0);
}

TEST(MathResultDeathTest, WithTrappingOnIsFatal26) {
  // Trapping is switched on in the child, so it stays off for the other tests. MathResult does not
  // return here: the infinite value ends the program with error 26.
  EXPECT_EXIT(
      {
        Settings().math_trapping = true;
        (void)MathResult(std::exp(1000.0));
      },
      ::testing::ExitedWithCode(255), "ERROR CODE:26 FLOATING POINT");
}

// ---------------------------------------------------------------------------
// The options file.

class OptionsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/korvel-options-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_ = fs::current_path();
    // The options file is written and looked for under a relative name, so the tests have to run
    // inside their own folder.
    fs::current_path(dir_);
    values::ResetOptions();
  }
  // The options block is shared by the process, so a German block left loaded would change the
  // texts and the ordering seen by later tests.
  void TearDown() override {
    values::ResetOptions();
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  static std::string Block() {
    // A German block: reversed collating, other month and AM/PM texts.
    std::string b(reinterpret_cast<const char*>(values::Options().bytes),
                  values::kOptionsBlockSize);
    // The collating table is the first 256 bytes of the block. Byte 0 becomes 255, which the tests
    // use to tell this block from the built-in one, where it is 0.
    for (size_t i = 0; i < 256; ++i) b[i] = static_cast<char>(255 - i);
    // Three names in fields of four bytes. The 11 bytes stop after "MRZ", and the zero behind it
    // is the one already in the built-in block.
    std::memcpy(&b[values::kOptShortMonths], "JAN\0FEB\0MRZ", 11);
    // One copy fills two neighbouring fields: the AM text with its zero takes three bytes and the
    // PM text follows at once.
    std::memcpy(&b[values::kOptAm], "VM\0NM\0", 6);
    return b;
  }
  // The stream is a temporary that is closed at the end of the statement, so the whole file is on
  // disk before the loader opens it.
  static void Write(const std::string& bytes) {
    std::ofstream(kOptionsFileName, std::ios::binary) << bytes;
  }
  fs::path dir_, old_;
};

// The length is given because the header contains zero bytes; without it the string would end
// after the first two.
const std::string kHeader("\x86\xA7\x00\x00", 4);

TEST_F(OptionsFile, ValidFileReplacesTheBlock) {
  Write(kHeader + Block() + "trailing bytes are not read");
  // A value put in beforehand, to show that the loader's own file access leaves the register
  // alone.
  platform::SetDosError(7, 7);
  EXPECT_TRUE(LoadOptionsFile());
  EXPECT_TRUE(values::Options().loaded);
  EXPECT_EQ(values::ShortMonthName(3), "MRZ");
  EXPECT_EQ(values::AmText(), "VM");
  EXPECT_EQ(values::PmText(), "NM");
  EXPECT_EQ(values::Options().bytes[0], 255);
  EXPECT_EQ(platform::DosError(), 7);  // the register is kept
}

// A refused file must leave nothing behind, not even the part that was readable: the file short by
// one byte holds a nearly whole block and still changes nothing. All four header bytes are
// compared, as the last row shows.
TEST_F(OptionsFile, MissingShortOrWrongHeaderKeepsTheBuiltInBlock) {
  const std::string block = Block();
  struct Case {
    const char* name;
    bool present;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"missing", false, ""},
      {"short by one byte", true, kHeader + block.substr(0, block.size() - 1)},
      {"header only", true, kHeader},
      {"wrong header", true, std::string("\x87\xA7\x00\x00", 4) + block},
      {"header with a high byte", true,
       std::string("\x86\xA7\x00\x01", 4) + block},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from the built-in block and without a file, so a result cannot come from the
    // row before.
    values::ResetOptions();
    fs::remove(kOptionsFileName);
    if (c.present) Write(c.bytes);
    EXPECT_FALSE(LoadOptionsFile());
    EXPECT_FALSE(values::Options().loaded);
    EXPECT_EQ(values::ShortMonthName(3), "MAR");
    EXPECT_EQ(values::Options().bytes[0], 0);
  }
}

TEST_F(OptionsFile, TextsWithoutTerminatorAreCutInsideTheirFields) {
  std::string block = Block();
  // Fills all twelve month fields, so that no zero is left between them. A reader that looked for
  // a terminator would run on into the next month; the name has to stop at the four bytes of its
  // field.
  std::memset(&block[values::kOptShortMonths], 'X',
              12 * values::kOptShortMonthSize);
  std::memset(&block[values::kOptPm], 'P', values::kOptPmSize);
  Write(kHeader + block);
  ASSERT_TRUE(LoadOptionsFile());
  EXPECT_EQ(values::ShortMonthName(1), "XXXX");
  EXPECT_EQ(values::PmText(), "PPP");
}

// The built-in table puts a before b. In the reversed one a has 255 - 97 = 158 and b has 157, so
// the same comparison changes its sign.
TEST_F(OptionsFile, LoadedCollatingTableOrdersTexts) {
  const uint8_t a[] = {'a'}, b[] = {'b'};
  EXPECT_EQ(values::CompareText(a, 1, b, 1), -1);
  Write(kHeader + Block());
  ASSERT_TRUE(LoadOptionsFile());
  EXPECT_EQ(values::CompareText(a, 1, b, 1), 1);  // reversed table
}

// ---------------------------------------------------------------------------
// Temporary files.

TEST(TemporaryName, AddsTheBackslashWhenMissing) {
  // A folder that already ends in a slash gets no backslash, and neither does an empty one. The
  // number is written without leading zeros.
  EXPECT_EQ(TemporaryName("C:\\TMP", 12), "C:\\TMP\\$T12.TMP");
  EXPECT_EQ(TemporaryName("/tmp/", 9999), "/tmp/$T9999.TMP");
  EXPECT_EQ(TemporaryName("", 1), "$T1.TMP");
}

// Takes the options fixture for its fresh current folder, which is where the file must land when
// TVNTMP is unset or names a folder that does not exist.
TEST_F(OptionsFile, TemporaryFilesGoToTvntmpOrElseTheCurrentFolder) {
  fs::create_directory("tmpdir");
  const std::string tmpdir = (dir_ / "tmpdir").string();
  struct Case {
    const char* name;
    std::string tvntmp;
    fs::path folder;
  };
  const std::vector<Case> cases = {
      {"TVNTMP folder", tmpdir, dir_ / "tmpdir"},
      {"TVNTMP missing folder: current folder", tmpdir + "/none", dir_},
      {"no TVNTMP: current folder", "", dir_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.tvntmp.empty()) {
      ::unsetenv("TVNTMP");
    } else {
      ::setenv("TVNTMP", c.tvntmp.c_str(), 1);
    }
    platform::Handle h = platform::kNoHandle;
    std::string name;
    ASSERT_EQ(CreateTemporaryFile(&h, &name), 0);
    (void)platform::Close(h);
    // The returned name is resolved to the path on disk, so that its folder can be compared with
    // the expected one.
    const fs::path made = platform::ResolveName(name);
    EXPECT_EQ(made.parent_path(), c.folder);
    const std::string file = made.filename().string();
    EXPECT_EQ(file.substr(0, 2), "$T");
    EXPECT_EQ(file.substr(file.size() - 4), ".TMP");
    // stoi stops at the dot, so "12.TMP" gives 12.
    const int number = std::stoi(file.substr(2));
    EXPECT_GE(number, 1);
    EXPECT_LE(number, 9999);
    EXPECT_TRUE(fs::exists(made));
  }
  ::unsetenv("TVNTMP");
}

}  // namespace
}  // namespace korvel::core
