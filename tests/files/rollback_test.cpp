// Transaction rollback: before-image files and main logs written here from
// their layouts, undone by ROLLBACK directly and from OPEN of a locked file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "directory_fixture.h"
#include "files/files.h"
#include "values/values.h"

namespace korvel::files {
namespace {

using testing::Directory;
using testing::FileBytes;
using testing::TempFolder;
using testing::WriteBytes;

// Builds before-image logs and main logs byte by byte, changes real files under them, and checks
// that rolling back restores the earlier bytes. LogWriter lays down the two log formats, and
// Logged pairs each file write with the log entries that undo it, so a log must be started before
// Logged writes through it. The undo is then set off either by calling Rollback on the main log or
// by opening a data file whose lock bit is set. The tests compare whole files and check whether
// the logs were removed or kept.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void Append(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "ab");
  ASSERT_NE(f, nullptr);
  // fwrite may not be handed the null data() of an empty vector.
  if (!bytes.empty()) {
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  }
  std::fclose(f);
}

// A trailer stands after the bytes it describes, so a reader can begin at the end of the log and
// step back from the newest entry to the oldest. Bytes outside the three fields stay zero.
std::vector<uint8_t> Trailer(uint32_t position, uint16_t length,
                             uint16_t file) {
  std::vector<uint8_t> t(kLogTrailerSize);
  values::Put32(t.data() + kTrPosition, position);
  values::Put16(t.data() + kTrLength, length);
  values::Put16(t.data() + kTrFile, file);
  return t;
}

// The test's writer of logs, from their layouts.
struct LogWriter {
  // A before-image file holding only its start.
  static void Start(const std::string& log, const std::string& main_log) {
    // The path is zero-padded to kLogPathSize, so main_log must not be longer than that.
    std::vector<uint8_t> start(kLogPathSize, 0);
    std::memcpy(start.data(), main_log.data(), main_log.size());
    std::remove(log.c_str());
    Append(log, start);
    // The start ends in a trailer as an entry does, but with file number 0, which no member list
    // here uses.
    Append(log, Trailer(0, kLogPathSize, 0));
  }
  // An entry: the bytes a write at `position` is about to overwrite (none
  // when it only extends the file), then its trailer.
  static void Entry(const std::string& log, uint32_t position,
                    const std::vector<uint8_t>& saved, uint16_t file) {
    Append(log, saved);
    // The length field has 16 bits, so one entry can describe at most 65535 saved bytes.
    Append(log, Trailer(position, static_cast<uint16_t>(saved.size()), file));
  }
  // Owner is 0 for a data file; a key file carries the number of its data file, as in the list
  // LockedDirectory builds.
  struct Member {
    uint16_t number, owner;
    std::string path;
  };
  static void MainLog(const std::string& path,
                      const std::vector<Member>& members) {
    std::remove(path.c_str());
    for (const Member& m : members) {
      std::vector<uint8_t> r(kMainLogRecordSize, 0);
      values::Put16(r.data() + kMlFile, m.number);
      values::Put16(r.data() + kMlOwner, m.owner);
      std::memcpy(r.data() + kMlPath, m.path.data(), m.path.size());
      Append(path, r);
    }
  }
};

// A logged writer over real files: saves what each write overwrites, then
// writes, as a transaction would.
struct Logged {
  std::string log;
  void Write(const std::string& path, uint16_t file, uint32_t position,
             const std::vector<uint8_t>& bytes) {
    // The old bytes must be read before WriteBytes below replaces them.
    const std::vector<uint8_t> old = FileBytes(path);
    if (position >= old.size()) {
      LogWriter::Entry(log, position, {}, file);
    } else {
      // Only bytes that exist can be saved: writing 30 bytes at 60 in a 64-byte file gives n = 4,
      // bytes 60 to 63.
      const size_t n = std::min(bytes.size(), old.size() - position);
      LogWriter::Entry(log, position,
                       std::vector<uint8_t>(old.begin() + position,
                                            old.begin() + position + n),
                       file);
      // A write that crosses the old end needs a second, empty entry at the old size, 64 in that
      // example, so that undoing it cuts the file back. Without it nothing in the log would tell
      // the old length.
      if (position + bytes.size() > old.size()) {
        LogWriter::Entry(log, static_cast<uint32_t>(old.size()), {}, file);
      }
    }
    WriteBytes(path, position, bytes);
  }
};

// Sets the lock bit and keeps the other attribute bits. This write is not logged, so no log entry
// undoes it.
void MarkLocked(const std::string& data) {
  const std::vector<uint8_t> bytes = FileBytes(data);
  std::vector<uint8_t> a(2);
  values::Put16(a.data(), static_cast<uint16_t>(
                              values::Get16(bytes.data() + kHdrAttributes) |
                              kAttrLocked));
  WriteBytes(data, kHdrAttributes, a);
}

TEST(Rollback, MainLogPathIsReadWholeFromTheStart) {
  const std::string path = "/tmp/some/where/MAIN.TXN";
  std::vector<uint8_t> start(kLogPathSize + 2, 0);
  std::memcpy(start.data(), path.data(), path.size());
  // The path is copied to the buffer's first byte but read at kLogPathOffset, so a nonzero offset
  // would lose its beginning. The zero after the path ends it.
  EXPECT_EQ(MainLogPath(start.data() + kLogPathOffset, kLogPathSize), path);
  // Unterminated: all 79 bytes.
  std::vector<uint8_t> full(kLogPathSize, 'A');
  // No zero byte ends this path, so the length passed in has to stop the read.
  EXPECT_EQ(MainLogPath(full.data(), full.size()),
            std::string(kLogPathSize, 'A'));
}

// Leaves a closed directory of two records, copies of its five files, a log holding only its
// start, and a main log naming all five files. A test then adds any logged writes, sets the lock
// and opens the directory to set off the rollback.
class LockedDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    Directory dir;
    dir.CreateOpen();
    ASSERT_EQ(dir.AddEntry({"Alpha", 5551001, "FIDO", "first"}), 0);
    ASSERT_EQ(dir.AddEntry({"Beta", 5551002, "WWIV", "second"}), 0);
    // Closing comes before the copies, so they hold what a finished session leaves on disk.
    ASSERT_EQ(Close(dir.file()), 0);
    data_ = folder_.File("BBS.DAT");
    log_ = folder_.File("BBS.LOG");
    main_ = folder_.File("TXN.MLG");
    for (const char* f :
         {"BBS.DAT", "BBS.K01", "BBS.K02", "BBS.K03", "BBS.K04"}) {
      before_.push_back(FileBytes(f));
    }
    LogWriter::Start(log_, main_);
    std::vector<LogWriter::Member> members{{1, 0, data_}};
    for (int k = 1; k <= 4; ++k) {
      // Key file k gets number k + 1 and owner 1, so BBS.K01 is 2 and BBS.K04 is 5.
      members.push_back({static_cast<uint16_t>(k + 1), 1,
                         folder_.File("BBS.K0" + std::to_string(k))});
    }
    LogWriter::MainLog(main_, members);
  }
  // The copies date from before MarkLocked, so equal bytes also mean that the lock bit is clear
  // again. The names must keep the order used in SetUp, since i pairs them with before_.
  void ExpectAsBefore() {
    int i = 0;
    for (const char* f :
         {"BBS.DAT", "BBS.K01", "BBS.K02", "BBS.K03", "BBS.K04"}) {
      EXPECT_EQ(FileBytes(f), before_[i++]) << f;
    }
    EXPECT_FALSE(Exists(log_));
    EXPECT_FALSE(Exists(main_));
  }

  TempFolder folder_;
  std::string data_, log_, main_;
  std::vector<std::vector<uint8_t>> before_;
};

