// The record and node caches: CACHE and RELEASECACHE for data files and
// keys, the read and write hooks the record and node primitives call, and
// the release hook that gives cached memory back to the memory manager.
//
// Record cache: one memory block of cache count slots, exactly as the file
// stores them (prefix and data, scrambled when the file is), for records 1
// to last cached. Node cache: one memory block per node of the key's tree
// below the root, each holding
//   OFFSET SIZE MEANING
//   0      4    node number
//   4      1    changed flag (set by a write through the cache)
//   5      512  the node image
// kept in the order they were loaded (level 2 left to right, then level 3,
// ...), with an index from node number to element for the lookups.
//
// The caches never hold a change back: every write has gone to the file
// before the cached copy is updated, so dropping a cache loses nothing. The
// memory comes from the memory manager; the blocks of a cache are quiet
// allocations (a cache is only an optimisation), and the release hook may
// take them back whenever an allocation elsewhere runs short.
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <unordered_map>

#include "core/core.h"
#include "files/files.h"
#include "files/internal.h"
#include "values/values.h"
#include "vm/vm.h"

namespace korvel::files {

namespace {

constexpr std::string_view kCacheText = "ERROR IN CACHE";
constexpr uint32_t kReserve = 5000;      // always left free
constexpr uint32_t kNodeCost = 526;      // a node in the node limit
constexpr uint32_t kNodeByteCost = 516;  // a node in the byte form
constexpr uint32_t kElementNode = 0;     // element layout (above)
constexpr uint32_t kElementChanged = 4;
constexpr uint32_t kElementImage = 5;
constexpr uint32_t kElementSize = kElementImage + kNodeSize;  // 517
constexpr double kByteForm = 1000.0;

struct RecordCache {
  vm::Block block;
};

struct NodeElement {
  uint32_t node = 0;
  vm::Block block;
};
struct NodeCache {
  std::deque<NodeElement> list;                 // load order
  std::unordered_map<uint32_t, vm::Handle> at;  // node -> its block
};

struct CacheState {
  std::map<const FileDeclaration*, RecordCache> records;
  std::map<const KeyDeclaration*, NodeCache> nodes;
  bool installed = false;
  bool caching = false;      // CACHE is running: the hook does nothing
  bool hook_active = false;  // the hook is running: it does not recurse
};

CacheState& CacheTables() {
  static CacheState state;
  return state;
}

bool HoldsSlot(const DataFile& d, RecordNumber n) {
  return d.cache_count != 0 && n >= d.first_cached && n <= d.last_cached;
}

vm::Handle RecordBlock(const FileDeclaration& f) {
  auto found = CacheTables().records.find(&f);
  return found == CacheTables().records.end() ? vm::kNoBlock
                                              : found->second.block.handle();
}

vm::Handle NodeBlock(const KeyDeclaration& k, uint32_t node) {
  auto found = CacheTables().nodes.find(&k);
  if (found == CacheTables().nodes.end()) return vm::kNoBlock;
  auto element = found->second.at.find(node);
  return element == found->second.at.end() ? vm::kNoBlock : element->second;
}

// --- hooks of the record and node primitives -------------------------------

bool ReadSlot(FileDeclaration& f, RecordNumber n, uint8_t* slot) {
  const DataFile& d = f.data;
  if (!HoldsSlot(d, n)) return false;
  const vm::Handle h = RecordBlock(f);
  return h != vm::kNoBlock &&
         vm::Read(h, (n - d.first_cached) * uint32_t{d.record_length}, slot,
                  d.record_length);
}

void WroteSlot(FileDeclaration& f, RecordNumber n, const uint8_t* slot,
               size_t bytes) {
  const DataFile& d = f.data;
  if (!HoldsSlot(d, n)) return;
  const vm::Handle h = RecordBlock(f);
  if (h == vm::kNoBlock) return;
  if (!vm::Write(h, (n - d.first_cached) * uint32_t{d.record_length}, slot,
                 static_cast<uint32_t>(bytes))) {
    // The cached copy cannot follow the file: stop serving from it.
    (void)ReleaseCache(f);
  }
}

bool ReadCachedNode(KeyDeclaration& k, uint32_t node, uint8_t* image) {
  const vm::Handle h = NodeBlock(k, node);
  return h != vm::kNoBlock && vm::Read(h, kElementImage, image, kNodeSize);
}

void WroteNode(KeyDeclaration& k, uint32_t node, const uint8_t* image) {
  const vm::Handle h = NodeBlock(k, node);
  if (h == vm::kNoBlock) return;
  const uint8_t changed = 1;
  if (!vm::Write(h, kElementImage, image, kNodeSize) ||
      !vm::Write(h, kElementChanged, &changed, 1)) {
    detail::Raise(k.descriptor.handle, kCacheText,
                  core::kErrInsufficientMemory);
  }
}

void ReleaseForClose(FileDeclaration& f) { ReleaseCaches(f); }

// --- dropping ---------------------------------------------------------------

void DropRecords(FileDeclaration& f) {
  CacheTables().records.erase(&f);
  f.data.cache_count = f.data.first_cached = f.data.last_cached = 0;
}

void DropNodes(KeyDeclaration& k) {
  CacheTables().nodes.erase(&k);
  k.descriptor.cached_nodes = 0;
}

// Evicts the front node of a key's cache; false when it has none.
bool EvictFront(KeyDeclaration& k) {
  auto found = CacheTables().nodes.find(&k);
  if (found == CacheTables().nodes.end() || found->second.list.empty())
    return false;
  NodeCache& cache = found->second;
  // Writes went through to the file already, so a changed node needs no
  // write-back.
  cache.at.erase(cache.list.front().node);
  cache.list.pop_front();
  if (k.descriptor.cached_nodes > 1) --k.descriptor.cached_nodes;
  return true;
}

}  // namespace

void InstallCacheHooks() {
  CacheState& c = CacheTables();
  if (c.installed) return;
  c.installed = true;
  CacheHooks& hooks = Caches();
  hooks.read_slot = &ReadSlot;
  hooks.wrote_slot = &WroteSlot;
  hooks.read_node = &ReadCachedNode;
  hooks.wrote_node = &WroteNode;
  hooks.release = &ReleaseForClose;
  vm::SetLowMemoryHook(&ReleaseCacheMemory);
}

namespace {

// Marks CACHE as running for the hook while it lives.
class Caching {
 public:
  Caching() { CacheTables().caching = true; }
  ~Caching() { CacheTables().caching = false; }
  Caching(const Caching&) = delete;
  Caching& operator=(const Caching&) = delete;
};

uint32_t Truncate(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

// (available - 5000) div cost, 0 when less than 5000 is available.
uint32_t Limit(uint32_t available, uint32_t cost) {
  return available <= kReserve ? 0 : (available - kReserve) / cost;
}

// Reads one node of the key file for the loader; a failure is raised.
void LoadNode(KeyDeclaration& k, uint32_t node, uint8_t* image) {
  const KeyDescriptor& kd = k.descriptor;
  if (node < 1 || node > kd.node_count ||
      detail::ReadAt(kd.handle, uint64_t{node} * kNodeSize, image, kNodeSize) !=
          kNodeSize ||
      image[kNdCount] > kd.node_capacity) {
    detail::Raise(kd.handle, kCacheText, core::kErrInvalidKeyFile);
  }
}

// A node of the tree for the loader: the root, a node just cached, or the
// file.
void LevelNode(KeyDeclaration& k, uint32_t node, uint8_t* image) {
  if (node == k.descriptor.root_node) {
    std::memcpy(image, k.descriptor.root.data(), kNodeSize);
  } else if (!ReadCachedNode(k, node, image)) {
    LoadNode(k, node, image);
  }
}

// Loads up to `count` nodes below the root, breadth first; returns how
// many were cached (fewer when memory ran out).
uint32_t LoadNodes(KeyDeclaration& k, uint32_t count) {
  const KeyDescriptor& kd = k.descriptor;
  const size_t entry_size = k.key_length + 4u;
  NodeCache& cache = CacheTables().nodes[&k];
  NodeImage current;
  NodeImage child;
  std::memcpy(current.data(), kd.root.data(), kNodeSize);
  uint32_t level = 1;
  uint32_t next_level_first =
      current[kNdCount] > 0
          ? values::Get32(NodeEntry(current.data(), 0, entry_size))
          : 0;
  uint32_t loaded = 0;
  // Every node of the tree is visited at most once as a level node; more
  // visits mean links that go round in circles.
  for (uint32_t visits = 0; visits <= kd.node_count; ++visits) {
    for (size_t i = 0; i < current[kNdCount]; ++i) {
      if (loaded >= count) return loaded;
      const uint32_t node =
          values::Get32(NodeEntry(current.data(), i, entry_size));
      LoadNode(k, node, child.data());
      if (cache.at.count(node) != 0) continue;  // a damaged tree's repeat
      vm::Block block(vm::Allocate(kElementSize, vm::kQuiet));
      if (block.empty()) return loaded;
      uint8_t head[kElementImage] = {};
      values::Put32(head + kElementNode, node);
      if (!vm::Write(block.handle(), 0, head, kElementImage) ||
          !vm::Write(block.handle(), kElementImage, child.data(), kNodeSize)) {
        return loaded;
      }
      cache.at.emplace(node, block.handle());
      cache.list.push_back({node, std::move(block)});
      ++loaded;
    }
    const uint32_t next = NodeNext(current.data());
    if (next != 0) {
      LevelNode(k, next, current.data());
      continue;
    }
    // The level is done: stop above the leaves, else go down one.
    if (level + 1 >= kd.depth || next_level_first == 0) return loaded;
    ++level;
    LevelNode(k, next_level_first, current.data());
    next_level_first =
        current[kNdCount] > 0
            ? values::Get32(NodeEntry(current.data(), 0, entry_size))
            : 0;
  }
  detail::Raise(kd.handle, kCacheText, core::kErrInvalidKeyFile);
}

}  // namespace

// ---------------------------------------------------------------------------
// Sizes.

uint32_t CachedRecordCount(double amount, uint16_t record_length,
                           uint32_t limit) {
  if (!(amount > 0) || record_length == 0) return 0;
  uint32_t n;
  if (amount <= 1.0) {
    n = Truncate(amount * limit);
  } else if (amount < kByteForm) {
    n = Truncate(amount);
  } else if (amount == kByteForm) {
    n = 1000;
  } else {
    n = Truncate(amount / record_length);
  }
  return std::min(n, limit);
}

uint32_t CachedNodeCount(double amount, uint8_t capacity, uint32_t limit) {
  if (!(amount > 0)) return 0;
  uint32_t n;
  if (amount <= 1.0) {
    n = Truncate(amount * limit);
  } else if (amount < kByteForm) {
    double sum = 0;
    for (double k = 1; amount - k > 0; ++k) {
      sum += std::trunc(std::pow(static_cast<double>(capacity), amount - k));
      if (sum >= 4294967295.0) break;
    }
    n = Truncate(sum);
  } else {
    n = Truncate(amount / kNodeByteCost);  // exactly 1000 is bytes as well
  }
  return std::min(n, limit);
}

// ---------------------------------------------------------------------------
// CACHE and RELEASECACHE.

uint16_t Cache(FileDeclaration& f, double amount) {
  core::ClearError();
  if (!(amount > 0)) return 0;
  DataFile& d = f.data;
  if (d.open_state == kOpenClosed) {
    (void)OpenForOperation(f, kOpCache, kCacheText);
    core::ClearError();
  }
  if (d.record_count == 0) return 0;
  (void)ReleaseCache(f);
  Caching caching;
  const uint32_t limit = Limit(vm::AvailableForData(), d.record_length);
  uint32_t count = CachedRecordCount(amount, d.record_length, limit);
  count = std::min(count, d.record_count);
  if (count == 0) return 0;
  const uint32_t bytes = count * uint32_t{d.record_length};
  vm::Block block(vm::Allocate(bytes, vm::kQuiet));
  if (block.empty()) {
    d.cache_count = 0;
    detail::Raise(d.handle, kCacheText, core::kErrInsufficientMemory);
  }
  uint32_t got = 0;
  if (vm::ReadFile(block.handle(), 0, d.handle, d.data_offset, bytes, &got) !=
      0) {
    detail::RaiseIo(d.handle, d.path);
  }
  // A file shorter than its record count: only whole slots are held, so
  // that a short slot is still read (and refused) from the file.
  count = got / d.record_length;
  if (count == 0) return 0;
  CacheTables().records[&f].block = std::move(block);
  d.cache_count = count;
  d.first_cached = 1;
  d.last_cached = count;
  return 0;
}

uint16_t Cache(KeyDeclaration& k, double amount) {
  core::ClearError();
  if (!(amount > 0)) return 0;
  FileDeclaration& f = *k.file;
  if (f.data.open_state == kOpenClosed) {
    (void)OpenForOperation(f, kOpCache, kCacheText);
    core::ClearError();
  }
  KeyDescriptor& kd = k.descriptor;
  if (!kd.open) {
    const uint16_t e = OpenKeyFiles(f, kOpCache);
    if (e != 0) {
      core::FatalError(KeyFileName(f.data.path, k.number, k.is_index), e);
    }
  }
  if (kd.node_count < 2 || kd.depth < 2) return 0;
  DropNodes(k);
  Caching caching;
  const uint32_t limit = Limit(vm::TotalAvailable(), kNodeCost);
  uint32_t count = CachedNodeCount(amount, kd.node_capacity, limit);
  if (count >= kd.node_count) count = kd.node_count - 1;
  if (count < 1) return 0;
  const uint32_t loaded = LoadNodes(k, count);
  kd.cached_nodes = loaded + 1;
  return 0;
}

uint16_t ReleaseCache(FileDeclaration& f) {
  core::ClearError();
  if (f.data.cache_count != 0 || CacheTables().records.count(&f) != 0)
    DropRecords(f);
  return 0;
}

void ReleaseCaches(FileDeclaration& f) {
  (void)ReleaseCache(f);
  for (KeyDeclaration& k : f.keys) (void)ReleaseCache(k);
}

uint16_t ReleaseCache(KeyDeclaration& k) {
  core::ClearError();
  if (k.descriptor.cached_nodes != 0 || CacheTables().nodes.count(&k) != 0) {
    DropNodes(k);
  }
  return 0;
}

uint32_t CachedNodeNumber(const KeyDeclaration& k, size_t i) {
  auto found = CacheTables().nodes.find(&k);
  if (found == CacheTables().nodes.end() || i >= found->second.list.size())
    return 0;
  return found->second.list[i].node;
}

// ---------------------------------------------------------------------------
// The release hook.

bool ReleaseCacheMemory(uint32_t wanted) {
  CacheState& c = CacheTables();
  if (c.caching || c.hook_active) return false;
  const std::vector<OpenFileEntry>& table = OpenFiles();
  bool any_open = false;
  for (const OpenFileEntry& e : table) {
    if (e.kind == OpenKind::kData && e.owner != nullptr) any_open = true;
  }
  if (!any_open) return false;
  c.hook_active = true;
  // Record caches first, in table order, up to the first big enough.
  if (vm::TotalAvailable() < wanted) {
    for (const OpenFileEntry& e : table) {
      if (e.kind != OpenKind::kData || e.owner == nullptr) continue;
      DataFile& d = e.owner->data;
      if (d.cache_count == 0) continue;
      const uint64_t size = uint64_t{d.cache_count} * d.record_length;
      DropRecords(*e.owner);
      if (size >= wanted) break;
    }
  }
  // Then cached nodes, oldest first, key by key in table order.
  if (vm::TotalAvailable() < wanted) {
    uint64_t freed = 0;
    for (const OpenFileEntry& e : table) {
      if (freed >= wanted) break;
      if ((e.kind != OpenKind::kKey && e.kind != OpenKind::kIndex) ||
          e.owner == nullptr || e.key_number == 0 ||
          e.key_number > e.owner->keys.size()) {
        continue;
      }
      KeyDeclaration& k = e.owner->keys[e.key_number - 1];
      while (freed < wanted && EvictFront(k)) freed += kNodeSize;
    }
  }
  c.hook_active = false;
  return vm::TotalAvailable() >= wanted;
}

}  // namespace korvel::files
