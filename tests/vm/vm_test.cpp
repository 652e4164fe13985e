// The virtual memory manager: pool configuration and swap files, blocks in
// every place, the low-memory hook, the once-only failure report, figures.
#include "vm/vm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../platform/temp_folder.h"
#include "core/core.h"
#include "platform/platform.h"

namespace korvel::vm {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempFolder;

// The order of a directory listing is not fixed, so callers compare it only with an empty list or
// a single name.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

// A disk with a fixed number of bytes free: a reservation reaching past it
// fails as a full disk (or, when g_reserve_errno is set, with that errno).
// Everything else is POSIX.
uint64_t g_disk_free = 0;
// While this is 0, the free space alone decides whether a reservation fails.
int g_reserve_errno = 0;
int g_reserves = 0;  // reservations asked for
// Kept at file scope because Install is given its address and the table has to outlast the
// function that fills it.
platform::Platform g_small_disk;
// A forced errno wins over the space check, and a request that ends exactly at the free space
// still succeeds. Success goes on to the real reservation, so the files of these tests have their
// true size.
uint16_t SmallDiskReserve(platform::Handle h, uint64_t offset,
                          uint64_t length) {
  ++g_reserves;
  const int err = g_reserve_errno != 0            ? g_reserve_errno
                  : offset + length > g_disk_free ? ENOSPC
                                                  : 0;
  if (err == 0) return platform::Posix().file.reserve(h, offset, length);
  platform::SetLastErrno(err);
  // ENOSPC, EFBIG and EINVAL all give the same DOS error, so the errno set above is what tells a
  // full disk from a size the file system refuses.
  const uint16_t dos =
      err == EIO ? platform::kErrGeneralFailure : platform::kErrDiskFull;
  platform::SetDosError(dos, dos);
  return dos;
}
// Copies the POSIX table and replaces only the reservation, so opening, writing and removing files
// stay real. The counter starts again here and can still be read after the table is taken out.
void InstallSmallDisk(uint64_t free_bytes, int reserve_errno = 0) {
  g_disk_free = free_bytes;
  g_reserve_errno = reserve_errno;
  g_reserves = 0;
  g_small_disk = platform::Posix();
  g_small_disk.file.reserve = &SmallDiskReserve;
  platform::Install(&g_small_disk);
}

// The swap file seen through the pool's handle (its name is gone).
struct stat SwapFile(const PoolInfo& info) {
  struct stat st {};
  EXPECT_EQ(::fstat(info.file, &st), 0);
  return st;
}

int g_reports = 0;
// Returns to the caller, so a failed allocation comes back as kNoBlock and the test can go on.
void CountReport() { ++g_reports; }

// Pools, limit, hook and report belong to the whole process, so each test starts from and leaves
// behind the same state.
class VirtualMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    Shutdown();
    SetConventionalLimit(kDefaultConventionalLimit);
    SetFailureReport(&CountReport);
    SetLowMemoryHook(nullptr);
    g_reports = 0;
    ASSERT_FALSE(folder_.path().empty());
  }
  void TearDown() override {
    // Comes first, because a test that stopped on a failed assertion may have left the small disk
    // installed, and the pools should be shut down without it.
    platform::Install(nullptr);
    Shutdown();
    SetConventionalLimit(kDefaultConventionalLimit);
    SetFailureReport(nullptr);
    SetLowMemoryHook(nullptr);
  }
  TempFolder folder_;
};

