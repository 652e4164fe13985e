// BUILD's sorter: the order of its list and of the runs it spills, against
// std::sort of the same entries, over inputs that exercise each path of
// the radix sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "directory_fixture.h"
#include "files/files.h"
#include "files/internal.h"
#include "platform/platform.h"
#include "values/values.h"

namespace korvel::files::build {
namespace {

using Value = std::vector<uint8_t>;

struct SortCase {
  std::string name;
  size_t key_length;
  size_t count;
  // The value of the i-th entry taken (record number i + 1).
  std::function<Value(size_t i, std::mt19937& rng)> value;
};

// Entries (record number, value) as the sorter lays them out.
std::vector<Value> Entries(const SortCase& c) {
  std::mt19937 rng(12345);
  std::vector<Value> entries;
  for (size_t i = 0; i < c.count; ++i) {
    Value v = c.value(i, rng);
    v.resize(c.key_length);
    Value e(4 + c.key_length);
    values::Put32(e.data(), static_cast<uint32_t>(i + 1));
    std::memcpy(e.data() + 4, v.data(), c.key_length);
    entries.push_back(std::move(e));
  }
  return entries;
}

// The order the sorter must give: by value, then by record number.
std::vector<Value> Sorted(std::vector<Value> entries) {
  std::sort(entries.begin(), entries.end(), [](const Value& a, const Value& b) {
    const int c = std::memcmp(a.data() + 4, b.data() + 4, a.size() - 4);
    return c != 0 ? c < 0 : values::Get32(a.data()) < values::Get32(b.data());
  });
  return entries;
}

std::string Show(const Value& e) {
  std::string s = std::to_string(values::Get32(e.data())) + ":";
  for (size_t i = 4; i < e.size(); ++i) {
    static const char kHex[] = "0123456789ABCDEF";
    s += kHex[e[i] >> 4];
    s += kHex[e[i] & 15];
  }
  return s;
}

Value Random(size_t n, std::mt19937& rng, int from = 0, int to = 255) {
  std::uniform_int_distribution<int> byte(from, to);
  Value v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(byte(rng));
  return v;
}

std::vector<SortCase> Cases() {
  std::vector<SortCase> cases;
  cases.push_back({"shared 12-byte prefix", 20, 1500, [](size_t, auto& rng) {
                     Value v(12, 'P');
                     Value tail = Random(8, rng, 'A', 'D');
                     v.insert(v.end(), tail.begin(), tail.end());
                     return v;
                   }});
  cases.push_back({"no shared prefix", 16, 1500,
                   [](size_t, auto& rng) { return Random(16, rng); }});
  cases.push_back(
      {"all equal", 10, 700, [](size_t, auto&) { return Value(10, 'Q'); }});
  cases.push_back({"descending", 8, 2000, [](size_t i, auto&) {
                     Value v(8);
                     const uint64_t x = 5000 - i;
                     for (int b = 0; b < 8; ++b)
                       v[7 - b] = (x >> (8 * b)) & 255;
                     return v;
                   }});
  cases.push_back(
      {"random letters, repeated values", 30, 3000,
       [](size_t, auto& rng) { return Random(30, rng, 'A', 'C'); }});
  cases.push_back({"fewer than a radix pass needs", 12, 20,
                   [](size_t, auto& rng) { return Random(12, rng); }});
  cases.push_back({"one-byte key", 1, 900,
                   [](size_t, auto& rng) { return Random(1, rng); }});
  cases.push_back({"three-byte key", 3, 900,
                   [](size_t, auto& rng) { return Random(3, rng, 0, 3); }});
  // Values that differ only next to the 8-byte word boundaries (bytes 7
  // and 8, 15 and 16) of keys that are not a multiple of 8.
  for (size_t length : {9u, 15u, 17u, 23u}) {
    cases.push_back(
        {"differs at word boundaries, key of " + std::to_string(length), length,
         1200, [length](size_t, auto& rng) {
           Value v(length, 'Z');
           for (size_t at : {7u, 8u, 15u, 16u}) {
             if (at < length) v[at] = Random(1, rng, 0, 5)[0];
           }
           return v;
         }});
  }
  // More varying bytes than one round packs, and differences past the
  // first 64-byte window of a long key.
  cases.push_back({"many varying bytes", 40, 1500,
                   [](size_t, auto& rng) { return Random(40, rng); }});
  cases.push_back(
      {"long key differing near its end", 255, 1000, [](size_t, auto& rng) {
         Value v(255, 'K');
         v[100] = Random(1, rng, 'A', 'B')[0];
         v[200] = Random(1, rng, 'A', 'C')[0];
         v[254] = Random(1, rng)[0];
         return v;
       }});
  return cases;
}

// Runs the sorter over a case's entries with a list of `capacity`.
struct SortRun {
  std::vector<SortedRun> runs;
  std::vector<Value> list_order;  // without runs: the entries from Next
  uint32_t entries = 0;
  size_t common = 0;
};

SortRun RunSorter(const SortCase& c, size_t capacity, WorkFile& work) {
  const std::vector<Value> entries = Entries(c);
  std::vector<uint8_t> list(capacity * (c.key_length + 4));
  std::vector<uint64_t> words(2 * capacity);
  Failure failure;
  EntrySorter sorter(c.key_length, list.data(), words.data(), capacity, work,
                     failure);
  for (const Value& e : entries) {
    EXPECT_TRUE(sorter.Take(values::Get32(e.data()), e.data() + 4));
  }
  EXPECT_TRUE(sorter.Finish());
  SortRun out;
  out.runs = sorter.runs();
  out.entries = sorter.entries();
  out.common = sorter.common_prefix();
  if (out.runs.empty()) {
    for (uint32_t i = 0; i < out.entries; ++i) {
      const uint8_t* e = nullptr;
      EXPECT_TRUE(sorter.Next(&e));
      out.list_order.emplace_back(e, e + 4 + c.key_length);
    }
  }
  return out;
}

void ExpectSameOrder(const std::vector<Value>& got,
                     const std::vector<Value>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(Show(got[i]), Show(want[i])) << what << ", entry " << i;
  }
}

TEST(BuildSorter, ListOrderMatchesStdSortByValueThenRecordNumber) {
  testing::TempFolder folder;
  for (const SortCase& c : Cases()) {
    WorkFile work{platform::kNoHandle, folder.File("SORT.KTP")};
    const SortRun run = RunSorter(c, c.count, work);
    EXPECT_TRUE(run.runs.empty()) << c.name;
    EXPECT_EQ(work.handle, platform::kNoHandle) << c.name;
    EXPECT_EQ(run.entries, c.count) << c.name;
    ExpectSameOrder(run.list_order, Sorted(Entries(c)), c.name);
  }
}

TEST(BuildSorter, FullListsSpillAsSortedRunsBackToBack) {
  testing::TempFolder folder;
  for (const SortCase& c : Cases()) {
    const size_t capacity = c.count / 3 + 1;  // three runs, the last shorter
    WorkFile work{platform::kNoHandle, folder.File("SORT.KTP")};
    const SortRun run = RunSorter(c, capacity, work);
    ASSERT_NE(work.handle, platform::kNoHandle) << c.name;
    (void)platform::Close(work.handle);
    const std::vector<uint8_t> file = testing::FileBytes(work.path);
    const std::vector<Value> entries = Entries(c);
    const size_t es = c.key_length + 4;
    ASSERT_EQ(file.size(), entries.size() * es) << c.name;
    ASSERT_EQ(run.runs.size(), (c.count + capacity - 1) / capacity) << c.name;
    uint64_t offset = 0;
    for (size_t r = 0; r < run.runs.size(); ++r) {
      // Run r holds the entries taken r-th, each list sorted on its own.
      const size_t from = r * capacity;
      const size_t to = std::min(c.count, from + capacity);
      const std::vector<Value> want = Sorted(
          std::vector<Value>(entries.begin() + from, entries.begin() + to));
      EXPECT_EQ(run.runs[r].offset, offset) << c.name << ", run " << r;
      EXPECT_EQ(run.runs[r].left, want.size()) << c.name << ", run " << r;
      std::vector<Value> got;
      for (size_t i = 0; i < want.size(); ++i, offset += es) {
        got.emplace_back(file.begin() + offset, file.begin() + offset + es);
      }
      ExpectSameOrder(got, want, c.name + ", run " + std::to_string(r));
    }
    std::remove(work.path.c_str());
  }
}

TEST(BuildSorter, CommonPrefixIsWhatEveryValueShares) {
  testing::TempFolder folder;
  const std::vector<SortCase> cases = Cases();
  struct Want {
    size_t case_index;
    size_t common;
  };
  // shared 12-byte prefix, all equal (the whole key), no shared prefix.
  for (const Want& w : {Want{0, 12}, Want{2, 10}, Want{1, 0}}) {
    const SortCase& c = cases[w.case_index];
    WorkFile work{platform::kNoHandle, folder.File("SORT.KTP")};
    EXPECT_EQ(RunSorter(c, c.count, work).common, w.common) << c.name;
  }
}

TEST(BuildSorter, SpillFailureIsRecordedAsTheSystemError) {
  testing::TempFolder folder;
  // The work file's folder does not exist: creating it fails.
  WorkFile work{platform::kNoHandle, folder.File("missing/SORT.KTP")};
  std::vector<uint8_t> list(2 * 8);
  std::vector<uint64_t> words(4);
  Failure failure;
  EntrySorter sorter(4, list.data(), words.data(), 2, work, failure);
  const uint8_t value[4] = {1, 2, 3, 4};
  EXPECT_TRUE(sorter.Take(1, value));
  EXPECT_TRUE(sorter.Take(2, value));
  EXPECT_FALSE(sorter.Take(3, value));
  EXPECT_TRUE(failure.io);
  EXPECT_NE(failure.dos, 0);
}

}  // namespace
}  // namespace korvel::files::build
