// korvel-data, run as its own program on a folder of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "directory_fixture.h"
#include "files/files.h"
#include "tool_fixture.h"

namespace korvel::files {
namespace {

namespace fs = std::filesystem;
using testing::DataTool;
using testing::Result;

TEST_F(DataTool, TenThousandEntriesRoundTripThroughImportCheckAndExport) {
  struct Row {
    std::string name, number, type, desc;
    std::string Csv() const {
      return name + "," + number + "," + type + "," + desc + "\n";
    }
  };
  std::vector<Row> rows;
  std::mt19937 rng(7);
  const char* types[] = {"FIDO", "WWIV", "PCB", ""};
  for (int i = 0; i < 10000; ++i) {
    char name[32];
    // Mixed case, accents and a comma or a quote now and then.
    std::snprintf(name, sizeof name, "%s %05d", i % 3 ? "Board" : "board", i);
    std::string n = name;
    if (i % 7 == 0) n = "\"" + n + ", Ltd\"";
    if (i % 11 == 0) n = "Caf\xC3\xA9 " + std::to_string(i);
    std::string desc = "about " + std::to_string(rng() % 500);
    if (i % 5 == 0) desc = "\"say \"\"hi\"\" \xE2\x96\x91\"";
    rows.push_back({n, std::to_string(5000000 + i), types[rng() % 4], desc});
  }
  std::shuffle(rows.begin(), rows.end(), rng);
  std::string csv = "name,number,type,desc\n";
  for (const Row& r : rows) csv += r.Csv();
  Write("in.csv", csv);

  Result r = Run("import in.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "imported 10000 rows, refused 0\n");
  r = Run("check");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "check: ok, 10000 records, 4 keys consistent\n");
  // Record order gives the file back as it came in.
  r = Run("export");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, csv);
  // Name order: the names compare in upper case, quotes aside.
  auto key = [](const Row& row) {
    std::string n = row.name;
    if (!n.empty() && n.front() == '"') n = n.substr(1, n.size() - 2);
    for (char& c : n) c = static_cast<char>(std::toupper((unsigned char)c));
    return n;
  };
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const Row& a, const Row& b) { return key(a) < key(b); });
  std::string by_name = "name,number,type,desc\n";
  for (const Row& row : rows) by_name += row.Csv();
  r = Run("export --by name");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, by_name);
}

TEST_F(DataTool, RefusedRowsAreReportedByLineAndTheRestGoesOn) {
  Write("in.csv",
        "Name,Desc,Type,Number\n"
        "Alpha,\"one, two\",T,5551000\n"
        "Broken,\"two\nlines\",T,5551111\n"
        "ALPHA,dup name,T,5552000\n"
        "Beta,dup number,T,555-1000\n"
        "Snow \xE2\x98\x83,no form,T,5553000\n"
        "Gamma,too,many,fields,here\n"
        "Delta,bad number,T,55x\n"
        "A name much longer than twenty-three,x,T,5554000\n"
        "Omega,fine,T,5559999\n");
  // Without --skip-bad one refused row keeps every row out.
  Result r = Run("import in.csv");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "imported 0 rows, refused 7: nothing was stored (mend the rows, "
            "or use --skip-bad to store the others)\n");
  EXPECT_EQ(Run("export").out, "name,number,type,desc\n");
  r = Run("import --skip-bad in.csv");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "imported 2 rows, refused 7 (skipped)\n");
  const char* expected[] = {
      "in.csv: line 3: desc: character U+000A",
      "in.csv: line 5: refused: CREATES DUPLICATE KEY (name)",
      "in.csv: line 6: refused: CREATES DUPLICATE KEY (number)",
      "in.csv: line 7: name: character U+2603",
      "in.csv: line 8: has 5 fields",
      "in.csv: line 9: number \"55x\"",
      "in.csv: line 10: name is longer than 23",
  };
  for (const char* e : expected) {
    EXPECT_NE(r.err.find(e), std::string::npos) << e << " in\n" << r.err;
  }
  r = Run("export --by name");
  EXPECT_EQ(r.out,
            "name,number,type,desc\n"
            "Alpha,5551000,T,\"one, two\"\n"
            "Omega,5559999,T,fine\n");
}

TEST_F(DataTool, GetDeleteAndCheckFindWhatIsThere) {
  Write("in.csv", "name,number,type,desc\nA,1,T,x\nB,2,T,y\n");
  ASSERT_EQ(Run("import in.csv").status, 0);
  Result r = Run("get 2");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "name,number,type,desc\nB,2,T,y\n");
  EXPECT_EQ(Run("delete 1").status, 0);
  EXPECT_EQ(Run("get 1").status, 1);
  EXPECT_EQ(Run("delete 1").status, 1);
  EXPECT_EQ(Run("get x").status, 2);
  EXPECT_EQ(Run("check").status, 0);
  // A key that lost an entry behind the engine's back.
  {
    testing::Directory dir(dir_ + "/BBS.DAT");
    ASSERT_EQ(Open(dir.file()), 0);
    ASSERT_EQ(Get(dir.file(), 2u), 0);
    KeyDeclaration& k = dir.by_desc();
    ASSERT_EQ(RemoveEntry(k, SavedValue(k), 2), 0);
    CloseAll();
  }
  r = Run("check");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("key desc: record 2 has no entry"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("run \"korvel-data build\""), std::string::npos)
      << r.out;
  // BUILD puts the key right again.
  r = Run("build --key 4");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Run("check").status, 0);
}