// Sizes are given in kilobytes, so 64 means 65536 bytes. For a directory the letter M, in either
// case, selects the fast kind; another letter or none gives the disk kind. A missing, zero or
// unreadable size leaves the pool unused.
TEST_F(VirtualMemory, ConfiguresPoolsFromTheirValues) {
  const std::string dir = folder_.path();
  const std::string file = folder_.Path("plain");
  // Serves two ends: one case names this file where a directory belongs, and the listings below
  // must show it and nothing else.
  folder_.Write("plain", "x");
  struct Case {
    std::string value;
    bool active;
    PoolKind kind;
    uint64_t size;
  };
  const Case cases[] = {
      {"MEMORY,64", true, PoolKind::kMemory, 65536},
      {"memory,1", true, PoolKind::kMemory, 1024},
      {dir + ",512,M", true, PoolKind::kFastSwap, 524288},
      {dir + "/,512,m", true, PoolKind::kFastSwap, 524288},
      {dir + ",16,D", true, PoolKind::kDiskSwap, 16384},
      {dir + ",16", true, PoolKind::kDiskSwap, 16384},
      {dir + ",16,x", true, PoolKind::kDiskSwap, 16384},
      {"MEMORY", false, PoolKind::kDiskSwap, 0},
      {"MEMORY,0", false, PoolKind::kDiskSwap, 0},
      {"MEMORY,abc", false, PoolKind::kDiskSwap, 0},
      {dir + "/missing,64", false, PoolKind::kDiskSwap, 0},
      {file + ",64", false, PoolKind::kDiskSwap, 0},
      {std::string(81, 'a') + ",64", false, PoolKind::kDiskSwap, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ConfigurePool(2, c.value), c.active);
    const PoolInfo info = Pool(2);
    EXPECT_EQ(info.active, c.active);
    if (c.active) {
      EXPECT_EQ(info.kind, c.kind);
      EXPECT_EQ(info.size, c.size);
      if (c.kind == PoolKind::kMemory) {
        EXPECT_TRUE(info.path.empty());
      } else {
        EXPECT_EQ(fs::path(info.path).parent_path(), fs::path(dir));
        // rfind with start 0 can only match at the beginning, so this checks that the name starts
        // with VM.
        EXPECT_EQ(fs::path(info.path).filename().string().rfind("VM", 0), 0u);
        const struct stat st = SwapFile(info);
        EXPECT_EQ(static_cast<uint64_t>(st.st_size), c.size);
        EXPECT_EQ(st.st_nlink, 0u);  // no name left behind
      }
    }
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"plain"});
    // The same pool is configured again by the next case, so it has to be given back first.
    Shutdown();
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"plain"});
  }
}

TEST_F(VirtualMemory, UnwritableDirectoryLeavesThePoolUnused) {
  // Mode 0555 keeps others from creating files in the directory, but root may do so anyway, and
  // the pool would then come up.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  const std::string dir = folder_.Path("locked");
  ASSERT_EQ(::mkdir(dir.c_str(), 0555), 0);
  EXPECT_FALSE(ConfigurePool(0, dir + ",64"));
  EXPECT_FALSE(Pool(0).active);
  ::chmod(dir.c_str(), 0755);
}

TEST_F(VirtualMemory, SwapFileBlocksAreReallyTaken) {
  ASSERT_TRUE(ConfigurePool(0, folder_.path() + ",1024"));
  const struct stat st = SwapFile(Pool(0));
  EXPECT_EQ(st.st_size, 1024 * 1024);
  // st_blocks counts units of 512 bytes. A file that was only stretched to its size would show the
  // full st_size with few blocks behind it. More blocks than needed are allowed, as a file system
  // may add some of its own.
  EXPECT_GE(static_cast<uint64_t>(st.st_blocks) * 512, 1024u * 1024u);
}

