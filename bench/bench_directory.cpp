// The benchmarks' large directory (bench_directory.h).
#include "bench_directory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "exec/exec.h"
#include "files/files.h"
#include "values/values.h"

namespace korvel::bench {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "making the directory: %s\n", what);
  std::exit(2);
}

// Board i: unique names and numbers (7919 and the modulus are prime to the
// counts used), in an order that is not record order.
void PutSlot(size_t i, uint8_t* slot) {
  // With i % 8 each type holds an eighth of the entries, so its key has long runs of equal values.
  static const char* types[] = {"FIDO",    "WWIV", "RBBS",  "PCBOARD",
                                "WILDCAT", "OPUS", "MAJOR", "TBBS"};
  slot[0] = files::kStatusAdded;
  std::memset(slot + 1, 0, 4);
  char name[32], desc[32];
  std::snprintf(name, sizeof name, "Board %08zu", i * 7919 % 100000000);
  // 31 shares no factor with 1000, so each of the thousand topics comes up once before one
  // repeats: i = 1 gives 31, i = 33 gives 23.
  std::snprintf(desc, sizeof desc, "About topic %zu", i * 31 % 1000);
  PutRecord(name, static_cast<int64_t>(2000000 + (i * 104729) % 1000000007),
            types[i % 8], desc, slot + files::kPrefixSize);
}

// Board i as people name and describe boards: names of two or three words
// of many lengths (unique through a count), types and descriptions of many
// lengths, seven-digit numbers.
void PutVariedSlot(size_t i, uint8_t* slot) {
  // At most 6 + 1 + 7 + 1 + 4 + 1 + 3 characters: the whole name fits.
  static const char* first[] = {"Silver", "The",   "Dark", "Lost", "Misty",
                                "Golden", "Iron",  "Blue", "Lone", "Hidden",
                                "Night",  "Rusty", "Wild"};
  static const char* second[] = {"Dragon", "Castle", "Harbor",  "Oasis",
                                 "Tower",  "Falcon", "Garden",  "Forge",
                                 "Canyon", "Beacon", "Outpost", "Den"};
  static const char* third[] = {"BBS", "Node", "Net", "", "Link", "Club"};
  static const char* types[] = {"FIDO", "WWIV",    "PCBOARD", "WILDCAT", "OPUS",
                                "TBBS", "GENERAL", "RBBS",    "MAJOR",   "HAM"};
  static const char* descs[] = {
      "Files and messages", "Online games and doors",   "Source code library",
      "Amateur radio news", "MIDI files and chat",      "FidoNet echoes",
      "Genealogy",          "Shareware and more",       "Chess by mail",
      "Writers' corner",    "Atari ST and Amiga files", "Local news"};
  slot[0] = files::kStatusAdded;
  std::memset(slot + 1, 0, 4);
  // 99991 is prime, so k differs for each i below 99,991; from there on the values of k repeat,
  // and the names with them.
  const size_t k = i * 7919 % 99991;
  std::string name = std::string(first[k % 13]) + " " + second[k / 13 % 12];
  // The parts are digits of k in a mixed radix: every name is unique.
  if (*third[k / 156 % 6] != '\0') {
    name += std::string(" ") + third[k / 156 % 6];
  }
  // 936 is 13 * 12 * 6, the number of word combinations, so the count goes up once all are used.
  // For i = 1, k is 7919: words 2, 9 and 2 and count 9 give "Dark Beacon Net 9". The largest k,
  // 99990, gives 107, so three digits are enough.
  name += " " + std::to_string(k / 936 + 1);
  // The remainder is at most 7,999,998, which keeps the number between 2,000,000 and 9,999,998. At
  // i = 77 it wraps for the first time, to 2,064,134.
  PutRecord(name, static_cast<int64_t>(2000000 + (i * 104729) % 7999999),
            types[(k / 7) % 10], descs[(k / 11) % 12],
            slot + files::kPrefixSize);
}

