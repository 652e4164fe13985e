// Fuzz target: CSV import into the directory file, through korvel-data's
// own reader (the tool's source is compiled in with its main renamed).
#include <cstdint>
#include <cstdio>

#include "fuzz/halt.h"

#define main korvel_data_main
#include "files/tools/korvel_data.cpp"
#undef main

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvel::fuzz::Setup();
  FILE* f = std::fopen("in.csv", "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  for (const char* name :
       {"BBS.DAT", "BBS.K01", "BBS.K02", "BBS.K03", "BBS.K04"}) {
    std::remove(name);
  }
  std::FILE* out = std::freopen("/dev/null", "w", stdout);
  (void)out;
  korvel::fuzz::Try([] { (void)korvel::files::CommandImport("in.csv"); });
  return 0;
}