// The largest size that fits, in steps of 10240 below the configured one,
// found in a bounded number of attempts however far the size is beyond the
// free space.
TEST_F(VirtualMemory, FullDiskBacksOffInStepsOf10240) {
  struct Case {
    std::string size;  // kilobytes
    uint64_t free_bytes;
    bool active;
    uint64_t pool_size;
  };
  // In the first case 65536, 55296, 45056 and 34816 do not fit into 30000, and 24576 does. The
  // huge size is 9 KB above a multiple of 10 KB, so its steps come down to 2 * 10240 + 9216 =
  // 29696.
  const Case cases[] = {
      {"64", 30000, true, 24576},  // 65536 - 4 * 10240
      {"64", 65536, true, 65536},  // fits at once
      {"64", 20480, true, 14336},  // 65536 - 5 * 10240
      {"64", 24576, true, 24576},  // exactly a step
      {"64", 14000, false, 0},     // the next step would be below 10240
      {"20", 10240, true, 10240},  // the last step allowed
      {"8", 4096, false, 0},       // below 10240 at once: no step to try
      {"99999999999999", 30000, true, 29696},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size + " KB, free " + std::to_string(c.free_bytes));
    InstallSmallDisk(c.free_bytes);
    EXPECT_EQ(ConfigurePool(1, folder_.path() + "," + c.size), c.active);
    // Only the reservation was replaced, so the handle of the pool stays usable for the checks
    // that follow.
    platform::Install(nullptr);
    // Going down one step at a time from the huge size would take about 10^13 attempts, so this
    // limit holds only if the search skips most steps.
    EXPECT_LE(g_reserves, 60);
    const PoolInfo info = Pool(1);
    EXPECT_EQ(info.active, c.active);
    if (c.active) {
      EXPECT_EQ(info.size, c.pool_size);
      const struct stat st = SwapFile(info);
      EXPECT_EQ(static_cast<uint64_t>(st.st_size), c.pool_size);
      EXPECT_EQ(Stats().disk_free, c.pool_size);
    }
    EXPECT_TRUE(FilesIn(folder_.path()).empty());
    Shutdown();
  }
}

// A size the file system will not take, or a failure that is not a full
// disk, gives the pool up after one attempt.
TEST_F(VirtualMemory, RefusedReservationGivesThePoolUpAtOnce) {
  for (int err : {EFBIG, EINVAL, EIO}) {
    SCOPED_TRACE(std::strerror(err));
    // The free space plays no part here, since the forced errno is looked at first.
    InstallSmallDisk(UINT64_MAX, err);
    EXPECT_FALSE(ConfigurePool(0, folder_.path() + ",99999999999999"));
    platform::Install(nullptr);
    EXPECT_EQ(g_reserves, 1);
    EXPECT_FALSE(Pool(0).active);
    EXPECT_TRUE(FilesIn(folder_.path()).empty());
  }
}

// On the real file system: a size far beyond the whole disk is refused at
// once, leaving nothing.
TEST_F(VirtualMemory, SizeBeyondTheFileSystemLeavesThePoolUnused) {
  EXPECT_FALSE(ConfigurePool(0, folder_.path() + ",99999999999999"));
  EXPECT_FALSE(Pool(0).active);
  EXPECT_TRUE(FilesIn(folder_.path()).empty());
}

