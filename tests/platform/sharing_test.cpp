// Sharing modes and byte-range locks between real processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "temp_folder.h"

namespace korvel::platform {
namespace {

using testing::TempFolder;

const FileOps& Ops() { return Posix().file; }

struct Mode {
  Access access;
  Share share;
  const char* name;
};

std::string Name(const Mode& m) { return m.name; }

// Another process holding a file open: it opens the file (and locks a range
// when asked), reports the result, then waits for orders on a pipe. The
// process ends when the holder is destroyed or killed.
class Holder {
 public:
  // Returns only after the child has reported, so once a Holder exists its file, and its range if
  // one was asked for, is already held or refused. A failed pipe leaves through the early return
  // with result_ still 0xFFFF.
  Holder(const std::string& path, Mode mode, uint64_t lock_offset = 0,
         uint64_t lock_length = 0) {
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to_child[1]);
      ::close(from_child[0]);
      Child(path, mode, lock_offset, lock_length, to_child[0], from_child[1]);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    // With the child's ends closed here, the child has the only write end of the answer pipe. If
    // it dies, or if fork failed and there is no child, Answer reads end of file and gives 0xFFFF
    // instead of blocking.
    orders_ = to_child[1];
    answers_ = from_child[0];
    result_ = Answer();
  }
  ~Holder() {
    // Closing the order pipe comes first because end of file on it is what makes the child leave
    // its loop; waiting for the child before that would never return.
    if (orders_ >= 0) ::close(orders_);
    if (answers_ >= 0) ::close(answers_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // The result of the open (or of the lock after it); 0xFFFF when the
  // process could not be started.
  uint16_t result() const { return result_; }

  // Closes the handle; the process stays.
  uint16_t Close() {
    const char order = 'c';
    // The answer is the code of the child's own close call, so when this returns the release has
    // been done while the process is still alive.
    if (::write(orders_, &order, 1) != 1) return 0xFFFF;
    return Answer();
  }

  // Ends the process without closing anything.
  void Kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // The child is already reaped, so the destructor must not wait for this pid again.
    pid_ = -1;
  }

 private:
  [[noreturn]] static void Child(const std::string& path, Mode mode,
                                 uint64_t lock_offset, uint64_t lock_length,
                                 int orders, int answers) {
    // Descriptors inherited from the test would keep its open files (and
    // their locks) alive in this process.
    for (int fd = 3; fd < 4096; ++fd) {
      // The sweep also closes the order pipes of other Holders alive in the test. A copy of such a
      // write end kept here would hide end of file from that other child, and its Holder's
      // destructor would hang.
      if (fd != orders && fd != answers) ::close(fd);
    }
    Handle h = kNoHandle;
    uint16_t r = Ops().open(path.c_str(), mode.access, mode.share, &h);
    // The lock is tried only after a successful open, and its code then replaces the open's, so a
    // result of 0 means that everything asked for is held. A length of 0 means no lock.
    if (r == 0 && lock_length != 0) r = Ops().lock(h, lock_offset, lock_length);
    Tell(answers, r);
    char order;
    // The read blocks between orders and returns 0 once the parent closes its end. The child then
    // leaves through _exit, which skips the test framework's cleanup in this forked copy.
    while (::read(orders, &order, 1) == 1) {
      if (order == 'c') Tell(answers, Ops().close(h));
    }
    ::_exit(0);
  }
  static void Tell(int fd, uint16_t value) {
    // Two bytes go into a pipe in one piece, so a short count means failure; the child ends and
    // the parent sees end of file, which Answer turns into 0xFFFF.
    if (::write(fd, &value, sizeof value) != sizeof value) ::_exit(1);
  }
  uint16_t Answer() {
    uint16_t value = 0xFFFF;
    if (::read(answers_, &value, sizeof value) != sizeof value) return 0xFFFF;
    return value;
  }

  pid_t pid_ = -1;
  int orders_ = -1;
  int answers_ = -1;
  uint16_t result_ = 0xFFFF;
};

// Each test gets a fresh folder with one small file, so neither modes nor contents carry over from
// another test. Holder plays the other process and TryOpen is the attempt made by the test's own
// process.
class Sharing : public ::testing::Test {
 protected:
  void SetUp() override {
    // The known text lets a test tell whether a refused create has emptied the file.
    dir_.Write("BBS.DAT", "directory");
    path_ = dir_.Path("BBS.DAT");
  }
  uint16_t TryOpen(Mode m) {
    Handle h = kNoHandle;
    const uint16_t r = Ops().open(path_.c_str(), m.access, m.share, &h);
    if (r == 0) {
      // A successful attempt is closed at once, otherwise its own mode would stay in force and
      // refuse the attempts that follow.
      EXPECT_EQ(Ops().close(h), 0);
    }
    return r;
  }

