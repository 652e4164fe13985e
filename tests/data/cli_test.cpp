// korvel-data as scripts use it: exit codes over lost output, usage
// conventions, look-ups by key, numbers as the screens show them,
// read-only and busy directories, the tables of OPTIONS.CTL; and korvel's
// own --help.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "core/core.h"
#include "directory_fixture.h"
#include "files/files.h"
#include "testing/reset.h"
#include "tool_fixture.h"
#include "values/values.h"

namespace korvel::files {
namespace {

using testing::DataTool;
using testing::Result;
namespace fs = std::filesystem;

// Serves both as the header of the files to import and as the first line expected from an export,
// so a round trip can be compared directly.
const std::string kHead = "name,number,type,desc\n";

class Cli : public DataTool {
 protected:
  // Any refused row makes the import end with a status other than 0 and so fails here. A failed
  // ASSERT leaves this helper but not the test that called it, which goes on with an incomplete
  // directory.
  void Load(const std::string& csv) {
    Write("load.csv", csv);
    const Result r = Run("import load.csv");
    ASSERT_EQ(r.status, 0) << r.err;
  }
};

// Writing to /dev/full fails with "no space left". Short output may sit in a buffer until the
// program ends, so the tool has to check the final flush too and not just the single writes.
TEST_F(Cli, LostOutputIsAMessageAndExitStatusOne) {
  Load(kHead + "A,1,T,x\nB,2,T,y\n");
  for (const char* command :
       {"export", "export --json", "get 1", "get --by name a", "check",
        "--help", "--version"}) {
    SCOPED_TRACE(command);
    // The tool works on the directory in the current folder, hence the cd. The quotes protect
    // blanks in the paths.
    const std::string cmd = "cd '" + dir_ + "' && '" + tool_ + "' " + command +
                            " >/dev/full 2>err.txt";
    // system returns a wait status, not the exit code. WIFEXITED rules out an end by signal before
    // the code is read.
    const int raw = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    EXPECT_NE(Read(dir_ + "/err.txt").find("cannot write standard output"),
              std::string::npos)
        << Read(dir_ + "/err.txt");
  }
  // A reader that goes away early: exit 1, no signal, no message.
  const std::string cmd = "cd '" + dir_ + "' && { '" + tool_ +
                          "' export; echo $? >rc.txt; } 2>err.txt | head -c 1 "
                          ">/dev/null";
  // 20000 rows of at least 19 bytes make over 380 KB, far more than a pipe normally holds. The
  // export is therefore still writing when head leaves after one byte. Each row gets its own name
  // and number, because an import refuses duplicate keys.
  std::string big = kHead;
  for (int i = 0; i < 20000; ++i) {
    big += "Board " + std::to_string(i) + "," + std::to_string(100000 + i) +
           ",T,x\n";
  }
  Write("big.csv", big);
  // Replaces the two-row directory from the first half of the test.
  ASSERT_EQ(Run("create --force").status, 0);
  ASSERT_EQ(Run("import big.csv").status, 0);
  // The shell reports the status of head, the last command of the pipe. The tool's own status is
  // saved to rc.txt inside the braces and checked below.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(Read(dir_ + "/rc.txt"), "1\n");
  EXPECT_EQ(Read(dir_ + "/err.txt"), "");
}

// Unusable input has to end in status 2 with a message that says what is wrong, whether it is a
// folder, a missing file, binary data, an endless line or nothing at all.
TEST_F(Cli, NoInputMakesItAbort) {
  ASSERT_EQ(Run("create").status, 0);
  ASSERT_EQ(mkdir((dir_ + "/folder").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0644), 0);
  std::string binary(4096, '\0');
  // Runs through the 256 byte values sixteen times, zero bytes and line ends included.
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i);
  Write("binary.csv", binary);
  // One line of 2 MB: refused by its length, not read whole.
  Write("long.csv", kHead + std::string(2 << 20, 'x'));
  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"import folder", 2, "cannot read folder: Is a directory"},
      {"import /nonexistent.csv", 2,
       "cannot read /nonexistent.csv: No such file or directory"},
      {"import binary.csv", 2, "binary.csv: line 1:"},
      {"import long.csv", 2, "line 2: a row longer than 65536 bytes"},
      {"import /dev/null", 2, "no header line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // A FIFO streams like a file.
  const std::string cmd = "cd '" + dir_ + "' && (printf '" + kHead +
                          "F,1,T,x\\n' >fifo &) && '" + tool_ +
                          "' import fifo >out.txt 2>&1";
  // The writer runs in the background, because opening a FIFO waits until the other end is opened
  // as well; in the foreground the shell would never reach the import.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << Read(dir_ + "/out.txt");
  // The row from the FIFO is the sole one, so the refused files above added nothing.
  EXPECT_EQ(Run("export").out, kHead + "F,1,T,x\n");
}

// Help and version are answers: they go to standard output with status 0. Mistakes go to standard
// error with status 2 and leave standard output empty, so that a script never takes a message for
// data.
TEST_F(Cli, HelpVersionAndUsageMistakesFollowTheConventions) {
  for (const char* help : {"--help", "-h", "export --help"}) {
    SCOPED_TRACE(help);
    const Result r = Run(help);
    EXPECT_EQ(r.status, 0);
    // rfind with start 0 can match at the very beginning and nowhere else, which makes it a test
    // for a prefix.
    EXPECT_EQ(r.out.rfind("Usage: korvel-data", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }
  Result r = Run("--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Version 23"), std::string::npos) << r.out;
  struct Case {
    const char* args;
    const char* names;
  };
  const Case mistakes[] = {
      {"frobnicate", "unknown command \"frobnicate\""},
      {"export --by", "--by needs a value"},
      {"export --by colour",
       "--by takes name, number, type or desc, not "
       "\"colour\""},
      {"build --key 9", "--key takes 1 to 4"},
      {"export --bogus", "export: unknown option \"--bogus\""},
      {"import", "import: name the CSV file"},
      {"get", "get: give a record number"},
      {"get x", "\"x\" is not a record number"},
      {"delete --by type T", "delete --by takes name or number"},
      {"", "no command given"},
  };
  for (const Case& m : mistakes) {
    SCOPED_TRACE(m.args);
    r = Run(m.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // One line that names the mistake and points to --help.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(m.names), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
  }
}

// Headings match in either case, and "Description" is taken for desc. A file whose columns do not
// fit is refused as a whole, before its rows are read in.
TEST_F(Cli, ImportTakesStandardInputTheScreensHeadingsAndNamesExtraColumns) {
  std::string csv = "NAME,Number,Type,Description\nA,1,T,x\n";
  Result r = Run("import -", &csv);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "imported 1 row, refused 0\n");
  csv = "name,number,type,desc,colour\nB,2,T,y,red\n";
  r = Run("import -", &csv);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("unknown column \"colour\""), std::string::npos)
      << r.err;
  // The same row B goes in now. Had the refused run above stored it, this one would report a
  // duplicate key.
  r = Run("import --ignore-extra -", &csv);
  EXPECT_EQ(r.status, 0) << r.err;
  csv = "name,number,type\nC,3,T\n";
  r = Run("import -", &csv);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("lacks the column desc"), std::string::npos) << r.err;
  // C is absent, so the file without a desc column added nothing.
  EXPECT_EQ(Run("export").out, kHead + "A,1,T,x\nB,2,T,y\n");
}