// SIGKILL cannot be caught, so no clean-up runs in the child. The directory can be empty
// afterwards only if the name was removed while the pool was still in use.
TEST_F(VirtualMemory, KilledProcessLeavesNoSwapFile) {
  const std::string dir = folder_.path();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // _exit skips destructors and exit handlers, so the child cannot delete the folder it shares
    // with the parent.
    if (!ConfigurePool(0, dir + ",64")) ::_exit(1);
    ::raise(SIGKILL);
    ::_exit(2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Tells the kill from the exit with 1 of a child without a pool, where an empty directory would
  // prove nothing.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child could not make its pool";
  EXPECT_TRUE(FilesIn(dir).empty());
}

// The digit at the end of each variable is the number of its pool. A value that cannot be used
// leaves its own pool inactive and does not stop the ones after it.
TEST_F(VirtualMemory, StartReadsTheEnvironmentAndShutdownDeletesSwapFiles) {
  const std::string dir = folder_.path();
  ::setenv("TVNVM0", (dir + ",512,M").c_str(), 1);
  ::setenv("TVNVM1", "MEMORY,64", 1);
  ::setenv("TVNVM2", "no comma", 1);
  ::setenv("TVNVM3", (dir + ",8").c_str(), 1);
  ::unsetenv("TVNVM4");
  InstallDumpFigures();  // the program's start installs it with Start
  Start();
  ::unsetenv("TVNVM0");
  ::unsetenv("TVNVM1");
  ::unsetenv("TVNVM2");
  ::unsetenv("TVNVM3");
  EXPECT_TRUE(Pool(0).active);
  EXPECT_TRUE(Pool(1).active);
  EXPECT_FALSE(Pool(2).active);
  EXPECT_TRUE(Pool(3).active);
  EXPECT_FALSE(Pool(4).active);
  // Both pools use the same directory, so each needs a name and a handle of its own.
  EXPECT_NE(Pool(0).path, Pool(3).path);
  EXPECT_NE(Pool(0).file, Pool(3).file);
  EXPECT_TRUE(FilesIn(dir).empty());  // names removed, handles kept

  // The dump sees the RAM pools (the kind M file and the memory pool) and
  // the disk pool apart.
  ASSERT_EQ(core::GetCoreHooks().vm_figures, &Figures);
  uint32_t figures[4] = {};
  Figures(figures);
  // The first figure is the larger RAM pool and the second the sum of both. The disk figures agree
  // with each other because there is just one disk pool.
  EXPECT_EQ(figures[0], 524288u);
  EXPECT_EQ(figures[1], 524288u + 65536u);
  EXPECT_EQ(figures[2], 8192u);
  EXPECT_EQ(figures[3], 8192u);
  // The hook table outlives the test, so the entry is taken out again.
  core::GetCoreHooks().vm_figures = nullptr;

  Shutdown();
  EXPECT_TRUE(FilesIn(dir).empty());
  for (int n = 0; n < kPoolCount; ++n) EXPECT_FALSE(Pool(n).active) << n;
}

TEST_F(VirtualMemory, BlocksKeepTheirBytesInEveryPlace) {
  ASSERT_TRUE(ConfigurePool(0, "MEMORY,4"));
  ASSERT_TRUE(ConfigurePool(1, folder_.path() + ",16"));
  // 1000 bytes of conventional memory: the first block fits there, the
  // second only in the memory pool, the third only in the swap file.
  SetConventionalLimit(1000);
  Block a(Allocate(1000));
  Block b(Allocate(4000));
  // The memory pool has 4096 - 4000 = 96 bytes left, so this block must go to the swap file. It
  // has no address there and can be reached only through Read and Write.
  Block c(Allocate(5000));
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  ASSERT_FALSE(c.empty());
  EXPECT_NE(Address(a.handle()), nullptr);
  EXPECT_NE(Address(b.handle()), nullptr);
  EXPECT_EQ(Address(c.handle()), nullptr);  // in the swap file
  EXPECT_EQ(AvailableForData(), 0u);
  // 96 bytes are left in the memory pool and 16384 - 5000 = 11384 in the swap file.
  EXPECT_EQ(TotalAvailable(), 96u + 16384u - 5000u);

  for (const Block* block : {&a, &b, &c}) {
    SCOPED_TRACE(block->size());
    // Filled with 0xEE so that the zeros must come from the block: a new block reads as zeros
    // wherever it lies.
    std::vector<uint8_t> zeros(block->size(), 0xEE);
    ASSERT_TRUE(Read(block->handle(), 0, zeros.data(), block->size()));
    EXPECT_EQ(zeros, std::vector<uint8_t>(block->size(), 0));
    std::vector<uint8_t> pattern(block->size());
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 7);
    ASSERT_TRUE(Write(block->handle(), 0, pattern.data(), block->size()));
    std::vector<uint8_t> back(10);
    // The smallest block has 1000 bytes, so 990 to 999 is its very end and lies inside the two
    // larger ones.
    ASSERT_TRUE(Read(block->handle(), 990, back.data(), 10));
    EXPECT_EQ(0, std::memcmp(back.data(), pattern.data() + 990, 10));
    // Ranges past the end are refused and copy nothing.
    EXPECT_FALSE(Read(block->handle(), block->size() - 1, back.data(), 2));
    // Even a write of no bytes is refused when its offset lies beyond the end.
    EXPECT_FALSE(Write(block->handle(), block->size() + 1, back.data(), 0));
  }
  EXPECT_EQ(g_reports, 0);
}

