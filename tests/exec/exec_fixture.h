// Shared helpers of the execution layer's tests: a fixture that starts the
// layer afresh, finishing a builder, and the text a fatal report puts on
// standard error.
#ifndef KORVEL_TESTS_EXEC_EXEC_FIXTURE_H_
#define KORVEL_TESTS_EXEC_EXEC_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/core.h"
#include "exec/exec.h"
#include "testing/reset.h"

namespace korvel::exec {

class ExecTest : public testing::Test {
 protected:
  void SetUp() override {
    Reset();
    GetExecHooks() = ExecHooks{};
    core::ClearError();
  }
  void TearDown() override { GetExecHooks() = ExecHooks{}; }

  // Finishes a builder; the test fails with the builder's error.
  static Declarations Finish(TableBuilder& b) {
    Declarations d;
    EXPECT_TRUE(b.Finish(&d)) << b.error();
    return d;
  }
  // Makes a local table the current pair, with an empty global pair.
  void UseLocal(const Declarations& d) {
    if (GlobalTable() == kNoHandle) {
      TableBuilder g(TableBuilder::Scope::kGlobal);
      empty_global_ = Finish(g);
      SetGlobal(empty_global_.table(), empty_global_.area());
    }
    SetCurrent(d.table(), d.area());
  }

 private:
  Declarations empty_global_;
};

// The lines of a fatal report that name the operation and the error, as a
// regular expression for EXPECT_EXIT.
inline std::string FatalText(std::string_view operation, int code,
                             std::string_view message) {
  auto escape = [](std::string_view s) {
    std::string out;
    for (char c : s) {
      if (std::string_view(".[]{}()*+?^$|\\").find(c) !=
          std::string_view::npos) {
        out += '\\';
      }
      out += c;
    }
    return out;
  };
  return "\r\n" + escape(operation) + "\r\nERROR CODE:" + std::to_string(code) +
         " " + escape(message) + "\r\n";
}

inline constexpr const char* kInternal = "** INTERNAL ERROR **";

}  // namespace korvel::exec

#endif  // KORVEL_TESTS_EXEC_EXEC_FIXTURE_H_