// Punctuation is dropped, then a leading 1, then the area code 800, which the directory implies:
// "1-800-555-1111" has 11 digits and is stored as 5551111. Other area codes are refused, because
// the stored seven digits could not show them. Shorter numbers such as 1212 are kept as they are.
TEST_F(Cli, NumbersAreTakenAsTheTelephonePictureShowsThem) {
  struct Case {
    const char* number;
    int64_t stored;  // -1: refused
    const char* why;
  };
  const Case cases[] = {
      {"5551111", 5551111, ""},
      {"555-1111", 5551111, ""},
      {"800-555-1111", 5551111, ""},
      {"1-800-555-1111", 5551111, ""},
      {"18005551111", 5551111, ""},
      {"(800) 555.1111", 5551111, ""},
      {"1212", 1212, ""},
      {"", 0, ""},
      {"55512121", -1, "has 8 digits; the directory shows 7 behind 800"},
      {"888-555-1111", -1, "has the area code 888"},
      {"1-900-555-1111", -1, "has the area code 900"},
      {"123456789012", -1, "has 12 digits"},
      {"555-", -1, "is not a telephone number"},
      {"-5", -1, "is negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // Each row imports the name A again, so it needs an empty directory; otherwise the second row
    // would fail as a duplicate.
    ASSERT_EQ(Run("create --force").status, 0);
    std::string csv = kHead + "A,\"" + c.number + "\",T,x\n";
    const Result r = Run("import -", &csv);
    if (c.stored < 0) {
      // A refused row gives status 1. Status 2 is kept for a file or a command that cannot be used
      // at all.
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("line 2: number \"" + std::string(c.number) + "\" " +
                           c.why),
                std::string::npos)
          << r.err;
      EXPECT_EQ(Run("export").out, kHead);
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      // An empty number is stored as 0 and exported as empty again, not as "0".
      EXPECT_EQ(
          Run("export").out,
          kHead + "A," + (c.stored ? std::to_string(c.stored) : "") + ",T,x\n");
    }
  }
}

