// The browse tables' paging routines run against the engine: a page table of
// 19 rows filled by NEXT and PREVIOUS after SET on a key, exactly as the
// browse procedures do it, and the rows compared with a window of the key's
// entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "directory_fixture.h"
#include "files/files.h"

namespace korvel::files {
namespace {

using testing::Directory;
using testing::Entry;
using testing::TempFolder;

constexpr size_t kPageSize = 19;

struct Row {
  RecordNumber record = 0;
  Entry entry;
};

// The page table and the routines of a browse on one key.
class Browse {
 public:
  Browse(Directory& dir, int key) : dir_(dir), key_(dir.key(key)), k_(key) {}

  const std::vector<Row>& rows() const { return rows_; }
  std::vector<RecordNumber> Records() const {
    std::vector<RecordNumber> out;
    for (const Row& r : rows_) out.push_back(r.record);
    return out;
  }

  void FirstPage() {
    rows_.clear();
    dir_.Clear();
    (void)Set(key_);
    for (size_t i = 0; i < kPageSize; ++i) {
      if (!ReadNext()) break;
    }
    dir_.Clear();
  }
  void LastPage() {
    rows_.clear();
    dir_.Clear();
    (void)Set(key_);
    for (size_t i = 0; i < kPageSize; ++i) {
      if (!ReadPrevious()) break;
    }
    dir_.Clear();
  }
  void FillForward() {
    const size_t count_at_start = rows_.size();
    for (size_t i = 0; i < kPageSize; ++i) {
      if (!ReadNext()) {
        if (count_at_start == 0) {
          LastPage();
          return;
        }
        break;
      }
    }
    dir_.Clear();
  }
  void FillBackward() {
    for (size_t i = 0; i < kPageSize; ++i) {
      if (!ReadPrevious()) break;
    }
    dir_.Clear();
  }
  // The record buffer holds the record (after an update form) or only a key
  // value; target 0 starts at the first entry not below that value.
  void PageFromRecord(RecordNumber target) {
    (void)Set(key_, key_, target);
    if (target == 0) {
      (void)Next(dir_.file());
      target = Pointer(dir_.file());
      (void)Skip(dir_.file(), -1);
    }
    rows_.clear();
    FillForward();
  }
  void RefreshFromFirstRow() {
    KeyFromEntry(rows_.front());
    (void)Set(key_, key_, rows_.front().record);
    rows_.clear();
    FillForward();
  }
  void PageDown() {
    PositionAfterLast();
    FillForward();
  }
  void PageUp() {
    PositionBeforeFirst();
    FillBackward();
  }
  void Down() {
    PositionAfterLast();
    (void)ReadNext();
    dir_.Clear();
  }
  void Up() {
    PositionBeforeFirst();
    (void)ReadPrevious();
    dir_.Clear();
  }

 private:
  void CopyRecordToEntry(Row* row) {
    row->entry = dir_.Read();
    row->record = Pointer(dir_.file());
  }
  void KeyFromEntry(const Row& row) {
    dir_.Clear();
    switch (k_) {
      case 0:
        dir_.SetName(row.entry.name);
        break;
      case 1:
        dir_.SetNumber(row.entry.number);
        break;
      case 2:
        dir_.SetType(row.entry.type);
        break;
      default:
        dir_.SetDesc(row.entry.desc);
        break;
    }
  }
  // The found flag follows EOF and BOF only: a NEXT or PREVIOUS that fails
  // after them being 0 puts a row without a record into the table.
  bool ReadNext() {
    if (Eof(dir_.file())) return false;
    (void)Next(dir_.file());
    Row row;
    CopyRecordToEntry(&row);
    rows_.push_back(row);
    if (rows_.size() > kPageSize) rows_.erase(rows_.begin());
    return true;
  }
  bool ReadPrevious() {
    if (Bof(dir_.file())) return false;
    (void)Previous(dir_.file());
    Row row;
    CopyRecordToEntry(&row);
    rows_.insert(rows_.begin(), row);
    if (rows_.size() > kPageSize) rows_.pop_back();
    return true;
  }
  void PositionAfterLast() {
    KeyFromEntry(rows_.back());
    (void)Set(key_, key_, rows_.back().record);
    (void)Next(dir_.file());
  }
  void PositionBeforeFirst() {
    KeyFromEntry(rows_.front());
    (void)Set(key_, key_, rows_.front().record);
    (void)Previous(dir_.file());
  }

