// Fuzz target: before-image files and main logs, through ROLLBACK.
//
// Input: byte 0 chooses the members of the main log (bit 0: a second file
// owned by the first; bit 1: a third file of its own; bits 2-3: one of
// them listed twice or with number 0), byte 1 the number of bytes that
// follow for the main log's tail (appended after its records), and the
// rest is the before-image file after its start (entries and trailers).
// The files undone are plain 2 KiB files recreated for every input.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/files.h"
#include "fuzz/halt.h"
#include "values/values.h"

namespace {

using namespace korvel;
using namespace korvel::files;

std::string Here(const char* name) {
  char buf[512];
  if (getcwd(buf, sizeof buf) == nullptr) return name;
  return std::string(buf) + "/" + name;
}

void Put(const std::string& path, const uint8_t* bytes, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  if (n > 0) std::fwrite(bytes, 1, n, f);
  std::fclose(f);
}

std::vector<uint8_t> Member(uint16_t number, uint16_t owner,
                            const std::string& path) {
  std::vector<uint8_t> r(kMainLogRecordSize, 0);
  values::Put16(r.data() + kMlFile, number);
  values::Put16(r.data() + kMlOwner, owner);
  std::memcpy(r.data() + kMlPath, path.data(),
              std::min(path.size(), kLogPathSize - 1));
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvel::fuzz::Setup();
  if (size < 2) return 0;
  const uint8_t choice = data[0];
  const size_t tail = std::min<size_t>(data[1], size - 2);
  const uint8_t* log_tail = data + 2;
  const uint8_t* body = data + 2 + tail;
  const size_t body_size = size - 2 - tail;
  const std::string a = Here("A.BIN"), b = Here("B.BIN"), c = Here("C.BIN");
  std::vector<uint8_t> plain(2048);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i);
  for (const std::string& p : {a, b, c}) Put(p, plain.data(), plain.size());
  const std::string main = Here("TRANS.LOG0");
  std::vector<uint8_t> log;
  auto add = [&log](const std::vector<uint8_t>& r) {
    log.insert(log.end(), r.begin(), r.end());
  };
  add(Member(1, 0, a));
  if (choice & 1) add(Member(2, 1, b));
  if (choice & 2) add(Member(3, 0, c));
  if ((choice & 12) == 4) add(Member(1, 0, a));
  if ((choice & 12) == 8) add(Member(0, 0, b));
  log.insert(log.end(), log_tail, log_tail + tail);
  Put(main, log.data(), log.size());
  // The before-image files: the start (main log path, first trailer), then
  // the input.
  std::vector<uint8_t> image(kLogStartSize, 0);
  std::memcpy(image.data() + kLogPathOffset, main.data(),
              std::min(main.size(), kLogPathSize - 1));
  values::Put16(image.data() + kLogPathSize + kTrLength,
                static_cast<uint16_t>(kLogPathSize));
  image.insert(image.end(), body, body + body_size);
  Put(LogFileName(a), image.data(), image.size());
  if (choice & 2) Put(LogFileName(c), image.data(), kLogStartSize);
  korvel::fuzz::Try([&main] { (void)Rollback(main); });
  for (const std::string& p : {a, b, c, main, LogFileName(a), LogFileName(c)}) {
    std::remove(p.c_str());
  }
  return 0;
}
