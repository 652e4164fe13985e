// Fuzz target: the directory's data file and key files as they lie on disk
// (header, descriptors, deleted-record chain, key headers and nodes).
// Input: up to five chunks, each a u32 length and that many bytes, for
// BBS.DAT and BBS.K01 to BBS.K04 (a missing chunk: no such file). The files
// are opened as the program opens them, read in record order and in every
// key both ways, checked, and changed by an ADD and a DELETE.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/app.h"
#include "fuzz/halt.h"
#include "values/values.h"

using namespace korvel;
using namespace korvel::files;

namespace {

const char* const kNames[] = {"BBS.DAT", "BBS.K01", "BBS.K02", "BBS.K03",
                              "BBS.K04"};

void WriteFiles(const uint8_t* data, size_t size) {
  size_t at = 0;
  for (const char* name : kNames) {
    std::remove(name);
    if (at + 4 > size) continue;
    uint32_t n = values::Get32(data + at);
    at += 4;
    if (n > size - at) n = static_cast<uint32_t>(size - at);
    FILE* f = std::fopen(name, "wb");
    if (f == nullptr) continue;
    std::fwrite(data + at, 1, n, f);
    std::fclose(f);
    at += n;
  }
}

// Reads until the end, at most `limit` records (a walk that does not end is
// a finding: libFuzzer reports the time-out).
void Scan(FileDeclaration& f, bool forward) {
  for (uint32_t i = 0; i < 1u << 20; ++i) {
    if ((forward ? Next(f) : Previous(f)) != 0) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Setup();
  WriteFiles(data, size);
  static exec::Declarations decl;
  static std::unique_ptr<FileDeclaration> file;
  fuzz::Try([&] {
    std::string why;
    if (!app::BuildGlobals(&decl, "BBS.DAT", &why)) return;
    uint16_t error = 0;
    file = DeclareFile(DeclarationAreaOf(decl), nullptr, app::kBBS, &error);
    if (!file) return;
    FileDeclaration& f = *file;
    if (Open(f) != 0) return;
    (void)CheckDataFile(f);
    (void)Set(f);
    Scan(f, true);
    for (KeyDeclaration& k : f.keys) {
      (void)CheckKeyTree(k);
      (void)Set(k);
      Scan(f, true);
      (void)Set(k);
      Scan(f, false);
    }
    // A change: the chain of deleted records and the trees are walked.
    std::memset(f.record, 'Q', 23);
    (void)Add(f);
    if (Get(f, 1u) == 0) (void)Delete(f);
  });
  file.reset();
  return 0;
}
