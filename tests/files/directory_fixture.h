// A temporary folder per test and the directory file declared in it, with
// helpers that fill the record buffer the way a procedure does (through
// the program's typed record, app::DirectoryRecord).
#ifndef KORVEL_TESTS_FILES_DIRECTORY_FIXTURE_H_
#define KORVEL_TESTS_FILES_DIRECTORY_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/app.h"
#include "exec/exec.h"
#include "files/files.h"

namespace korvel::files::testing {

// mkdtemp + chdir; back to the previous folder and removed afterwards.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string previous_;
};

// Makes flushes return at once while it lives (the bytes still go to the
// real files; only the wait for the disk is skipped), for long tests.
class NoSync {
 public:
  NoSync();
  ~NoSync();

 private:
  const platform::Platform* previous_;
  platform::Platform table_;
};

// Packs a whole number into a DECIMAL of `digits` digits and 0 places.
std::vector<uint8_t> PackDecimal(int64_t value, int digits);
int64_t UnpackDecimal(const uint8_t* packed, int digits);

// One entry of the directory.
struct Entry {
  std::string name;
  int64_t number = 0;
  std::string type;
  std::string desc;
  bool operator==(const Entry&) const = default;
};
void PrintTo(const Entry& e, std::ostream* os);

// Where the directory's records lie in BBS.DAT: the data offset after its
// header and descriptors, and the slot of one record (prefix and record).
inline constexpr uint64_t kDataOffset = 293;
inline constexpr uint64_t kSlot = app::kBBSRecordLength;
inline uint64_t SlotAt(RecordNumber n) { return kDataOffset + (n - 1) * kSlot; }

// The directory file BBS as the program declares it (its global
// declarations, with another file name when given).
class Directory {
 public:
  explicit Directory(const std::string& file_name = "BBS.DAT");
  ~Directory();  // closes the file: the open-file table points at it
  FileDeclaration& file() { return *file_; }
  KeyDeclaration& key(int i) { return file_->keys[i]; }  // 0 name .. 3 desc
  KeyDeclaration& by_name() { return key(0); }
  KeyDeclaration& by_number() { return key(1); }
  KeyDeclaration& by_type() { return key(2); }
  KeyDeclaration& by_desc() { return key(3); }

  void Clear();  // blanks and zero, as the buffer starts out
  void Fill(const Entry& e);
  Entry Read() const;
  void SetName(const std::string& s);
  void SetNumber(int64_t n);
  void SetType(const std::string& s);
  void SetDesc(const std::string& s);

  // CREATE, then expects 0.
  void CreateOpen();
  // ADD of one entry; returns the error register.
  uint16_t AddEntry(const Entry& e);

 private:
  void SetField(const app::DirectoryRecord& r, size_t at, size_t length);
  exec::Declarations decl_;
  std::unique_ptr<FileDeclaration> file_;
};

// A copy of the directory program's global table and data area that a test
// may change before it declares the file from it.
struct GlobalsCopy {
  GlobalsCopy();
  // The bytes of a global item (its index as the procedures name it).
  uint8_t* Item(uint16_t index) { return items.data() + (index & 0x7FFF); }
  uint8_t* Data(size_t offset) { return data.data() + offset; }
  DeclarationArea area() {
    return {items.data(), items.size(), data.data(), data.size()};
  }
  std::vector<uint8_t> items, data;
};

// Reads a whole file.
std::vector<uint8_t> FileBytes(const std::string& path);
uint64_t FileSize(const std::string& path);
void WriteBytes(const std::string& path, uint64_t offset,
                const std::vector<uint8_t>& bytes);

// Names padded to n characters.
std::string Pad(const std::string& s, size_t n);

}  // namespace korvel::files::testing

#endif  // KORVEL_TESTS_FILES_DIRECTORY_FIXTURE_H_