TEST_F(DataTool, BuildRebuildsMissingKeysAndPrintsDuplicates) {
  Write("in.csv", "name,number,type,desc\nA,1,T,x\nB,2,T,y\nC,3,T,z\n");
  ASSERT_EQ(Run("import in.csv").status, 0);
  fs::remove(dir_ + "/BBS.K03");
  Result r = Run("check");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("korvel-data build"), std::string::npos) << r.err;
  r = Run("build");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "build: rebuilt 4 keys\n");
  EXPECT_EQ(Run("check").status, 0);
  // Records 1 and 3 given one number behind the engine's back.
  testing::WriteBytes(dir_ + "/BBS.DAT", 293 + 2 * 74 + 5 + 23,
                      testing::PackDecimal(1, 13));
  r = Run("build");
  EXPECT_EQ(r.status, 1);
  const std::string path = fs::canonical(dir_).string() + "/BBS.K02";
  EXPECT_EQ(r.out, "The Following record numbers are duplicates for:\n" + path +
                       "\n\nRECORD NUMBER: 1\nRECORD NUMBER: 3\nbuild: "
                       "duplicate values listed in " +
                       fs::canonical(dir_).string() + "/BBS.BLD\n");
  EXPECT_EQ(Run("build --key 5").status, 2);
}

// After a change cut short (the change marker left, a slot appended that
// the header never counted), every command first does what the program
// does at its start: the keys are rebuilt and the header put right, and
// the directory is the one acknowledged before the cut.
TEST_F(DataTool, ACommandAfterAChangeCutShortRepairsFirst) {
  Write("in.csv", "name,number,type,desc\nA,1,T,x\nB,2,T,y\n");
  ASSERT_EQ(Run("import in.csv").status, 0);
  Write("BBS.DAT.CHG", "");
  std::vector<uint8_t> slot(74, ' ');
  slot[0] = 0x01;
  slot[1] = slot[2] = slot[3] = slot[4] = 0;
  testing::WriteBytes(dir_ + "/BBS.DAT", 293 + 2 * 74, slot);
  Result r = Run("export");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "name,number,type,desc\nA,1,T,x\nB,2,T,y\n");
  EXPECT_NE(r.err.find("cut short: rebuilding its keys first"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("1 uncounted slot at the end cut off"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(dir_ + "/BBS.DAT.CHG"));
  r = Run("check");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "");
}

// A damaged record (a status byte that is neither live nor deleted):
// build says what it left out and exits 1, check keeps reporting it, and
// delete by its record number frees the slot and makes the keys afresh.
TEST_F(DataTool, BuildReportsDamagedRecordsAndDeleteFreesThem) {
  Write("in.csv", "name,number,type,desc\nA,1,T,x\nB,2,T,y\nC,3,T,z\n");
  ASSERT_EQ(Run("import in.csv").status, 0);
  testing::WriteBytes(dir_ + "/BBS.DAT", 293 + 74, {0x03});
  Result r = Run("build");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("record 2: status 0x03 is neither a live nor a "
                       "deleted record, left out of every key"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("build: rebuilt 4 keys"), std::string::npos) << r.out;
  r = Run("check");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("record 2: status 0x03"), std::string::npos) << r.out;
  r = Run("delete 2");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("deleted damaged record 2"), std::string::npos) << r.out;
  EXPECT_EQ(Run("check").status, 0);
  EXPECT_EQ(Run("export").out, "name,number,type,desc\nA,1,T,x\nC,3,T,z\n");
}

TEST_F(DataTool, CreateRefusesToReplaceADirectoryUnlessForced) {
  EXPECT_EQ(Run("create").status, 0);
  Write("in.csv", "name,number,type,desc\nA,1,T,x\n");
  ASSERT_EQ(Run("import in.csv").status, 0);
  EXPECT_EQ(Run("create").status, 2);
  EXPECT_EQ(Run("export").out, "name,number,type,desc\nA,1,T,x\n");
  EXPECT_EQ(Run("create --force").status, 0);
  EXPECT_EQ(Run("export").out, "name,number,type,desc\n");
  EXPECT_EQ(Run("bogus").status, 2);
}