  Directory& dir_;
  KeyDeclaration& key_;
  int k_;
  std::vector<Row> rows_;
};

std::string Name(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "BOARD %02d", i);
  return buf;
}

// A directory of n boards added out of order, so that key order and record
// order differ; board i has name Name(i) and type "T<i mod 3>".
class BrowseTables : public ::testing::Test {
 protected:
  void Fill(int n) {
    dir_.CreateOpen();
    for (int j = 0; j < n; ++j) {
      const int i = (j * 7) % n;  // 7 is prime to 30 and 45
      ASSERT_EQ(
          dir_.AddEntry({Name(i), 5550000 + i, "T" + std::to_string(i % 3),
                         "board number " + std::to_string(i)}),
          0);
    }
  }
  // The key's entries in key order.
  std::vector<RecordNumber> KeyOrder(int key) {
    std::vector<RecordNumber> out;
    for (const LeafEntry& e : KeyEntries(dir_.key(key))) {
      out.push_back(e.record);
    }
    return out;
  }
  // Entries [first, first + 19) of the key (fewer at the end).
  std::vector<RecordNumber> Window(int key, size_t first) {
    const std::vector<RecordNumber> all = KeyOrder(key);
    first = std::min(first, all.size());
    const size_t last = std::min(all.size(), first + kPageSize);
    return {all.begin() + static_cast<std::ptrdiff_t>(first),
            all.begin() + static_cast<std::ptrdiff_t>(last)};
  }
  size_t IndexOf(int key, RecordNumber record) {
    const std::vector<RecordNumber> all = KeyOrder(key);
    return static_cast<size_t>(std::find(all.begin(), all.end(), record) -
                               all.begin());
  }
  size_t LastStart(int key) {
    const size_t n = KeyOrder(key).size();
    return n > kPageSize ? n - kPageSize : 0;
  }

