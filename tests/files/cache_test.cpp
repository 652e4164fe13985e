// The record and node caches: CACHE amounts, reads served from memory
// (platform reads counted per handle), writes seen at once and in the file,
// the release hook under memory pressure, RELEASECACHE and CLOSE.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/core.h"
#include "directory_fixture.h"
#include "files/files.h"
#include "values/values.h"
#include "vm/vm.h"

namespace korvel::files {
namespace {

using testing::Directory;
using testing::Entry;
using testing::TempFolder;

// Counts the platform reads per handle while it lives (over the table in
// force).
std::map<platform::Handle, int> g_reads;
const platform::Platform* g_below = nullptr;
class ReadCounter {
 public:
  ReadCounter() : previous_(&platform::Current()), table_(*previous_) {
    g_below = previous_;
    g_reads.clear();
    table_.file.read = [](platform::Handle h, void* b, uint32_t n,
                          uint32_t* got) -> uint16_t {
      ++g_reads[h];
      return g_below->file.read(h, b, n, got);
    };
    table_.file.read_at = [](platform::Handle h, uint64_t o, void* b,
                             uint32_t n, uint32_t* got) -> uint16_t {
      ++g_reads[h];
      return g_below->file.read_at(h, o, b, n, got);
    };
    platform::Install(&table_);
  }
  ~ReadCounter() { platform::Install(previous_); }
  static int Of(platform::Handle h) { return g_reads[h]; }
  static void Reset() { g_reads.clear(); }

 private:
  const platform::Platform* previous_;
  platform::Platform table_;
};

Entry Numbered(int i) {
  char name[24];
  std::snprintf(name, sizeof name, "BOARD %05d", i);
  return {name, 5550000 + i, i % 3 ? "HST" : "V32",
          "DESC " + std::to_string(i % 7)};
}

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vm::SetConventionalLimit(vm::kDefaultConventionalLimit);
    vm::SetFailureReport(nullptr);
    InstallCacheHooks();  // the program's start installs them
    dir_.CreateOpen();
  }
  void TearDown() override {
    (void)Close(dir_.file());
    vm::SetConventionalLimit(vm::kDefaultConventionalLimit);
  }
  void AddEntries(int from, int to) {
    for (int i = from; i <= to; ++i) ASSERT_EQ(dir_.AddEntry(Numbered(i)), 0);
  }
  std::vector<uint8_t> Slot(RecordNumber n) {
    const std::vector<uint8_t> bytes = testing::FileBytes("BBS.DAT");
    const DataFile& d = dir_.file().data;
    const size_t at = d.data_offset + (n - 1) * size_t{d.record_length};
    return {bytes.begin() + at, bytes.begin() + at + d.record_length};
  }
  // The key's nodes level by level, left to right, from the file (the
  // order CACHE loads them), without the root.
  std::vector<uint32_t> NodesBelowRoot(KeyDeclaration& k) {
    std::vector<uint32_t> out;
    const size_t es = k.key_length + 4u;
    NodeImage node = k.descriptor.root;
    for (int level = 1; level < k.descriptor.depth; ++level) {
      uint32_t first = values::Get32(NodeEntry(node.data(), 0, es));
      for (uint32_t n = first; n != 0;) {
        out.push_back(n);
        NodeImage img;
        ReadNode(k, n, img.data());
        n = NodeNext(img.data());
      }
      ReadNode(k, first, node.data());
    }
    return out;
  }

  TempFolder folder_;
  Directory dir_;
};

TEST(CacheAmounts, RecordCountFollowsTheMeaningOfTheAmount) {
  struct Case {
    double amount;
    uint16_t record_length;
    uint32_t limit;
    uint32_t want;
  };
  const Case cases[] = {
      {0, 74, 1000, 0},         {-1, 74, 1000, 0},
      {0.25, 74, 1000, 250},    {1.0, 74, 1000, 1000},
      {0.0001, 74, 1000, 0},    {50, 74, 100000, 50},
      {50.9, 74, 100000, 50},   {999.5, 74, 100000, 999},
      {1000, 74, 100000, 1000}, {2000, 74, 100000, 27},
      {1000.5, 74, 100000, 13}, {50, 74, 10, 10},
      {2000, 74, 5, 5},         {1e12, 74, 100000, 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "amount " << c.amount << " length " << c.record_length
                 << " limit " << c.limit);
    EXPECT_EQ(CachedRecordCount(c.amount, c.record_length, c.limit), c.want);
  }
}

