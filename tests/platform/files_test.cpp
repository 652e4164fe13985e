// The POSIX file services in real temporary folders.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "temp_folder.h"

namespace korvel::platform {
namespace {

using testing::RunInChild;
using testing::TempFolder;

// Runs the POSIX file services on real files and checks the DOS number each call returns, the
// error register behind DosError and ExtendedError, the handles and the bytes left on disk. Calls
// go straight to Posix().file, so services installed over Current() play no part. FileServices
// supplies the folder and helpers, and MappedReads adds a helper for positional reads whose length
// matters. Steps that change the whole process, such as a size limit or another user id, run in a
// child, whose exit code names the step that failed.
const FileOps& Ops() { return Posix().file; }

TEST(ErrnoToDos, FollowsTheTable) {
  // The mapping is many to one: EACCES, EROFS and EISDIR all give 5, for example, so the errno
  // cannot be recovered from the DOS number.
  const struct {
    int err;
    uint16_t dos;
  } cases[] = {
      {0, 0},       {ENOENT, 2},   {ENOTDIR, 3}, {ENAMETOOLONG, 3},
      {ELOOP, 3},   {EMFILE, 4},   {ENFILE, 4},  {EACCES, 5},
      {EPERM, 5},   {EROFS, 5},    {EISDIR, 5},  {ETXTBSY, 5},
      {EBADF, 6},   {ENOMEM, 8},   {EINVAL, 1},  {EEXIST, 80},
      {EAGAIN, 33}, {EDEADLK, 33}, {ENOSPC, 39}, {EDQUOT, 39},
      {EFBIG, 39},  {EIO, 31},     {EPIPE, 31},  {ENXIO, 31},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrnoToDos(c.err), c.dos)
        << "errno " << c.err << " (" << std::strerror(c.err) << ")";
  }
}

// Nothing here closes handles, so a test closes those it opens. The helpers return values, which
// rules out ASSERT checks in them: a failure is recorded and the test runs on.
class FileServices : public ::testing::Test {
 protected:
  // Creates `name` holding `bytes` through the services; returns the
  // handle, open read-write deny none.
  Handle CreateWith(const std::string& name, const std::string& bytes) {
    Handle h = kNoHandle;
    EXPECT_EQ(Ops().create(dir_.Path(name).c_str(), Share::kDenyNone, &h), 0);
    // This write leaves the position at the end of the bytes, so a test that wants to read them in
    // sequence must seek first.
    uint32_t put = 0;
    EXPECT_EQ(Ops().write(h, bytes.data(), bytes.size(), &put), 0);
    EXPECT_EQ(put, bytes.size());
    return h;
  }
  Handle OpenOrFail(const std::string& name, Access access) {
    Handle h = kNoHandle;
    EXPECT_EQ(Ops().open(dir_.Path(name).c_str(), access, Share::kDenyNone, &h),
              0)
        << name;
    return h;
  }
  uint64_t Position(Handle h) {
    uint64_t pos = 0;
    // Seeking by 0 from the current position reports it without moving it.
    EXPECT_EQ(Ops().seek(h, 0, Whence::kCurrent, &pos), 0);
    return pos;
  }
  uint64_t Size(Handle h) {
    uint64_t size = 0;
    EXPECT_EQ(Ops().size(h, &size), 0);
    return size;
  }

