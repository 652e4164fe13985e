// Key trees: appends at the right-hand edge, splits, rotation, removal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "directory_fixture.h"
#include "files/files.h"
#include "values/values.h"

namespace korvel::files {
namespace {

using testing::Directory;
using testing::FileBytes;
using testing::FileSize;
using testing::TempFolder;

// Adds and deletes records through a four-key file and checks how the key trees change. The tests
// look at the name key from two sides: the counters in its descriptor, and its nodes as reread
// from BBS.K01; most also run CheckKeyTree over the four keys. Record numbers follow the order of
// adding, so the order of the names decides which leaf is split, filled or emptied. The last tests
// damage or bypass the key and expect the process to halt with exit code 255.
std::string Name(int i) {
  char buf[16];
  // Zero padding makes text order equal number order up to 999: N009 sorts before N010, where N9
  // would sort after N10.
  std::snprintf(buf, sizeof buf, "N%03d", i);
  return buf;
}

// A node of the name key (entries: u32 record, 23-byte name).
struct Node {
  uint8_t count = 0;
  // 0 stands for no node: the root has parent 0, and the two ends of the leaf chain have previous
  // or next 0.
  uint32_t next = 0, previous = 0, parent = 0;
  // In a leaf the number is a record; in a branch it is a child node, and the name is the greatest
  // value below that child.
  std::vector<std::pair<uint32_t, std::string>> entries;
};

class KeyTree : public ::testing::Test {
 protected:
  void SetUp() override { dir_.CreateOpen(); }

  // Adds names in the given order; record n gets the n-th name.
  void AddNames(const std::vector<int>& names) {
    for (int i : names) {
      // The number can be 0 in each record because the number key makes no entry for 0, so its
      // uniqueness test does not refuse the second one. A failed ASSERT returns from this helper
      // only; the calling test goes on.
      ASSERT_EQ(dir_.AddEntry({Name(i), 0, "", ""}), 0) << Name(i);
    }
  }
  static std::vector<int> Range(int from, int to, int step = 1) {
    std::vector<int> v;
    // Both ends are included, so Range(10, 180, 10) gives 18 values. The step must be positive or
    // the loop does not end.
    for (int i = from; i <= to; i += step) v.push_back(i);
    return v;
  }
  Node ReadNameNode(uint32_t n) {
    // The file is read afresh on each call, so a Node is a snapshot: one taken before an add or
    // delete does not follow it. Node n must lie inside the file.
    const std::vector<uint8_t> bytes = FileBytes("BBS.K01");
    Node node;
    const uint8_t* p = bytes.data() + n * kNodeSize;
    node.count = p[0];
    node.next = NodeNext(p);
    node.previous = NodePrevious(p);
    node.parent = NodeParent(p);
    for (int i = 0; i < node.count; ++i) {
      // An entry is 27 bytes, 4 of number and 23 of name, so the name begins at e + 4.
      const uint8_t* e = NodeEntry(p, i, 27);
      // The stored name is filled up with spaces to 23 bytes; they are trimmed so that it compares
      // equal to Name(i).
      std::string name(reinterpret_cast<const char*>(e + 4), 23);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      node.entries.push_back({values::Get32(e), name});
    }
    return node;
  }
  // Deletes the record whose name is given.
  void DeleteName(int i) {
    // Delete works on the current record, so the name is put in the buffer and looked up by key
    // first.
    dir_.SetName(Name(i));
    ASSERT_EQ(Get(dir_.file(), dir_.by_name()), 0) << Name(i);
    ASSERT_EQ(Delete(dir_.file()), 0) << Name(i);
  }
  void ExpectWellFormed() {
    for (int i = 0; i < 4; ++i) {
      const std::vector<std::string> problems = CheckKeyTree(dir_.key(i));
      // The streamed text is evaluated only when the expectation fails, so problems[0] is read
      // only when there is a problem.
      EXPECT_TRUE(problems.empty()) << "key " << i + 1 << ": " << problems[0];
    }
  }
  KeyDescriptor& name_key() { return dir_.by_name().descriptor; }