  TempFolder dir_;
  std::string path_;
};

// The order is part of the data: the index is access times 4 plus the share's place in its group,
// deny-none being place 3. Rows and columns of kAllowed and the index sums in the compatibility
// test depend on it.
const Mode kModes[] = {
    {Access::kRead, Share::kDenyAll, "read/deny-all"},
    {Access::kRead, Share::kDenyWrite, "read/deny-write"},
    {Access::kRead, Share::kDenyRead, "read/deny-read"},
    {Access::kRead, Share::kDenyNone, "read/deny-none"},
    {Access::kWrite, Share::kDenyAll, "write/deny-all"},
    {Access::kWrite, Share::kDenyWrite, "write/deny-write"},
    {Access::kWrite, Share::kDenyRead, "write/deny-read"},
    {Access::kWrite, Share::kDenyNone, "write/deny-none"},
    {Access::kReadWrite, Share::kDenyAll, "read-write/deny-all"},
    {Access::kReadWrite, Share::kDenyWrite, "read-write/deny-write"},
    {Access::kReadWrite, Share::kDenyRead, "read-write/deny-read"},
    {Access::kReadWrite, Share::kDenyNone, "read-write/deny-none"},
};

// DOS's sharing table: row = the mode the first open holds, column = the
// mode of the second open, in the order of kModes; Y = allowed.
//   columns:  read: DA DW DR DN   write: DA DW DR DN   read-write: DA DW DR DN
const char* const kAllowed[] = {
    "nnnn nnnn nnnn",  // read/deny-all
    "nYnY nnnn nnnn",  // read/deny-write
    "nnnn nYnY nnnn",  // read/deny-read
    "nYnY nYnY nYnY",  // read/deny-none
    "nnnn nnnn nnnn",  // write/deny-all
    "nnYY nnnn nnnn",  // write/deny-write
    "nnnn nnYY nnnn",  // write/deny-read
    "nnYY nnYY nnYY",  // write/deny-none
    "nnnn nnnn nnnn",  // read-write/deny-all
    "nnnY nnnn nnnn",  // read-write/deny-write
    "nnnn nnnY nnnn",  // read-write/deny-read
    "nnnY nnnY nnnY",  // read-write/deny-none
};

// The blanks that group the table are dropped before indexing. For held 2 and asked 5, the row
// "nnnn nYnY nnnn" becomes "nnnnnYnYnnnn" and entry 5 is Y: a writer that denies writing may join
// a reader that denies reading.
bool Allowed(size_t held, size_t asked) {
  std::string row;
  for (const char* c = kAllowed[held]; *c; ++c) {
    if (*c != ' ') row += *c;
  }
  // at() throws when a row is too short, so a slip in the table shows as a failed test rather than
  // a stray read.
  return row.at(asked) == 'Y';
}

TEST_F(Sharing, OpensInAnotherProcessFollowTheDosTable) {
  for (size_t held = 0; held < std::size(kModes); ++held) {
    // The holder lives for one row of the table. Its destructor waits for the child to end, so its
    // mode is gone before the next row's holder opens the file.
    Holder holder(path_, kModes[held]);
    ASSERT_EQ(holder.result(), 0) << Name(kModes[held]);
    for (size_t asked = 0; asked < std::size(kModes); ++asked) {
      SCOPED_TRACE("held " + Name(kModes[held]) + ", asked " +
                   Name(kModes[asked]));
      if (Allowed(held, asked)) {
        EXPECT_EQ(TryOpen(kModes[asked]), 0);
        // Checked on success as well, because an earlier refusal in the same row left 32 behind
        // and a granted open has to clear it.
        EXPECT_EQ(ExtendedError(), 0);
      } else {
        // The open itself answers 5, access denied; only the extended error tells a sharing
        // violation, 32, from other reasons for a 5.
        EXPECT_EQ(TryOpen(kModes[asked]), 5);
        EXPECT_EQ(DosError(), 5);
        EXPECT_EQ(ExtendedError(), 32);
      }
    }
  }
}

TEST_F(Sharing, CompatibilityModeCountsAsDenyNone) {
  const Access accesses[] = {Access::kRead, Access::kWrite, Access::kReadWrite};
  for (Access a : accesses) {
    Holder compat(path_, {a, Share::kCompatibility, "compatibility"});
    ASSERT_EQ(compat.result(), 0);
    for (size_t asked = 0; asked < std::size(kModes); ++asked) {
      // The deny-none entry with the same access, at index 3, 7 or 11. This needs the values of
      // Access to count up from 0 in the order of kModes.
      const size_t as_deny_none = static_cast<size_t>(a) * 4 + 3;
      SCOPED_TRACE("held " + Name(kModes[as_deny_none]) +
                   " as compatibility, asked " + Name(kModes[asked]));
      EXPECT_EQ(TryOpen(kModes[asked]) == 0, Allowed(as_deny_none, asked));
    }
  }
  // The same comparison with the roles exchanged: here the compatibility open is the second one
  // and meets each held mode.
  for (size_t held = 0; held < std::size(kModes); ++held) {
    Holder holder(path_, kModes[held]);
    ASSERT_EQ(holder.result(), 0);
    for (Access a : accesses) {
      const size_t as_deny_none = static_cast<size_t>(a) * 4 + 3;
      SCOPED_TRACE("held " + Name(kModes[held]) + ", asked " +
                   Name(kModes[as_deny_none]) + " as compatibility");
      EXPECT_EQ(TryOpen({a, Share::kCompatibility, ""}) == 0,
                Allowed(held, as_deny_none));
    }
  }
}

TEST_F(Sharing, ReleasedWhenTheHolderClosesOrDies) {
  const Mode reader = {Access::kRead, Share::kDenyNone, "reader"};
  const Mode exclusive = {Access::kReadWrite, Share::kDenyAll, "exclusive"};
  {
    Holder holder(path_, exclusive);
    ASSERT_EQ(holder.result(), 0);
    EXPECT_EQ(TryOpen(reader), 5);
    EXPECT_EQ(holder.Close(), 0);
    // The holder's process is still running here, so the file became free through the close and
    // not through the end of the process.
    EXPECT_EQ(TryOpen(reader), 0);
  }
  {
    Holder holder(path_, exclusive);
    ASSERT_EQ(holder.result(), 0);
    EXPECT_EQ(TryOpen(reader), 5);
    // The child is killed with the handle open, so nothing in the program gets a chance to release
    // the mode.
    holder.Kill();
    EXPECT_EQ(TryOpen(reader), 0);
  }
}

// Ordinary POSIX record locks do not conflict inside one process, so this case needs its own test
// beside those with a second process.
TEST_F(Sharing, HandlesOfOneProcessConflictToo) {
  Handle h = kNoHandle;
  ASSERT_EQ(
      Ops().open(path_.c_str(), Access::kReadWrite, Share::kDenyWrite, &h), 0);
  EXPECT_EQ(TryOpen({Access::kReadWrite, Share::kDenyNone, ""}), 5);
  EXPECT_EQ(ExtendedError(), 32);
  // Reading is not denied by the held mode, and this attempt denies nothing that the held handle
  // does, so both directions agree.
  EXPECT_EQ(TryOpen({Access::kRead, Share::kDenyNone, ""}), 0);
  EXPECT_EQ(Ops().close(h), 0);
  EXPECT_EQ(TryOpen({Access::kReadWrite, Share::kDenyNone, ""}), 0);
}

TEST_F(Sharing, DuplicateKeepsTheModeUntilTheLastHandleCloses) {
  Handle h = kNoHandle;
  ASSERT_EQ(Ops().open(path_.c_str(), Access::kRead, Share::kDenyAll, &h), 0);
  Handle d = kNoHandle;
  ASSERT_EQ(Ops().duplicate(h, &d), 0);
  EXPECT_EQ(Ops().close(h), 0);
  // The question is asked from another process after the first handle is closed, so only the
  // duplicate can be the reason for the refusal.
  Holder other(path_, {Access::kRead, Share::kDenyNone, ""});
  EXPECT_EQ(other.result(), 5);
  EXPECT_EQ(Ops().close(d), 0);
  EXPECT_EQ(TryOpen({Access::kRead, Share::kDenyNone, ""}), 0);
}

TEST_F(Sharing, RefusedCreateLeavesTheFileAsItWas) {
  Holder holder(path_, {Access::kRead, Share::kDenyWrite, ""});
  ASSERT_EQ(holder.result(), 0);
  Handle h = kNoHandle;
  EXPECT_EQ(Ops().create(path_.c_str(), Share::kDenyNone, &h), 5);
  EXPECT_EQ(ExtendedError(), 32);
  EXPECT_EQ(h, kNoHandle);
  // The sharing check has to come before the truncation; otherwise a refused create would still
  // have emptied a file that someone is reading.
  EXPECT_EQ(dir_.Read("BBS.DAT"), "directory");
  // A reader that denies nothing stops a create that denies reading and
  // lets through one that denies only writing.
  EXPECT_EQ(holder.Close(), 0);
  Holder reader(path_, {Access::kRead, Share::kDenyNone, ""});
  ASSERT_EQ(reader.result(), 0);
  EXPECT_EQ(Ops().create(path_.c_str(), Share::kDenyRead, &h), 5);
  EXPECT_EQ(dir_.Read("BBS.DAT"), "directory");
  ASSERT_EQ(Ops().create(path_.c_str(), Share::kDenyWrite, &h), 0);
  EXPECT_EQ(Ops().close(h), 0);
  EXPECT_EQ(dir_.Read("BBS.DAT"), "");
}

// The holder has bytes 100 to 109. The file is only 9 bytes long, so these ranges also show that
// locks may lie beyond its end.
TEST_F(Sharing, ByteRangeLocksConflictAcrossProcesses) {
  const Mode shared = {Access::kReadWrite, Share::kDenyNone, ""};
  Holder holder(path_, shared, 100, 10);
  ASSERT_EQ(holder.result(), 0);
  Handle h = kNoHandle;
  ASSERT_EQ(Ops().open(path_.c_str(), shared.access, shared.share, &h), 0);
  EXPECT_EQ(Ops().lock(h, 105, 2), 33);
  EXPECT_EQ(DosError(), 33);
  EXPECT_EQ(ExtendedError(), 33);
  // Covers bytes 95 to 100 and so meets the held range in its first byte alone.
  EXPECT_EQ(Ops().lock(h, 95, 6), 33);
  EXPECT_EQ(Ops().lock(h, 90, 10), 0) << "ends where the held range starts";
  EXPECT_EQ(Ops().lock(h, 110, 5), 0) << "starts where the held range ends";
  EXPECT_EQ(Ops().unlock(h, 90, 10), 0);
  holder.Kill();
  // The dead process's range is free again, and the range at 110 that this same handle still holds
  // is no obstacle.
  EXPECT_EQ(Ops().lock(h, 100, 10), 0);
  EXPECT_EQ(Ops().close(h), 0);
}

TEST_F(Sharing, ByteRangeLocksConflictBetweenHandles) {
  const Mode shared = {Access::kReadWrite, Share::kDenyNone, ""};
  Handle a = kNoHandle, b = kNoHandle, a2 = kNoHandle;
  ASSERT_EQ(Ops().open(path_.c_str(), shared.access, shared.share, &a), 0);
  ASSERT_EQ(Ops().open(path_.c_str(), shared.access, shared.share, &b), 0);
  ASSERT_EQ(Ops().duplicate(a, &a2), 0);
  ASSERT_EQ(Ops().lock(a, 0, 1), 0);
  EXPECT_EQ(Ops().lock(b, 0, 1), 33);
  EXPECT_EQ(Ops().lock(a2, 0, 1), 0) << "a duplicate shares the lock";
  // One unlock frees the range although it was locked through both a and a2, which is why b
  // succeeds on the next line.
  EXPECT_EQ(Ops().unlock(a, 0, 1), 0);
  EXPECT_EQ(Ops().lock(b, 0, 1), 0);
  EXPECT_EQ(Ops().lock(a, 0, 1), 33);
  for (Handle h : {a, a2, b}) EXPECT_EQ(Ops().close(h), 0);
}

TEST_F(Sharing, ReadOnlyHandlesTakeSharedLocks) {
  Handle reader = kNoHandle, other = kNoHandle, writer = kNoHandle;
  const Share none = Share::kDenyNone;
  ASSERT_EQ(Ops().open(path_.c_str(), Access::kRead, none, &reader), 0);
  ASSERT_EQ(Ops().open(path_.c_str(), Access::kRead, none, &other), 0);
  ASSERT_EQ(Ops().open(path_.c_str(), Access::kReadWrite, none, &writer), 0);
  EXPECT_EQ(Ops().lock(reader, 0, 4), 0);
  EXPECT_EQ(Ops().lock(other, 0, 4), 0);
  // Bytes 2 to 5 overlap the readers' 0 to 3. The two readers could share them, but a handle that
  // can write asks for the range exclusively.
  EXPECT_EQ(Ops().lock(writer, 2, 4), 33);
  for (Handle h : {reader, other, writer}) EXPECT_EQ(Ops().close(h), 0);
}

TEST_F(Sharing, ByteRangeUnlockLeavesTheModeInForce) {
  Handle h = kNoHandle;
  ASSERT_EQ(Ops().open(path_.c_str(), Access::kReadWrite, Share::kDenyAll, &h),
            0);
  ASSERT_EQ(Ops().lock(h, 0, kShareBase), 0);
  // The range runs from 0 up to, but not including, kShareBase. Giving it back must leave the
  // deny-all mode standing, which the open from another process then proves.
  ASSERT_EQ(Ops().unlock(h, 0, kShareBase), 0);
  Holder other(path_, {Access::kRead, Share::kDenyNone, ""});
  EXPECT_EQ(other.result(), 5);
  EXPECT_EQ(Ops().close(h), 0);
}

// Two processes released at the same instant both try to open the file
// deny-all; at most one may get it, however the two interleave.
TEST_F(Sharing, RacingExclusiveOpensNeverBothSucceed) {
  for (int round = 0; round < 200; ++round) {
    int go[2], done[2], results[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    ASSERT_EQ(::pipe(results), 0);
    pid_t pids[2];
    for (pid_t& pid : pids) {
      pid = ::fork();
      if (pid == 0) {
        ::close(go[1]);
        ::close(done[1]);
        ::close(results[0]);
        char byte;
        // Both children wait on the same pipe and take one byte each, so neither starts before the
        // parent's single write of two bytes.
        if (::read(go[0], &byte, 1) != 1) ::_exit(1);
        Handle h = kNoHandle;
        const uint8_t r = static_cast<uint8_t>(
            Ops().open(path_.c_str(), Access::kReadWrite, Share::kDenyAll, &h));
        if (::write(results[1], &r, 1) != 1) ::_exit(1);
        // Hold the file until the parent has both answers.
        while (::read(done[0], &byte, 1) > 0) {
        }
        ::_exit(0);
      }
    }
    ::close(go[0]);
    ::close(done[0]);
    ::close(results[1]);
    ASSERT_EQ(::write(go[1], "gg", 2), 2);
    int successes = 0;
    // Both answers are read before the done pipe is closed. A winner that let go earlier would
    // allow the second child a rightful success, and the count would reach 2 without any fault.
    for (int i = 0; i < 2; ++i) {
      uint8_t r = 0xFF;
      ASSERT_EQ(::read(results[0], &r, 1), 1);
      if (r == 0) ++successes;
    }
    ::close(go[1]);
    ::close(done[1]);
    ::close(results[0]);
    for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
    // Zero successes also pass, since two simultaneous attempts may refuse each other; only two
    // winners are an error.
    ASSERT_LE(successes, 1) << "round " << round;
  }
}

}  // namespace
}  // namespace korvel::platform
