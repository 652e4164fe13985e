/*
 * Checks how the items of a declaration table are measured, classified and walked, on hand-made
 * bytes and without registering a table or touching the stacks. ItemSize is given single items,
 * KindOf is compared with listed entries, and WalkTable then crosses a small table whose expected
 * offsets hold only if the sizes of its items are right. The tests share no state, so their order
 * is free.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "exec/exec.h"

namespace korvel::exec {
namespace {

// The bytes may stop short of the item's end, and size has a meaning only where ok is true.
struct SizeCase {
  const char* what;
  std::vector<uint8_t> bytes;  // the item and what follows it in the table
  bool ok;
  size_t size;
};

TEST(KindTable, SizesFollowTheKindAndTheCountsInsideTheItem) {
  // A size is a fixed part plus what the item's own bytes announce. A STRING constant takes its
  // kind and length bytes and its text, 2 + 7 = 9. A key or index takes 10 bytes up to and
  // including its count and 2 for each component: 10 + 2 = 12, 10 + 6 = 16. Bit 0x20 adds 3 bytes
  // to a menu item or a string element.
  const std::vector<SizeCase> cases = {
      {"program header", {0, 1, 2, 3, 4}, true, 5},
      {"procedure header, 2 parameters", {4, 0, 0, 2, 0, 0, 0}, true, 11},
      {"menu item with text", {10, 0x20, 0}, true, 23},
      {"menu item without text", {10, 0x00, 0}, true, 20},
      {"string element with text", {11, 0x21}, true, 13},
      {"string element without text", {11, 0x01}, true, 10},
      {"STRING constant of 7",
       {18, 7, 'B', 'B', 'S', '.', 'D', 'A', 'T'},
       true,
       9},
      {"empty STRING constant", {18, 0}, true, 2},
      {"string picture", {19, 23, 0x15}, true, 25},
      {"numeric picture of 12", {19, 12, 0x10}, true, 49},
      {"key with one component", {39, 0, 0, 0, 1, 23, 0, 0, 0, 1}, true, 12},
      {"index with three components",
       {40, 0, 0, 0, 1, 0, 0, 0, 0, 3},
       true,
       16},
      {"value item", {56}, true, 19},
      {"kind 57", {57, 0, 0, 0}, false, 0},
      {"kind 255", {255}, false, 0},
      {"kind 38 has no size", {38, 0, 0, 0, 0, 0, 0, 0}, false, 0},
      {"kind 46 has no size", {46, 0, 0, 0, 0, 0, 0, 0}, false, 0},
      {"STRING variable cut short", {27, 0, 0}, false, 0},
      {"STRING constant longer than the table", {18, 10, 'A', 'B'}, false, 0},
      {"key whose count byte lies past the end",
       {39, 0, 0, 0, 1, 0, 0},
       false,
       0},
      {"nothing left", {}, false, 0},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = c.bytes;
    // Items whose size needs more bytes than the case lists get them,
    // unless the case is about a short table.
    if (c.ok) bytes.resize(std::max(bytes.size(), c.size), 0);
    size_t size = 0;
    EXPECT_EQ(ItemSize(bytes.data(), bytes.size(), &size), c.ok);
    // For a refused item the test asks nothing of size.
    if (c.ok) {
      EXPECT_EQ(size, c.size);
    }
  }
}

TEST(KindTable, ValueKindsCarryTheirStorageTypeAndAccess) {
  struct Row {
    uint8_t kind;
    KindClass kind_class;
    uint8_t type;
    bool readable, writable;
  };
  const Row rows[] = {
      {kKindByteConst, kClassConstant, kTypeByte, true, false},
      {kKindStringConst, kClassConstant, kTypeString, true, false},
      {kKindPicture, kClassConstant, kTypePictured, true, false},
      {kKindReferenceParameter, kClassVariable, 0, true, true},
      {kKindGroup, kClassVariable, kTypeGroup, true, true},
      {kKindShortVar, kClassVariable, kTypeShort, true, true},
      {kKindDecimalVar, kClassVariable, kTypeDecimal, true, true},
      {kKindPicturedVar, kClassVariable, kTypePictured, true, true},
      {kKindDataFile, kClassFile, 19, false, false},
      {kKindKey, kClassFile, 21, false, false},
      {kKindMemoryTable, kClassFile, 23, true, true},
      {kKindReport, kClassReport, 9, false, false},
      {kKindPrintField, kClassReport, 7, true, true},
      {kKindScreen, kClassScreen, 12, false, false},
      {kKindValueItem, kClassScreen, 36, true, true},
      {kKindStringElement, kClassDisplay, 7, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.kind));
    const KindInfo* k = KindOf(r.kind);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->kind_class, r.kind_class);
    EXPECT_EQ(k->type_code, r.type);
    EXPECT_EQ(k->readable, r.readable);
    EXPECT_EQ(k->writable, r.writable);
  }
  // The entries run without a gap from 0 to kLastKind. The int counter also makes a failure print
  // the kind as a number, not as a character.
  for (int kind = 0; kind <= kLastKind; ++kind) {
    EXPECT_NE(KindOf(static_cast<uint8_t>(kind)), nullptr) << kind;
  }
  EXPECT_EQ(KindOf(kLastKind + 1), nullptr);
}

TEST(TableWalk, VisitsItemsInOrderAndStopsAtOneItCannotWalkOver) {
  // A BYTE constant, a SHORT constant, a STRING constant of 2, then kind 57.
  const std::vector<uint8_t> bytes = {13, 7, 14, 1, 0, 18, 2, 'O', 'K', 57, 0};
  Table t{bytes.data(), bytes.size()};
  std::vector<size_t> offsets;
  auto record = [&](size_t offset, const uint8_t*, size_t) {
    offsets.push_back(offset);
    return true;
  };
  // The first three items take 2, 3 and 4 bytes, so they start at 0, 2 and 5 and kind 57 is met at
  // 9. SIZE_MAX asks for the whole table, so the walk fails there, but the callback has already
  // seen the three items before it.
  EXPECT_FALSE(WalkTable(t, 0, SIZE_MAX, record));
  EXPECT_EQ(offsets, (std::vector<size_t>{0, 2, 5}));

  offsets.clear();
  // Two items from offset 2 end at 9, just before kind 57, so the walk succeeds.
  EXPECT_TRUE(WalkTable(t, 2, 2, record));
  EXPECT_EQ(offsets, (std::vector<size_t>{2, 5}));

  // A count that runs past the end of the table is refused too.
  Table three{bytes.data(), 9};
  offsets.clear();
  EXPECT_FALSE(WalkTable(three, 0, 4, record));
  EXPECT_EQ(offsets, (std::vector<size_t>{0, 2, 5}));
  // Without a count to satisfy, a table that ends on an item boundary is walked with success.
  EXPECT_TRUE(WalkTable(three, 0, SIZE_MAX, record));
}

}  // namespace
}  // namespace korvel::exec
