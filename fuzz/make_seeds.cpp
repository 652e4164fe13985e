// Writes the seed corpora of the fuzz targets from real files: a directory
// of a few hundred entries with deletions (packed as files_fuzz reads it),
// CSV text, pictures and terminal bytes. Usage: make_seeds FOLDER
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "files/files.h"
#include "testing/reset.h"
#include "values/values.h"

using namespace korvel;
using namespace korvel::files;

namespace {

// A file that cannot be opened gives an empty string, so Pack stores it as a chunk of length 0.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The directory's five files packed as length-prefixed chunks.
std::string Pack() {
  std::string out;
  for (const char* name :
       {"BBS.DAT", "BBS.K01", "BBS.K02", "BBS.K03", "BBS.K04"}) {
    const std::string b = Slurp(name);
    // WriteFiles in files_fuzz reads this length back with Get32 and takes the chunks in the same
    // name order, so both sides must change together.
    uint8_t n[4];
    values::Put32(n, static_cast<uint32_t>(b.size()));
    out.append(reinterpret_cast<char*>(n), 4);
    out += b;
  }
  return out;
}

// Pads with blanks to n bytes and cuts longer text: "Board 37" in 23 bytes is followed by 15
// blanks.
void SetText(uint8_t* p, const std::string& s, size_t n) {
  std::memset(p, ' ', n);
  std::memcpy(p, s.data(), std::min(s.size(), n));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // The empty suffix comes first because it makes the root the other folders lie in. Results are
  // ignored, so folders that already exist do no harm.
  for (const char* d : {"", "/files", "/csv", "/picture", "/keys", "/cmdline",
                        "/options", "/rollback", "/work"}) {
    mkdir((std::string(argv[1]) + d).c_str(), 0755);
  }
  // Made absolute before the chdir below; a relative path would afterwards resolve under the work
  // folder. realpath allocates the buffer, hence the free.
  char* absolute = realpath(argv[1], nullptr);
  if (absolute == nullptr) return 2;
  const std::string root = absolute;
  std::free(absolute);
  if (chdir((root + "/work").c_str()) != 0) return 2;
  int seed = 0;
  auto next = [&](const char* target) {
    // One counter serves every target, so numbers run on across folders: files gets seed1 to seed4
    // and csv starts at seed5.
    return root + "/" + target + "/seed" + std::to_string(++seed);
  };
  for (int entries : {0, 3, 40, 400}) {
    exec::Declarations decl;
    if (!app::BuildGlobals(&decl, "BBS.DAT")) return 1;
    uint16_t error = 0;
    std::unique_ptr<FileDeclaration> f =
        DeclareFile(DeclarationAreaOf(decl), nullptr, app::kBBS, &error);
    for (const char* n :
         {"BBS.DAT", "BBS.K01", "BBS.K02", "BBS.K03", "BBS.K04"}) {
      std::remove(n);
    }
    if (!f || Create(*f) != 0) return 1;
    for (int i = 0; i < entries; ++i) {
      uint8_t* r = f->record;
      // 37 shares no factor with 1000, so names stay distinct below 1000 entries, which the name
      // key needs as it is declared without duplicates. They also arrive out of order: 0, 37, 74,
      // then 36 at i = 28.
      SetText(r, "Board " + std::to_string((i * 37) % 1000), 23);
      std::memset(r + 23, 0, 7);
      r[23 + 3] = static_cast<uint8_t>(i);
      r[23 + 4] = static_cast<uint8_t>(i >> 8);
      SetText(r + 30, i % 3 ? "FIDO" : "", 12);
      SetText(r + 42, "about " + std::to_string(i), 27);
      (void)Add(*f);
    }
    // Deletes records 5, 14, 23 and so on: none for 0 or 3 entries, 4 for 40 and 44 for 400.
    for (RecordNumber n = 5; n <= static_cast<RecordNumber>(entries); n += 9) {
      if (Get(*f, n) == 0) (void)Delete(*f);
    }
    (void)Close(*f);
    Put(next("files"), Pack());
  }
  Put(next("csv"),
      "name,number,type,desc\nAlpha,5551000,T,\"one, two\"\n"
      "Beta,555-2000,,\"say \"\"hi\"\"\"\nCaf\xC3\xA9,3,X,y\n");
  Put(next("csv"), "desc,type,number,name\nd,t,1,n\nd,t,1,n\n");
  // The leading byte selects one of the four stored pictures in picture_fuzz.
  for (char c : {'\0', '\1', '\2', '\3'}) {
    Put(next("picture"), std::string(1, c) + "5551234");
    Put(next("picture"), std::string(1, c) + "-12.5");
  }
  // 0xFF ends a burst; 0xFE also expires the decoder, so the lone Esc is seen as timed out. The
  // literal is split before "abc" because those letters would extend the hex escape.
  Put(next("keys"),
      "\x1b[A\x1b[B\x1bOP\x1b[1;5C\xFF\x1b\xFE"
      "abc\x7f\r\t"
      "\x1b[200~paste\x1b[201~\xc3\xa9");
  // Parameters: modifiers, many of them, kitty's parts.
  Put(next("keys"),
      "\x1bO5A\x1bO;;;;;;;2H\x1b[1;5;;;;;;;;;;H\xFF"
      "\x1b[27;5;13~\x1b[97;1:3u\x1b[1:2:3;4:5:6;;u");
  // Command lines: arguments separated by 0 bytes.
  {
    static const char a[] = "/BL\0X=5\0/S", b[] = "5\0Y\0N\0Y\0\0N",
                      c[] = "/V:30\0C=Y\0F";
    // The explicit size keeps the embedded 0 bytes and drops only the terminator.
    Put(next("cmdline"), std::string(a, sizeof a - 1));
    Put(next("cmdline"), std::string(b, sizeof b - 1));
    Put(next("cmdline"), std::string(c, sizeof c - 1));
  }
  // The options file as the built-in block would be written.
  {
    values::ResetOptions();
    std::string ctl("\x86\xA7\0\0", 4);
    ctl.append(reinterpret_cast<const char*>(values::Options().bytes),
               values::kOptionsBlockSize);
    Put(next("options"), ctl);
  }
  // Before-image bodies: entries (saved bytes, then their trailer).
  {
    auto trailer = [](uint32_t position, uint16_t length, uint16_t file) {
      uint8_t t[kLogTrailerSize];
      values::Put32(t + kTrPosition, position);
      values::Put16(t + kTrLength, length);
      values::Put16(t + kTrFile, file);
      return std::string(reinterpret_cast<char*>(t), sizeof t);
    };
    // Choice 0 and tail length 0, so the before-image body starts at "abcd".
    Put(next("rollback"), std::string("\0\0", 2) + "abcd" + trailer(100, 4, 1) +
                              trailer(1000, 0, 1));
    // Choice 3 adds the second and third files to the log; position 2047 is the last byte of a
    // 2048-byte file.
    Put(next("rollback"), std::string("\x03\0", 2) + "abcd" +
                              trailer(100, 4, 1) + "xy" + trailer(10, 2, 2) +
                              trailer(2047, 0, 1));
  }
  return 0;
}
