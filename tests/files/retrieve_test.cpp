// Retrieval: SET, NEXT, PREVIOUS, SKIP, GET, EOF, BOF, POINTER.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core.h"
#include "directory_fixture.h"
#include "files/files.h"

namespace korvel::files {
namespace {

using testing::Directory;
using testing::Entry;
using testing::TempFolder;

// Five entries; records 1..5 in this order, names B D F H J.
class Retrieval : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.CreateOpen();
    const Entry entries[] = {{"F", 5550003, "BETA", "third"},
                             {"B", 5550001, "ALPHA", "first"},
                             {"J", 5550005, "BETA", "fifth"},
                             {"D", 5550002, "ALPHA", "second"},
                             {"H", 5550004, "BETA", "fourth"}};
    for (const Entry& e : entries) ASSERT_EQ(dir_.AddEntry(e), 0);
  }
  // NEXT or PREVIOUS; the name read, or "33".
  std::string Read(bool forward) {
    const uint16_t e = forward ? Next(dir_.file()) : Previous(dir_.file());
    if (e != 0) return std::to_string(e);
    return dir_.Read().name;
  }
  std::vector<std::string> ReadAll(bool forward) {
    std::vector<std::string> out;
    for (int i = 0; i < 10; ++i) {
      std::string s = Read(forward);
      if (s == "33") break;
      out.push_back(s);
    }
    return out;
  }
  FileDeclaration& f() { return dir_.file(); }

  TempFolder folder_;
  Directory dir_;
};

TEST_F(Retrieval, SetKeyStartsNextAtTheFirstAndPreviousAtTheLast) {
  ASSERT_EQ(Set(dir_.by_name()), 0);
  EXPECT_EQ(ReadAll(true), (std::vector<std::string>{"B", "D", "F", "H", "J"}));
  ASSERT_EQ(Set(dir_.by_name()), 0);
  EXPECT_EQ(ReadAll(false),
            (std::vector<std::string>{"J", "H", "F", "D", "B"}));
  ASSERT_EQ(Set(dir_.by_number()), 0);
  EXPECT_EQ(Read(true), "B");
}

TEST_F(Retrieval, SetByValuePositionsAtTheFirstEntryNotLess) {
  struct Case {
    const char* value;
    const char* next;
    const char* previous;
  } cases[] = {
      {"F", "F", "F"},   // exists: both return it
      {"f", "F", "F"},   // the key folds case
      {"E", "F", "D"},   // between D and F
      {"Z", "33", "J"},  // beyond every entry
      {"A", "B", "33"},  // before every entry
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    dir_.SetName(c.value);
    ASSERT_EQ(Set(dir_.by_name(), dir_.by_name()), 0);
    EXPECT_EQ(Read(true), c.next);
    dir_.SetName(c.value);
    ASSERT_EQ(Set(dir_.by_name(), dir_.by_name()), 0);
    EXPECT_EQ(Read(false), c.previous);
  }
}

TEST_F(Retrieval, SetByValueAndNumberFindsThatRecordAmongDuplicates) {
  // BETA is records 1, 3, 5 (F, J, H).
  dir_.SetType("BETA");
  ASSERT_EQ(Set(dir_.by_type(), dir_.by_type(), 3u), 0);
  EXPECT_EQ(Read(true), "J");
  EXPECT_EQ(Pointer(f()), 3u);
  dir_.SetType("BETA");
  ASSERT_EQ(Set(dir_.by_type(), dir_.by_type(), 3u), 0);
  EXPECT_EQ(Read(false), "J");
  EXPECT_EQ(Read(false), "F");
  EXPECT_EQ(Read(false), "D");
}

TEST_F(Retrieval, NextPastTheEndGives33AndPreviousReturnsTheLastAgain) {
  ASSERT_EQ(Set(dir_.by_name()), 0);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Next(f()), 0);
  EXPECT_EQ(Eof(f()), 0);
  ASSERT_EQ(Next(f()), 0);  // J, the last: EOF at once
  EXPECT_EQ(dir_.Read().name, "J");
  EXPECT_EQ(Eof(f()), 1);
  EXPECT_EQ(Next(f()), 33);
  EXPECT_EQ(core::ErrorNumber(), 33);
  EXPECT_EQ(Eof(f()), 1);
  EXPECT_EQ(Pointer(f()), 0u);
  EXPECT_EQ(dir_.Read().name, "J");  // the buffer is kept
  EXPECT_EQ(Read(false), "J");
  EXPECT_EQ(Read(false), "H");
}

TEST_F(Retrieval, PreviousPastTheStartGives33AndNextReturnsTheFirstAgain) {
  dir_.SetName("D");
  ASSERT_EQ(Set(dir_.by_name(), dir_.by_name()), 0);
  EXPECT_EQ(Read(false), "D");
  EXPECT_EQ(Read(false), "B");
  EXPECT_EQ(Bof(f()), 1);
  EXPECT_EQ(Read(false), "33");
  EXPECT_EQ(Bof(f()), 1);
  EXPECT_EQ(Read(true), "B");
  EXPECT_EQ(Read(true), "D");
}