  TempFolder dir_;
};

// A missing file gives 2 but a missing folder on the way gives 3, although POSIX reports ENOENT
// for both, so the services cannot rely on ErrnoToDos alone. Opening a folder to read needs a
// check of its own too, because POSIX open allows it, while a DOS caller must get 5.
TEST_F(FileServices, PathErrorsGiveDosNumbers) {
  dir_.Write("FILE.DAT", "x");
  ASSERT_EQ(::mkdir(dir_.Path("SUB").c_str(), 0755), 0);
  const std::string missing = dir_.Path("MISSING.DAT");
  const std::string in_missing = dir_.Path("NODIR/X.DAT");
  const std::string through_file = dir_.Path("FILE.DAT/X.DAT");
  const std::string folder = dir_.Path("SUB");
  Handle h = kNoHandle;
  auto open = [&h](const std::string& p, Access a) {
    return Ops().open(p.c_str(), a, Share::kDenyNone, &h);
  };
  auto create = [&h](const std::string& p) {
    return Ops().create(p.c_str(), Share::kDenyNone, &h);
  };
  auto remove = [](const std::string& p) { return Ops().remove(p.c_str()); };
  const struct {
    const char* what;
    // Kept as a function so that it runs inside the loop, after the register and h have been
    // reset, and not while the table is built.
    std::function<uint16_t()> op;
    uint16_t want;
  } cases[] = {
      {"open a missing file", [&] { return open(missing, Access::kRead); }, 2},
      {"open in a missing folder",
       [&] { return open(in_missing, Access::kReadWrite); }, 3},
      {"open through a file", [&] { return open(through_file, Access::kRead); },
       3},
      {"open a folder to read", [&] { return open(folder, Access::kRead); }, 5},
      {"open a folder to write", [&] { return open(folder, Access::kWrite); },
       5},
      {"open a folder read-write",
       [&] { return open(folder, Access::kReadWrite); }, 5},
      {"create in a missing folder", [&] { return create(in_missing); }, 3},
      {"create over a folder", [&] { return create(folder); }, 5},
      {"remove a missing file", [&] { return remove(missing); }, 2},
      {"remove in a missing folder", [&] { return remove(in_missing); }, 3},
      {"remove a folder", [&] { return remove(folder); }, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetDosError(0, 0);
    h = kNoHandle;
    EXPECT_EQ(c.op(), c.want);
    EXPECT_EQ(DosError(), c.want);
    EXPECT_EQ(ExtendedError(), c.want);
    EXPECT_EQ(h, kNoHandle) << "no handle is given out on failure";
  }
}

TEST_F(FileServices, HandlesNotGivenOutAreInvalid) {
  Handle closed = CreateWith("A.DAT", "abc");
  ASSERT_EQ(Ops().close(closed), 0);
  char buf[4];
  uint32_t n = 0;
  uint64_t pos = 0;
  Handle out = kNoHandle;
  // 0 and 2 are normally open descriptors of the process, yet they are refused because the
  // services did not give them out. No file is opened after `closed` is closed, so its number is
  // not handed out again during the loop.
  const Handle handles[] = {kNoHandle, 0, 2, closed, 99999};
  for (Handle h : handles) {
    SCOPED_TRACE("handle " + std::to_string(h));
    // The calls run in order while this table is filled, so the register checked after it holds
    // the result of the last one, unlock.
    const struct {
      const char* what;
      uint16_t result;
    } cases[] = {
        {"close", Ops().close(h)},
        {"read", Ops().read(h, buf, 4, &n)},
        {"write", Ops().write(h, buf, 4, &n)},
        {"read_at", Ops().read_at(h, 0, buf, 4, &n)},
        {"write_at", Ops().write_at(h, 0, buf, 4, &n)},
        {"seek", Ops().seek(h, 0, Whence::kStart, &pos)},
        {"size", Ops().size(h, &pos)},
        {"flush", Ops().flush(h)},
        {"flush_many", Ops().flush_many(&h, 1, nullptr)},
        {"duplicate", Ops().duplicate(h, &out)},
        {"lock", Ops().lock(h, 0, 1)},
        {"unlock", Ops().unlock(h, 0, 1)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, 6) << c.what;
    EXPECT_EQ(DosError(), 6);
  }
  EXPECT_EQ(out, kNoHandle);
}

TEST_F(FileServices, SuccessClearsTheRegister) {
  Handle h = CreateWith("A.DAT", "abc");
  // Both numbers start out nonzero, so the zeros below can only come from the successful call.
  SetDosError(5, 32);
  uint64_t size = 0;
  EXPECT_EQ(Ops().size(h, &size), 0);
  EXPECT_EQ(DosError(), 0);
  EXPECT_EQ(ExtendedError(), 0);
  EXPECT_EQ(Ops().close(h), 0);
}

TEST_F(FileServices, ReadsAndWritesMoveThePosition) {
  Handle h = CreateWith("A.DAT", "hello world");
  EXPECT_EQ(Position(h), 11u);
  EXPECT_EQ(Size(h), 11u);

  uint64_t pos = 99;
  ASSERT_EQ(Ops().seek(h, 0, Whence::kStart, &pos), 0);
  EXPECT_EQ(pos, 0u);
  char buf[32] = {};
  uint32_t got = 0;
  ASSERT_EQ(Ops().read(h, buf, 5, &got), 0);
  EXPECT_EQ(std::string(buf, got), "hello");
  ASSERT_EQ(Ops().seek(h, 1, Whence::kCurrent, &pos), 0);
  EXPECT_EQ(pos, 6u);
  // The file has 11 bytes, so 5 back from the end is 6, the same place the seek before reached by
  // reading 5 and skipping 1.
  ASSERT_EQ(Ops().seek(h, -5, Whence::kEnd, &pos), 0);
  EXPECT_EQ(pos, 6u);

  // Short reads at the end of the file are not errors.
  ASSERT_EQ(Ops().read(h, buf, sizeof buf, &got), 0);
  EXPECT_EQ(std::string(buf, got), "world");
  ASSERT_EQ(Ops().read(h, buf, sizeof buf, &got), 0);
  EXPECT_EQ(got, 0u);

  // Writing past the end leaves a hole of zero bytes.
  ASSERT_EQ(Ops().seek(h, 14, Whence::kStart, &pos), 0);
  uint32_t put = 0;
  ASSERT_EQ(Ops().write(h, "!", 1, &put), 0);
  // The text ends at byte 10, bytes 11 to 13 are the hole and "!" stands at 14, which makes 15.
  EXPECT_EQ(Size(h), 15u);
  EXPECT_EQ(Ops().close(h), 0);
  EXPECT_EQ(dir_.Read("A.DAT"), std::string("hello world\0\0\0!", 15));
}

TEST_F(FileServices, ZeroByteWriteCutsOrStretchesTheFileAtThePosition) {
  Handle h = CreateWith("A.DAT", std::string(100, 'x'));
  uint64_t pos = 0;
  // Starts at 7 to show that the call itself sets the count to 0.
  uint32_t put = 7;
  ASSERT_EQ(Ops().seek(h, 40, Whence::kStart, &pos), 0);
  ASSERT_EQ(Ops().write(h, nullptr, 0, &put), 0);
  EXPECT_EQ(put, 0u);
  EXPECT_EQ(Size(h), 40u);
  EXPECT_EQ(Position(h), 40u);

  ASSERT_EQ(Ops().seek(h, 60, Whence::kStart, &pos), 0);
  ASSERT_EQ(Ops().write(h, nullptr, 0, &put), 0);
  EXPECT_EQ(Size(h), 60u);
  EXPECT_EQ(Ops().close(h), 0);
  // The bytes cut off at 40 do not come back when the file is stretched to 60: the new 20 are
  // zero.
  EXPECT_EQ(dir_.Read("A.DAT"), std::string(40, 'x') + std::string(20, '\0'));
}

TEST_F(FileServices, PositionalIoLeavesThePositionAlone) {
  Handle h = CreateWith("A.DAT", "0123456789");
  uint64_t pos = 0;
  ASSERT_EQ(Ops().seek(h, 3, Whence::kStart, &pos), 0);
  uint32_t put = 0;
  // Bytes 8 and 9 are replaced and two more are added, so the file grows from 10 to 12 bytes. The
  // read at 6 then finds only 6 of the 16 it asks for.
  ASSERT_EQ(Ops().write_at(h, 8, "ABCD", 4, &put), 0);
  EXPECT_EQ(put, 4u);
  char buf[16];
  uint32_t got = 0;
  ASSERT_EQ(Ops().read_at(h, 6, buf, sizeof buf, &got), 0);
  EXPECT_EQ(std::string(buf, got), "67ABCD");
  ASSERT_EQ(Ops().read_at(h, 100, buf, sizeof buf, &got), 0);
  EXPECT_EQ(got, 0u);
  // A positional write of nothing does not cut the file.
  ASSERT_EQ(Ops().write_at(h, 2, buf, 0, &put), 0);
  EXPECT_EQ(Size(h), 12u);
  EXPECT_EQ(Position(h), 3u);
  ASSERT_EQ(Ops().read(h, buf, 2, &got), 0);
  EXPECT_EQ(std::string(buf, got), "34");
  EXPECT_EQ(Ops().close(h), 0);
}

TEST_F(FileServices, CreateTruncatesAnExistingFile) {
  dir_.Write("A.DAT", "old contents");
  Handle h = kNoHandle;
  ASSERT_EQ(Ops().create(dir_.Path("A.DAT").c_str(), Share::kDenyWrite, &h), 0);
  EXPECT_EQ(Size(h), 0u);
  uint32_t put = 0;
  // Shorter than the old contents, so any byte that survived the create would show at the end.
  ASSERT_EQ(Ops().write(h, "new", 3, &put), 0);
  EXPECT_EQ(Ops().close(h), 0);
  EXPECT_EQ(dir_.Read("A.DAT"), "new");
}

TEST_F(FileServices, HandlesRefuseWhatTheyWereNotOpenedFor) {
  dir_.Write("A.DAT", "abcdef");
  char buf[8];
  uint32_t n = 9;

  Handle reader = OpenOrFail("A.DAT", Access::kRead);
  EXPECT_EQ(Ops().write(reader, "zz", 2, &n), 5);
  EXPECT_EQ(n, 0u);
  // A zero-byte write would change the length of the file, so it needs write access just as data
  // does.
  EXPECT_EQ(Ops().write(reader, nullptr, 0, &n), 5) << "no cut either";
  EXPECT_EQ(Ops().write_at(reader, 0, "zz", 2, &n), 5);
  EXPECT_EQ(Ops().read(reader, buf, 3, &n), 0);

  Handle writer = OpenOrFail("A.DAT", Access::kWrite);
  EXPECT_EQ(Ops().read(writer, buf, 3, &n), 5);
  EXPECT_EQ(Ops().read_at(writer, 0, buf, 3, &n), 5);
  EXPECT_EQ(Ops().write(writer, "AB", 2, &n), 0);

  // Each open has a position of its own, so this handle starts at 0 whatever the other two did. It
  // reads "ABc", with the writer's two bytes, and then puts "D" at 3.
  Handle both = OpenOrFail("A.DAT", Access::kReadWrite);
  EXPECT_EQ(Ops().read(both, buf, 3, &n), 0);
  EXPECT_EQ(std::string(buf, n), "ABc");
  EXPECT_EQ(Ops().write(both, "D", 1, &n), 0);

  for (Handle h : {reader, writer, both}) EXPECT_EQ(Ops().close(h), 0);
  EXPECT_EQ(dir_.Read("A.DAT"), "ABcDef");
}

TEST_F(FileServices, InvalidModesAndRangesAreRefused) {
  Handle h = CreateWith("A.DAT", "abc");
  Handle out = kNoHandle;
  uint64_t pos = 0;
  const std::string path = dir_.Path("A.DAT");
  // Locks must end below kShareBase, where the sharing markers begin, so that a caller's lock
  // cannot be taken for a marker. The last case guards the sum: 10 plus the largest 64-bit length
  // wraps to 9, which would pass a plain comparison of the end with kShareBase.
  const struct {
    const char* what;
    uint16_t result;
    uint16_t want;
  } cases[] = {
      {"access code 3",
       Ops().open(path.c_str(), static_cast<Access>(3), Share::kDenyNone, &out),
       12},
      {"sharing code 5",
       Ops().open(path.c_str(), Access::kRead, static_cast<Share>(5), &out),
       12},
      {"create with sharing code 9",
       Ops().create(path.c_str(), static_cast<Share>(9), &out), 12},
      {"whence 3", Ops().seek(h, 0, static_cast<Whence>(3), &pos), 1},
      {"seek before the start", Ops().seek(h, -1, Whence::kStart, &pos), 1},
      {"lock of length 0", Ops().lock(h, 10, 0), 1},
      {"lock reaching the sharing markers", Ops().lock(h, kShareBase - 1, 2),
       1},
      {"lock past the sharing markers", Ops().lock(h, kShareBase + 8, 1), 1},
      {"lock wrapping around", Ops().lock(h, 10, ~uint64_t{0}), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.want) << c.what;
  EXPECT_EQ(out, kNoHandle);
  // From 0 with length kShareBase, the last byte locked is kShareBase - 1, the highest one
  // allowed.
  EXPECT_EQ(Ops().lock(h, 0, kShareBase), 0) << "everything below the markers";
  EXPECT_EQ(Ops().unlock(h, 0, kShareBase), 0);
  EXPECT_EQ(Ops().close(h), 0);
}

TEST_F(FileServices, DuplicateSharesThePositionAndOutlivesTheOriginal) {
  Handle h = CreateWith("A.DAT", "abcdef");
  uint64_t pos = 0;
  ASSERT_EQ(Ops().seek(h, 1, Whence::kStart, &pos), 0);
  Handle d = kNoHandle;
  ASSERT_EQ(Ops().duplicate(h, &d), 0);
  EXPECT_NE(d, h);
  char c = 0;
  uint32_t got = 0;
  // The read goes through the duplicate and moves the position of both from 1 to 2. A handle from
  // a second open would have a position of its own instead.
  ASSERT_EQ(Ops().read(d, &c, 1, &got), 0);
  EXPECT_EQ(c, 'b');
  EXPECT_EQ(Position(h), 2u);
  // Closing the duplicate (the DOS way to commit) keeps the original.
  EXPECT_EQ(Ops().close(d), 0);
  ASSERT_EQ(Ops().duplicate(h, &d), 0);
  EXPECT_EQ(Ops().close(h), 0);
  ASSERT_EQ(Ops().read(d, &c, 1, &got), 0);
  EXPECT_EQ(c, 'c');
  uint32_t put = 0;
  // The two reads took bytes 1 and 2, so this lands on byte 3 and turns "d" into "X".
  EXPECT_EQ(Ops().write(d, "X", 1, &put), 0);
  EXPECT_EQ(Ops().close(d), 0);
  EXPECT_EQ(Ops().close(d), 6);
  EXPECT_EQ(dir_.Read("A.DAT"), "abcXef");
}

TEST_F(FileServices, FlushManyFlushesEveryHandleAndReportsTheFirstError) {
  Handle a = CreateWith("A.DAT", "a");
  Handle b = CreateWith("B.DAT", "b");
  EXPECT_EQ(Ops().flush(a), 0);
  const Handle good[] = {a, b};
  size_t failed = 0;
  EXPECT_EQ(Ops().flush_many(good, 2, &failed), 0);
  EXPECT_EQ(failed, 2u);
  // An empty list succeeds, and the pointer for the index may be null.
  EXPECT_EQ(Ops().flush_many(good, 0, nullptr), 0);
  // Places 1 and 3 are both bad. The lower is reported, so a caller can tell which of its files to
  // name.
  const Handle mixed[] = {a, 99999, b, kNoHandle};
  EXPECT_EQ(Ops().flush_many(mixed, 4, &failed), 6);
  EXPECT_EQ(failed, 1u);  // the first handle that failed
  EXPECT_EQ(DosError(), 6);
  EXPECT_EQ(Ops().close(a), 0);
  EXPECT_EQ(Ops().close(b), 0);
}

TEST_F(FileServices, ExistsAndIsDirectoryLeaveTheRegisterAlone) {
  dir_.Write("A.DAT", "a");
  ASSERT_EQ(::mkdir(dir_.Path("SUB").c_str(), 0755), 0);
  // An ordinary successful call would clear these to 0, so finding 2 afterwards shows that the
  // queries do not touch the register.
  SetDosError(2, 2);
  EXPECT_TRUE(Ops().exists(dir_.Path("A.DAT").c_str()));
  EXPECT_TRUE(Ops().exists(dir_.Path("SUB").c_str()));
  EXPECT_FALSE(Ops().exists(dir_.Path("B.DAT").c_str()));
  EXPECT_FALSE(Ops().is_directory(dir_.Path("A.DAT").c_str()));
  EXPECT_TRUE(Ops().is_directory(dir_.Path("SUB").c_str()));
  EXPECT_FALSE(Ops().is_directory(dir_.Path("NONE").c_str()));
  EXPECT_EQ(DosError(), 2);
  EXPECT_EQ(ExtendedError(), 2);
}

TEST_F(FileServices, RemoveDeletesTheFile) {
  dir_.Write("A.DAT", "a");
  EXPECT_EQ(Ops().remove(dir_.Path("A.DAT").c_str()), 0);
  EXPECT_FALSE(Ops().exists(dir_.Path("A.DAT").c_str()));
}

// Counts the entries of /proc/self/fd other than "." and "..", and gives -1 if the folder cannot
// be listed. Callers compare two counts, so descriptors that were open beforehand do not matter.
int OpenDescriptors() {
  int count = 0;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (const struct dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') ++count;
  }
  ::closedir(d);
  return count - 1;  // the descriptor of the listing itself
}

TEST_F(FileServices, FailuresLeaveNoDescriptorOpen) {
  dir_.Write("A.DAT", "abc");
  ASSERT_EQ(::mkdir(dir_.Path("SUB").c_str(), 0755), 0);
  const int before = OpenDescriptors();
  ASSERT_GE(before, 0);
  // Held with deny all, this makes the next open and create fail on sharing, even within one
  // process. The folder and the missing file then cover failures of other kinds.
  Handle held = kNoHandle;
  ASSERT_EQ(Ops().open(dir_.Path("A.DAT").c_str(), Access::kReadWrite,
                       Share::kDenyAll, &held),
            0);
  Handle h = kNoHandle;
  EXPECT_EQ(Ops().open(dir_.Path("A.DAT").c_str(), Access::kRead,
                       Share::kDenyNone, &h),
            5);
  EXPECT_EQ(Ops().create(dir_.Path("A.DAT").c_str(), Share::kDenyNone, &h), 5);
  EXPECT_EQ(
      Ops().open(dir_.Path("SUB").c_str(), Access::kRead, Share::kDenyNone, &h),
      5);
  EXPECT_EQ(Ops().open(dir_.Path("B.DAT").c_str(), Access::kRead,
                       Share::kDenyNone, &h),
            2);
  // The one extra descriptor is that of `held`; the four refused calls must have added none.
  EXPECT_EQ(OpenDescriptors(), before + 1);
  EXPECT_EQ(Ops().close(held), 0);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(FileServices, HandlesAreCloseOnExec) {
  Handle created = CreateWith("A.DAT", "abc");
  Handle opened = OpenOrFail("A.DAT", Access::kRead);
  Handle dup = kNoHandle;
  ASSERT_EQ(Ops().duplicate(opened, &dup), 0);
  for (Handle h : {created, opened, dup}) {
    // The handle goes to fcntl as it is, so the test relies on its value being the descriptor
    // number. Without the flag, a program started by exec would inherit the descriptor and keep
    // the file open.
    EXPECT_NE(::fcntl(h, F_GETFD) & FD_CLOEXEC, 0) << "handle " << h;
    EXPECT_EQ(Ops().close(h), 0);
  }
}

TEST_F(FileServices, FullDiskIs39WithTheBytesThatFit) {
  // /dev/full refuses every byte.
  Handle h = kNoHandle;
  ASSERT_EQ(Ops().open("/dev/full", Access::kWrite, Share::kDenyNone, &h), 0);
  uint32_t put = 7;
  EXPECT_EQ(Ops().write(h, "abc", 3, &put), 39);
  EXPECT_EQ(put, 0u);
  EXPECT_EQ(DosError(), 39);
  EXPECT_EQ(ExtendedError(), 39);
  EXPECT_EQ(Ops().close(h), 0);

  // A file size limit lets part of a write through.
  const std::string path = dir_.Path("A.DAT");
  const int code = RunInChild([&path] {
    ::signal(SIGXFSZ, SIG_IGN);
    // Past this limit a write raises SIGXFSZ, which ends the process by default; with the signal
    // ignored the write fails with EFBIG, which maps to 39. An unprivileged process cannot raise
    // the hard limit again, so this belongs in a child.
    struct rlimit limit = {100, 100};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    Handle f = kNoHandle;
    if (Ops().create(path.c_str(), Share::kDenyNone, &f) != 0) return 11;
    const std::string bytes(300, 'x');
    uint32_t n = 0;
    // The error comes back together with a count of 100, so a caller must look at the count even
    // when the write fails.
    if (Ops().write(f, bytes.data(), 300, &n) != 39) return 12;
    if (n != 100) return 13;
    if (Ops().write_at(f, 100, bytes.data(), 5, &n) != 39 || n != 0) return 14;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// Permission checks do not apply to root, so the child gives up root first.
int AsUnprivileged(const std::function<int()>& body) {
  return RunInChild([&body] {
    // The group goes first, since a process that has given up user 0 may no longer change it. Code
    // 100 lies outside the codes the bodies return, so it points to this step.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      return 100;
    }
    return body();
  });
}

TEST_F(FileServices, ReadOnlyFileOpensOnlyForReading) {
  // The child may run as a user who does not own the folder, and needs search permission on it to
  // reach the file.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  dir_.Write("RO.DAT", "abc");
  const std::string path = dir_.Path("RO.DAT");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  const int code = AsUnprivileged([&path] {
    Handle h = kNoHandle;
    const Share s = Share::kDenyWrite;
    if (Ops().open(path.c_str(), Access::kReadWrite, s, &h) != 5) return 1;
    if (ExtendedError() != 5) return 2;
    if (Ops().open(path.c_str(), Access::kWrite, s, &h) != 5) return 3;
    // Create would empty an existing file, so it needs write permission on it and is refused like
    // the opens for writing.
    if (Ops().create(path.c_str(), s, &h) != 5) return 4;
    if (h != kNoHandle) return 5;
    if (Ops().open(path.c_str(), Access::kRead, s, &h) != 0) return 6;
    uint32_t n = 0;
    if (Ops().write(h, "x", 1, &n) != 5) return 7;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

TEST_F(FileServices, WriteOnlyFileOpensForWriting) {
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  dir_.Write("WO.DAT", "abc");
  const std::string path = dir_.Path("WO.DAT");
  ASSERT_EQ(::chmod(path.c_str(), 0222), 0);
  const int code = AsUnprivileged([&path] {
    Handle h = kNoHandle;
    if (Ops().open(path.c_str(), Access::kRead, Share::kDenyNone, &h) != 5) {
      return 1;
    }
    if (Ops().open(path.c_str(), Access::kWrite, Share::kDenyWrite, &h) != 0) {
      return 2;
    }
    // The open keeps the contents, so "xy" replaces the first two bytes and "c" stays.
    uint32_t n = 0;
    char buf[4];
    if (Ops().write(h, "xy", 2, &n) != 0 || n != 2) return 3;
    if (Ops().read(h, buf, 1, &n) != 5) return 4;
    if (Ops().lock(h, 0, 2) != 0) return 5;
    return Ops().close(h) == 0 ? 0 : 6;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(dir_.Read("WO.DAT"), "xyc");
}

// ---------------------------------------------------------------------------
// Reads copied from the mapping and syncs issued together.

class MappedReads : public FileServices {
 protected:
  // The result is cut to the bytes read, so its size shows a short read, which is not an error.
  // The error goes out through the pointer.
  std::string ReadAt(Handle h, uint64_t offset, uint32_t n, uint16_t* error) {
    std::string out(n, '\0');
    uint32_t got = 0;
    *error = Ops().read_at(h, offset, out.data(), n, &got);
    out.resize(got);
    return out;
  }
};

TEST_F(MappedReads, EveryWriteIsSeenAtOnceWhoeverWritesIt) {
  Handle h = CreateWith("A.DAT", std::string(100000, 'a'));
  uint16_t e = 0;
  // This read lies past the first page, so the file is mapped before the writes that follow. Later
  // reads must not return what the file held at this point.
  EXPECT_EQ(ReadAt(h, 50000, 4, &e), "aaaa");
  uint32_t put = 0;
  ASSERT_EQ(Ops().write_at(h, 50000, "bb", 2, &put), 0);
  EXPECT_EQ(ReadAt(h, 49999, 4, &e), "abba");
  // Another program writes in place and appends behind this one's back.
  const int other = ::open(dir_.Path("A.DAT").c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  // A plain pwrite on a descriptor of its own bypasses the services, so nothing tells them of the
  // new bytes or the new length. The read at 99998 must find 6 bytes, "aa" and "tail", in a file
  // now 100004 long.
  ASSERT_EQ(::pwrite(other, "cc", 2, 10), 2);
  ASSERT_EQ(::pwrite(other, "tail", 4, 100000), 4);
  EXPECT_EQ(ReadAt(h, 9, 4, &e), "acca");
  EXPECT_EQ(ReadAt(h, 99998, 10, &e), "aatail");
  EXPECT_EQ(e, 0);
  // Appends of this program past the first view.
  const std::string big(1 << 20, 'z');
  // Fills 40 MiB up to 41 MiB, far beyond the length at the first mapping. The read 2 bytes before
  // the end must stop there and give "zz".
  ASSERT_EQ(Ops().write_at(h, 40u << 20, big.data(), big.size(), &put), 0);
  EXPECT_EQ(ReadAt(h, (40u << 20) + 5, 3, &e), "zzz");
  EXPECT_EQ(ReadAt(h, (41u << 20) - 2, 8, &e), "zz");
  ::close(other);
  EXPECT_EQ(Ops().close(h), 0);
}

// Reads of the first page alone (the headers an OPEN reads) leave the file
// unmapped; the first read past it maps the file.
TEST_F(MappedReads, OnlyAReadPastTheFirstPageMapsTheFile) {
  Handle h = CreateWith("H.DAT", std::string(100000, 'h'));
  // Looks for the path in the process's own list of mappings, which names the file behind each
  // one.
  auto mapped = [&] {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
      if (line.find(dir_.Path("H.DAT")) != std::string::npos) return true;
    }
    return false;
  };
  uint16_t e = 0;
  EXPECT_EQ(ReadAt(h, 0, 512, &e), std::string(512, 'h'));
  // 4000 plus 96 is 4096, so this read ends exactly with the first page. The read of 97 below
  // needs one byte more, and that is enough to map the file.
  EXPECT_EQ(ReadAt(h, 4000, 96, &e), std::string(96, 'h'));
  EXPECT_FALSE(mapped());
  EXPECT_EQ(ReadAt(h, 4000, 97, &e), std::string(97, 'h'));
  EXPECT_TRUE(mapped());
  EXPECT_EQ(e, 0);
  EXPECT_EQ(Ops().close(h), 0);
  EXPECT_FALSE(mapped());
}

// A process that read its file through the mapping and synced it from its
// threads, then ended, leaves no sharing lock behind by the time its parent
// has seen it end.
TEST_F(MappedReads, SharingEndsWithTheProcessThatMappedTheFile) {
  Handle h = CreateWith("A.DAT", std::string(100000, 'a'));
  ASSERT_EQ(Ops().close(h), 0);
  // Repeated because a lock released slightly late would show up in some rounds only.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const pid_t child = ::fork();
    if (child == 0) {
      Handle mine = platform::kNoHandle;
      if (Ops().open(dir_.Path("A.DAT").c_str(), Access::kReadWrite,
                     Share::kDenyAll, &mine) != 0) {
        // _Exit skips destructors and exit handlers, so the child does not run the cleanup of the
        // test program it was copied from.
        std::_Exit(1);
      }
      char buf[4];
      uint32_t got = 0;
      if (Ops().read_at(mine, 50000, buf, 4, &got) != 0 || got != 4) {
        std::_Exit(2);
      }
      // Syncs issued together run on threads of their own.
      const Handle both[] = {mine, mine, mine};
      if (Ops().flush_many(both, 3, nullptr) != 0) std::_Exit(3);
      std::_Exit(0);  // ends without closing, as a killed program would
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Handle again = platform::kNoHandle;
    // Tried once, straight after waitpid, with no retry: a marker left by the child would make
    // this deny-all open fail.
    ASSERT_EQ(Ops().open(dir_.Path("A.DAT").c_str(), Access::kReadWrite,
                         Share::kDenyAll, &again),
              0);
    EXPECT_EQ(Ops().close(again), 0);
  }
}

TEST_F(MappedReads, AFileCutShortByAnotherProgramGivesShortReads) {
  Handle h = CreateWith("A.DAT", std::string(200000, 'a'));
  const Handle d = [&] {
    Handle dup = kNoHandle;
    EXPECT_EQ(Ops().duplicate(h, &dup), 0);
    return dup;
  }();
  uint16_t e = 0;
  ASSERT_EQ(ReadAt(h, 150000, 8, &e), "aaaaaaaa");
  ASSERT_EQ(ReadAt(d, 150000, 8, &e), "aaaaaaaa");
  // In a mapping, touching a page wholly past the end of the file raises SIGBUS, while bytes past
  // the end within the last page read as zeros. The cases cover both. With the end at 8192, a read
  // of 8 at 8190 gives 2 bytes. With the end at 150004, the bytes asked for share a page with the
  // end, so only a check of the length keeps 4 stray zeros out of the result.
  const struct {
    const char* what;
    uint64_t cut;  // the length another program leaves
    uint64_t offset;
    uint32_t n;
    size_t got;
  } cases[] = {
      {"wholly past the new end", 8192, 150000, 8, 0},
      {"across the new end", 8192, 8190, 8, 2},
      {"at the new end, a page later", 4096, 8190, 8, 0},
      {"emptied", 0, 10, 1, 0},
      {"inside the bytes read, in the same page", 150004, 150000, 8, 4},
      {"just after the bytes read", 150008, 150000, 8, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the full length again. Bytes regained this way are zeros and no longer
    // "a", which is why sizes are compared and not contents.
    ASSERT_EQ(::truncate(dir_.Path("A.DAT").c_str(), 200000), 0);
    ASSERT_EQ(ReadAt(h, 150000, 8, &e).size(), 8u);  // known long again
    ASSERT_EQ(::truncate(dir_.Path("A.DAT").c_str(), c.cut), 0);
    // Only h has read since the file was stretched, so d meets the cut with whatever it knew
    // before.
    for (Handle x : {h, d}) {
      EXPECT_EQ(ReadAt(x, c.offset, c.n, &e).size(), c.got);
      EXPECT_EQ(e, 0);
    }
  }
  EXPECT_EQ(Ops().close(d), 0);
  EXPECT_EQ(Ops().close(h), 0);
}

TEST_F(MappedReads, ACutThroughTheServicesIsSeenByEveryHandle) {
  Handle h = CreateWith("A.DAT", std::string(50000, 'a'));
  Handle d = kNoHandle;
  ASSERT_EQ(Ops().duplicate(h, &d), 0);
  uint16_t e = 0;
  ASSERT_EQ(ReadAt(d, 40000, 4, &e), "aaaa");
  uint64_t pos = 0;
  // The position is shared with the duplicate, but the reads through d name their own offsets and
  // do not depend on it.
  ASSERT_EQ(Ops().seek(h, 1000, Whence::kStart, &pos), 0);
  uint32_t put = 0;
  ASSERT_EQ(Ops().write(h, "", 0, &put), 0);  // cut at 1000
  EXPECT_EQ(ReadAt(d, 40000, 4, &e), "");
  // Bytes 998 and 999 are all that is left of the 4 asked for.
  EXPECT_EQ(ReadAt(d, 998, 4, &e), "aa");
  EXPECT_EQ(Ops().close(d), 0);
  EXPECT_EQ(Ops().close(h), 0);
}

TEST_F(FileServices, FlushManySyncsMoreFilesThanWorkersAndInAForkedChild) {
  std::vector<Handle> handles;
  for (int i = 0; i < 12; ++i) {
    handles.push_back(CreateWith("F" + std::to_string(i), "x"));
  }
  size_t failed = 0;
  EXPECT_EQ(Ops().flush_many(handles.data(), handles.size(), &failed), 0);
  EXPECT_EQ(failed, handles.size());
  // Bad handles among good ones: the first by place is reported, whichever
  // sync finished first.
  std::vector<Handle> mixed = handles;
  // The later place is filled with a different bad number; the answer must still be 4, the lowest.
  mixed[9] = 99998;
  mixed[4] = 99999;
  EXPECT_EQ(Ops().flush_many(mixed.data(), mixed.size(), &failed), 6);
  EXPECT_EQ(failed, 4u);
  // The child of a fork has no workers of its own until it flushes.
  EXPECT_EQ(RunInChild([&] {
              size_t f = 0;
              const uint16_t e =
                  Ops().flush_many(handles.data(), handles.size(), &f);
              return e == 0 && f == handles.size() ? 0 : 1;
            }),
            0);
  for (Handle h : handles) EXPECT_EQ(Ops().close(h), 0);
}

}  // namespace
}  // namespace korvel::platform