// Name and number lead to a single record, while type and desc may match several. Text is found
// whatever its case, and a number may be written with its area code.
TEST_F(Cli, EntriesAreFoundAndDeletedByKey) {
  Load(kHead +
       "Gamma,5551003,FIDO,shared\nalpha,5551001,WWIV,first\n"
       "Beta,5551002,FIDO,shared\n");
  Result r = Run("get --by name ALPHA");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kHead + "alpha,5551001,WWIV,first\n");
  r = Run("get --by number 800-555-1002");
  EXPECT_EQ(r.out, kHead + "Beta,5551002,FIDO,shared\n");
  // Every match of a key with duplicates, in key order (then record order).
  r = Run("get --by type fido --record-numbers");
  EXPECT_EQ(r.out,
            "record,name,number,type,desc\n1,Gamma,5551003,FIDO,shared\n"
            "3,Beta,5551002,FIDO,shared\n");
  r = Run("get --by desc Shared --json");
  EXPECT_EQ(r.out,
            "{\"name\":\"Gamma\",\"number\":5551003,\"type\":\"FIDO\","
            "\"desc\":\"shared\"}\n{\"name\":\"Beta\",\"number\":5551002,"
            "\"type\":\"FIDO\",\"desc\":\"shared\"}\n");
  // A look-up without a match is status 1, not a usage mistake, and the message repeats the value
  // as it was typed.
  r = Run("get --by name Delta");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no record with name \"Delta\""), std::string::npos);
  r = Run("delete --by name beta");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "deleted record 3: Beta,5551002,FIDO,shared\n");
  // The record was deleted by its name, so this shows that its entry has left the number key too.
  EXPECT_EQ(Run("delete --by number 5551002").status, 1);
  // Record numbers come with the export, so a script can use them.
  r = Run("export --record-numbers --by name");
  // The name key ignores case: alpha comes before Gamma, although in plain byte order "G" (71)
  // comes before "a" (97). Record numbers stay the same whatever the order, and the deleted 3 is
  // missing.
  EXPECT_EQ(r.out,
            "record,name,number,type,desc\n2,alpha,5551001,WWIV,first\n"
            "1,Gamma,5551003,FIDO,shared\n");
  r = Run("export --json --record-numbers");
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "{\"record\":1,\"name\":\"Gamma\",\"number\":5551003,\"type\":"
            "\"FIDO\",\"desc\":\"shared\"}");
  // After the deletion all four keys still have to agree with the data.
  EXPECT_EQ(Run("check").status, 0);
}

// Two records with one name behind the engine's back: delete by that name
// is ambiguous and deletes nothing.
TEST_F(Cli, AnAmbiguousDeleteDeletesNothing) {
  // The import would refuse a second A, so the pair is made by hand below, through the engine.
  Load(kHead + "A,1,T,x\nB,2,T,y\n");
  {
    testing::Directory dir(dir_ + "/BBS.DAT");
    ASSERT_EQ(Open(dir.file()), 0);
    // Record 2 has to be read first, because the key value it was stored under is needed to take
    // out its old entry.
    ASSERT_EQ(Get(dir.file(), 2u), 0);
    KeyDeclaration& k = dir.by_name();
    ASSERT_EQ(RemoveEntry(k, SavedValue(k), 2), 0);
    dir.SetName("A");
    // Adds the entry straight to the key, without the test for duplicates that an ordinary add
    // would meet.
    ASSERT_EQ(AddEntry(k, 2), 0);
    // The name starts at byte 0 of the record, so this turns B into A there as well. Key and data
    // then tell the same story.
    dir.file().record[0] = 'A';
    (void)WriteRecord(dir.file(), 2);
    // The files must be closed before the tool runs, or it would report the directory as in use.
    CloseAll();
  }
  const Result r = Run("delete --by name a");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("2 records have name \"a\" (records 1, 2)"),
            std::string::npos)
      << r.err;
  // Both records are still there: with two matches the tool names them and leaves the choice to
  // the user.
  EXPECT_EQ(Run("export").out, kHead + "A,1,T,x\nA,2,T,y\n");
}

