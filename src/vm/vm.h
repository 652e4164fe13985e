// vm: the virtual memory manager. Blocks of bytes addressed by a 32-bit
// handle, held in conventional memory or in one of up to five extra pools
// that the user configures through the environment variables TVNVM0 to
// TVNVM4. The runtime keeps in it what is large and not used all the time:
// the screen areas saved under windows, the value slots of open screens,
// the record and node caches of the file engine.
//
// Where a block lives. Conventional memory is ordinary memory of the
// process up to a limit (kDefaultConventionalLimit unless a test sets
// another). A new block goes to conventional memory while the limit allows,
// then to the active pools in the order 0 to 4:
//   - a memory pool (directory "MEMORY"): ordinary memory, the pool's size a
//     limit on the bytes it holds;
//   - a swap file: the block's bytes lie in the file at an offset taken
//     from the pool's list of free stretches (first fit; a freed stretch is
//     merged with its free neighbours).
// Blocks never move once allocated. When no place has room the low-memory
// hook (the file engine's cache release) is asked for the bytes, and the
// places are tried again each time it answers success; only when it
// answers failure (or there is none) does the allocation fail.
//
// Configuration (Start). TVNVMn = directory,size[,kind]:
//   directory  up to 80 characters; "MEMORY" (any case) makes a memory pool,
//              anything else is the directory of a swap file
//   size       kilobytes, a decimal number of up to 15 characters
//   kind       first letter after the second comma, either case: "M" a swap
//              file on a memory-speed device (counted under "RAM VM"), any
//              other letter or none a disk swap file ("DISK VM")
// A value without a comma, with a longer directory, or with a size of 0 is
// ignored: the pool is not used.
//
// Swap files are named "VM" and a random decimal number in the configured
// directory (a backslash is added when it ends with neither separator); the
// number is drawn again while such a file exists, from a generator seeded by
// the clock at Start. The name is removed right after the file is created:
// the pool keeps the open handle, the blocks are the pool's until it is
// closed, and no swap file outlives the process however it ends (a kill
// included). The size is reserved for real (platform reserve: the blocks
// are taken, not a sparse length), so a pool that starts cannot meet a full
// disk later. A full disk (ENOSPC, EDQUOT) tries 10240 bytes smaller, down
// to 10240 bytes, and the largest of those sizes that fits is found by
// halving the steps (a bounded number of attempts, whatever the size); the
// blocks of a failed attempt are given back before the next. A size the file
// system refuses (EFBIG, EINVAL, beyond its whole size) or any other failure
// gives the pool up at once. A pool given up has its file closed. A
// directory that does not exist or cannot be written leaves the pool unused.
//
// Failure report. The first allocation that cannot be served runs the
// registered failure report (the start-up registers RaiseVirtualMemoryError:
// error 68 "VIRTUAL MEMORY ERROR" through core::FatalError); with none
// registered it writes "\r\n  *** VIRTUAL MEMORY ERROR ***  \a\r\n" to
// standard output and ends the program (core::EndProgram) with exit code
// 255. Later failures are not reported again: the allocation returns
// kNoBlock. Allocations made with kQuiet never report; callers that can do
// without the memory (caches) use it. A swap-file read or write that fails
// is reported the same way.
//
// Layers: vm calls core and platform only. One thread; nothing here is
// reentrant except that the low-memory hook may free blocks while an
// allocation waits for it.
#ifndef KORVEL_VM_VM_H_
#define KORVEL_VM_VM_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace korvel::vm {

using Handle = int32_t;
inline constexpr Handle kNoBlock = -1;

inline constexpr int kPoolCount = 5;
inline constexpr size_t kMaxDirectoryLength = 80;
inline constexpr size_t kMaxSizeDigits = 15;
inline constexpr uint64_t kSwapBackOff = 10240;  // also the smallest pool
inline constexpr uint32_t kDefaultConventionalLimit = 16u << 20;  // 16 MiB
inline constexpr const char* kVirtualMemoryMessage =
    "\r\n  *** VIRTUAL MEMORY ERROR ***  \a\r\n";

enum class PoolKind : uint8_t {
  kMemory,    // directory "MEMORY": no file
  kFastSwap,  // swap file on a memory-speed device (kind M)
  kDiskSwap,  // swap file on a disk (kind D, the default)
};

// ---------------------------------------------------------------------------
// Start and end.

// Seeds the random names from the clock, then configures pools 0 to 4 from
// TVNVM0..TVNVM4 (rules above). Pools of an earlier Start are shut down
// first.
void Start();
// Installs Figures as the dump's core::GetCoreHooks().vm_figures (the
// program's start calls it, app::InstallHooks).
void InstallDumpFigures();
// Configures one pool from a variable's value (the work of Start for pool
// n; tests call it directly). Returns true when the pool is active.
bool ConfigurePool(int n, const std::string& value);
// Ends every pool: memory pools are marked free; swap pools drop their
// blocks, and their files (whose names are long gone) are closed. Blocks in
// conventional memory stay. Registered by the start-up as an end-of-program
// hook.
void Shutdown();