TEST_F(DataTool, ImportRefusesWhatItCannotReadExactlyAndSaysWhy) {
  struct Case {
    const char* what;
    std::string csv;
    int status;
    std::string message;  // on standard error
    std::string stored;   // export by name afterwards
  };
  const std::string head = "name,number,type,desc\n";
  const std::string none = head;
  const Case cases[] = {
      {"overlong UTF-8 is not \"A\"", head + "\xC1\x81,1,T,x\nB,2,T,y\n", 1,
       "in.csv: line 2: name: invalid UTF-8 (\\xC1\\x81)", head + "B,2,T,y\n"},
      {"a surrogate in UTF-8", head + "\xED\xA0\x80,1,T,x\n", 1,
       "line 2: name: invalid UTF-8", none},
      {"a column named twice", "name,number,type,desc,NAME\nA,1,T,x,B\n", 2,
       "line 1: the column \"name\" is named twice", ""},
      {"a negative number", head + "A,-5,T,x\nB,2,T,y\n", 1,
       "in.csv: line 2: number \"-5\" is negative", head + "B,2,T,y\n"},
      {"a number of dashes only", head + "A,---,T,x\n", 1,
       "in.csv: line 2: number \"---\" is not a telephone number", none},
      {"a dash after the digits", head + "A,55-,T,x\n", 1,
       "number \"55-\" is not a telephone number", none},
      {"dashes between digits are separators", head + "A,555-1000,T,x\n", 0, "",
       head + "A,5551000,T,x\n"},
      {"trailing blanks do not count against the length",
       head + "Twenty-three characters   ,1,T,x\n", 0, "",
       head + "Twenty-three characters,1,T,x\n"},
      {"text after a closing quote", head + "\"Ab\"cd,1,T,x\n", 2,
       "line 2: text after the closing quote of a field (a stray quote)", ""},
      {"a quote inside an unquoted field", head + "Ab\"cd,1,T,x\n", 2,
       "line 2: a quote inside a field", ""},
      {"DEL is shown escaped", head + "A\x7F,1,T,x\n", 1,
       "line 2: name: character U+007F (\"\\x7F\")", none},
      {"a C1 control is shown escaped", head + "A\xC2\x85,1,T,x\n", 1,
       "character U+0085 (\"\\u0085\")", none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* f :
         {"BBS.DAT", "BBS.K01", "BBS.K02", "BBS.K03", "BBS.K04"}) {
      fs::remove(dir_ + "/" + f);
    }
    ASSERT_EQ(Run("create").status, 0);
    Write("in.csv", c.csv);
    const Result r = Run("import --skip-bad in.csv");
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.message.empty()) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // No control character reaches the terminal.
    EXPECT_EQ(r.err.find('\x7F'), std::string::npos);
    EXPECT_EQ(r.err.find("\xC2\x85"), std::string::npos);
    if (c.status == 2) {
      EXPECT_EQ(Run("export").out, none) << "nothing stored";
    } else {
      EXPECT_EQ(Run("export --by name").out, c.stored);
    }
  }
}

// A full disk: the file size limit stands in for it (the platform reads
// the refusal as a full disk, as it reads a full file system). The batch
// is cut back: the directory is as it was, and the same import goes
// through once there is room.
TEST_F(DataTool, AFullDiskDuringImportSaysSoAndStoresNothing) {
  std::string csv = "name,number,type,desc\n";
  for (int i = 1; i <= 200; ++i) {
    csv += "Board " + std::to_string(i) + "," + std::to_string(5550000 + i) +
           ",T,desc " + std::to_string(i) + "\n";
  }
  Write("in.csv", csv);
  ASSERT_EQ(Run("create").status, 0);
  Write("one.csv", "name,number,type,desc\nFirst,1,T,x\n");
  ASSERT_EQ(Run("import one.csv").status, 0);
  // sh counts the limit in blocks of 512 bytes: no file may pass 4 KiB.
  const std::string cmd = "cd '" + dir_ + "' && (trap '' XFSZ; ulimit -f 8; '" +
                          tool_ + "' import in.csv) >out.txt 2>err.txt";
  const int raw = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  const std::string err = Read(dir_ + "/err.txt");
  EXPECT_NE(err.find("39 disk full; nothing was stored"), std::string::npos)
      << err;
  EXPECT_EQ(Read(dir_ + "/out.txt"), "imported 0 rows, refused 0\n");
  Result c = Run("check");
  EXPECT_EQ(c.status, 0) << c.out << c.err;
  EXPECT_EQ(c.out, "check: ok, 1 records, 4 keys consistent\n");
  EXPECT_EQ(testing::FileSize(dir_ + "/BBS.DAT"), 293u + 74u);
  c = Run("import in.csv");
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out, "imported 200 rows, refused 0\n");
  EXPECT_EQ(Run("check").out, "check: ok, 201 records, 4 keys consistent\n");
}

}  // namespace
}  // namespace korvel::files
