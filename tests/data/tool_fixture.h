// korvel-data run as its own program on a folder of its own.
#ifndef KORVEL_TESTS_DATA_TOOL_FIXTURE_H_
#define KORVEL_TESTS_DATA_TOOL_FIXTURE_H_

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace korvel::files::testing {

namespace fs = std::filesystem;

// The build must define KORVEL_DATA_BINARY as a string, or this header does not compile.
inline std::string ToolPath() { return KORVEL_DATA_BINARY; }

// The status stays -1 when the command did not exit normally, so it cannot be mistaken for an exit
// code.
struct Result {
  int status = -1;
  std::string out, err;
};

class DataTool : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = ToolPath();
    // The skip returns before dir_ is set, and TearDown then has no folder to remove.
    if (!fs::exists(tool_)) GTEST_SKIP() << "korvel-data not built: " << tool_;
    // A memory-backed folder when there is one: the tool syncs every change.
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm")
                                                 : fs::temp_directory_path();
    std::string tmpl = (base / "korvel-data-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so dir_ can be taken from tmpl only
    // afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  // Runs the tool in the folder (standard input from `input` when given).
  Result Run(const std::string& args, const std::string* input = nullptr) {
    const std::string out = dir_ + "/out.txt", err = dir_ + "/err.txt";
    std::string in = "/dev/null";
    if (input != nullptr) {
      in = dir_ + "/stdin.txt";
      Write("stdin.txt", *input);
    }
    // The cd lets args name files relative to the folder; args stays unquoted so that the shell
    // splits it into words.
    const std::string cmd = "cd '" + dir_ + "' && '" + tool_ + "' " + args +
                            " <'" + in + "' >'" + out + "' 2>'" + err + "'";
    Result r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = Read(out);
    r.err = Read(err);
    return r;
  }
  std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is in the file before a
    // command reads it.
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
  }

  std::string tool_, dir_;
};

}  // namespace korvel::files::testing

#endif  // KORVEL_TESTS_DATA_TOOL_FIXTURE_H_