// The state of pool n (0..4) for the dump and for tests.
struct PoolInfo {
  bool active = false;
  PoolKind kind = PoolKind::kDiskSwap;
  uint64_t size = 0;  // bytes (the reserved length for a swap file)
  std::string path;   // the full path the swap file was created under
                      // (removed at once), empty for memory
  platform::Handle file = platform::kNoHandle;  // the swap file's handle
};
PoolInfo Pool(int n);

// ---------------------------------------------------------------------------
// Registration.

// The routine run once at the first failed allocation (nullptr: none).
// Registering arms the report again, as if no failure had been reported.
void SetFailureReport(void (*report)());
// The failure report of this system: raises 68 through core::FatalError.
[[noreturn]] void RaiseVirtualMemoryError();
// The low-memory hook: given the bytes wanted, answers true when it freed
// memory so that the allocation may be tried again (nullptr: none).
void SetLowMemoryHook(bool (*hook)(uint32_t wanted));

// ---------------------------------------------------------------------------
// Blocks.

// Allocation flags.
inline constexpr uint8_t kQuiet = 0x01;     // fail without the failure report
inline constexpr uint8_t kResident = 0x02;  // conventional or memory pool
                                            // only: Address() works

// Allocates a block of `length` bytes (0 is allowed), zero-filled. Returns
// its handle, or kNoBlock when no place has room after the low-memory hook
// (the failure report has run unless kQuiet, or it already ran once).
Handle Allocate(uint32_t length, uint8_t flags = 0);
// Frees a block; kNoBlock and unknown handles are ignored.
void Free(Handle h);
// The block's length, 0 for kNoBlock or an unknown handle.
uint32_t Length(Handle h);
// Copies length bytes at offset of the block out to / in from a caller's
// buffer. False (nothing copied) for an unknown handle or a range outside
// the block; a swap-file failure is reported (failure report) and false.
[[nodiscard]] bool Read(Handle h, uint32_t offset, void* out, uint32_t length);
[[nodiscard]] bool Write(Handle h, uint32_t offset, const void* bytes,
                         uint32_t length);
// Reads up to length bytes of a file at file_offset straight into the block
// at offset (one file read for a block in memory). Returns the platform's
// DOS error (0 on success) with *got the bytes read; 1 (invalid function)
// for a bad handle or range.
[[nodiscard]] uint16_t ReadFile(Handle h, uint32_t offset,
                                platform::Handle file, uint64_t file_offset,
                                uint32_t length, uint32_t* got);
// The bytes of a block in memory (conventional or a memory pool); nullptr
// for a swap-file block or an unknown handle. Stable until Free.
uint8_t* Address(Handle h);

// An owned block: frees itself. Move-only.
class Block {
 public:
  Block() = default;
  explicit Block(Handle h) : handle_(h) {}
  Block(Block&& other) noexcept : handle_(other.handle_) {
    other.handle_ = kNoBlock;
  }
  Block& operator=(Block&& other) noexcept {
    if (this != &other) {
      Free(handle_);
      handle_ = other.handle_;
      other.handle_ = kNoBlock;
    }
    return *this;
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() { Free(handle_); }
  Handle handle() const { return handle_; }
  bool empty() const { return handle_ == kNoBlock; }
  uint32_t size() const { return Length(handle_); }
  void reset() {
    Free(handle_);
    handle_ = kNoBlock;
  }

 private:
  Handle handle_ = kNoBlock;
};

// ---------------------------------------------------------------------------
// Figures.

// The limit on conventional memory (bytes); lowering it below what is in
// use only stops new blocks from going there.
void SetConventionalLimit(uint32_t bytes);
uint32_t ConventionalLimit();

// Memory available for data: free conventional memory (saturated to 32
// bits). Total memory available: that and the free bytes of every active
// pool (saturated).
uint32_t AvailableForData();
uint32_t TotalAvailable();

struct Statistics {
  uint32_t conventional_largest = 0, conventional_free = 0;
  uint32_t ram_largest = 0, ram_free = 0;    // memory pools, kind M swaps
  uint32_t disk_largest = 0, disk_free = 0;  // disk swap files
  uint32_t blocks = 0;                       // blocks allocated now
};
Statistics Stats();
// The dump's figures: out[0..1] "RAM VM" largest and total free, out[2..3]
// "DISK VM" largest and total free (the signature of core's vm_figures).
void Figures(uint32_t out[4]);

}  // namespace korvel::vm

#endif  // KORVEL_VM_VM_H_
