// BUILD's run merger over runs written here: the merged order, empty runs,
// equal values taken in run order, and a run the work file cuts short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

// One entry: a record number and a value of the key's length.
Value Entry(uint32_t record, const std::string& value, size_t key_length) {
  Value e(4 + key_length, 0);
  values::Put32(e.data(), record);
  std::memcpy(e.data() + 4, value.data(), std::min(value.size(), key_length));
  return e;
}

std::string Show(const Value& e) {
  return std::to_string(values::Get32(e.data())) + ":" +
         std::string(e.begin() + 4, e.end());
}

struct MergeCase {
  std::string name;
  size_t key_length;
  size_t common;  // the prefix every value shares
  std::vector<std::vector<Value>> runs;
  std::vector<std::string> want;  // Show of each merged entry
};

// Writes the runs back to back to a work file and merges them.
std::vector<std::string> Merge(const MergeCase& c, uint16_t* error = nullptr,
                               size_t extra = 0) {
  platform::Handle work = platform::kNoHandle;
  EXPECT_EQ(platform::Create("MERGE.KTP", platform::Share::kDenyAll, &work), 0);
  Failure failure;
  std::vector<SortedRun> runs;
  uint64_t offset = 0;
  size_t total = 0;
  for (const std::vector<Value>& run : c.runs) {
    SortedRun r;
    r.offset = offset;
    r.unread = r.left = static_cast<uint32_t>(run.size());
    for (const Value& e : run) {
      EXPECT_TRUE(WriteAll(work, offset, e.data(), e.size(), failure));
      offset += e.size();
    }
    total += run.size();
    runs.push_back(r);
  }
  RunMerger merger(c.key_length, work, runs, c.common, failure);
  std::vector<std::string> got;
  bool ok = merger.Start(nullptr, 0);
  for (size_t i = 0; ok && i < total + extra; ++i) {
    const uint8_t* e = nullptr;
    ok = merger.Next(&e);
    if (ok) got.push_back(Show(Value(e, e + 4 + c.key_length)));
  }
  if (error != nullptr) *error = ok ? 0 : failure.code;
  (void)platform::Close(work);
  std::remove("MERGE.KTP");
  return got;
}

std::vector<MergeCase> Cases() {
  constexpr size_t kl = 6;
  auto e = [](uint32_t n, const std::string& v) { return Entry(n, v, kl); };
  std::vector<MergeCase> cases;
  cases.push_back({"one run",
                   kl,
                   0,
                   {{e(2, "ALPHA"), e(1, "BRAVO"), e(3, "CHARLI")}},
                   {"2:ALPHA", "1:BRAVO", "3:CHARLI"}});
  cases.push_back(
      {"interleaved runs",
       kl,
       0,
       {{e(1, "AAAAAA"), e(2, "CCCCCC")},
        {e(3, "BBBBBB"), e(4, "DDDDDD")},
        {e(5, "AAAAAB")}},
       {"1:AAAAAA", "5:AAAAAB", "3:BBBBBB", "2:CCCCCC", "4:DDDDDD"}});
  cases.push_back({"empty runs among them",
                   kl,
                   0,
                   {{}, {e(1, "MMMMMM")}, {}, {e(2, "AAAAAA")}, {}},
                   {"2:AAAAAA", "1:MMMMMM"}});
  // Equal values: the earlier run first (it holds the smaller numbers).
  cases.push_back(
      {"ties broken by run order",
       kl,
       0,
       {{e(1, "SAME!!"), e(2, "ZZZZZZ")},
        {e(3, "SAME!!")},
        {e(4, "SAME!!"), e(5, "SAME!!")}},
       {"1:SAME!!", "3:SAME!!", "4:SAME!!", "5:SAME!!", "2:ZZZZZZ"}});
  cases.push_back({"shared prefix skipped",
                   kl,
                   3,
                   {{e(1,
                       "PRE"
                       "ZZZ")},
                    {e(2,
                       "PRE"
                       "AAA")}},
                   {"2:PREAAA", "1:PREZZZ"}});
  for (MergeCase& c : cases) {
    // Show gives the value's bytes as they are; expected texts pad to kl.
    for (std::string& w : c.want) w.resize(w.find(':') + 1 + kl, '\0');
  }
  return cases;
}

TEST(BuildRunMerger, MergesRunsInValueOrderThenRunOrder) {
  testing::TempFolder folder;
  for (const MergeCase& c : Cases()) {
    EXPECT_EQ(Merge(c), c.want) << c.name;
  }
}

// Long values decided past the two words the merger keeps per run, in
// many runs with buffers refilled as they are used up.
TEST(BuildRunMerger, ManyRunsOfLongValuesMatchStdSort) {
  testing::TempFolder folder;
  const size_t kl = 40;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> letter('A', 'C');
  MergeCase c{"many runs", kl, 0, {}, {}};
  std::vector<Value> all;
  uint32_t record = 0;
  for (int r = 0; r < 37; ++r) {
    std::vector<Value> run;
    for (int i = 0; i < 300 + r * 7; ++i) {
      std::string v(kl, 'X');
      v[20] = static_cast<char>(letter(rng));
      v[39] = static_cast<char>(letter(rng));
      run.push_back(Entry(++record, v, kl));
    }
    std::stable_sort(
        run.begin(), run.end(), [](const Value& a, const Value& b) {
          return std::memcmp(a.data() + 4, b.data() + 4, a.size() - 4) < 0;
        });
    all.insert(all.end(), run.begin(), run.end());
    c.runs.push_back(std::move(run));
  }
  std::stable_sort(all.begin(), all.end(), [](const Value& a, const Value& b) {
    const int d = std::memcmp(a.data() + 4, b.data() + 4, a.size() - 4);
    return d != 0 ? d < 0 : values::Get32(a.data()) < values::Get32(b.data());
  });
  for (const Value& e : all) c.want.push_back(Show(e));
  EXPECT_EQ(Merge(c), c.want);
}

TEST(BuildRunMerger, RunCutShortByTheWorkFileIs13) {
  testing::TempFolder folder;
  MergeCase c = Cases()[0];
  uint16_t error = 0;
  // One entry more than the runs hold is asked for.
  EXPECT_EQ(Merge(c, &error, 1).size(), 3u);
  EXPECT_EQ(error, 13);
  // A run that claims more entries than the file has.
  platform::Handle work = platform::kNoHandle;
  ASSERT_EQ(platform::Create("SHORT.KTP", platform::Share::kDenyAll, &work), 0);
  Failure failure;
  const Value one = Entry(1, "ABCDEF", 6);
  ASSERT_TRUE(WriteAll(work, 0, one.data(), one.size(), failure));
  SortedRun r;
  r.unread = r.left = 2;
  RunMerger merger(6, work, {r, r}, 0, failure);
  EXPECT_FALSE(merger.Start(nullptr, 0));
  EXPECT_EQ(failure.code, 13);
  (void)platform::Close(work);
}

}  // namespace
}  // namespace korvel::files::build
