// The fault-injecting file services and how the test doubles compose.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"
#include "temp_folder.h"
#include "testing/platform_doubles.h"

namespace korvel::platform {
namespace {

using testing::TempFolder;

// Drives the fault-injecting services through Current() and checks what a caller sees when a read,
// write, flush or open goes wrong. The fixture starts a test with the faults installed and one
// open file of ten digits, positioned at 0. A test typically arms a fault, makes the call that
// trips it, then repeats the call to show that the fault is spent. Faults and the fake clock both
// change what Current() gives, so TearDown takes both out.
class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    faults::Install();
    ASSERT_EQ(Create(dir_.Path("A.DAT").c_str(), Share::kDenyNone, &h_), 0);
    uint32_t put = 0;
    ASSERT_EQ(Ops().write(h_, "0123456789", 10, &put), 0);
    uint64_t pos = 0;
    ASSERT_EQ(Ops().seek(h_, 0, Whence::kStart, &pos), 0);
  }
  // The handle is closed before the services are taken out. Uninstalling the clock must be
  // harmless when none is installed, as tests without one come through here too.
  void TearDown() override {
    EXPECT_EQ(Close(h_), 0);
    faults::Uninstall();
    fakeclock::Uninstall();
  }
  // Looked up at each call, so a test that installs or uninstalls services midway uses the ones
  // then in force.
  static const FileOps& Ops() { return Current().file; }
  uint64_t Size() {
    uint64_t size = 0;
    EXPECT_EQ(Ops().size(h_, &size), 0);
    return size;
  }

  TempFolder dir_;
  // Open from SetUp to TearDown, where its close must succeed, so a test must leave it open.
  Handle h_ = kNoHandle;
};

TEST_F(Faults, ShortReadReturnsFewerBytesOnce) {
  char buf[16];
  uint32_t got = 0;
  // The count is the number of bytes held back: 5 asked less 3 leaves 2.
  faults::ShortNextRead(3);
  ASSERT_EQ(Ops().read(h_, buf, 5, &got), 0);
  EXPECT_EQ(std::string(buf, got), "01");
  ASSERT_EQ(Ops().read(h_, buf, 5, &got), 0);
  EXPECT_EQ(std::string(buf, got), "23456") << "the position moved by 2";

  faults::ShortNextRead(8);
  ASSERT_EQ(Ops().read_at(h_, 0, buf, 4, &got), 0);
  EXPECT_EQ(got, 0u) << "more missing than asked reads nothing";
  ASSERT_EQ(Ops().read_at(h_, 0, buf, 4, &got), 0);
  EXPECT_EQ(std::string(buf, got), "0123");
}

TEST_F(Faults, WriteFailsAfterTheWritesToSkip) {
  const struct {
    faults::WriteFault kind;
    uint16_t error;
  } cases[] = {{faults::WriteFault::kDiskFull, 39},
               {faults::WriteFault::kIoError, 31}};
  for (const auto& c : cases) {
    SCOPED_TRACE("error " + std::to_string(c.error));
    uint32_t put = 0;
    // Two writes pass, write and write_at counted together, and the third is refused: here "a" and
    // "b" succeed and "cd" fails.
    faults::FailWrite(c.kind, 2);
    // A refused write does not use up a write to skip.
    Handle reader = kNoHandle;
    ASSERT_EQ(Open(dir_.Path("A.DAT").c_str(), Access::kRead, Share::kDenyNone,
                   &reader),
              0);
    EXPECT_EQ(Ops().write(reader, "x", 1, &put), 5);
    EXPECT_EQ(Close(reader), 0);
    EXPECT_EQ(Ops().write_at(h_, 5, "a", 1, &put), 0);
    EXPECT_EQ(Ops().write(h_, "b", 1, &put), 0);
    put = 9;
    EXPECT_EQ(Ops().write(h_, "cd", 2, &put), c.error);
    EXPECT_EQ(put, 0u);
    EXPECT_EQ(DosError(), c.error);
    EXPECT_EQ(ExtendedError(), c.error);
    EXPECT_EQ(Size(), 10u) << "nothing was written";
    EXPECT_EQ(Ops().write(h_, "e", 1, &put), 0) << "the fault fired once";
  }
  // Each round puts "b" and "e" at the moving position, which fills bytes 0 to 3 in two rounds,
  // and "a" at offset 5. The refused "cd" must not move the position, or a gap would show.
  EXPECT_EQ(dir_.Read("A.DAT"), "bebe4a6789");
}

TEST_F(Faults, ZeroByteCutCanFail) {
  uint64_t pos = 0;
  ASSERT_EQ(Ops().seek(h_, 4, Whence::kStart, &pos), 0);
  uint32_t put = 0;
  faults::FailWrite(faults::WriteFault::kIoError);
  // A write of no bytes cuts the file at the position, here 4, so it can fail like one with data,
  // and the size must then stay 10.
  EXPECT_EQ(Ops().write(h_, nullptr, 0, &put), 31);
  EXPECT_EQ(Size(), 10u);
  EXPECT_EQ(Ops().write(h_, nullptr, 0, &put), 0);
  EXPECT_EQ(Size(), 4u);
}