TEST(CacheAmounts, NodeCountCountsLevelsBytesOrAFraction) {
  struct Case {
    double amount;
    uint8_t capacity;
    uint32_t limit;
    uint32_t want;
  };
  const Case cases[] = {
      {0, 18, 1000, 0},           {-3, 18, 1000, 0},
      {0.25, 18, 1000, 250},      {1, 18, 1000, 1000},
      {2, 18, 100000, 18},        {3, 18, 100000, 18 * 18 + 18},
      {4, 10, 100000, 1110},      {2.5, 4, 100000, 8 + 2},
      {1.5, 10, 100000, 3},       {1000, 18, 100000, 1},
      {5160, 18, 100000, 10},     {3, 18, 100, 100},
      {999, 124, 100000, 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "amount " << c.amount << " capacity " << int{c.capacity}
                 << " limit " << c.limit);
    EXPECT_EQ(CachedNodeCount(c.amount, c.capacity, c.limit), c.want);
  }
}

TEST_F(CacheTest, FileCacheHoldsTheAmountLoweredToTheRecordCount) {
  AddEntries(1, 40);
  DataFile& d = dir_.file().data;
  struct Case {
    double amount;
    uint32_t want;
  };
  // Each CACHE replaces the last, except an amount of 0 or less; a
  // fraction too small for one record drops it.
  const Case cases[] = {{50, 40},   {0, 40},       {-1, 40}, {5, 5},
                        {2000, 27}, {0.000001, 0}, {1.0, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount);
    EXPECT_EQ(Cache(dir_.file(), c.amount), 0);
    EXPECT_EQ(core::ErrorNumber(), 0);
    EXPECT_EQ(d.cache_count, c.want);
    EXPECT_EQ(d.first_cached, c.want ? 1u : 0u);
    EXPECT_EQ(d.last_cached, c.want);
  }
}

TEST_F(CacheTest, CachedRecordsAreReadWithoutTheFileAndWritesGoThrough) {
  AddEntries(1, 20);
  FileDeclaration& f = dir_.file();
  ReadCounter reads;
  ASSERT_EQ(Cache(f, 50), 0);
  EXPECT_EQ(f.data.cache_count, 20u);
  EXPECT_EQ(ReadCounter::Of(f.data.handle), 1);  // one read fills it
  ReadCounter::Reset();
  for (int i = 1; i <= 20; ++i) {
    ASSERT_EQ(Get(f, static_cast<RecordNumber>(i)), 0);
    EXPECT_EQ(dir_.Read(), Numbered(i)) << i;
  }
  EXPECT_EQ(ReadCounter::Of(f.data.handle), 0);

  // PUT of a held record: the next GET sees it without a file read, and the
  // file holds the same bytes as the cache.
  ASSERT_EQ(Get(f, 7), 0);
  Entry changed = Numbered(7);
  changed.desc = "CHANGED";
  dir_.Fill(changed);
  ASSERT_EQ(Put(f), 0);
  ReadCounter::Reset();
  dir_.Clear();
  ASSERT_EQ(Get(f, 7), 0);
  EXPECT_EQ(dir_.Read(), changed);
  EXPECT_EQ(ReadCounter::Of(f.data.handle), 0);
  std::vector<uint8_t> cached(f.data.record_length);
  ASSERT_TRUE(files::Caches().read_slot(f, 7, cached.data()));
  EXPECT_EQ(cached, Slot(7));

  // DELETE writes the prefix: the cached status follows, so the deleted
  // record is refused without a read.
  ASSERT_EQ(Delete(f), 0);
  ASSERT_TRUE(files::Caches().read_slot(f, 7, cached.data()));
  EXPECT_EQ(cached, Slot(7));
  EXPECT_EQ(Get(f, 7), core::kErrRecordNotFound);

  // ADD takes the deleted slot back: the cache holds the new record.
  ASSERT_EQ(dir_.AddEntry(Numbered(21)), 0);
  ASSERT_EQ(Pointer(f), 7u);
  ReadCounter::Reset();
  dir_.Clear();
  ASSERT_EQ(Get(f, 7), 0);
  EXPECT_EQ(dir_.Read(), Numbered(21));
  EXPECT_EQ(ReadCounter::Of(f.data.handle), 0);

  // A record added past the window is read from the file.
  ASSERT_EQ(dir_.AddEntry(Numbered(22)), 0);
  ASSERT_EQ(Pointer(f), 21u);
  ReadCounter::Reset();
  ASSERT_EQ(Get(f, 21), 0);
  EXPECT_EQ(dir_.Read(), Numbered(22));
  EXPECT_GT(ReadCounter::Of(f.data.handle), 0);
}