TEST_F(LockedDirectory, LogWithOnlyItsStartUndoesNothingAndIsRemoved) {
  MarkLocked(data_);
  Directory dir;
  EXPECT_EQ(Open(dir.file()), 0);
  EXPECT_EQ(dir.file().data.record_count, 2u);
  ExpectAsBefore();
}

TEST_F(LockedDirectory, AppendedRecordIsGoneAfterOpen) {
  // A transaction added "Gamma": the program wrote every file under its
  // log, then stopped before the end.
  Logged t{log_};
  {
    Directory dir;
    ASSERT_EQ(Open(dir.file()), 0);
    dir.Fill({"Gamma", 5551003, "PCB", "third"});
    // The slot it will take, the header and the key files as ADD leaves
    // them, recorded before they are written.
    const std::vector<std::string> files = {"BBS.DAT", "BBS.K01", "BBS.K02",
                                            "BBS.K03", "BBS.K04"};
    std::vector<std::vector<uint8_t>> old;
    for (const std::string& f : files) old.push_back(FileBytes(f));
    ASSERT_EQ(Add(dir.file()), 0);
    ASSERT_EQ(Close(dir.file()), 0);
    std::vector<std::vector<uint8_t>> now;
    for (const std::string& f : files) now.push_back(FileBytes(f));
    // Put the old state back and replay the changes as logged writes.
    for (size_t i = 0; i < files.size(); ++i) {
      // A file may have grown, and writing the old bytes over it would leave the new tail, so it
      // is emptied first.
      ASSERT_EQ(truncate(files[i].c_str(), 0), 0);
      WriteBytes(files[i], 0, old[i]);
    }
    for (size_t i = 0; i < files.size(); ++i) {
      // Each file is logged as one write from position 0, under its main log number: BBS.DAT is 1,
      // the key files 2 to 5. A file that grew also gets the empty entry at its old size.
      t.Write(files[i], static_cast<uint16_t>(i + 1), 0, now[i]);
    }
  }
  // The lock goes on after the replay, which rewrites the header and would drop the bit again.
  MarkLocked(data_);
  Directory dir;
  EXPECT_EQ(Open(dir.file()), 0);
  EXPECT_EQ(dir.file().data.record_count, 2u);
  EXPECT_EQ(Get(dir.file(), 3u), core::kErrRecordNotFound);
  ExpectAsBefore();
}