// The second block is allocated straight after the first is freed, when the same place is most
// likely to be used again. The old handle must then have length 0 and refuse writes, or it would
// change a block that belongs to someone else.
TEST_F(VirtualMemory, FreedHandlesDoNotNameTheNextBlock) {
  const Handle first = Allocate(16);
  Free(first);
  const Handle second = Allocate(16);
  EXPECT_NE(first, second);
  EXPECT_EQ(Length(first), 0u);
  uint8_t byte = 1;
  EXPECT_FALSE(Write(first, 0, &byte, 1));
  Free(first);  // ignored
  EXPECT_EQ(Length(second), 16u);
  Free(second);
  Free(kNoBlock);
}

TEST_F(VirtualMemory, SwapStretchesMergeWhenFreed) {
  ASSERT_TRUE(ConfigurePool(0, folder_.path() + ",12"));
  // With no conventional memory and no memory pool, every block has to go to the swap file.
  SetConventionalLimit(0);
  Handle a = Allocate(4096), b = Allocate(4096), c = Allocate(4096);
  ASSERT_NE(c, kNoBlock);
  // Three blocks of 4096 fill the 12288 bytes exactly, so no free space means that all three were
  // placed.
  EXPECT_EQ(Stats().disk_free, 0u);
  Free(a);
  Free(c);
  EXPECT_EQ(Stats().disk_largest, 4096u);
  // 8192 bytes are free, but in two pieces of 4096 on either side of b, and a block needs one
  // piece. The quiet flag keeps this expected failure out of the report count.
  EXPECT_EQ(Allocate(8192, kQuiet), kNoBlock);
  Free(b);
  // Freeing the middle block joins it with the free pieces on both sides.
  EXPECT_EQ(Stats().disk_largest, 12288u);
  Handle whole = Allocate(12288);
  EXPECT_NE(whole, kNoBlock);
  Free(whole);
  EXPECT_EQ(g_reports, 0);
}

TEST_F(VirtualMemory, ResidentBlocksStayOutOfSwapFiles) {
  ASSERT_TRUE(ConfigurePool(0, folder_.path() + ",64"));
  SetConventionalLimit(100);
  // The swap file has ample room, so the failure shows that a resident block is kept out of it.
  EXPECT_EQ(Allocate(200, kResident | kQuiet), kNoBlock);
  Block anywhere(Allocate(200));
  EXPECT_FALSE(anywhere.empty());
  // Fits because the ordinary block of 200 was too large for the limit of 100 and went to the swap
  // file, leaving conventional memory untouched.
  Block resident(Allocate(100, kResident));
  ASSERT_FALSE(resident.empty());
  EXPECT_NE(Address(resident.handle()), nullptr);
}

// A hook that frees one held block per call.
std::vector<Handle> g_held;
int g_hook_calls = 0;
// False once nothing is left to free, which tells the allocator that asking again is of no use.
bool FreeOneHeld(uint32_t) {
  ++g_hook_calls;
  if (g_held.empty()) return false;
  Free(g_held.back());
  g_held.pop_back();
  return true;
}
// Promises memory without giving any back, to check that the allocator does not go by the returned
// value alone.
bool ClaimsSuccessFreesNothing(uint32_t) {
  ++g_hook_calls;
  return true;
}

TEST_F(VirtualMemory, LowMemoryHookIsAskedUntilTheBlockFits) {
  SetConventionalLimit(3000);
  // Fills the limit of 3000 exactly, before the hook is set, so that the hook is called only for
  // the next request.
  g_held = {Allocate(1000), Allocate(1000), Allocate(1000)};
  g_hook_calls = 0;
  SetLowMemoryHook(&FreeOneHeld);
  Handle h = Allocate(2000);
  EXPECT_NE(h, kNoBlock);
  // The first call frees 1000 of the 2000 bytes needed and the second the rest, so the third block
  // stays.
  EXPECT_EQ(g_hook_calls, 2);
  EXPECT_EQ(g_held.size(), 1u);
  EXPECT_EQ(g_reports, 0);
  Free(h);
  for (Handle held : g_held) Free(held);
  g_held.clear();
}