TEST_F(CacheTest, KeyOfOneNodeCachesNothing) {
  AddEntries(1, 5);
  KeyDeclaration& k = dir_.by_name();
  ASSERT_EQ(k.descriptor.depth, 1);
  EXPECT_EQ(Cache(k, 0.25), 0);
  EXPECT_EQ(k.descriptor.cached_nodes, 0u);
}

TEST_F(CacheTest, TwoLevelsCacheExactlyTheRootsChildren) {
  AddEntries(1, 60);
  KeyDeclaration& k = dir_.by_name();
  ASSERT_EQ(k.descriptor.depth, 2);
  const uint32_t children = k.descriptor.root[kNdCount];
  EXPECT_EQ(Cache(k, 2), 0);
  EXPECT_EQ(k.descriptor.cached_nodes, children + 1);
  const std::vector<uint32_t> want = NodesBelowRoot(k);
  ASSERT_EQ(want.size(), children);
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(CachedNodeNumber(k, i), want[i]) << i;
  }
}

TEST_F(CacheTest, NodeCacheServesAScanAndFollowsEveryChange) {
  testing::NoSync fast;
  AddEntries(1, 400);
  KeyDeclaration& k = dir_.by_name();
  ASSERT_GE(k.descriptor.depth, 3);
  FileDeclaration& f = dir_.file();
  ReadCounter reads;
  ASSERT_EQ(Cache(k, 1.0), 0);
  EXPECT_EQ(k.descriptor.cached_nodes, k.descriptor.node_count);
  const std::vector<uint32_t> order = NodesBelowRoot(k);
  ASSERT_EQ(order.size(), k.descriptor.node_count - 1);
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(CachedNodeNumber(k, i), order[i]) << i;
  }
  // A whole scan in key order reads no node from the key file.
  ReadCounter::Reset();
  ASSERT_EQ(Set(k), 0);
  int seen = 0;
  while (Next(f) == 0) ++seen;
  EXPECT_EQ(seen, 400);
  EXPECT_EQ(ReadCounter::Of(k.descriptor.handle), 0);

  // Adds, changes and deletes split and merge nodes while cached: the tree
  // stays whole and every cached image equals the file's node.
  for (int i = 401; i <= 520; ++i) ASSERT_EQ(dir_.AddEntry(Numbered(i)), 0);
  for (RecordNumber n = 3; n <= 300; n += 3) {
    ASSERT_EQ(Get(f, n), 0);
    ASSERT_EQ(Delete(f), 0);
  }
  EXPECT_TRUE(CheckKeyTree(k).empty());
  const std::vector<uint8_t> file = testing::FileBytes("BBS.K01");
  for (size_t i = 0;; ++i) {
    const uint32_t node = CachedNodeNumber(k, i);
    if (node == 0) break;
    NodeImage cached;
    ASSERT_TRUE(files::Caches().read_node(k, node, cached.data()));
    EXPECT_EQ(0, std::memcmp(cached.data(), file.data() + node * kNodeSize,
                             kNodeSize))
        << "node " << node;
  }
}

// Leaves no conventional memory free.
void UseUpMemory() {
  vm::SetConventionalLimit(vm::ConventionalLimit() - vm::AvailableForData());
  ASSERT_EQ(vm::AvailableForData(), 0u);
}

