// Procedure code brings the operations of the execution layer, the file
// engine and the screen engine into scope together. This file does it the
// way a procedure's source does and names, unqualified, every name that
// more than one of the three once declared: it compiles only while each
// name means one thing.
#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

#include "exec/exec.h"
#include "files/files.h"
#include "screen/screen.h"

using namespace korvel::exec;    // NOLINT: as procedure code does
using namespace korvel::files;   // NOLINT
using namespace korvel::screen;  // NOLINT

namespace {

TEST(ProcedureNames, ExecFilesAndScreenMeetWithoutAmbiguity) {
  // One "no item" reference, the execution layer's.
  EXPECT_EQ(kNoItem, 0xFFFF);
  // Header offsets: the screen header's flags and size, the procedure
  // header's flags, the data file header's size.
  EXPECT_EQ(kHeaderFlags, 1u);
  EXPECT_EQ(kHeaderSize, 16u);
  EXPECT_EQ(kProcHeaderFlags, 4u);
  EXPECT_EQ(kDataHeaderSize, 85u);
  // The menu item's selection key offset; the key kind is kKindKey.
  EXPECT_EQ(kItemKey, 17u);
  // One set of item kinds, used by the file engine as well.
  Kind key = kKindKey;
  EXPECT_EQ(key, 39);
  // Value type codes of the kind table, and key component types.
  ValueType type = kTypeString;
  EXPECT_EQ(type, 7);
  EXPECT_NE(ComponentType::kString, ComponentType::kPictured);
  // Each layer's hook table under its own name.
  static_assert(std::is_same_v<decltype(GetExecHooks()), ExecHooks&>);
  static_assert(std::is_same_v<decltype(GetFileHooks()), FileHooks&>);
  static_assert(std::is_same_v<decltype(GetScreenHooks()), ScreenHooks&>);
  // Operands and operations of all three in one expression list.
  Op none = kOmitted;
  EXPECT_EQ(none.raw(), 0xFFFF);
  static_assert(std::is_invocable_v<decltype(&STORELITERAL), int16_t, Op>);
  static_assert(std::is_invocable_v<decltype(&OPEN), Op>);
  static_assert(std::is_invocable_v<decltype(&OPENSCREEN), Op>);
}

TEST(ProcedureNames, OperandsAndLiteralsDoNotConvertIntoEachOther) {
  // The swapped forms do not compile (the build's compile-failure tests
  // show them); here the same is asked of the type system directly.
  static_assert(!std::is_convertible_v<int, Op>);
  static_assert(!std::is_convertible_v<uint16_t, Op>);
  static_assert(!std::is_convertible_v<Op, int16_t>);
  static_assert(!std::is_invocable_v<decltype(&STORELITERAL), Op, int>);
  static_assert(!std::is_invocable_v<decltype(&COMPARELITERAL), int, Op>);
  EXPECT_EQ(Op(0x8141).raw(), 0x8141);
  EXPECT_TRUE(Op(0x8141).is_global());
  EXPECT_FALSE(Op(0x0010).is_global());
}

}  // namespace
