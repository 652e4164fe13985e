// The virtual memory manager: the block table, the places blocks live in
// (conventional memory, memory pools, swap files), pool configuration from
// the environment, allocation with the low-memory hook, the once-only
// failure report and the figures.
//
// Handles. A handle is the block's index in the table (low 22 bits) and a
// generation (the 9 bits above, never 0), so that a handle freed, or
// dropped by Shutdown, does not name the next block given the same slot.
#include "vm/vm.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "core/core.h"
#include "platform/platform.h"

namespace korvel::vm {
namespace {

constexpr int kConventional = -1;  // place of a block outside the pools
// Index and generation together take 22 + 9 = 31 bits, so the sign bit of a handle stays clear and
// Find can reject every negative value at once.
constexpr uint32_t kIndexBits = 22;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr uint32_t kGenerationMask = 0x1FF;  // 9 bits: handles stay >= 0
constexpr uint32_t kMaxNameDraws = 32768;    // random names 0..32767
constexpr size_t kZeroChunk = 4096;

// One slot of the block table. The length, place and offset must stay as Place left them while the
// block lives, since Unplace uses them to work out what to give back. For a block in a swap pool,
// bytes stays null, and Read, Write and ReadFile choose their path by that.
struct BlockRecord {
  uint16_t generation = 0;       // 0: slot free
  uint16_t last_generation = 0;  // of the slot's previous block
  int8_t place = kConventional;
  uint32_t length = 0;
  uint64_t offset = 0;               // in the swap file
  std::unique_ptr<uint8_t[]> bytes;  // in memory
};

// One configured pool. Memory pools account for space with used, swap pools with the free map.
// Bytes of a swap file that are missing from the map belong to a block.
struct PoolState {
  bool active = false;
  PoolKind kind = PoolKind::kDiskSwap;
  uint64_t size = 0;
  uint64_t used = 0;  // memory pools: bytes held
  std::string path;
  platform::Handle file = platform::kNoHandle;
  std::map<uint64_t, uint64_t> free;  // swap: offset -> length, disjoint
};

// The state shared by all functions here. A slot index is in free_slots only while that slot's
// generation is 0, and live_blocks counts the other slots.
struct Manager {
  std::vector<BlockRecord> blocks;
  std::vector<uint32_t> free_slots;
  std::array<PoolState, kPoolCount> pools;
  uint32_t conventional_limit = kDefaultConventionalLimit;
  uint64_t conventional_used = 0;
  uint32_t live_blocks = 0;
  void (*report)() = nullptr;
  bool reported = false;
  bool (*low_memory)(uint32_t) = nullptr;
  std::minstd_rand random{1};
};

Manager& MemoryManager() {
  static Manager m;
  return m;
}

// Sums are kept in 64 bits because pools together can exceed what the 32-bit figures hold; a
// larger sum is shown as UINT32_MAX instead of wrapping to a small number.
uint32_t Saturate(uint64_t v) {
  return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

BlockRecord* Find(Handle h) {
  if (h < 0) return nullptr;
  const uint32_t u = static_cast<uint32_t>(h);
  const uint32_t index = u & kIndexMask;
  const uint32_t generation = (u >> kIndexBits) & kGenerationMask;
  Manager& m = MemoryManager();
  if (index >= m.blocks.size()) return nullptr;
  BlockRecord& b = m.blocks[index];
  if (b.generation == 0 || b.generation != generation) return nullptr;
  return &b;
}

// Written without offset + length, which could wrap in 32 bits. The first test keeps the
// subtraction from going below zero. For a block of 10 bytes, offset 8 with length 3 fails because
// only 2 bytes are left; offset 10 with length 0 passes.
bool InRange(const BlockRecord& b, uint32_t offset, uint32_t length) {
  return offset <= b.length && length <= b.length - offset;
}

// The once-only report of a failure.
void Report() {
  Manager& m = MemoryManager();
  if (m.reported) return;
  m.reported = true;
  if (m.report != nullptr) {
    m.report();
    return;
  }
  platform::WriteStandard(platform::StandardStream::kOutput,
                          kVirtualMemoryMessage);
  core::EndProgram(255);
}

// ---------------------------------------------------------------------------
// Swap-file stretches.

uint64_t LargestStretch(const PoolState& p) {
  uint64_t largest = 0;
  for (const auto& [offset, length] : p.free)
    largest = std::max(largest, length);
  return largest;
}

uint64_t FreeBytes(const PoolState& p) {
  if (!p.active) return 0;
  if (p.kind == PoolKind::kMemory) return p.size - p.used;
  uint64_t total = 0;
  for (const auto& [offset, length] : p.free) total += length;
  return total;
}

// First fit; returns false when no stretch is long enough.
bool TakeStretch(PoolState& p, uint64_t length, uint64_t* offset) {
  for (auto it = p.free.begin(); it != p.free.end(); ++it) {
    if (it->second < length) continue;
    *offset = it->first;
    // The remainder is worked out before the erase, which ends the iterator. Taking 30 from a
    // stretch of 100 at offset 0 leaves one of 70 at offset 30.
    const uint64_t rest = it->second - length;
    const uint64_t rest_at = it->first + length;
    p.free.erase(it);
    if (rest > 0) p.free.emplace(rest_at, rest);
    return true;
  }
  return false;
}

// Gives a stretch back, merged with the free neighbours on either side.
void GiveStretch(PoolState& p, uint64_t offset, uint64_t length) {
  if (length == 0) return;
  // Next is the first free stretch at or after the returned one, so only it and the one before can
  // touch it. With 0..9 and 30..49 free, giving back 20 bytes at 10 first joins the left one
  // (offset 0, length 30), then the right one, leaving a single stretch of 50 at 0. Erasing the
  // left entry does not disturb next, as map iterators survive the removal of other entries.
  auto next = p.free.lower_bound(offset);
  if (next != p.free.begin()) {
    auto before = std::prev(next);
    if (before->first + before->second == offset) {
      offset = before->first;
      length += before->second;
      p.free.erase(before);
    }
  }
  if (next != p.free.end() && offset + length == next->first) {
    length += next->second;
    p.free.erase(next);
  }
  p.free.emplace(offset, length);
}

// Clears a stretch in chunks; 10000 bytes go out as 4096, 4096 and 1808. A short write counts as a
// failure just like an error.
bool WriteZeros(platform::Handle file, uint64_t offset, uint64_t length) {
  static const std::array<uint8_t, kZeroChunk> zeros{};
  while (length > 0) {
    const uint32_t n =
        static_cast<uint32_t>(std::min<uint64_t>(length, kZeroChunk));
    uint32_t put = 0;
    if (platform::Current().file.write_at(file, offset, zeros.data(), n,
                                          &put) != 0 ||
        put != n) {
      return false;
    }
    offset += n;
    length -= n;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Placing a block.

std::unique_ptr<uint8_t[]> NewBytes(uint32_t length) {
  // The trailing parentheses zero the bytes, and nothrow turns exhaustion into null, so Place can
  // move on to the next place. A length of 0 still yields a non-null pointer.
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[length]());
}

// Tries every place in order; true with the record filled when one had room.
bool Place(uint32_t length, uint8_t flags, BlockRecord* b) {
  Manager& m = MemoryManager();
  if (m.conventional_used + length <= m.conventional_limit) {
    b->bytes = NewBytes(length);
    if (b->bytes != nullptr) {
      b->place = kConventional;
      m.conventional_used += length;
      return true;
    }
  }
  for (int i = 0; i < kPoolCount; ++i) {
    PoolState& p = m.pools[i];
    if (!p.active) continue;
    if (p.kind == PoolKind::kMemory) {
      if (p.size - p.used < length) continue;
      b->bytes = NewBytes(length);
      if (b->bytes == nullptr) continue;
      p.used += length;
      b->place = static_cast<int8_t>(i);
      return true;
    }
    if (flags & kResident) continue;
    uint64_t offset = 0;
    if (!TakeStretch(p, length, &offset)) continue;
    if (!WriteZeros(p.file, offset, length)) {
      GiveStretch(p, offset, length);
      continue;
    }
    b->place = static_cast<int8_t>(i);
    b->offset = offset;
    return true;
  }
  return false;
}

// Gives the block's bytes back to its place.
void Unplace(BlockRecord& b) {
  Manager& m = MemoryManager();
  if (b.place == kConventional) {
    m.conventional_used -= b.length;
  } else {
    PoolState& p = m.pools[b.place];
    if (p.kind == PoolKind::kMemory) {
      p.used -= b.length;
    } else {
      GiveStretch(p, b.offset, b.length);
    }
  }
  b.bytes.reset();
}

Handle NewHandle(BlockRecord&& record) {
  Manager& m = MemoryManager();
  uint32_t index;
  if (!m.free_slots.empty()) {
    index = m.free_slots.back();
    m.free_slots.pop_back();
  } else {
    if (m.blocks.size() > kIndexMask) return kNoBlock;
    index = static_cast<uint32_t>(m.blocks.size());
    m.blocks.emplace_back();
  }
  BlockRecord& slot = m.blocks[index];
  uint16_t generation =
      static_cast<uint16_t>((slot.last_generation + 1u) & kGenerationMask);
  if (generation == 0) generation = 1;
  record.generation = generation;
  record.last_generation = generation;
  slot = std::move(record);
  ++m.live_blocks;
  return static_cast<Handle>(index | (uint32_t{generation} << kIndexBits));
}

void DropBlock(uint32_t index) {
  Manager& m = MemoryManager();
  BlockRecord& b = m.blocks[index];
  const uint16_t generation = b.generation;
  b = BlockRecord{};
  b.last_generation = generation;  // the slot's next block gets a new one
  m.free_slots.push_back(index);
  --m.live_blocks;
}

// ---------------------------------------------------------------------------
// Pools.

void EndPool(int n) {
  Manager& m = MemoryManager();
  PoolState& p = m.pools[n];
  for (uint32_t i = 0; i < m.blocks.size(); ++i) {
    BlockRecord& b = m.blocks[i];
    if (b.generation != 0 && b.place == n) {
      if (p.kind == PoolKind::kMemory) p.used -= b.length;
      DropBlock(i);
    }
  }
  // The swap file's name went at creation: closing frees its blocks.
  if (p.file != platform::kNoHandle) (void)platform::Close(p.file);
  p = PoolState{};
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Cuts the swap file back to nothing, handing back whatever blocks a
// failed reservation left behind.
void CutToNothing(platform::Handle h) {
  const platform::FileOps& ops = platform::Current().file;
  uint64_t position = 0;
  uint32_t put = 0;
  if (ops.seek(h, 0, platform::Whence::kStart, &position) == 0) {
    (void)ops.write(h, nullptr, 0, &put);
  }
}

enum class Reservation : uint8_t { kDone, kDiskFull, kRefused };

// Asks the file system for real blocks for the whole of `size`.
Reservation Reserve(platform::Handle h, uint64_t size) {
  platform::SetLastErrno(0);
  const uint16_t error = platform::Current().file.reserve(h, 0, size);
  const int err = platform::LastErrno();
  if (error == platform::kErrNone) return Reservation::kDone;
  CutToNothing(h);
  if (error == platform::kErrDiskFull && (err == ENOSPC || err == EDQUOT)) {
    return Reservation::kDiskFull;
  }
  return Reservation::kRefused;
}

// Reserves the largest of size, size - 10240, size - 2 * 10240, ... (not
// below 10240 after the first) that the disk has room for; 0 when none
// fits or the file system refuses the size. Room only shrinks with the
// size, so the steps are searched by halving: at most 55 attempts
// however large the size, where stepping one by one from a size far beyond
// the free space would take millions.
uint64_t ReserveLargestFit(platform::Handle h, uint64_t size) {
  switch (Reserve(h, size)) {
    case Reservation::kDone:
      return size;
    case Reservation::kRefused:
      return 0;
    case Reservation::kDiskFull:
      break;
  }
  if (size < kSwapBackOff + kSwapBackOff) return 0;
  // Steps 1..last are the sizes left to try; find the first that fits.
  uint64_t low = 1;
  uint64_t high = (size - kSwapBackOff) / kSwapBackOff;
  uint64_t fit = 0;   // the smallest step known to fit, 0 while none
  bool held = false;  // the file holds the blocks of step `fit`
  while (low <= high) {
    const uint64_t step = low + (high - low) / 2;
    const Reservation r = Reserve(h, size - step * kSwapBackOff);
    if (r == Reservation::kRefused) return 0;
    if (r == Reservation::kDone) {
      fit = step;
      held = true;
      if (step == low) break;  // every smaller step was too large
      CutToNothing(h);
      held = false;
      high = step - 1;
    } else {
      low = step + 1;
    }
  }
  if (fit == 0) return 0;
  const uint64_t fit_size = size - fit * kSwapBackOff;
  if (!held && Reserve(h, fit_size) != Reservation::kDone) return 0;
  return fit_size;
}

// Creates the swap file and reserves its size; false when given up. The
// file's name is removed at once, the handle kept: the blocks stay the
// pool's until the handle is closed, and no swap file is left behind
// however the process ends.
bool OpenSwapFile(PoolState& p, const std::string& directory, uint64_t size) {
  Manager& m = MemoryManager();
  std::string base = directory;
  if (base.empty() || (base.back() != '\\' && base.back() != '/')) base += '\\';
  std::string path;
  uint32_t draws = 0;
  do {
    if (draws++ == kMaxNameDraws) return false;
    const uint32_t number = static_cast<uint32_t>(m.random() % kMaxNameDraws);
    path = platform::ResolveName(base + "VM" + std::to_string(number));
  } while (platform::Current().file.exists(path.c_str()));
  const platform::FileOps& ops = platform::Current().file;
  platform::Handle h = platform::kNoHandle;
  if (ops.create(path.c_str(), platform::Share::kDenyAll, &h) != 0) {
    return false;
  }
  if (ops.remove(path.c_str()) != 0) {
    (void)ops.close(h);
    (void)ops.remove(path.c_str());
    return false;
  }
  size = ReserveLargestFit(h, size);
  if (size == 0) {
    (void)ops.close(h);
    return false;
  }
  p.file = h;
  p.path = path;
  p.size = size;
  p.free.clear();
  p.free.emplace(0, size);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Start and end.

void Start() {
  Shutdown();
  Manager& m = MemoryManager();
  const platform::DateTime now = platform::Now();
  m.random.seed(1u + now.hundredths +
                100u * (now.second + 60u * (now.minute + 60u * now.hour)));
  for (int n = 0; n < kPoolCount; ++n) {
    const std::string name = "TVNVM" + std::to_string(n);
    const char* value = std::getenv(name.c_str());
    if (value != nullptr) (void)ConfigurePool(n, value);
  }
}

void InstallDumpFigures() { core::GetCoreHooks().vm_figures = &Figures; }

bool ConfigurePool(int n, const std::string& value) {
  if (n < 0 || n >= kPoolCount) return false;
  if (MemoryManager().pools[n].active) EndPool(n);
  const size_t comma = value.find(',');
  if (comma == std::string::npos) return false;
  const std::string directory = value.substr(0, comma);
  if (directory.size() > kMaxDirectoryLength) return false;
  const size_t second = value.find(',', comma + 1);
  std::string size_text =
      value.substr(comma + 1, second == std::string::npos ? std::string::npos
                                                          : second - comma - 1);
  size_text = size_text.substr(0, kMaxSizeDigits);
  uint64_t kilobytes = 0;
  for (char c : size_text) {
    if (c == ' ' && kilobytes == 0) continue;
    if (c < '0' || c > '9') break;
    kilobytes = kilobytes * 10 + static_cast<uint64_t>(c - '0');
  }
  if (kilobytes == 0) return false;
  const uint64_t size = kilobytes * 1024;
  PoolKind kind = PoolKind::kDiskSwap;
  if (second != std::string::npos && second + 1 < value.size() &&
      std::toupper(static_cast<unsigned char>(value[second + 1])) == 'M') {
    kind = PoolKind::kFastSwap;
  }
  PoolState& p = MemoryManager().pools[n];
  if (EqualsNoCase(directory, "MEMORY")) {
    p = PoolState{};
    p.kind = PoolKind::kMemory;
    p.size = size;
    p.active = true;
    return true;
  }
  PoolState fresh;
  fresh.kind = kind;
  if (!OpenSwapFile(fresh, directory, size)) return false;
  fresh.active = true;
  p = std::move(fresh);
  return true;
}

void Shutdown() {
  for (int n = 0; n < kPoolCount; ++n) {
    if (MemoryManager().pools[n].active) EndPool(n);
  }
}

PoolInfo Pool(int n) {
  PoolInfo info;
  if (n < 0 || n >= kPoolCount) return info;
  const PoolState& p = MemoryManager().pools[n];
  info.active = p.active;
  info.kind = p.kind;
  info.size = p.size;
  info.path = p.path;
  info.file = p.file;
  return info;
}

// ---------------------------------------------------------------------------
// Registration.

void SetFailureReport(void (*report)()) {
  MemoryManager().report = report;
  MemoryManager().reported = false;
}

void RaiseVirtualMemoryError() {
  core::FatalError("ERROR IN VIRTUAL MEMORY", core::kErrVirtualMemory);
}

void SetLowMemoryHook(bool (*hook)(uint32_t wanted)) {
  MemoryManager().low_memory = hook;
}

// ---------------------------------------------------------------------------
// Blocks.

Handle Allocate(uint32_t length, uint8_t flags) {
  Manager& m = MemoryManager();
  BlockRecord record;
  record.length = length;
  bool placed = Place(length, flags, &record);
  // The hook is asked again only while it answers success and frees
  // something, so a hook that frees nothing cannot hold the allocation.
  while (!placed && m.low_memory != nullptr) {
    const uint32_t before = TotalAvailable();
    if (!m.low_memory(length)) break;
    placed = Place(length, flags, &record);
    if (!placed && TotalAvailable() <= before) break;
  }
  if (placed) {
    const Handle h = NewHandle(std::move(record));
    if (h != kNoBlock) return h;
    Unplace(record);
  }
  if (!(flags & kQuiet)) Report();
  return kNoBlock;
}

void Free(Handle h) {
  BlockRecord* b = Find(h);
  if (b == nullptr) return;
  // The order matters: DropBlock wipes the length, place and offset that Unplace reads.
  Unplace(*b);
  DropBlock(static_cast<uint32_t>(h) & kIndexMask);
}

uint32_t Length(Handle h) {
  const BlockRecord* b = Find(h);
  return b == nullptr ? 0 : b->length;
}

bool Read(Handle h, uint32_t offset, void* out, uint32_t length) {
  BlockRecord* b = Find(h);
  if (b == nullptr || !InRange(*b, offset, length)) return false;
  if (length == 0) return true;
  if (b->bytes != nullptr) {
    std::memcpy(out, b->bytes.get() + offset, length);
    return true;
  }
  const PoolState& p = MemoryManager().pools[b->place];
  uint32_t got = 0;
  if (platform::Current().file.read_at(p.file, b->offset + offset, out, length,
                                       &got) != 0 ||
      got != length) {
    Report();
    return false;
  }
  return true;
}

bool Write(Handle h, uint32_t offset, const void* bytes, uint32_t length) {
  BlockRecord* b = Find(h);
  if (b == nullptr || !InRange(*b, offset, length)) return false;
  if (length == 0) return true;
  if (b->bytes != nullptr) {
    std::memcpy(b->bytes.get() + offset, bytes, length);
    return true;
  }
  const PoolState& p = MemoryManager().pools[b->place];
  uint32_t put = 0;
  if (platform::Current().file.write_at(p.file, b->offset + offset, bytes,
                                        length, &put) != 0 ||
      put != length) {
    Report();
    return false;
  }
  return true;
}

uint16_t ReadFile(Handle h, uint32_t offset, platform::Handle file,
                  uint64_t file_offset, uint32_t length, uint32_t* got) {
  *got = 0;
  BlockRecord* b = Find(h);
  if (b == nullptr || !InRange(*b, offset, length)) {
    return platform::kErrInvalidFunction;
  }
  const platform::FileOps& ops = platform::Current().file;
  if (b->bytes != nullptr) {
    // A block in memory is filled straight from the file, with no buffer between.
    return ops.read_at(file, file_offset, b->bytes.get() + offset, length, got);
  }
  std::vector<uint8_t> buffer(length);
  const uint16_t error =
      ops.read_at(file, file_offset, buffer.data(), length, got);
  // Stores just the bytes that arrived, even when the read also gave an error, and that error is
  // still returned afterwards. If storing fails, Write has already reported it and the caller gets
  // kErrGeneralFailure instead.
  if (*got > 0 && !Write(h, offset, buffer.data(), *got)) {
    return platform::kErrGeneralFailure;
  }
  return error;
}

// Null for a dead handle and for a block in a swap file. The pointer holds until the block is
// freed or its pool ends.
uint8_t* Address(Handle h) {
  BlockRecord* b = Find(h);
  return b == nullptr ? nullptr : b->bytes.get();
}

// ---------------------------------------------------------------------------
// Figures.

void SetConventionalLimit(uint32_t bytes) {
  MemoryManager().conventional_limit = bytes;
}
uint32_t ConventionalLimit() { return MemoryManager().conventional_limit; }

uint32_t AvailableForData() {
  const Manager& m = MemoryManager();
  return m.conventional_used >= m.conventional_limit
             ? 0
             : Saturate(m.conventional_limit - m.conventional_used);
}

uint32_t TotalAvailable() {
  uint64_t total = AvailableForData();
  for (const PoolState& p : MemoryManager().pools) total += FreeBytes(p);
  return Saturate(total);
}

Statistics Stats() {
  Statistics s;
  s.conventional_free = AvailableForData();
  s.conventional_largest = s.conventional_free;
  uint64_t ram_free = 0, disk_free = 0, ram_largest = 0, disk_largest = 0;
  for (const PoolState& p : MemoryManager().pools) {
    if (!p.active) continue;
    const uint64_t free = FreeBytes(p);
    const uint64_t largest =
        p.kind == PoolKind::kMemory ? free : LargestStretch(p);
    if (p.kind == PoolKind::kDiskSwap) {
      disk_free += free;
      disk_largest = std::max(disk_largest, largest);
    } else {
      ram_free += free;
      ram_largest = std::max(ram_largest, largest);
    }
  }
  s.ram_free = Saturate(ram_free);
  s.ram_largest = Saturate(ram_largest);
  s.disk_free = Saturate(disk_free);
  s.disk_largest = Saturate(disk_largest);
  s.blocks = MemoryManager().live_blocks;
  return s;
}

// The order of the four values is fixed for whoever calls through the vm_figures hook set in
// Start: largest before total, memory before disk.
void Figures(uint32_t out[4]) {
  const Statistics s = Stats();
  out[0] = s.ram_largest;
  out[1] = s.ram_free;
  out[2] = s.disk_largest;
  out[3] = s.disk_free;
}

}  // namespace korvel::vm
