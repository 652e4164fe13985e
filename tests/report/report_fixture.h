// Shared helpers of the report tests: a fixture that starts exec, core and
// the report engine afresh with the printer set to a file in a temporary
// folder, and readers for what was printed.
#ifndef KORVEL_TESTS_REPORT_REPORT_FIXTURE_H_
#define KORVEL_TESTS_REPORT_REPORT_FIXTURE_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/core.h"
#include "exec/exec.h"
#include "files/files.h"
#include "platform/platform.h"
#include "report/report.h"
#include "testing/platform_doubles.h"
#include "testing/reset.h"

namespace korvel::report::testing {

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exec::Reset();
    exec::GetExecHooks() = exec::ExecHooks{};
    ResetReports();
    core::ClearError();
    std::string pattern = ::testing::TempDir() + "korvel-report-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    printer_ = Path("printer.out");
    ::setenv("KORVEL_PRINTER", printer_.c_str(), 1);
    exec::TableBuilder g(exec::TableBuilder::Scope::kGlobal);
    (void)g.LongConst(0);
    ASSERT_TRUE(g.Finish(&empty_global_)) << g.error();
    exec::SetGlobal(empty_global_.table(), empty_global_.area());
  }
  void TearDown() override {
    ResetReports();
    platform::faults::Uninstall();
    ::unsetenv("KORVEL_PRINTER");
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string Path(const std::string& name) const {
    return folder_ + "/" + name;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Hands the print job over and gives what reached the printer file.
  std::string Printed() {
    HandOverPrintJob();
    return ReadFile(printer_);
  }
  // Makes a local table the current pair.
  static void Use(const exec::Declarations& d) {
    exec::SetCurrent(d.table(), d.area());
  }
  static exec::Declarations Finish(exec::TableBuilder& b) {
    exec::Declarations d;
    EXPECT_TRUE(b.Finish(&d)) << b.error();
    return d;
  }

  std::string folder_;
  std::string printer_;
  exec::Declarations empty_global_;
};

// Bytes shown with their control characters named, for failure messages.
inline std::string Visible(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    switch (c) {
      case '\r':
        out += "<CR>";
        break;
      case '\n':
        out += "<LF>\n";
        break;
      case '\f':
        out += "<FF>";
        break;
      default:
        out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace korvel::report::testing

#endif  // KORVEL_TESTS_REPORT_REPORT_FIXTURE_H_