TEST_F(Cli, ABusyDirectoryIsNamedAsInUse) {
  Load(kHead + "A,1,T,x\n");
  testing::Directory dir(dir_ + "/BBS.DAT");
  // The test's own process holds the files open while the tool runs as another one.
  ASSERT_EQ(Open(dir.file()), 0);  // held here, as korvel holds it
  for (const char* command :
       {"export", "check", "get 1", "delete 1", "import load.csv", "build"}) {
    SCOPED_TRACE(command);
    const Result r = Run(command);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("in use by another program (BBS.DAT is open there)"),
              std::string::npos)
        << r.err;
    // The engine's general error text must not show through, since it would send the user looking
    // for missing permissions.
    EXPECT_EQ(r.err.find("ACCESS DENIED"), std::string::npos) << r.err;
  }
  CloseAll();
  // The refusal ends with the other program's hold on the files; nothing has to be repaired or
  // unlocked by hand.
  EXPECT_EQ(Run("export").status, 0);
}

// A read-only file system (a tmpfs mounted read-only; skipped where this
// process may not mount).
TEST_F(Cli, ReadingCommandsWorkOnReadOnlyMedia) {
  Load(kHead + "A,1,T,x\n");
  const std::string ro = dir_ + "/ro";
  ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
  // Mounted writable at first, because the files still have to be copied in. Mounting needs
  // privileges that a test run often lacks, and the test is skipped then.
  if (mount("none", ro.c_str(), "tmpfs", 0, nullptr) != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  }
  for (const char* f :
       {"BBS.DAT", "BBS.K01", "BBS.K02", "BBS.K03", "BBS.K04"}) {
    const std::string cmd = "cp '" + dir_ + "/" + f + "' '" + ro + "/'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // Changes the mounted file system to read-only in place and keeps the files copied into it.
  ASSERT_EQ(mount("none", ro.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
            0);
  const std::string saved = dir_;
  dir_ = ro;
  struct Case {
    const char* command;
    int status;
    const char* out;
  };
  const Case cases[] = {
      {"export", 0, "name,number,type,desc\nA,1,T,x\n"},
      {"get 1", 0, "name,number,type,desc\nA,1,T,x\n"},
      {"check", 0, "check: ok, 1 records, 4 keys consistent\n"},
      {"delete 1", 2, ""},
      {"build", 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // The output is sent to the writable folder, since the shell could not create out.txt or
    // err.txt on the read-only one.
    const std::string cmd = "cd '" + ro + "' && '" + tool_ + "' " + c.command +
                            " >'" + saved + "/out.txt' 2>'" + saved +
                            "/err.txt'";
    const int raw = std::system(cmd.c_str());
    EXPECT_EQ(WEXITSTATUS(raw), c.status);
    EXPECT_EQ(Read(saved + "/out.txt"), c.out);
    const std::string err = Read(saved + "/err.txt");
    // The commands that read still succeed. Their notice goes to standard error, so the exported
    // data stays clean for scripts.
    if (c.status == 0) {
      EXPECT_EQ(err, "korvel-data: BBS.DAT opened read-only\n");
    } else {
      EXPECT_NE(err.find("can only be read here"), std::string::npos) << err;
    }
  }
  dir_ = saved;
  // A folder cannot be removed while something is mounted on it, so the mount has to go before the
  // temporary folder does.
  ASSERT_EQ(umount(ro.c_str()), 0);
}

// OPTIONS.CTL with a collating table that puts the letters in reverse
// order: korvel-data builds and reads its keys with it, as korvel does.
TEST_F(Cli, KeysFollowTheCollatingTableOfTheOptionsFile) {
  // The vector starts zeroed, which already supplies the last two of the four header bytes.
  std::vector<uint8_t> file(core::kOptionsHeaderSize +
                            values::kOptionsBlockSize);
  file[0] = 0x86;
  file[1] = 0xA7;
  // Takes the rest of the block from the built-in options, so that the collating table is the one
  // thing this test changes.
  values::ResetOptions();
  std::memcpy(file.data() + 4, values::Options().bytes,
              values::kOptionsBlockSize);
  uint8_t* collating = file.data() + 4 + values::kOptCollating;
  for (int c = 0; c < 256; ++c) collating[c] = static_cast<uint8_t>(c);
  // Reverses the capitals in place: A gets the weight of Z, and B gets 90 - 1 = 89, that of Y.
  // Other characters keep their own value.
  for (int c = 'A'; c <= 'Z'; ++c) {
    collating[c] = static_cast<uint8_t>('Z' - (c - 'A'));
  }
  // Has to exist before Load, because the keys are built in the order that the table gives at that
  // moment.
  Write("OPTIONS.CTL", std::string(file.begin(), file.end()));
  Load(kHead + "Alpha,1,T,x\nBeta,2,T,y\nCharlie,3,T,z\n");
  Result r = Run("export --by name");
  // The weights of the first letters are 88 for C, 89 for B and 90 for A, so Charlie comes first.
  EXPECT_EQ(r.out, kHead + "Charlie,3,T,z\nBeta,2,T,y\nAlpha,1,T,x\n");
  EXPECT_EQ(Run("check").status, 0);
  r = Run("get --by name BETA");
  EXPECT_EQ(r.out, kHead + "Beta,2,T,y\n");
  Write("dup.csv", kHead + "BETA,9,T,q\n");
  // BETA and Beta count as the same name under this table too, so the import refuses the row.
  r = Run("import dup.csv");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("CREATES DUPLICATE KEY (name)"), std::string::npos);
  // Builds the keys anew, which has to give the same order as adding the entries one by one did.
  ASSERT_EQ(Run("build").status, 0);
  // The program's view, with the same options loaded: the name is there.
  std::memcpy(values::Options().bytes, file.data() + 4,
              values::kOptionsBlockSize);
  // The block was copied in by hand, without LoadOptionsFile, so the flag has to be set by hand as
  // well.
  values::Options().loaded = true;
  {
    testing::Directory dir(dir_ + "/BBS.DAT");
    ASSERT_EQ(Open(dir.file()), 0);
    // Empties the record, so that the name set next is the one value the look-up works with.
    dir.Clear();
    dir.SetName("BETA");
    EXPECT_EQ(Duplicate(dir.by_name()), 1);
    CloseAll();
  }
  // The options belong to this process. Left in place, the reversed table would order the keys of
  // every later test here.
  values::ResetOptions();
}

// korvel's own command line: --help, -h and --version before the
// terminal; an unknown "--" option names itself and creates nothing.
TEST_F(Cli, KorvelAnswersHelpAndRefusesUnknownOptionsWithoutTheTerminal) {
  // Runs korvel in the test folder with no terminal as input and keeps both outputs for the
  // checks. The result is -1 if a signal ended the program, which matches none of the expected
  // codes.
  auto korvel = [&](const std::string& args) {
    const std::string cmd = "cd '" + dir_ + "' && '" KORVEL_BINARY "' " + args +
                            " </dev/null >out.txt 2>err.txt";
    const int raw = std::system(cmd.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  };
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    EXPECT_EQ(korvel(help), 0);
    EXPECT_EQ(Read(dir_ + "/out.txt").rfind("Usage: korvel", 0), 0u);
  }
  EXPECT_EQ(korvel("--version"), 0);
  EXPECT_EQ(Read(dir_ + "/out.txt").rfind("korvel Version 23", 0), 0u);
  EXPECT_EQ(korvel("--bogus"), 2);
  EXPECT_EQ(Read(dir_ + "/err.txt"),
            "korvel: unknown option \"--bogus\" (\"korvel --help\" lists the "
            "options)\n");
  // As with korvel-data, help that could not be written is a failure and not a silent success.
  const int full = std::system("'" KORVEL_BINARY "' --help >/dev/full 2>&1");
  EXPECT_EQ(WEXITSTATUS(full), 1);
  EXPECT_FALSE(fs::exists(dir_ + "/BBS.DAT"));
  // The option slots are as they were: without a terminal korvel refuses.
  EXPECT_EQ(korvel("/BL V=5"), 255);
}

}  // namespace
}  // namespace korvel::files