  // Members are destroyed in reverse order, so folder_ must stay ahead of dir_ to outlive it.
  TempFolder folder_;
  Directory dir_;
};

TEST_F(KeyTree, NineteenAscendingRecordsFillTheFirstLeafAndStartASecond) {
  // A node holds 18 names. N019 is greater than all of them, so leaf 1 stays full instead of being
  // halved, N019 starts node 2, and node 3 becomes the root over both.
  AddNames(Range(1, 19));
  EXPECT_EQ(name_key().depth, 2);
  EXPECT_EQ(name_key().node_count, 3u);
  EXPECT_EQ(name_key().root_node, 3u);
  EXPECT_EQ(name_key().last_leaf, 2u);
  EXPECT_EQ(name_key().first_record, 1u);
  EXPECT_EQ(name_key().last_record, 19u);
  EXPECT_EQ(name_key().entry_count, 19u);
  const Node n1 = ReadNameNode(1), n2 = ReadNameNode(2), n3 = ReadNameNode(3);
  EXPECT_EQ(n1.count, 18);
  EXPECT_EQ(n1.next, 2u);
  EXPECT_EQ(n1.parent, 3u);
  ASSERT_EQ(n2.count, 1);
  EXPECT_EQ(n2.entries[0], (std::pair<uint32_t, std::string>{19, "N019"}));
  EXPECT_EQ(n2.previous, 1u);
  EXPECT_EQ(n2.parent, 3u);
  ASSERT_EQ(n3.count, 2);
  EXPECT_EQ(n3.entries[0], (std::pair<uint32_t, std::string>{1, "N018"}));
  EXPECT_EQ(n3.entries[1], (std::pair<uint32_t, std::string>{2, "N019"}));
  EXPECT_EQ(n3.parent, 0u);
  ExpectWellFormed();
}

TEST_F(KeyTree, SplitsFullRootLeafOnSmallerValue) {
  AddNames(Range(10, 180, 10));  // 18 entries, a full root leaf
  // N005 belongs inside the full leaf, so this one is halved: N010 to N090 move to the new node 2
  // with N005, and N100 to N180 stay in node 1.
  AddNames({5});
  EXPECT_EQ(name_key().depth, 2);
  EXPECT_EQ(name_key().node_count, 3u);
  EXPECT_EQ(name_key().root_node, 3u);
  EXPECT_EQ(name_key().first_record, 19u);
  const Node n1 = ReadNameNode(1), n2 = ReadNameNode(2), n3 = ReadNameNode(3);
  ASSERT_EQ(n2.count, 10);  // the first 9 and the new one
  EXPECT_EQ(n2.entries.front().second, "N005");
  EXPECT_EQ(n2.entries.back().second, "N090");
  // The new leaf is linked in front of the old one, so the chain runs 2, 1 and last_leaf stays 1
  // although node 2 is newer.
  EXPECT_EQ(n2.next, 1u);
  EXPECT_EQ(n2.previous, 0u);
  ASSERT_EQ(n1.count, 9);
  EXPECT_EQ(n1.entries.front().second, "N100");
  EXPECT_EQ(n1.previous, 2u);
  ASSERT_EQ(n3.count, 2);
  EXPECT_EQ(n3.entries[0], (std::pair<uint32_t, std::string>{2, "N090"}));
  EXPECT_EQ(n3.entries[1], (std::pair<uint32_t, std::string>{1, "N180"}));
  EXPECT_EQ(name_key().last_leaf, 1u);
  ExpectWellFormed();
}

TEST_F(KeyTree, FullLeafPassesAnEntryToItsLeftNeighbourWithRoom) {
  AddNames(Range(10, 180, 10));
  AddNames({5});              // leaf 2 (10 entries) left of leaf 1 (9)
  AddNames(Range(101, 109));  // leaf 1 full
  ASSERT_EQ(ReadNameNode(1).count, 18);
  const uint32_t nodes = name_key().node_count;
  // Leaf 1 is full but leaf 2 has room, so N100 moves left instead of a node being added: leaf 2
  // grows from 10 to 11, leaf 1 gives one and takes N111, and the root's value for leaf 2 rises
  // from N090 to N100.
  AddNames({111});
  EXPECT_EQ(name_key().node_count, nodes);
  const Node n1 = ReadNameNode(1), n2 = ReadNameNode(2), n3 = ReadNameNode(3);
  EXPECT_EQ(n2.count, 11);
  EXPECT_EQ(n2.entries.back().second, "N100");
  EXPECT_EQ(n1.count, 18);
  EXPECT_EQ(n1.entries.front().second, "N101");
  EXPECT_EQ(n3.entries[0], (std::pair<uint32_t, std::string>{2, "N100"}));
  ExpectWellFormed();
}

TEST_F(KeyTree, RemovingALeafsLastEntryRefreshesItsParentsGreatestValue) {
  AddNames(Range(10, 180, 10));
  AddNames({5});
  DeleteName(90);  // the last entry of leaf 2
  EXPECT_EQ(ReadNameNode(3).entries[0],
            (std::pair<uint32_t, std::string>{2, "N080"}));
  ExpectWellFormed();
}

TEST_F(KeyTree, RemovingALastEntryClimbsToTheGrandparent) {
  // Three levels: ascending appends make 19 leaves under two branches.
  AddNames(Range(1, 18 * 18 + 1));
  // 18 full leaves hold 324 names; the 325th needs a 19th leaf, one more than a single branch can
  // name, hence the third level.
  ASSERT_EQ(name_key().depth, 3);
  // The leaf before the last leaf on the first branch is that branch's last
  // child; its last entry is also the first branch's greatest value.
  const Node root = ReadNameNode(name_key().root_node);
  ASSERT_EQ(root.count, 2);
  const Node branch = ReadNameNode(root.entries[0].first);
  // The value is read from the branch, not assumed, so the test does not depend on how the
  // branches share the leaves. substr(1) drops the N before the number is parsed.
  const int greatest = std::stoi(branch.entries.back().second.substr(1));
  DeleteName(greatest);
  const Node root_after = ReadNameNode(name_key().root_node);
  EXPECT_EQ(root_after.entries[0].second, Name(greatest - 1));
  const Node branch_after = ReadNameNode(root.entries[0].first);
  EXPECT_EQ(branch_after.entries.back().second, Name(greatest - 1));
  ExpectWellFormed();
}

TEST_F(KeyTree, RemovingTheOnlyEntryOfALeafUnlinksAndZeroesIt) {
  AddNames(Range(1, 37));  // leaves 1 and 2 full, leaf 4 with one entry
  // Node 3 became the root at the 19th name, so the third leaf, started by N037, is node 4.
  ASSERT_EQ(name_key().last_leaf, 4u);
  const uint64_t size = FileSize("BBS.K01");
  DeleteName(37);
  EXPECT_EQ(FileSize("BBS.K01"), size);
  EXPECT_EQ(name_key().last_leaf, 2u);
  EXPECT_EQ(name_key().last_record, 36u);
  const std::vector<uint8_t> bytes = FileBytes("BBS.K01");
  // The emptied node keeps its place in the file, which does not shrink; ASSERT stops at the first
  // byte that is not zero.
  for (size_t i = 4 * kNodeSize; i < 5 * kNodeSize; ++i) {
    ASSERT_EQ(bytes[i], 0) << i;
  }
  EXPECT_EQ(ReadNameNode(2).next, 0u);
  const Node root = ReadNameNode(3);
  ASSERT_EQ(root.count, 2);
  EXPECT_EQ(root.entries[1].first, 2u);
  ExpectWellFormed();
}

TEST_F(KeyTree, RemovingAChildOfATwoEntryRootLosesALevel) {
  AddNames(Range(1, 19));
  // This empties leaf 2 and would leave the root with one child, so leaf 1 becomes the root again.
  // node_count stays 3, as removal does not lower it.
  DeleteName(19);
  EXPECT_EQ(name_key().depth, 1);
  EXPECT_EQ(name_key().root_node, 1u);
  EXPECT_EQ(name_key().last_leaf, 1u);
  EXPECT_EQ(name_key().node_count, 3u);
  const Node n1 = ReadNameNode(1);
  EXPECT_EQ(n1.count, 18);
  EXPECT_EQ(n1.parent, 0u);
  EXPECT_EQ(n1.next, 0u);
  ExpectWellFormed();
}

TEST_F(KeyTree, RemovingEveryEntryLeavesAnEmptyRoot) {
  std::vector<int> names = Range(1, 60);
  AddNames(names);
  const uint32_t nodes = name_key().node_count;
  // Remove in an order that mixes ends and middle.
  for (int i = 0; i < 60; ++i) {
    // 37 and 60 share no factor, so each number from 1 to 60 comes up exactly once: 1, 38, 15, 52
    // and so on.
    const int n = (i * 37) % 60 + 1;
    DeleteName(n);
    ExpectWellFormed();
    if (HasFailure()) return;
  }
  EXPECT_EQ(name_key().entry_count, 0u);
  EXPECT_EQ(name_key().first_record, 0u);
  EXPECT_EQ(name_key().last_record, 0u);
  EXPECT_EQ(name_key().depth, 1);
  EXPECT_EQ(name_key().node_count, nodes);
  EXPECT_EQ(ReadNameNode(name_key().root_node).count, 0);
}

TEST_F(KeyTree, DuplicatesAcrossLeavesComeBackInRecordNumberOrder) {
  // Key by type (31 a node): 70 records of one type span three leaves.
  for (int i = 1; i <= 70; ++i) {
    ASSERT_EQ(dir_.AddEntry({Name(i), i, "SAME", ""}), 0);
  }
  KeyDeclaration& type = dir_.by_type();
  ASSERT_GE(type.descriptor.depth, 2);
  SearchResult r;
  uint8_t value[12];
  dir_.SetType("SAME");
  BuildKeyValue(type, value);
  // The 70 values are equal, so only the record number given with the value can single out entry
  // 65.
  ASSERT_EQ(Search(type, value, 65, true, &r), 0);
  EXPECT_EQ(r.status, SearchResult::kExact);
  EXPECT_EQ(r.pointer, 65u);
  // Delete a few and add them again: they go back after the smaller ones.
  for (int rec : {2, 40, 63}) {
    ASSERT_EQ(Get(dir_.file(), rec), 0);
    ASSERT_EQ(Delete(dir_.file()), 0);
  }
  // Freed slots are reused last deleted first, so these records get numbers 63, 40 and 2, and each
  // entry must go in among its equals, not at the end.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(dir_.AddEntry({Name(100 + i), 100 + i, "SAME", ""}), 0);
  }
  std::vector<uint32_t> order;
  for (const LeafEntry& e : KeyEntries(type)) order.push_back(e.record);
  ASSERT_EQ(order.size(), 70u);
  for (size_t i = 1; i < order.size(); ++i) {
    EXPECT_LT(order[i - 1], order[i]) << i;
  }
  ExpectWellFormed();
}

TEST_F(KeyTree, RandomInsertionOrdersKeepTheTreeWellFormed) {
  for (int seed : {1, 2, 3}) {
    SCOPED_TRACE(seed);
    std::vector<int> names = Range(1, 400);
    uint32_t x = static_cast<uint32_t>(seed) * 2654435761u;
    // Shuffles from the back with a fixed generator whose unsigned arithmetic wraps, so a seed
    // gives the same order on each run. The shift skips the low bits, which repeat quickly in such
    // a generator.
    for (size_t i = names.size(); i > 1; --i) {
      x = x * 1103515245u + 12345u;
      std::swap(names[i - 1], names[(x >> 8) % i]);
    }
    // Each seed needs an empty file; names left from the round before would be refused as
    // duplicates.
    ASSERT_EQ(Create(dir_.file()), 0);
    AddNames(names);
    ExpectWellFormed();
    std::vector<LeafEntry> entries = KeyEntries(dir_.by_name());
    ASSERT_EQ(entries.size(), 400u);
    for (size_t i = 0; i < entries.size(); ++i) {
      const std::string n(entries[i].value.begin(),
                          entries[i].value.begin() + 4);
      ASSERT_EQ(n, Name(static_cast<int>(i) + 1));
    }
  }
}

TEST_F(KeyTree, BranchEntryNamingNodeZeroHaltsWith38) {
  AddNames(Range(1, 19));
  ASSERT_EQ(Close(dir_.file()), 0);
  // The root's first entry points at node 0.
  testing::WriteBytes("BBS.K01", 3 * kNodeSize + kNodeHeaderSize, {0, 0, 0, 0});
  ASSERT_EQ(Open(dir_.file()), 0);
  // N003 is not above N018, the greatest value of the root's first entry, so the search follows
  // the entry just overwritten. EXPECT_EXIT runs the call in a child process, so the halt does not
  // end the test run.
  dir_.SetName(Name(3));
  EXPECT_EXIT((void)Get(dir_.file(), dir_.by_name()),
              ::testing::ExitedWithCode(255),
              "BBS.K01.*ERROR CODE:38 INVALID KEY FILE");
}

TEST_F(KeyTree, TruncatedKeyFileHaltsWith38) {
  AddNames(Range(1, 19));
  ASSERT_EQ(Close(dir_.file()), 0);
  // The root (node 3) is cut: OPEN cannot read it.
  ASSERT_EQ(truncate("BBS.K01", 3 * kNodeSize + 100), 0);
  EXPECT_EXIT((void)Open(dir_.file()), ::testing::ExitedWithCode(255),
              "BBS.K01.*ERROR CODE:38 INVALID KEY FILE");
}

TEST_F(KeyTree, NodeCountBeyondCapacityHaltsInsteadOfReadingPastTheNode) {
  AddNames(Range(1, 19));
  ASSERT_EQ(Close(dir_.file()), 0);
  // The first byte of a node is its entry count; 200 entries of 27 bytes would be 5400 bytes,
  // where a node holds 18 entries.
  testing::WriteBytes("BBS.K01", 2 * kNodeSize, {200});
  ASSERT_EQ(Open(dir_.file()), 0);
  EXPECT_FALSE(CheckKeyTree(dir_.by_name()).empty());
  // N019 is above N018, so the search goes down to node 2, the leaf with the false count.
  dir_.SetName(Name(19));
  EXPECT_EXIT((void)Get(dir_.file(), dir_.by_name()),
              ::testing::ExitedWithCode(255), "ERROR CODE:38 INVALID KEY FILE");
}

TEST_F(KeyTree, RemovingAMissingEntryHaltsWith46) {
  AddNames(Range(1, 5));
  ASSERT_EQ(Get(dir_.file(), 3), 0);
  // Another program removed the entry behind this one's back.
  ASSERT_EQ(Close(dir_.file()), 0);
  ASSERT_EQ(Open(dir_.file()), 0);
  // Closing drops the current record, so it is read again before Delete can use it.
  ASSERT_EQ(Get(dir_.file(), 3), 0);
  KeyDeclaration& k = dir_.by_name();
  // Takes out only the name entry; record 3 and its other keys stay. Delete then looks for that
  // entry, does not find it and halts with 46.
  ASSERT_EQ(RemoveEntry(k, SavedValue(k), 3), 0);
  EXPECT_EXIT((void)Delete(dir_.file()), ::testing::ExitedWithCode(255),
              "BBS.K01.*ERROR CODE:46 KEY FILE MUST BE REBUILT");
}

}  // namespace
}  // namespace korvel::files
