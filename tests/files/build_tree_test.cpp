// BUILD's tree writer: key files written from entries given here, byte for
// byte against the bottom-up layout, and the equal values it reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "directory_fixture.h"
#include "files/files.h"
#include "files/internal.h"
#include "platform/platform.h"
#include "values/values.h"

namespace korvel::files::build {
namespace {

using Bytes = std::vector<uint8_t>;

// Entries in order from a list.
class ListSource : public EntrySource {
 public:
  explicit ListSource(const std::vector<Bytes>& entries) : entries_(entries) {}
  bool Next(const uint8_t** entry) override {
    *entry = entries_.at(next_++).data();
    return true;
  }

 private:
  const std::vector<Bytes>& entries_;
  size_t next_ = 0;
};

// n ascending entries: record number i + 1 (in reverse, to tell them from
// positions), value the big-endian i.
std::vector<Bytes> Ascending(uint32_t n, size_t key_length) {
  std::vector<Bytes> entries;
  for (uint32_t i = 0; i < n; ++i) {
    Bytes e(4 + key_length, 0);
    values::Put32(e.data(), n - i);
    for (size_t b = 0; b < 4 && b < key_length; ++b) {
      e[4 + key_length - 1 - b] = static_cast<uint8_t>(i >> (8 * b));
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

// The key file the layout rule gives, built here node by node: ceil(n / c)
// leaves, ceil(L / c) nodes per level above up to one; node 1 the root,
// each level numbered after the one above, leaves last; nodes full but the
// last of a level; a branch entry is its child's last entry pointing at the
// child.
Bytes Expected(const std::vector<Bytes>& entries, size_t key_length,
               uint8_t attributes, uint8_t components) {
  const size_t es = key_length + 4;
  const uint32_t c = NodeCapacity(key_length);
  const uint32_t n = static_cast<uint32_t>(entries.size());
  std::vector<std::vector<Bytes>> levels;  // leaves first: each node's entries
  std::vector<uint32_t> sizes;
  if (n > 0) {
    for (uint32_t size = (n + c - 1) / c;; size = (size + c - 1) / c) {
      sizes.push_back(size);
      if (size == 1) break;
    }
  }
  std::vector<uint32_t> start(sizes.size());
  uint32_t next = 1;
  for (size_t l = sizes.size(); l-- > 0;) {
    start[l] = next;
    next += sizes[l];
  }
  const uint32_t total = n == 0 ? 1 : next - 1;
  Bytes file((total + 1) * kNodeSize, 0);
  std::vector<Bytes> level_entries = entries;
  for (size_t l = 0; l < sizes.size(); ++l) {
    std::vector<Bytes> above;
    for (uint32_t g = 0; g < sizes[l]; ++g) {
      const uint32_t number = start[l] + g;
      uint8_t* node = file.data() + number * kNodeSize;
      const uint32_t count =
          std::min<uint32_t>(c, level_entries.size() - g * c);
      node[kNdCount] = static_cast<uint8_t>(count);
      values::Put32(node + kNdNext, g + 1 < sizes[l] ? number + 1 : 0);
      values::Put32(node + kNdPrevious, g > 0 ? number - 1 : 0);
      values::Put32(node + kNdParent,
                    l + 1 < sizes.size() ? start[l + 1] + g / c : 0);
      for (uint32_t j = 0; j < count; ++j) {
        std::memcpy(node + kNodeHeaderSize + j * es,
                    level_entries[g * c + j].data(), es);
      }
      Bytes last = level_entries[g * c + count - 1];
      values::Put32(last.data(), number);
      above.push_back(std::move(last));
    }
    level_entries = std::move(above);
  }
  uint8_t* h = file.data();
  values::Put32(h + kKhRoot, 1);
  values::Put32(h + kKhEntryCount, n);
  values::Put32(h + kKhNodeCount, total);
  values::Put32(h + kKhLastLeaf, total);
  values::Put32(h + kKhLastRecord,
                n > 0 ? values::Get32(entries.back().data()) : 0);
  values::Put32(h + kKhFirstRecord,
                n > 0 ? values::Get32(entries.front().data()) : 0);
  h[kKhAttributes] = attributes;
  h[kKhCapacity] = static_cast<uint8_t>(c);
  h[kKhComponents] = components;
  values::Put16(h + kKhEntrySize, static_cast<uint16_t>(es));
  values::Put16(h + kKhDepth, static_cast<uint16_t>(n == 0 ? 1 : sizes.size()));
  return file;
}

Bytes Written(const std::vector<Bytes>& entries, size_t key_length,
              uint8_t attributes, uint8_t components,
              EqualValues* equal = nullptr) {
  platform::Handle key = platform::kNoHandle;
  EXPECT_EQ(platform::Create("TREE.K01", platform::Share::kDenyWrite, &key), 0);
  Failure failure;
  ListSource source(entries);
  TreeWriter tree(key, key_length, attributes, components, failure);
  EXPECT_TRUE(tree.Write(source, static_cast<uint32_t>(entries.size()), equal,
                         nullptr, 0));
  (void)platform::Close(key);
  Bytes file = testing::FileBytes("TREE.K01");
  std::remove("TREE.K01");
  return file;
}

// The first byte at which two files differ, for the failure message.
std::string FirstDifference(const Bytes& got, const Bytes& want) {
  if (got.size() != want.size()) {
    return "size " + std::to_string(got.size()) + ", want " +
           std::to_string(want.size());
  }
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) {
      return "node " + std::to_string(i / kNodeSize) + " byte " +
             std::to_string(i % kNodeSize) + ": " + std::to_string(got[i]) +
             ", want " + std::to_string(want[i]);
    }
  }
  return "";
}

TEST(BuildTreeWriter, LayoutMatchesTheBottomUpRuleByteForByte) {
  testing::TempFolder folder;
  struct Case {
    std::string name;
    size_t key_length;
    uint32_t entries;
  };
  // Capacity 20 for keys of 20 bytes; 4 for keys of 100 bytes.
  const std::vector<Case> cases = {
      {"no entries", 20, 0},       {"one entry", 20, 1},
      {"one full leaf", 20, 20},   {"capacity + 1", 20, 21},
      {"40 entries", 20, 40},      {"two levels, last node short", 20, 401},
      {"three levels", 100, 40},   {"four levels", 100, 70},
      {"full top level", 100, 64}, {"one-byte key", 1, 500},
  };
  for (const Case& c : cases) {
    const std::vector<Bytes> entries = Ascending(c.entries, c.key_length);
    const uint8_t attributes = kKeyAttrNoCase, components = 2;
    const Bytes got = Written(entries, c.key_length, attributes, components);
    const Bytes want = Expected(entries, c.key_length, attributes, components);
    EXPECT_EQ(FirstDifference(got, want), "") << c.name;
  }
}

// Records the pairs of equal values it is told of.
class Pairs : public EqualValues {
 public:
  bool Equal(const uint8_t* previous, const uint8_t* entry,
             bool opens_group) override {
    told += std::to_string(values::Get32(previous)) + "-" +
            std::to_string(values::Get32(entry)) + (opens_group ? "+ " : " ");
    return true;
  }
  std::string told;
};

TEST(BuildTreeWriter, EqualNeighboursAreToldAcrossLeavesWithTheirGroups) {
  testing::TempFolder folder;
  const size_t kl = 100;  // four entries to a leaf
  const std::string values = "AAABCCCCCDEE";
  std::vector<Bytes> entries;
  for (size_t i = 0; i < values.size(); ++i) {
    Bytes e(4 + kl, 0);
    values::Put32(e.data(), static_cast<uint32_t>(i + 1));
    e[4] = static_cast<uint8_t>(values[i]);
    entries.push_back(std::move(e));
  }
  Pairs pairs;
  const Bytes got = Written(entries, kl, 0, 1, &pairs);
  EXPECT_EQ(pairs.told, "1-2+ 2-3 5-6+ 6-7 7-8 8-9 11-12+ ");
  EXPECT_EQ(FirstDifference(got, Expected(entries, kl, 0, 1)), "");
}

TEST(BuildTreeWriter, FailedWriteIsRecordedAsTheSystemError) {
  testing::TempFolder folder;
  platform::Handle key = platform::kNoHandle;
  ASSERT_EQ(platform::Create("TREE.K01", platform::Share::kDenyWrite, &key), 0);
  (void)platform::Close(key);
  ASSERT_EQ(platform::Open("TREE.K01", platform::Access::kRead,
                           platform::Share::kDenyNone, &key),
            0);
  const std::vector<Bytes> entries = Ascending(3, 20);
  ListSource source(entries);
  Failure failure;
  TreeWriter tree(key, 20, 0, 1, failure);
  EXPECT_FALSE(tree.Write(source, 3, nullptr, nullptr, 0));
  EXPECT_TRUE(failure.io);
  (void)platform::Close(key);
}

}  // namespace
}  // namespace korvel::files::build