  TempFolder folder_;
  Directory dir_;
};

TEST_F(BrowseTables, PagesDownAndUpOverThirtyRecordsInEveryKey) {
  Fill(30);
  for (int key = 0; key < 4; ++key) {
    SCOPED_TRACE("key " + std::to_string(key));
    Browse b(dir_, key);
    b.FirstPage();
    EXPECT_EQ(b.Records(), Window(key, 0));
    b.PageDown();  // 11 left: the last page stays full
    EXPECT_EQ(b.Records(), Window(key, 11));
    b.PageDown();
    EXPECT_EQ(b.Records(), Window(key, 11));
    b.PageUp();
    EXPECT_EQ(b.Records(), Window(key, 0));
    b.PageUp();
    EXPECT_EQ(b.Records(), Window(key, 0));
    b.LastPage();
    EXPECT_EQ(b.Records(), Window(key, 11));
  }
}

TEST_F(BrowseTables, ScrollsByOneLineAndStopsAtBothEnds) {
  Fill(45);
  for (int key = 0; key < 4; ++key) {
    SCOPED_TRACE("key " + std::to_string(key));
    Browse b(dir_, key);
    b.FirstPage();
    b.Up();
    EXPECT_EQ(b.Records(), Window(key, 0));
    for (size_t s = 1; s <= 26; ++s) {
      b.Down();
      ASSERT_EQ(b.Records(), Window(key, s)) << "after Down to " << s;
    }
    b.Down();  // the last row is the key's last record
    EXPECT_EQ(b.Records(), Window(key, 26));
    for (size_t s = 26; s-- > 0;) {
      b.Up();
      ASSERT_EQ(b.Records(), Window(key, s)) << "after Up to " << s;
    }
    b.Up();
    EXPECT_EQ(b.Records(), Window(key, 0));
  }
}

TEST_F(BrowseTables, PagesThroughFortyFiveRecordsInBothDirections) {
  Fill(45);
  for (int key = 0; key < 4; ++key) {
    SCOPED_TRACE("key " + std::to_string(key));
    Browse b(dir_, key);
    b.FirstPage();
    b.PageDown();
    EXPECT_EQ(b.Records(), Window(key, 19));
    b.PageDown();  // 7 left
    EXPECT_EQ(b.Records(), Window(key, 26));
    b.PageUp();
    EXPECT_EQ(b.Records(), Window(key, 7));
    b.PageUp();
    EXPECT_EQ(b.Records(), Window(key, 0));
    b.LastPage();
    b.PageUp();
    EXPECT_EQ(b.Records(), Window(key, 7));
  }
}

TEST_F(BrowseTables, PageFromRecordStartsAtItOrShowsTheLastPage) {
  Fill(45);
  for (int key = 0; key < 4; ++key) {
    const std::vector<RecordNumber> order = KeyOrder(key);
    for (size_t at :
         {size_t{0}, size_t{1}, size_t{17}, size_t{18}, size_t{19}, size_t{25},
          size_t{26}, size_t{27}, size_t{43}, size_t{44}}) {
      SCOPED_TRACE("key " + std::to_string(key) + ", record at " +
                   std::to_string(at));
      ASSERT_EQ(Get(dir_.file(), order[at]), 0);
      Browse b(dir_, key);
      b.PageFromRecord(order[at]);
      EXPECT_EQ(b.Records(), Window(key, std::min(at, LastStart(key))));
      // The rows go on correctly from there in both directions.
      b.PageUp();
      EXPECT_EQ(b.Records(),
                Window(key, std::min(at, LastStart(key)) >= kPageSize
                                ? std::min(at, LastStart(key)) - kPageSize
                                : 0));
    }
  }
}

TEST_F(BrowseTables, PageFromAKeyValueWithoutRecordStartsAtTheNextEntry) {
  Fill(45);
  struct Case {
    std::string name;
    size_t first;  // index in name order of the first row
  };
  for (const Case& c : {Case{"BOARD 10", 10}, Case{"BOARD 10A", 11},
                        Case{"A", 0}, Case{"BOARD 40X", 26}, Case{"ZZZ", 26}}) {
    SCOPED_TRACE(c.name);
    dir_.Clear();
    dir_.SetName(c.name);
    Browse b(dir_, 0);
    b.PageFromRecord(0);
    EXPECT_EQ(b.Records(), Window(0, c.first));
  }
}

TEST_F(BrowseTables, AddNearTheEndShowsTheLastPageWithTheNewRecord) {
  Fill(45);
  for (int key = 0; key < 4; ++key) {
    SCOPED_TRACE("key " + std::to_string(key));
    Browse b(dir_, key);
    b.LastPage();
    // Sorts between the last two entries of the name and description keys,
    // last in the number key and among the last T2 entries in the type key.
    const std::string name = Name(43) + "A" + std::to_string(key);
    ASSERT_EQ(dir_.AddEntry({name, 5550043 * 10 + key, "T2",
                             "board number 43" + std::to_string(key)}),
              0);
    const RecordNumber added = Pointer(dir_.file());
    ASSERT_NE(added, 0u);
    ASSERT_GT(IndexOf(key, added), LastStart(key));
    b.PageFromRecord(added);
    EXPECT_EQ(b.Records(),
              Window(key, std::min(IndexOf(key, added), LastStart(key))));
    EXPECT_EQ(b.Records().size(), kPageSize);
  }
}

TEST_F(BrowseTables, AddedRecordBecomesTheFirstRowAwayFromTheEnd) {
  Fill(45);
  Browse b(dir_, 0);
  b.FirstPage();
  ASSERT_EQ(dir_.AddEntry({Name(5) + "A", 5559999, "T9", "added"}), 0);
  const RecordNumber added = Pointer(dir_.file());
  b.PageFromRecord(added);
  EXPECT_EQ(b.Records().front(), added);
  EXPECT_EQ(b.Records(), Window(0, 6));
}

TEST_F(BrowseTables, DeleteRebuildsFromTheFirstRow) {
  Fill(45);
  struct Case {
    size_t first;   // window start before the delete
    size_t row;     // row deleted (0-based)
    size_t expect;  // window start after it, in the new key order
  };
  for (const Case& c :
       {Case{0, 0, 0}, Case{0, 5, 0}, Case{10, 0, 10}, Case{10, 18, 10},
        Case{26, 0, 25}, Case{26, 18, 25}, Case{25, 3, 25}}) {
    for (int key = 0; key < 4; ++key) {
      SCOPED_TRACE("key " + std::to_string(key) + ", page at " +
                   std::to_string(c.first) + ", row " + std::to_string(c.row));
      TempFolder folder;
      Directory dir;
      dir.CreateOpen();
      for (int j = 0; j < 45; ++j) {
        const int i = (j * 7) % 45;
        ASSERT_EQ(
            dir.AddEntry({Name(i), 5550000 + i, "T" + std::to_string(i % 3),
                          "board number " + std::to_string(i)}),
            0);
      }
      std::vector<RecordNumber> order;
      for (const LeafEntry& e : KeyEntries(dir.key(key))) {
        order.push_back(e.record);
      }
      ASSERT_EQ(Get(dir.file(), order[c.first]), 0);
      Browse b(dir, key);
      b.PageFromRecord(order[c.first]);
      ASSERT_EQ(b.Records().size(), kPageSize);
      ASSERT_EQ(b.Records().front(), order[c.first]);
      ASSERT_EQ(Get(dir.file(), b.rows()[c.row].record), 0);
      ASSERT_EQ(Delete(dir.file()), 0);
      order.erase(order.begin() + static_cast<std::ptrdiff_t>(c.first + c.row));
      b.RefreshFromFirstRow();
      const size_t start = std::min(c.expect, order.size() - kPageSize);
      const std::vector<RecordNumber> want(
          order.begin() + static_cast<std::ptrdiff_t>(start),
          order.begin() + static_cast<std::ptrdiff_t>(start + kPageSize));
      EXPECT_EQ(b.Records(), want);
      // And the page goes on correctly.
      b.PageUp();
      const size_t up = start >= kPageSize ? start - kPageSize : 0;
      EXPECT_EQ(
          b.Records(),
          std::vector<RecordNumber>(
              order.begin() + static_cast<std::ptrdiff_t>(up),
              order.begin() + static_cast<std::ptrdiff_t>(up + kPageSize)));
    }
  }
}

TEST_F(BrowseTables, EqualTypesArePagedEachExactlyOnce) {
  dir_.CreateOpen();
  for (int i = 0; i < 45; ++i) {
    ASSERT_EQ(dir_.AddEntry({Name(i), 5550000 + i, i < 40 ? "SAME" : "Z",
                             "d" + std::to_string(i)}),
              0);
  }
  Browse b(dir_, 2);
  b.FirstPage();
  std::vector<RecordNumber> seen = b.Records();
  for (int step = 0; step < 30; ++step) {
    b.Down();
    if (b.Records().back() != seen.back()) seen.push_back(b.Records().back());
  }
  EXPECT_EQ(seen, KeyOrder(2));
  for (int step = 0; step < 30; ++step) b.Up();
  EXPECT_EQ(b.Records(), Window(2, 0));
}

}  // namespace
}  // namespace korvel::files