TEST_F(Faults, FlushFailsOnce) {
  faults::FailNextFlush();
  EXPECT_EQ(Ops().flush(h_), 31);
  EXPECT_EQ(DosError(), 31);
  EXPECT_EQ(Ops().flush(h_), 0);
  const Handle both[] = {h_, h_};
  size_t failed = 0;
  faults::FailNextFlush();
  EXPECT_EQ(Ops().flush_many(both, 2, &failed), 31);
  EXPECT_EQ(failed, 0u);
  EXPECT_EQ(Ops().flush_many(both, 2, &failed), 0);
  EXPECT_EQ(failed, 2u);
  faults::FailNextFlushMany(1);   // the second handle's flush fails
  EXPECT_EQ(Ops().flush(h_), 0);  // single flushes pass
  // The single flush before this left the fault armed. A failure reports the index, 1, where
  // success reports the count, 2.
  EXPECT_EQ(Ops().flush_many(both, 2, &failed), 31);
  EXPECT_EQ(failed, 1u);
  faults::FailNextFlushMany(5);  // past the end: the last handle
  EXPECT_EQ(Ops().flush_many(both, 2, &failed), 31);
  EXPECT_EQ(failed, 1u);
}

TEST_F(Faults, CountsEveryWriteSinceInstall) {
  EXPECT_EQ(faults::WriteCount(), 1u) << "the write of SetUp";
  uint32_t put = 0;
  faults::Install();  // already installed: nothing changes
  EXPECT_EQ(Ops().write_at(h_, 0, "x", 1, &put), 0);
  faults::FailWrite(faults::WriteFault::kDiskFull);
  EXPECT_EQ(Ops().write(h_, "y", 1, &put), 39);
  EXPECT_EQ(Ops().write(h_, nullptr, 0, &put), 0);
  // The write of SetUp, the write_at, the refused "y" and the cut make 4. Failed and zero-byte
  // writes count too, and the second Install did not start the count again.
  EXPECT_EQ(faults::WriteCount(), 4u);
}

int g_raised = 0;
CriticalAction CountAndFail(const CriticalReport&) {
  ++g_raised;
  return CriticalAction::kFail;
}

// A read-only medium refuses an open (or create's open) plainly, with
// access denied and without the handler, so that an engine can open the
// file read-only instead; a write to it is still offered to the handler.
TEST_F(Faults, ReadOnlyMediumReachesTheHandlerOnlyOnWrites) {
  struct Case {
    const char* name;
    faults::Call call;
    int err;
    int raised;
  };
  const Case cases[] = {
      {"open", faults::Call::kOpen, EROFS, 0},
      {"create", faults::Call::kCreate, EROFS, 0},
      {"write", faults::Call::kWrite, EROFS, 1},
      {"open of a medium not there", faults::Call::kOpen, ENXIO, 1},
  };
  GetCriticalHooks().handler = &CountAndFail;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_raised = 0;
    faults::FailNextCall(c.call, c.err);
    const std::string path = dir_.Path("A.DAT");
    Handle h = kNoHandle;
    uint32_t put = 0;
    uint16_t e = 0;
    switch (c.call) {
      case faults::Call::kOpen:
        e = Open(path.c_str(), Access::kReadWrite, Share::kDenyNone, &h);
        break;
      case faults::Call::kCreate:
        e = Create(path.c_str(), Share::kDenyNone, &h);
        break;
      default:
        e = Ops().write(h_, "x", 1, &put);
        break;
    }
    EXPECT_EQ(e, ErrnoToDos(c.err));
    EXPECT_EQ(DosError(), ErrnoToDos(c.err));
    EXPECT_EQ(h, kNoHandle);
    EXPECT_EQ(g_raised, c.raised);
  }
  // The loop uses only EXPECT checks, which do not leave the test, so this line is reached and the
  // handler does not stay set.
  GetCriticalHooks().handler = nullptr;
}

TEST_F(Faults, UninstallDisarmsAndPutsPosixBack) {
  // None of these three fires before Uninstall, so one that stayed armed would show in the read,
  // write or flush at the end.
  faults::ShortNextRead(5);
  faults::FailWrite(faults::WriteFault::kDiskFull);
  faults::FailNextFlush();
  faults::Uninstall();
  EXPECT_EQ(&Current(), &Posix());
  faults::Install();
  EXPECT_EQ(faults::WriteCount(), 0u);
  char buf[4];
  uint32_t n = 0;
  EXPECT_EQ(Ops().read(h_, buf, 4, &n), 0);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(Ops().write(h_, "z", 1, &n), 0);
  EXPECT_EQ(Ops().flush(h_), 0);
}

TEST_F(Faults, ComposeWithTheFakeClockInEitherOrder) {
  const DateTime when = {1993, 6, 1, 12, 0, 0, 0, 2};
  for (bool clock_first : {false, true}) {
    SCOPED_TRACE(clock_first ? "uninstall the clock first"
                             : "uninstall the faults first");
    fakeclock::Install(when);
    EXPECT_EQ(Now().year, 1993);
    faults::FailNextFlush();
    EXPECT_EQ(Ops().flush(h_), 31) << "faults still in force";
    if (clock_first) {
      fakeclock::Uninstall();
      faults::FailNextFlush();
      EXPECT_EQ(Ops().flush(h_), 31);
      EXPECT_NE(Now().year, 1993);
      faults::Uninstall();
    } else {
      faults::Uninstall();
      EXPECT_EQ(Ops().flush, Posix().file.flush);
      EXPECT_EQ(Now().year, 1993);
      fakeclock::Uninstall();
    }
    EXPECT_EQ(&Current(), &Posix());
    faults::Install();
  }
  // Faults installed over a fake clock keep it.
  fakeclock::Uninstall();
  faults::Uninstall();
  // The clock goes in first here, the reverse of the order in the loop.
  fakeclock::Install(when);
  faults::Install();
  EXPECT_EQ(Now().year, 1993);
  EXPECT_NE(Ops().write, Posix().file.write);
}

}  // namespace
}  // namespace korvel::platform
