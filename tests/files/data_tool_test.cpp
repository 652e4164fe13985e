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

namespace korvel::files {
namespace {

namespace fs = std::filesystem;

// The tool beside the test program's build folder.
std::string ToolPath() {
  // Starts from the program file rather than the working directory, so the tests can be started
  // from anywhere. read_symlink throws if the link cannot be read.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "src" / "korvel-data").string();
}

// The status stays -1 unless the command exited normally, which no expected value matches.
struct Result {
  int status = -1;
  std::string out, err;
};

// Gives each test an empty folder, in which the tool itself makes the directory files: an import
// works there without a create before it.
class DataTool : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = ToolPath();
    if (!fs::exists(tool_)) GTEST_SKIP() << "korvel-data not built: " << tool_;
    // A memory-backed folder when there is one: the tool syncs every change.
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm")
                                                 : fs::temp_directory_path();
    std::string tmpl = (base / "korvel-data-XXXXXX").string();
    // mkdtemp replaces the six X's in the string itself, so it needs a writable buffer, and dir_
    // takes the name only after success.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // TearDown also runs after a skipped or failed SetUp, when dir_ is still empty and there is
    // nothing to remove. The error code keeps a failed removal from throwing.
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  // The cd makes the test folder the tool's working directory. args goes to the shell unquoted, so
  // "build --key 4" arrives as three words, and each run overwrites the output files of the last.
  Result Run(const std::string& args) {
    const std::string out = dir_ + "/out.txt", err = dir_ + "/err.txt";
    const std::string cmd = "cd '" + dir_ + "' && '" + tool_ + "' " + args +
                            " >'" + out + "' 2>'" + err + "'";
    Result r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = Read(out);
    r.err = Read(err);
    return r;
  }
  std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The temporary stream closes at the end of the statement, so the next Run sees the whole text.
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
  }

  std::string tool_, dir_;
};

TEST_F(DataTool, TenThousandEntriesRoundTripThroughImportCheckAndExport) {
  // The fields hold CSV text with its quotes already in place, so joining them gives the exact
  // bytes the export should write.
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
    // The comma forces the quotes: 7 gives "Board 00007, Ltd" in quotes. Where 7 and 11 both
    // divide i, as at 77, the accented name below replaces this one.
    if (i % 7 == 0) n = "\"" + n + ", Ltd\"";
    if (i % 11 == 0) n = "Caf\xC3\xA9 " + std::to_string(i);
    // 10000 rows share at most 501 descriptions, so the import can succeed only if that key
    // accepts duplicates; names and numbers stay unique.
    std::string desc = "about " + std::to_string(rng() % 500);
    // Quotes inside a quoted field are doubled; the value itself is say "hi" followed by a shaded
    // block.
    if (i % 5 == 0) desc = "\"say \"\"hi\"\" \xE2\x96\x91\"";
    rows.push_back({n, std::to_string(5000000 + i), types[rng() % 4], desc});
  }
  // Puts the rows in neither name nor number order, so the two exports below must differ.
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
    // The cast keeps bytes above 127 from reaching toupper as negative values. The two bytes of
    // the accent are the same in all the names that have one, so they do not affect the order
    // among those.
    for (char& c : n) c = static_cast<char>(std::toupper((unsigned char)c));
    return n;
  };
  // Digits compare as text, so the accented name with 110 comes before the one with 22.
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
  Result r = Run("import in.csv");
  // Some rows went in and some did not: that is status 1, not success.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "imported 2 rows, refused 7\n");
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
  // Shows that the rows after a refused one still went in, and that the export uses its own column
  // order and quotes just the field with the comma.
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
  // Status 1 stands for a record that is not there, also on a second delete; status 2 below is for
  // an argument that is not a number.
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
    // Takes record 2 out of this one key and leaves the data file as it was. The call relies on
    // the Get above for the key value in saved_value.
    ASSERT_EQ(RemoveEntry(k, k.descriptor.saved_value.data(), 2), 0);
    // Closes the files before the tool opens them in its own process.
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
  // Passing here shows that rebuilding the fourth key alone was enough.
  EXPECT_EQ(Run("check").status, 0);
}

TEST_F(DataTool, BuildRebuildsMissingKeysAndPrintsDuplicates) {
  Write("in.csv", "name,number,type,desc\nA,1,T,x\nB,2,T,y\nC,3,T,z\n");
  ASSERT_EQ(Run("import in.csv").status, 0);
  fs::remove(dir_ + "/BBS.K03");
  Result r = Run("check");
  // A missing key file stops the check with 2, unlike the 1 it returns for problems it could list.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("korvel-data build"), std::string::npos) << r.err;
  r = Run("build");
  EXPECT_EQ(r.status, 0) << r.err;
  // Without --key the build redoes the four keys, though just one was missing.
  EXPECT_EQ(r.out, "build: rebuilt 4 keys\n");
  EXPECT_EQ(Run("check").status, 0);
  // Records 1 and 3 given one number behind the engine's back.
  testing::WriteBytes(dir_ + "/BBS.DAT", 293 + 2 * 74 + 5 + 23,
                      testing::PackDecimal(1, 13));
  // The patch went to 293 + 2 * 74 + 5 + 23 = 469: past the file header, two slots of 74 bytes,
  // the 5 bytes before a record's fields and the 23-byte name, which is where record 3 keeps its
  // number.
  r = Run("build");
  EXPECT_EQ(r.status, 1);
  // The tool prints paths with links resolved, so the expected text needs the canonical folder.
  const std::string path = fs::canonical(dir_).string() + "/BBS.K02";
  EXPECT_EQ(r.out, "The Following record numbers are duplicates for:\n" + path +
                       "\n\nRECORD NUMBER: 1\nRECORD NUMBER: 3\nbuild: "
                       "duplicate values listed in " +
                       fs::canonical(dir_).string() + "/BBS.BLD\n");
  // There are four keys, so 5 is a wrong argument.
  EXPECT_EQ(Run("build --key 5").status, 2);
}

TEST_F(DataTool, CreateRefusesToReplaceADirectoryUnlessForced) {
  EXPECT_EQ(Run("create").status, 0);
  Write("in.csv", "name,number,type,desc\nA,1,T,x\n");
  ASSERT_EQ(Run("import in.csv").status, 0);
  EXPECT_EQ(Run("create").status, 2);
  // The refused create must leave the old entry readable.
  EXPECT_EQ(Run("export").out, "name,number,type,desc\nA,1,T,x\n");
  EXPECT_EQ(Run("create --force").status, 0);
  // After --force just the column names remain.
  EXPECT_EQ(Run("export").out, "name,number,type,desc\n");
  EXPECT_EQ(Run("bogus").status, 2);
}

}  // namespace
}  // namespace korvel::files