TEST_F(LockedDirectory, FilesTheProgramHoldsOpenAreUndoneAndReadAgain) {
  // The program has the directory open; a transaction added "Gamma" under
  // its log and stopped. ROLLBACK runs with every file still open.
  const std::vector<std::string> files = {"BBS.DAT", "BBS.K01", "BBS.K02",
                                          "BBS.K03", "BBS.K04"};
  Directory dir;
  ASSERT_EQ(Open(dir.file()), 0);
  std::vector<std::vector<uint8_t>> old;
  for (const std::string& f : files) old.push_back(FileBytes(f));
  ASSERT_EQ(dir.AddEntry({"Gamma", 5551003, "PCB", "third"}), 0);
  ASSERT_EQ(dir.file().data.record_count, 3u);
  // The same change again, this time as logged writes over the old bytes.
  std::vector<std::vector<uint8_t>> now;
  for (const std::string& f : files) now.push_back(FileBytes(f));
  Logged t{log_};
  for (size_t i = 0; i < files.size(); ++i) {
    ASSERT_EQ(truncate(files[i].c_str(), 0), 0);
    WriteBytes(files[i], 0, old[i]);
    t.Write(files[i], static_cast<uint16_t>(i + 1), 0, now[i]);
  }

  EXPECT_EQ(Rollback(main_), 0);
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(FileBytes(files[i]), old[i]) << files[i];
  }
  EXPECT_FALSE(Exists(log_));
  EXPECT_FALSE(Exists(main_));
  // What the program holds of the files was read again from them.
  EXPECT_EQ(dir.file().data.record_count, 2u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(dir.key(k).descriptor.entry_count, 2u) << files[k + 1];
  }
  EXPECT_EQ(Get(dir.file(), 3u), core::kErrRecordNotFound);
  // The files stay open and in use: the key holds the two entries in
  // order, and the next add lands in a sound file.
  ASSERT_EQ(Set(dir.by_name()), 0);
  ASSERT_EQ(Next(dir.file()), 0);
  EXPECT_EQ(dir.Read().name, "Alpha");
  ASSERT_EQ(Next(dir.file()), 0);
  EXPECT_EQ(dir.Read().name, "Beta");
  EXPECT_EQ(Next(dir.file()), 33);
  ASSERT_EQ(dir.AddEntry({"Delta", 5551004, "RA", "fourth"}), 0);
  EXPECT_EQ(dir.file().data.record_count, 3u);
  EXPECT_EQ(CheckDataFile(dir.file()), std::vector<std::string>{});
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(CheckKeyTree(dir.key(k)), std::vector<std::string>{})
        << files[k + 1];
  }
}

TEST_F(LockedDirectory, RollbackOfFilesNoOneHoldsOpenClearsTheLockMark) {
  // Nothing has the directory open: ROLLBACK opens the files itself, undoes
  // them and takes the lock mark off the data file before closing it.
  Logged t{log_};
  const std::vector<uint8_t> appended(40, 'x');
  t.Write(data_, 1, static_cast<uint32_t>(FileBytes(data_).size()), appended);
  MarkLocked(data_);
  EXPECT_EQ(Rollback(main_), 0);
  ExpectAsBefore();
  EXPECT_TRUE(OpenFiles().empty());
}

