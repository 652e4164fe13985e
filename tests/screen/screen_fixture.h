// Shared helpers of the screen structure, field entry and menu tests: a
// fixture that starts the screen engine, exec and the virtual terminal
// afresh, with readers and writers of values and the screen. Screens are
// laid out with screen::ScreenBuilder.
#ifndef KORVEL_TESTS_SCREEN_SCREEN_FIXTURE_H_
#define KORVEL_TESTS_SCREEN_SCREEN_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "exec/exec.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "testing/platform_doubles.h"
#include "testing/reset.h"
#include "values/values.h"

namespace korvel::screen {

namespace vt = platform::virtualterm;
namespace key = platform::key;
using exec::kNoItem;
using exec::kOmitted;

class ScreenTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::fakeclock::Install(
        platform::DateTime{1991, 3, 5, 14, 7, 0, 0, 2});
    vt::Install();
    ResetVideo();
    exec::Reset();
    exec::GetExecHooks() = exec::ExecHooks{};
    core::ClearError();
    ResetScreens();
    InstallScreenHooks();
    exec::TableBuilder g(exec::TableBuilder::Scope::kGlobal);
    global_ = Finish(g);
    exec::SetGlobal(global_.table(), global_.area());
  }
  void TearDown() override {
    ResetScreens();
    values::GetValueHooks().field_on_open_screen = nullptr;
    values::GetValueHooks().write_field = nullptr;
    values::GetValueHooks().read_field = nullptr;
    exec::GetExecHooks() = exec::ExecHooks{};
    ResetVideo();
    vt::Uninstall();
    platform::fakeclock::Uninstall();
  }

  static exec::Declarations Finish(exec::TableBuilder& b) {
    exec::Declarations d;
    EXPECT_TRUE(b.Finish(&d)) << b.error();
    return d;
  }
  // Finishes a local table and makes it the current pair, as if its
  // procedure were running.
  const exec::Declarations& Use(exec::TableBuilder& b) {
    locals_.push_back(Finish(b));
    exec::SetCurrent(locals_.back().table(), locals_.back().area());
    return locals_.back();
  }

  // What the screen holds (the buffer, not the terminal).
  static std::string Chars(int row, int column, int count) {
    std::string s(static_cast<size_t>(count), '?');
    read_chars(row, column, count, reinterpret_cast<uint8_t*>(s.data()));
    return s;
  }
  static std::string Row(int row) { return Chars(row, 1, kColumns); }
  static void Fill(uint8_t ch, uint8_t attribute) {
    std::string line(kColumns, static_cast<char>(ch));
    for (int r = 1; r <= kRows; ++r) put_cells(line, r, 1, attribute, SET_ATTR);
  }
  // Values of items of the current table.
  static std::string Text(exec::Op item) {
    return values::AsText(exec::Resolve(item, exec::Access::kRead));
  }
  static int32_t Number(exec::Op item) {
    return values::AsLong(exec::Resolve(item, exec::Access::kRead));
  }
  static void SetNumber(exec::Op item, int32_t v) {
    values::Operand d = exec::Resolve(item, exec::Access::kWrite);
    values::Convert(values::LongTemp(v), d);
  }
  static void SetText(exec::Op item, std::string_view text) {
    values::Operand d = exec::Resolve(item, exec::Access::kWrite);
    values::Convert(values::StringTemp(text), d);
  }
  // The keys that ACCEPT will read, then ACCEPT; the field it completed.
  static int32_t AcceptWith(std::initializer_list<uint16_t> keys) {
    vt::PushKeys(keys);
    return Accept();
  }
  static int32_t Pop() { return exec::PopLong(); }

  exec::Declarations global_;
  std::vector<exec::Declarations> locals_;
};

// A key code for each character of a text.
inline std::vector<uint16_t> Typed(std::string_view text) {
  std::vector<uint16_t> keys;
  for (char c : text) keys.push_back(static_cast<uint8_t>(c));
  return keys;
}
inline void PushTyped(std::string_view text) {
  for (uint16_t k : Typed(text)) vt::PushKey(k);
}

}  // namespace korvel::screen

#endif  // KORVEL_TESTS_SCREEN_SCREEN_FIXTURE_H_