TEST_F(CacheTest, ReleaseHookGivesRecordsThenNodesBack) {
  testing::NoSync fast;
  AddEntries(1, 400);
  FileDeclaration& f = dir_.file();
  KeyDeclaration& k = dir_.by_name();
  ASSERT_EQ(Cache(f, 1.0), 0);
  ASSERT_EQ(Cache(k, 1.0), 0);
  const uint32_t nodes = k.descriptor.cached_nodes;
  const uint32_t third = CachedNodeNumber(k, 2);
  ASSERT_GT(nodes, 4u);

  // The record cache (400 x 74 = 29600 bytes) covers 20000 bytes alone.
  UseUpMemory();
  vm::Block records(vm::Allocate(20000));
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(f.data.cache_count, 0u);
  EXPECT_EQ(k.descriptor.cached_nodes, nodes);

  // Then nodes go, the first loaded first, 512 bytes counted for each.
  UseUpMemory();
  vm::Block two_nodes(vm::Allocate(1024));
  ASSERT_FALSE(two_nodes.empty());
  EXPECT_EQ(k.descriptor.cached_nodes, nodes - 2);
  EXPECT_EQ(CachedNodeNumber(k, 0), third);

  // With every node evicted the key still counts as cached, with an empty
  // list.
  UseUpMemory();
  vm::Block all(vm::Allocate((nodes - 3) * 517u));
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(k.descriptor.cached_nodes, 1u);
  EXPECT_EQ(CachedNodeNumber(k, 0), 0u);

  // Reads and the tree are right after the release.
  for (RecordNumber n = 1; n <= 400; n += 57) {
    ASSERT_EQ(Get(f, n), 0);
    EXPECT_EQ(dir_.Read(), Numbered(static_cast<int>(n)));
  }
  EXPECT_TRUE(CheckKeyTree(k).empty());
  ASSERT_EQ(Get(k, 123), 0);
  EXPECT_EQ(dir_.Read(), Numbered(123));
}

TEST_F(CacheTest, ReleaseHookRefusesWithoutOpenFiles) {
  ASSERT_EQ(Close(dir_.file()), 0);
  EXPECT_FALSE(ReleaseCacheMemory(100));
}

TEST_F(CacheTest, ReleaseCacheAndCloseFreeTheMemory) {
  AddEntries(1, 200);
  FileDeclaration& f = dir_.file();
  KeyDeclaration& k = dir_.by_name();
  const uint32_t blocks = vm::Stats().blocks;
  // Nothing cached: RELEASECACHE does nothing, error register 0.
  core::SetError(33);
  EXPECT_EQ(ReleaseCache(f), 0);
  EXPECT_EQ(core::ErrorNumber(), 0);
  EXPECT_EQ(ReleaseCache(k), 0);
  EXPECT_EQ(vm::Stats().blocks, blocks);

  ASSERT_EQ(Cache(f), 0);
  ASSERT_EQ(Cache(k), 0);
  EXPECT_GT(vm::Stats().blocks, blocks + 1);
  // RELEASECACHE of the file keeps the key's cache.
  EXPECT_EQ(ReleaseCache(f), 0);
  EXPECT_EQ(f.data.cache_count, 0u);
  EXPECT_NE(k.descriptor.cached_nodes, 0u);
  EXPECT_EQ(ReleaseCache(k), 0);
  EXPECT_EQ(k.descriptor.cached_nodes, 0u);
  EXPECT_EQ(vm::Stats().blocks, blocks);

  ASSERT_EQ(Cache(f), 0);
  ASSERT_EQ(Cache(k), 0);
  ASSERT_EQ(Cache(dir_.by_number()), 0);
  ASSERT_EQ(Close(f), 0);
  EXPECT_EQ(vm::Stats().blocks, blocks);
  EXPECT_EQ(f.data.cache_count, 0u);
  EXPECT_EQ(k.descriptor.cached_nodes, 0u);
  EXPECT_EQ(dir_.by_number().descriptor.cached_nodes, 0u);
}

TEST_F(CacheTest, CacheOpensAClosedFile) {
  AddEntries(1, 60);
  FileDeclaration& f = dir_.file();
  ASSERT_EQ(Close(f), 0);
  EXPECT_EQ(Cache(dir_.by_type(), 2), 0);
  EXPECT_NE(f.data.open_state, kOpenClosed);
  EXPECT_GT(dir_.by_type().descriptor.cached_nodes, 1u);
  ASSERT_EQ(Close(f), 0);
  EXPECT_EQ(Cache(f, 10), 0);
  EXPECT_EQ(f.data.cache_count, 10u);
}

}  // namespace
}  // namespace korvel::files
