/*
 * Exercises the memory table operations against two small tables, mostly through what a program
 * can see: the entry buffer, the count, the position and the error register. A case fills the
 * buffer fields, inserts or rewrites the entry from them, and fetches it back into the same
 * fields. The block's state byte, read directly, tells whether there is a current entry for a
 * rewrite or remove. Table operations clear the error register and a fetch moves the position, so
 * checks of errors, state and position come before the helpers that count or list entries.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/core.h"
#include "exec/exec.h"
#include "exec_fixture.h"

namespace korvel::exec {
namespace {

// A page table like the browse tables': a record number, then name,
// number, type and description.
class MemoryTable : public ExecTest {
 protected:
  // The base SetUp resets the layer and so has to run before the tables are built and made
  // current.
  void SetUp() override {
    ExecTest::SetUp();
    TableBuilder b(TableBuilder::Scope::kLocal);
    // The entry buffer is the fields laid end to end: LONG 4, STRING 23, DECIMAL of 13 digits 7,
    // STRING 12 and STRING 27, together 73 bytes. The name starts at byte 4 and the description at
    // byte 46.
    page = b.BeginTable();
    record = b.LongVar();
    name = b.StringVar(23);
    number = b.DecimalVar(13, 0);
    type = b.StringVar(12);
    desc = b.StringVar(27);
    b.EndTable();
    counts = b.BeginTable();  // a table whose last field is a LONG
    text = b.StringVar(3);
    tail = b.LongVar();
    b.EndTable();
    // Declared outside both tables, so a fetch given this variable takes its value as a position
    // and not as a field to search by.
    other = b.StringVar(23);
    // The index equals the constant's value: c[2] is the operand for position 2.
    for (int16_t v = 0; v <= 7; ++v) c[v] = b.ShortConst(v);
    local_ = Finish(b);
    UseLocal(local_);
  }

 public:  // the cases below use the helpers and items
  // Gives direct access to a table's control block, which shows the state, the list handle and the
  // current entry without running an operation that could change them.
  const uint8_t* Block(Op table) {
    ItemRef ref;
    EXPECT_TRUE(ResolveItem(table, &ref));
    return AreaBytes(ref.area, ref.block, kTableBlockSize);
  }
  uint8_t State() { return Block(page)[kBlockState]; }
  // TABLEPOSITION leaves its answer on the number stack; popping it here keeps the stack level for
  // the caller.
  int Position() {
    TABLEPOSITION(page);
    return PopLong();
  }
  // Counting clears the error register, so an error number must be checked before this is called.
  // State and current entry stay as they are.
  int Count() {
    TABLECOUNT(page);
    return PopLong();
  }
  // Changes the buffer only; an entry takes the name when it is inserted or rewritten.
  void SetName(const std::string& n) {
    PushText(n);
    POPTEXT(name);
  }
  // Cuts the padding. For a name of blanks find_last_not_of gives npos, which plus 1 wraps to 0,
  // so the result is empty.
  std::string Name() {
    std::string n = values::AsText(Resolve(name, Access::kRead));
    return n.substr(0, n.find_last_not_of(' ') + 1);
  }
  // Inserts entries at the end, numbered from 1.
  void Fill(const std::vector<std::string>& names) {
    // Record numbers go on from the present count. The last entry inserted stays current, so after
    // three names in an emptied table the position is 3.
    for (const std::string& n : names) {
      PushLong(Count() + 1);
      POPNUMBER(record);
      SetName(n);
      TABLEINSERT(page);
    }
  }
  // Reads the entries by fetching them, which overwrites the buffer and moves the current entry.
  // Check State and Position first.
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    int n = Count();
    for (int i = 1; i <= n; ++i) {
      PushLong(i);
      TABLEFETCH(page, kNumberTop);
      out.push_back(Name());
    }
    return out;
  }

  Op page, record, name, number, type, desc, counts, text, tail, other;
  Op c[8];
  Declarations local_;
};

TEST_F(MemoryTable, NeverUsedTableCountsZeroAndGetsItsList) {
  // The list does not exist until the first operation on the table makes it; the count below does
  // so.
  EXPECT_EQ(values::Get32(Block(page) + kBlockList), kNoHandle);
  core::SetError(46);
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(core::ErrorNumber(), 0);  // every operation clears it
  EXPECT_NE(values::Get32(Block(page) + kBlockList), kNoHandle);
  EXPECT_EQ(State(), kTableNew);
  EXPECT_EQ(Position(), 0);
  EXPECT_EQ(values::Get16(Block(page) + kBlockTouched), 0xFFFF);
}

// The two errors are those of a rewrite and of a remove tried directly in the state that enter
// leaves. 31 means the operation found no current entry, 0 that it was carried out.
struct StateCase {
  const char* entered_by;
  std::function<void(MemoryTable&)> enter;
  uint8_t state;
  uint16_t rewrite_error;
  uint16_t remove_error;
};

TEST_F(MemoryTable, StateMachineDecidesRewriteAndRemove) {
  const std::vector<StateCase> cases = {
      {"emptying", [](MemoryTable& t) { TABLEEMPTY(t.page); }, kTableNew, 31,
       31},
      {"a fetch",
       [](MemoryTable& t) {
         t.Fill({"A", "B", "C"});
         TABLEFETCH(t.page, t.c[2]);
       },
       kTableFetched, 0, 0},
      {"an insert",
       [](MemoryTable& t) {
         t.Fill({"A", "B", "C"});
       },
       kTableInserted, 0, 0},
      {"a rewrite",
       [](MemoryTable& t) {
         t.Fill({"A", "B", "C"});
         TABLEREWRITE(t.page);
       },
       kTableRewritten, 0, 31},
      {"a remove",
       [](MemoryTable& t) {
         t.Fill({"A", "B", "C", "D"});
         TABLEREMOVE(t.page);
       },
       kTableRemoved, 31, 31},
      {"a sort",
       [](MemoryTable& t) {
         t.Fill({"C", "B", "A"});
         TABLESORT(t.page, t.name);
       },
       kTableSorted, 31, 31},
      {"a failed fetch",
       [](MemoryTable& t) {
         t.Fill({"A", "B", "C"});
         TABLEFETCH(t.page, t.c[7]);
       },
       kTableFetchFailed, 31, 31},
  };
  for (const StateCase& s : cases) {
    // Rewrite and remove both may change the state, so each is tried in a state entered afresh.
    for (bool remove : {false, true}) {
      SCOPED_TRACE(std::string(s.entered_by) +
                   (remove ? ", remove" : ", rewrite"));
      TABLEEMPTY(page);
      s.enter(*this);
      ASSERT_EQ(State(), s.state);
      // Counting and filling the buffer must not disturb the state, or the errors expected below
      // would not fit it.
      int count = Count();
      SetName("NEW");
      if (remove) {
        TABLEREMOVE(page);
        EXPECT_EQ(core::ErrorNumber(), s.remove_error);
        EXPECT_EQ(Count(), s.remove_error == 0 ? count - 1 : count);
        // A refused remove also ends in this state with position 0, although the count is
        // unchanged.
        EXPECT_EQ(State(), kTableRemoved);
        EXPECT_EQ(Position(), 0);
      } else {
        int position = Position();
        TABLEREWRITE(page);
        EXPECT_EQ(core::ErrorNumber(), s.rewrite_error);
        // A refused rewrite, unlike a refused remove, leaves the state it found.
        EXPECT_EQ(State(), s.rewrite_error == 0
                               ? static_cast<uint8_t>(kTableRewritten)
                               : s.state);
        EXPECT_EQ(Position(), position);
        EXPECT_EQ(Count(), count);
      }
    }
  }
}

TEST_F(MemoryTable, FetchOfPositionZeroFailsAndAFollowingRemoveRemovesNothing) {
  Fill({"A", "B", "C", "D", "E"});
  SetName("UNCHANGED");
  TABLEFETCH(page, c[0]);
  EXPECT_EQ(core::ErrorNumber(), 30);
  EXPECT_EQ(Name(), "UNCHANGED");
  EXPECT_EQ(State(), kTableFetchFailed);
  // The position can be 1 without a current entry: the remove that follows is still refused,
  // because the state decides and not the position.
  EXPECT_EQ(Position(), 1);
  TABLEREMOVE(page);
  EXPECT_EQ(core::ErrorNumber(), 31);
  EXPECT_EQ(Count(), 5);

  TABLEEMPTY(page);
  TABLEFETCH(page, c[1]);
  EXPECT_EQ(core::ErrorNumber(), 30);
  EXPECT_EQ(State(), kTableFetchFailed);
  EXPECT_EQ(Count(), 0);
}

TEST_F(MemoryTable, InsertByPositionGoesBeforeThatEntryOrAtTheEnd) {
  struct Case {
    const char* what;
    int16_t value;
    std::vector<std::string> after;
    int new_position;
  };
  // Position 3 puts NEW third and moves C to 4. Position 6 is one past the five entries, and like
  // 0 and -1 it appends.
  const Case cases[] = {
      {"position 3", 3, {"A", "B", "NEW", "C", "D", "E"}, 3},
      {"position 6", 6, {"A", "B", "C", "D", "E", "NEW"}, 6},
      {"position 0", 0, {"A", "B", "C", "D", "E", "NEW"}, 6},
      {"position -1", -1, {"A", "B", "C", "D", "E", "NEW"}, 6},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TABLEEMPTY(page);
    Fill({"A", "B", "C", "D", "E"});
    SetName("NEW");
    PushLong(k.value);
    TABLEINSERT(page, kNumberTop);
    EXPECT_EQ(core::ErrorNumber(), 0);
    EXPECT_EQ(State(), kTableInserted);
    EXPECT_EQ(Position(), k.new_position);
    EXPECT_EQ(Names(), k.after);
  }
  TABLEEMPTY(page);
  Fill({"A"});
  SetName("END");
  TABLEINSERT(page);  // omitted: at the end
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "END"}));
}

TEST_F(MemoryTable, InsertByFieldGoesAfterEqualValuesAndFetchFindsTheFirst) {
  // The record numbers keep the order of insertion, 1 for the first BRAVO and 5 for the second, so
  // equal names can be told apart.
  for (const char* n : {"BRAVO", "ALPHA", "DELTA", "CHARLIE", "BRAVO"}) {
    SetName(n);
    PushLong(Count() + 1);
    POPNUMBER(record);
    TABLEINSERT(page, name);
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"ALPHA", "BRAVO", "BRAVO",
                                               "CHARLIE", "DELTA"}));
  SetName("BRAVO");
  PushLong(99);
  POPNUMBER(record);
  TABLEINSERT(page, name);
  // The earlier BRAVOs hold places 2 and 3.
  EXPECT_EQ(Position(), 4);  // after both BRAVOs

  SetName("BRAVO");
  TABLEFETCH(page, name);
  EXPECT_EQ(core::ErrorNumber(), 0);
  EXPECT_EQ(Position(), 2);
  EXPECT_EQ(values::AsLong(Resolve(record, Access::kRead)), 1);  // the first
}

TEST_F(MemoryTable, FetchByFieldWithoutAnEqualValue) {
  Fill({"ALPHA", "CHARLIE"});
  SetName("BRAVO");
  TABLEFETCH(page, name);  // only a greater value
  EXPECT_EQ(core::ErrorNumber(), 30);
  EXPECT_EQ(State(), kTableFetchFailed);
  // The position is that of the first greater value, CHARLIE at 2, where BRAVO would belong.
  EXPECT_EQ(Position(), 2);
  EXPECT_EQ(Name(), "BRAVO");  // the buffer stays
  EXPECT_EQ(static_cast<int32_t>(values::Get32(Block(page) + kBlockCurrent)),
            2);

  SetName("ZULU");
  TABLEFETCH(page, name);  // nothing greater
  EXPECT_EQ(core::ErrorNumber(), 30);
  // With nothing greater the position is reported as 0, while the block itself keeps -1.
  EXPECT_EQ(Position(), 0);
  EXPECT_EQ(static_cast<int32_t>(values::Get32(Block(page) + kBlockCurrent)),
            -1);

  // A variable outside the table is a position: its value 2.
  PushText("2");
  POPTEXT(other);
  TABLEFETCH(page, other);
  EXPECT_EQ(core::ErrorNumber(), 0);
  EXPECT_EQ(Name(), "CHARLIE");
}

TEST_F(MemoryTable, EntriesReadBackByteForByte) {
  // The last field LONG 0x20202020 ends in bytes that look like blanks.
  PushText("A  ");
  POPTEXT(text);
  PushLong(0x20202020);
  POPNUMBER(tail);
  TABLEINSERT(counts);
  PushText("B");
  POPTEXT(text);
  // Here one of the four bytes is not a blank, so both sorts of ending are covered.
  PushLong(0x41202020);
  POPNUMBER(tail);
  TABLEINSERT(counts);
  TABLEFETCH(counts, c[1]);
  EXPECT_EQ(values::AsLong(Resolve(tail, Access::kRead)), 0x20202020);
  EXPECT_EQ(values::AsText(Resolve(text, Access::kRead)), "A  ");
  TABLEFETCH(counts, c[2]);
  EXPECT_EQ(values::AsLong(Resolve(tail, Access::kRead)), 0x41202020);

  // An entry whose last field is blank.
  Fill({"NAME"});
  PushText("");
  POPTEXT(desc);
  TABLEREWRITE(page);
  // Changes the buffer so that the fetch has to bring NAME back; otherwise leftover text would
  // pass the check.
  SetName("OTHER");
  TABLEFETCH(page, c[1]);
  std::string buffer = values::AsText(Resolve(page, Access::kRead));
  EXPECT_EQ(buffer.size(), 73u);
  EXPECT_EQ(buffer.substr(4, 23), "NAME" + std::string(19, ' '));
  EXPECT_EQ(buffer.substr(46), std::string(27, ' '));
}

TEST_F(MemoryTable, RewriteKeepsTheEntryInPlaceWhateverItsNewLength) {
  Fill({"A", "B", "C"});
  TABLEFETCH(page, c[2]);
  SetName("A MUCH LONGER NAME");
  TABLEREWRITE(page);
  EXPECT_EQ(Position(), 2);
  SetName("");
  TABLEREWRITE(page);  // still current in state 3
  EXPECT_EQ(core::ErrorNumber(), 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "", "C"}));
}

TEST_F(MemoryTable, SortOrdersByTheFieldAndLeavesNoCurrentEntry) {
  Fill({"DELTA", "ALPHA", "CHARLIE", "BRAVO"});
  TABLESORT(page, name);
  EXPECT_EQ(core::ErrorNumber(), 0);
  EXPECT_EQ(State(), kTableSorted);
  EXPECT_EQ(Position(), 0);
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"ALPHA", "BRAVO", "CHARLIE", "DELTA"}));
  // The names were inserted with record numbers 1 to 4, so this restores the order of insertion.
  TABLESORT(page, record);  // numbers as numbers: 1 2 3 4 back again
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"DELTA", "ALPHA", "CHARLIE", "BRAVO"}));
}

TEST_F(MemoryTable, FullListRefusesTheInsertSoftly) {
  TABLEEMPTY(counts);
  for (uint32_t i = 0; i < kMaxTableEntries; ++i) TABLEINSERT(counts);
  TABLECOUNT(counts);
  EXPECT_EQ(PopLong(), 65534);
  // One entry more than the list holds sets error 8 and the program goes on, unlike a full stack,
  // which ends it.
  TABLEINSERT(counts);
  EXPECT_EQ(core::ErrorNumber(), 8);
  EXPECT_EQ(Block(counts)[kBlockState], kTableInsertFailed);
  TABLECOUNT(counts);
  EXPECT_EQ(PopLong(), 65534);
  TABLEPOSITION(counts);
  EXPECT_EQ(PopLong(), 65534);  // the last insert's place stays
  TABLEEMPTY(counts);
}

TEST_F(MemoryTable, OperandThatIsNoTableEndsTheProgram) {
  // The name is a field inside the table, not the table. EXPECT_EXIT runs the call in a child
  // process, so this one survives the exit.
  EXPECT_EXIT(TABLECOUNT(name), testing::ExitedWithCode(255),
              FatalText("", kInternalBadDeclaration, kInternal));
}

}  // namespace
}  // namespace korvel::exec
