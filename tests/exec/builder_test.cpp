/*
 * Declares items through TableBuilder and reads back the bytes it lays out in two areas, the items
 * and their data. The Op a call returns is the item's offset in the item area, with 0x8000 added
 * in a global table, and the tests use it to find the item again. A mistake does not stop the
 * builder at the faulty call: it is remembered and comes out when the table is finished. Good
 * tables therefore go through the fixture's Finish, while the fault test calls the builder's own
 * and expects false.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "exec/exec.h"
#include "exec_fixture.h"

namespace korvel::exec {
namespace {

using values::Get16;
using values::Get24;
using values::Get32;

class Builder : public ExecTest {};

TEST_F(Builder, MemoryTableLaysOutBufferFieldsAndInitialBlock) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  // Moves the table's buffer to offset 1, so an offset that was never filled in cannot pass for
  // the right one.
  b.ByteVar();  // something before the table
  Op table = b.BeginTable();
  b.LongVar();
  b.StringVar(23);
  b.DecimalVar(13, 0);
  b.StringVar(12);
  Op last = b.StringVar(27);
  b.EndTable();
  Declarations d = Finish(b);
  const uint8_t* item = d.items().data() + table.raw();
  EXPECT_EQ(item[0], kKindMemoryTable);
  EXPECT_EQ(Get24(item + kTableBuffer), 1u);
  // The entry is the sum of its fields: 4 for the LONG, 23, 7 for thirteen packed digits and their
  // sign, 12 and 27 make 73. The block follows the buffer, at 1 + 73 = 74.
  EXPECT_EQ(Get16(item + kTableEntryLength), 73);
  EXPECT_EQ(Get16(item + kTableFields), 5);
  uint32_t block = Get24(item + kTableBlock);
  EXPECT_EQ(block, 74u);
  const uint8_t* rb = d.data().data() + block;
  // A fresh block is all 0xFF but for the number of the last field's item and one zero byte.
  std::vector<uint8_t> expected(kTableBlockSize, 0xFF);
  values::Put16(expected.data() + kBlockLastField, last.raw());
  expected[22] = 0x00;
  EXPECT_EQ(std::vector<uint8_t>(rb, rb + kTableBlockSize), expected);
}

TEST_F(Builder, ProcedureHeaderNamesItsParametersAndPassedFlags) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  // The header has to be the first item, hence Op 0; the call fixes the count, and the Parameter
  // calls below then fill the list in order, two bytes for each.
  EXPECT_EQ(b.ProcedureHeader(0x8020, 2), Op(0));
  Op file = b.ReferenceParameter(kKindDataFile);
  Op count = b.ShortVar();
  b.Parameter(file);
  b.Parameter(count);
  Declarations d = Finish(b);
  const uint8_t* h = d.items().data();
  EXPECT_EQ(h[0], kKindProcedureHeader);
  EXPECT_EQ(Get16(h + kProcHeaderProcedure), 0x8020);
  EXPECT_EQ(h[kProcHeaderCount], 2);
  EXPECT_EQ(Get24(h + kProcHeaderFlags), 0u);
  EXPECT_EQ(Get16(h + kProcHeaderParameters), file.raw());
  EXPECT_EQ(Get16(h + kProcHeaderParameters + 2), count.raw());
  const uint8_t* p = d.items().data() + file.raw();
  EXPECT_EQ(p[kParameterKind], kKindDataFile);
  uint32_t slot = Get24(p + kParameterSlot);
  EXPECT_EQ(slot, 2u);  // after the two passed flags
  // All 0xFF marks a reference parameter to which nothing is bound.
  for (size_t i = 0; i < kSlotSize; ++i) EXPECT_EQ(d.data()[slot + i], 0xFF);
}

TEST_F(Builder, RawItemsTakeLabelsDefinedLater) {
  TableBuilder b(TableBuilder::Scope::kGlobal);
  // Stands for an item that does not exist yet; it must be defined before the table is finished.
  Label later = b.Later();
  // A pictured variable with its picture given after it, written raw.
  uint32_t at = b.Reserve(12, ' ');
  uint8_t raw[6] = {kKindPicturedVar, 0, 0, 0, 0, 0};
  values::Put24(raw + 1, at);
  // The list pairs a byte position inside the raw item with a label, and the picture's item number
  // is written at that position once the label is defined.
  Op var = b.Raw(raw, {{kPicturedPicture, later}});
  Op pic = b.Picture(values::TelephonePicture());
  b.Define(later, pic);
  Declarations d = Finish(b);
  EXPECT_EQ(var, Op(0x8000));
  EXPECT_EQ(Get16(d.items().data() + kPicturedPicture), pic.raw());
  EXPECT_EQ(d.items().size(),
            6u + 1u + values::PictureRecordSize(values::TelephonePicture()));
}

// build has no result to check, since a fault shows first when the table is finished.
struct BuilderFault {
  const char* what;
  void (*build)(TableBuilder& b);
};

TEST_F(Builder, RefusesTablesItCannotLayOutSoundly) {
  const BuilderFault faults[] = {
      {"a raw item shorter than its kind",
       [](TableBuilder& b) {
         const uint8_t raw[] = {kKindStringVar, 0, 0, 0};
         b.Raw(raw);
       }},
      {"a raw item of kind 57",
       [](TableBuilder& b) {
         const uint8_t raw[] = {57, 0};
         b.Raw(raw);
       }},
      {"a label never defined",
       [](TableBuilder& b) { b.PicturedVar(b.Later(), 12); }},
      {"members overrunning a reserved record",
       [](TableBuilder& b) {
         // Four bytes are reserved, and the five-byte string in the group laid over them would
         // reach one byte too far.
         uint32_t at = b.Reserve(4);
         b.BeginGroupAt(at, 4);
         b.StringVar(5);
         b.EndGroup();
       }},
      {"a group left open", [](TableBuilder& b) { b.BeginGroup(); }},
      {"a header after other items",
       [](TableBuilder& b) {
         b.ByteConst(1);
         b.ProcedureHeader(0x8010, 0);
       }},
      {"parameters not all named",
       [](TableBuilder& b) { b.ProcedureHeader(0x8010, 1); }},
      {"a STRING variable of length 0",
       [](TableBuilder& b) { b.StringVar(0); }},
  };
  for (const BuilderFault& f : faults) {
    SCOPED_TRACE(f.what);
    TableBuilder b(TableBuilder::Scope::kLocal);
    f.build(b);
    Declarations d;
    EXPECT_FALSE(b.Finish(&d));
    EXPECT_FALSE(b.error().empty());
    // A refused table registers nothing, so no handle is left to release.
    EXPECT_EQ(d.table(), kNoHandle);
  }
}

TEST_F(Builder, KeepsTheFirstErrorAndAddsNothingAfterIt) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  // A SHORT constant needs two value bytes after its kind, and this one has a single byte.
  const uint8_t raw[] = {kKindShortConst, 1};
  EXPECT_EQ(b.Raw(raw), Op(kNoItem));
  std::string first = b.error();
  // Valid in itself, but refused because an error is already held. The EndGroup after it has no
  // open group, yet must not replace the first message.
  EXPECT_EQ(b.ByteConst(3), Op(kNoItem));
  b.EndGroup();
  EXPECT_EQ(b.error(), first);
  EXPECT_EQ(b.TableSize(), 0u);
}

}  // namespace
}  // namespace korvel::exec