TEST_F(Retrieval, EmptyFileSetsBothEndsAndNextGives33) {
  ASSERT_EQ(Create(f()), 0);
  EXPECT_EQ(Set(dir_.by_name()), 0);
  EXPECT_EQ(Eof(f()), 1);
  EXPECT_EQ(Bof(f()), 1);
  EXPECT_EQ(Next(f()), 33);
  EXPECT_EQ(Previous(f()), 33);
  EXPECT_EQ(Set(f()), 0);
  EXPECT_EQ(Next(f()), 33);
}

TEST_F(Retrieval, NextAndPreviousOnAFileNeverOpenedGive33) {
  Directory closed("OTHER.DAT");
  EXPECT_EQ(Next(closed.file()), 33);
  EXPECT_TRUE(closed.file().data.position_flags & kPosAtEnd);
  closed.file().data.position_flags = 0;
  EXPECT_EQ(Previous(closed.file()), 33);
  EXPECT_TRUE(closed.file().data.position_flags & kPosAtBeginning);
  EXPECT_EQ(Eof(closed.file()), 1);
  EXPECT_EQ(Pointer(closed.file()), 0u);
}

TEST_F(Retrieval, SkipMovesWithoutReading) {
  ASSERT_EQ(Set(dir_.by_name()), 0);
  ASSERT_EQ(Skip(f(), 3), 0);
  EXPECT_EQ(Pointer(f()), 5u);  // the record the last ADD left current
  EXPECT_EQ(Read(true), "H");   // the fourth
  ASSERT_EQ(Skip(f(), -2), 0);
  EXPECT_EQ(Read(true), "F");
  ASSERT_EQ(Skip(f(), 10), 0);  // past the end: at the last entry
  EXPECT_EQ(Eof(f()), 1);
  EXPECT_EQ(Read(true), "33");
  ASSERT_EQ(Skip(f(), -10), 0);  // before the start: NEXT reads the first
  EXPECT_EQ(Bof(f()), 1);
  EXPECT_EQ(Read(true), "B");
  ASSERT_EQ(Set(dir_.by_name()), 0);
  ASSERT_EQ(Skip(f(), -2), 0);  // at the last entry, then two steps back
  EXPECT_EQ(Read(true), "H");
}