// Pairs a declaration with the file made from it. Members are destroyed in reverse order, so file
// goes before decl, and closing is left to the user of the struct.
struct File {
  File() {
    if (!app::BuildGlobals(&decl, "BBS.DAT")) Die("declaration");
    uint16_t error = 0;
    file = files::DeclareFile(files::DeclarationAreaOf(decl), nullptr,
                              app::kBBS, &error);
    if (!file) Die("declaration");
  }
  exec::Declarations decl;
  std::unique_ptr<files::FileDeclaration> file;
};

// The number of records of the directory in the current folder, 0 when
// there is none that opens.
}  // namespace

// An empty directory also gives 0, so the result does not tell it from one that fails to open.
uint32_t ExistingDirectory() {
  File f;
  if (files::Open(*f.file) != 0) return 0;
  const uint32_t n = f.file->data.record_count;
  (void)files::Close(*f.file);
  return n;
}

void MakeDirectory(size_t n, Entries entries) {
  for (const char* name :
       {"BBS.DAT", "BBS.K01", "BBS.K02", "BBS.K03", "BBS.K04"}) {
    fs::remove(name);
  }
  uint32_t data_offset = 0;
  {
    File f;
    if (files::Create(*f.file) != 0) Die("create BBS.DAT");
    // Create has settled where the slots begin; the offset is copied out because the declaration
    // ends with this block.
    data_offset = f.file->data.data_offset;
    (void)files::Close(*f.file);
  }
  // "r+b" keeps the header that Create wrote, where "wb" would cut the file to nothing.
  std::FILE* dat = std::fopen("BBS.DAT", "r+b");
  if (dat == nullptr) Die("BBS.DAT");
  std::fseek(dat, static_cast<long>(data_offset), SEEK_SET);
  // One buffer serves all the slots, so each fill has to write the prefix and the whole record
  // anew.
  std::vector<uint8_t> slot(app::kBBSRecordLength);
  for (size_t i = 0; i < n; ++i) {
    if (entries == Entries::kVaried) {
      PutVariedSlot(i, slot.data());
    } else {
      PutSlot(i, slot.data());
    }
    if (std::fwrite(slot.data(), 1, slot.size(), dat) != slot.size()) {
      Die("write BBS.DAT");
    }
  }
  PutRecordCounts(dat, n);
  // Closing flushes what stdio still holds; Build reads the file through the engine and would
  // otherwise miss the last slots or the counts.
  std::fclose(dat);
  File f;
  if (files::Build(*f.file) != 0) Die("BUILD");
  (void)files::Close(*f.file);
}

void PutRecord(std::string_view name, int64_t number, std::string_view type,
               std::string_view desc, uint8_t* record) {
  const app::DirectoryRecord r{std::string(name), number, std::string(type),
                               std::string(desc)};
  r.Put(record);
}

void PutRecordCounts(std::FILE* dat, size_t n) {
  uint8_t word[4];
  // Seeks to an absolute place each time, so the caller's position in the file does not matter,
  // but it is moved.
  auto put = [&](long at, uint32_t v) {
    values::Put32(word, v);
    std::fseek(dat, at, SEEK_SET);
    std::fwrite(word, 1, 4, dat);
  };
  put(files::kHdrRecordCount, static_cast<uint32_t>(n));
  put(files::kHdrLastLive, static_cast<uint32_t>(n));
  // Records are numbered from 1: three records give count 3, last 3 and first 1, while an empty
  // file has 0 in all three.
  put(files::kHdrFirstLive, n ? 1 : 0);
}

uint32_t EnsureDirectory(size_t n, Entries entries) {
  // Only the count is compared, so a directory of the asked size is kept whichever kind of entries
  // it holds.
  if (ExistingDirectory() != n) {
    std::printf("making a directory of %zu entries...\n", n);
    // Flushed so that the line shows before the long wait, even when stdout is a pipe.
    std::fflush(stdout);
    const auto t0 = std::chrono::steady_clock::now();
    MakeDirectory(n, entries);
    std::printf("made in %.1f s\n", std::chrono::duration<double>(
                                        std::chrono::steady_clock::now() - t0)
                                        .count());
    std::fflush(stdout);
  }
  // Opened again rather than returning n, so the caller gets the count the engine itself reads.
  return ExistingDirectory();
}

}  // namespace korvel::bench