TEST_F(VirtualMemory, FailureIsReportedOnceAndLaterAllocationsReturnNone) {
  SetConventionalLimit(100);
  g_hook_calls = 0;
  SetLowMemoryHook(&ClaimsSuccessFreesNothing);
  EXPECT_EQ(Allocate(200), kNoBlock);
  EXPECT_EQ(g_hook_calls, 1);  // no endless retry on a hook that frees nothing
  EXPECT_EQ(g_reports, 1);
  // The failure is returned as before, but the report count stays at 1.
  EXPECT_EQ(Allocate(200), kNoBlock);
  EXPECT_EQ(g_reports, 1);
  // A quiet allocation never reports, even before the first report.
  SetFailureReport(&CountReport);
  g_reports = 0;
  EXPECT_EQ(Allocate(200, kQuiet), kNoBlock);
  EXPECT_EQ(g_reports, 0);
}

TEST_F(VirtualMemory, FailureWithoutReportWritesTheMessageAndExits255) {
  const std::string out = folder_.Path("stdout");
  const int code = platform::testing::RunInChild([&] {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDOUT_FILENO);
    SetFailureReport(nullptr);
    SetConventionalLimit(10);
    (void)Allocate(20);
    // Reached only if Allocate returns, and then the code would be 0, so 255 shows that the failed
    // allocation ended the process.
    return 0;
  });
  EXPECT_EQ(code, 255);
  // The child's standard output was turned into this file, so it must hold the message and nothing
  // more.
  EXPECT_EQ(folder_.Read("stdout"), kVirtualMemoryMessage);
}

TEST_F(VirtualMemory, RegisteredReportRaisesError68) {
  // The statement runs in a child process, whose exit code and standard error are both checked.
  // With no report set, as in the test before, the text goes to standard output instead.
  EXPECT_EXIT(
      {
        SetFailureReport(&RaiseVirtualMemoryError);
        SetConventionalLimit(10);
        (void)Allocate(20);
      },
      ::testing::ExitedWithCode(255), "ERROR CODE:68 VIRTUAL MEMORY ERROR");
}

TEST_F(VirtualMemory, ReadsAFileStraightIntoABlock) {
  folder_.Write("data", "0123456789");
  ASSERT_TRUE(ConfigurePool(0, folder_.path() + ",16"));
  platform::Handle file = platform::kNoHandle;
  ASSERT_EQ(
      platform::Open(folder_.Path("data").c_str(), platform::Access::kRead,
                     platform::Share::kDenyNone, &file),
      0);
  // The default limit puts the block into conventional memory, and 0 forces it into the swap file,
  // so both ways of reading a file into a block are run.
  for (uint32_t limit : {kDefaultConventionalLimit, 0u}) {
    SCOPED_TRACE(limit);
    SetConventionalLimit(limit);
    Block block(Allocate(8));
    uint32_t got = 0;
    // Ten bytes from offset 2 would end at 12 in a block of 8, so the call is refused whole and
    // not cut short.
    EXPECT_EQ(ReadFile(block.handle(), 2, file, 4, 10, &got),
              platform::kErrInvalidFunction);
    // 2 + 6 = 8 fills the block exactly to its end.
    EXPECT_EQ(ReadFile(block.handle(), 2, file, 4, 6, &got), 0);
    EXPECT_EQ(got, 6u);
    char bytes[8];
    ASSERT_TRUE(Read(block.handle(), 0, bytes, 8));
    // The two leading zeros show that bytes before the offset stay untouched, by the refused call
    // as well.
    EXPECT_EQ(std::string(bytes, 8), std::string(2, '\0') + "456789");
  }
  (void)platform::Close(file);
}

}  // namespace
}  // namespace korvel::vm