// A skip that runs out of entries leaves the sequence standing beyond the
// end it reached: the read back from there returns the entry at that end.
TEST_F(Retrieval, SkipBeyondAnEndIsUndoneByOneReadBack) {
  struct Case {
    std::string read;  // read first: "" none, else a count of NEXTs
    int count;
    bool forward;
    std::string want;
  } cases[] = {
      {"1", -1, true, "B"},   {"1", -3, true, "B"}, {"3", -3, true, "B"},
      {"3", -2, true, "D"},   {"5", 1, false, "J"}, {"1", 10, false, "J"},
      {"4", 1, false, "H"},   {"", -10, true, "B"}, {"", 10, false, "J"},
      {"1", -1, false, "33"}, {"5", 1, true, "33"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("after " + c.read + " NEXT, SKIP " + std::to_string(c.count) +
                 (c.forward ? ", NEXT" : ", PREVIOUS"));
    ASSERT_EQ(Set(dir_.by_name()), 0);
    for (int i = 0; i < (c.read.empty() ? 0 : std::stoi(c.read)); ++i) {
      ASSERT_EQ(Next(f()), 0);
    }
    ASSERT_EQ(Skip(f(), c.count), 0);
    EXPECT_EQ(Read(c.forward), c.want);
  }
}

// SET beyond every entry moves the position to the last entry: NEXT gives
// 33 at once, PREVIOUS reads the last entry, and a SKIP counts from it, so
// SKIP(-1) and NEXT read the last entry again.
TEST_F(Retrieval, SetBeyondTheEndStandsAtTheLastEntry) {
  struct Case {
    int skip;  // 0: none
    bool forward;
    std::string want;
  } cases[] = {
      {0, true, "33"}, {0, false, "J"}, {-1, true, "J"}, {-2, true, "H"}};
  for (const Case& c : cases) {
    SCOPED_TRACE("SKIP " + std::to_string(c.skip) +
                 (c.forward ? ", NEXT" : ", PREVIOUS"));
    dir_.Clear();
    dir_.SetName("ZZZ");
    ASSERT_EQ(Set(dir_.by_name(), dir_.by_name()), 0);
    EXPECT_EQ(Eof(f()), 1);
    if (c.skip != 0) {
      ASSERT_EQ(Skip(f(), c.skip), 0);
    }
    EXPECT_EQ(Read(c.forward), c.want);
  }
}

TEST_F(Retrieval, RecordOrderSkipsDeletedSlots) {
  ASSERT_EQ(Get(f(), 2u), 0);
  ASSERT_EQ(Delete(f()), 0);
  ASSERT_EQ(Set(f()), 0);
  EXPECT_EQ(ReadAll(true), (std::vector<std::string>{"F", "J", "D", "H"}));
  EXPECT_EQ(Eof(f()), 1);
  ASSERT_EQ(Set(f()), 0);
  EXPECT_EQ(Read(false), "H");
  ASSERT_EQ(Set(f(), 3u), 0);
  EXPECT_EQ(Read(true), "J");
  EXPECT_EQ(Read(true), "D");
  ASSERT_EQ(Set(f(), 3u), 0);
  EXPECT_EQ(Read(false), "J");
  EXPECT_EQ(Read(false), "F");
  EXPECT_EQ(Read(false), "33");
  ASSERT_EQ(Set(f()), 0);
  ASSERT_EQ(Skip(f(), 2), 0);
  EXPECT_EQ(Read(true), "D");
  dir_.SetName("J");
  ASSERT_EQ(Set(f(), dir_.by_name()), 0);
  EXPECT_EQ(Read(true), "J");
}

TEST_F(Retrieval, GetGives35ForNumbersOutOfRangeDeletedSlotsAndAbsentValues) {
  ASSERT_EQ(Get(f(), 4u), 0);
  EXPECT_EQ(dir_.Read().name, "D");
  EXPECT_EQ(Pointer(f()), 4u);
  ASSERT_EQ(Delete(f()), 0);
  struct Case {
    RecordNumber n;
    uint16_t error;
  } cases[] = {{0, 35}, {6, 35}, {4, 35}, {5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(Get(f(), c.n), c.error);
    EXPECT_EQ(Pointer(f()), c.error ? 0u : c.n);
  }
  dir_.SetName("j");
  EXPECT_EQ(Get(f(), dir_.by_name()), 0);
  EXPECT_EQ(dir_.Read().number, 5550005);
  dir_.SetName("D");
  EXPECT_EQ(Get(f(), dir_.by_name()), 35);
  EXPECT_EQ(Get(dir_.by_name(), 2u), 0);
  EXPECT_EQ(dir_.Read().name, "F");
  EXPECT_EQ(Get(dir_.by_name(), 0u), 35);
  EXPECT_EQ(Get(dir_.by_name(), 5u), 35);
  EXPECT_EQ(Get(dir_.by_name(), 4u), 0);
  EXPECT_EQ(dir_.Read().name, "J");
}

TEST_F(Retrieval, GetLeavesTheSequenceWhereItWas) {
  ASSERT_EQ(Set(dir_.by_name()), 0);
  ASSERT_EQ(Next(f()), 0);
  ASSERT_EQ(Get(f(), 3u), 0);  // J
  EXPECT_EQ(Read(true), "D");
}

TEST_F(Retrieval, PointerGivesTheRecordOrItsPlaceInTheKey) {
  ASSERT_EQ(Close(f()), 0);
  ASSERT_EQ(Open(f()), 0);
  EXPECT_EQ(Pointer(f()), 0u);
  EXPECT_EQ(Pointer(dir_.by_name()), 0u);
  ASSERT_EQ(Get(f(), 5u), 0);  // H
  EXPECT_EQ(Pointer(f()), 5u);
  EXPECT_EQ(Pointer(dir_.by_name()), 4u);
  EXPECT_EQ(Pointer(dir_.by_type()), 5u);  // ALPHA 2, 4, BETA 1, 3, 5
  EXPECT_EQ(Get(f(), 9u), 35);
  EXPECT_EQ(Pointer(f()), 0u);
}

TEST_F(Retrieval, BlankNameIsLeftOutOfTheNameKeyOnly) {
  ASSERT_EQ(dir_.AddEntry({"", 5550009, "GAMMA", "no name"}), 0);
  EXPECT_EQ(dir_.by_name().descriptor.entry_count, 5u);
  EXPECT_EQ(dir_.by_number().descriptor.entry_count, 6u);
  ASSERT_EQ(Set(dir_.by_name()), 0);
  EXPECT_EQ(ReadAll(true).size(), 5u);
  dir_.SetType("GAMMA");
  ASSERT_EQ(Get(f(), dir_.by_type()), 0);
  EXPECT_EQ(dir_.Read().desc, "no name");
}

TEST_F(Retrieval, TheSequenceFollowsChangesToItsKey) {
  ASSERT_EQ(Set(dir_.by_name()), 0);
  ASSERT_EQ(Next(f()), 0);  // B
  ASSERT_EQ(Next(f()), 0);  // D
  // Delete the current record, then add one right after it.
  ASSERT_EQ(Delete(f()), 0);
  ASSERT_EQ(dir_.AddEntry({"E", 5550010, "X", "Y"}), 0);
  ASSERT_EQ(dir_.AddEntry({"C", 5550011, "X", "Y"}), 0);
  dir_.Clear();
  EXPECT_EQ(ReadAll(true), (std::vector<std::string>{"E", "F", "H", "J"}));
  ASSERT_EQ(Set(dir_.by_name()), 0);
  ASSERT_EQ(Next(f()), 0);  // B
  ASSERT_EQ(Next(f()), 0);  // C
  ASSERT_EQ(Delete(f()), 0);
  EXPECT_EQ(Read(false), "B");
}

}  // namespace
}  // namespace korvel::files