TEST(RollbackUndo, OverlappingRangesEndWithTheOldestBytes) {
  TempFolder folder;
  const std::string file = folder.File("PLAIN.BIN");
  const std::string log = folder.File("PLAIN.LOG");
  const std::string main = folder.File("TXN.MLG");
  std::vector<uint8_t> original(64);
  // Neighbouring bytes differ, so a range restored at a wrong offset shows up.
  for (size_t i = 0; i < original.size(); ++i) original[i] = 'a' + i % 26;
  Append(file, original);
  LogWriter::Start(log, main);
  LogWriter::MainLog(main, {{1, 0, file}});
  Logged t{log};
  t.Write(file, 1, 10, std::vector<uint8_t>(20, 'X'));  // 10..29
  t.Write(file, 1, 20, std::vector<uint8_t>(20, 'Y'));  // 20..39, over X
  // This saves X at 15 to 19 and Y at 20 to 24. Undoing newest first puts those back, then undoing
  // Y returns X to 20 to 29, and undoing X returns the original. Oldest first would leave X and Y
  // bytes behind.
  t.Write(file, 1, 15, std::vector<uint8_t>(10, 'Z'));  // 15..24
  t.Write(file, 1, 60, std::vector<uint8_t>(30, 'W'));  // past the end
  ASSERT_NE(FileBytes(file), original);
  EXPECT_EQ(Rollback(main), 0);
  EXPECT_EQ(FileBytes(file), original);
  EXPECT_FALSE(Exists(log));
  EXPECT_FALSE(Exists(main));
}

TEST(RollbackUndo, MainLogThatIsMissingOrBusy) {
  TempFolder folder;
  const std::string log = folder.File("PLAIN.LOG");
  LogWriter::Start(log, folder.File("NONE.MLG"));
  // A missing main log counts as nothing to undo: the result is 0, and the log that names it
  // stays.
  EXPECT_EQ(Rollback(folder.File("NONE.MLG")), 0);
  EXPECT_TRUE(Exists(log));
  const std::string main = folder.File("TXN.MLG");
  LogWriter::MainLog(main, {{1, 0, folder.File("PLAIN.BIN")}});
  platform::Handle h = platform::kNoHandle;
  // This deny-all handle must stay open across the Rollback call, which then reports 59 and leaves
  // the main log in place.
  ASSERT_EQ(platform::Open(main.c_str(), platform::Access::kRead,
                           platform::Share::kDenyAll, &h),
            0);
  EXPECT_EQ(Rollback(main), 59);
  (void)platform::Close(h);
  EXPECT_TRUE(Exists(main));
}

TEST(RollbackUndo, DamagedLogsHaltWith65AndStay) {
  struct Case {
    const char* what;
    std::vector<uint8_t> tail;  // appended after a good newest entry
  };
  // The main log lists only file 1, so 7 has no match. Between the last trailer and the start lie
  // just 4 saved bytes and one trailer, too little for a length of 200.
  const Case cases[] = {
      {"short trailer", {1, 2, 3}},
      {"file number not in the main log", Trailer(0, 0, 7)},
      {"length reaching into the start", Trailer(0, 200, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::string file = folder.File("PLAIN.BIN");
    const std::string log = folder.File("PLAIN.LOG");
    const std::string main = folder.File("TXN.MLG");
    Append(file, std::vector<uint8_t>(32, 'o'));
    LogWriter::Start(log, main);
    LogWriter::MainLog(main, {{1, 0, file}});
    Logged t{log};
    t.Write(file, 1, 4, std::vector<uint8_t>(4, 'n'));
    // The damage is the newest thing in the log: nothing may be written.
    if (c.tail.size() < kLogTrailerSize) {
      // A log cut short: the whole file is shorter than a trailer.
      ASSERT_EQ(truncate(log.c_str(), 0), 0);
    }
    Append(log, c.tail);
    // These copies are taken after the damage, so the data still holds its 'n' bytes. Equal files
    // afterwards show that the halt came before even a good older entry was undone.
    const std::vector<uint8_t> data = FileBytes(file);
    const std::vector<uint8_t> log_bytes = FileBytes(log);
    // Rollback ends the process here, so EXPECT_EXIT runs it in a child. Changes the child made on
    // disk would still show in the checks that follow.
    EXPECT_EXIT((void)Rollback(main), ::testing::ExitedWithCode(255),
                "PLAIN.LOG.*ERROR CODE:65 UNABLE TO ROLLBACK TRANSACTION");
    EXPECT_EQ(FileBytes(file), data);
    EXPECT_EQ(FileBytes(log), log_bytes);
    EXPECT_TRUE(Exists(main));
  }
}

}  // namespace
}  // namespace korvel::files
