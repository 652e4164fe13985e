/*
 * Gives the file tests a private working folder, a platform table whose flushes do nothing, and a
 * wrapper around the declared directory file. The folder becomes the process's current directory,
 * so a file named without a path is created inside it. Entries reach the engine through the record
 * buffer: Fill or a setter encodes them there, Add stores the buffer, and Read decodes it again.
 * The folder must exist before the file is created and outlive its use, because its destructor
 * closes the open files and deletes the folder.
 */
#include "directory_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/app.h"

namespace korvel::files::testing {

TempFolder::TempFolder() {
  char cwd[4096];
  previous_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "korvel-files-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so it gets a writable copy that ends in a null
  // byte.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (mkdtemp(buf.data()) == nullptr) std::abort();
  path_ = buf.data();
  if (chdir(path_.c_str()) != 0) std::abort();
}

TempFolder::~TempFolder() {
  CloseAll();
  // Leaves the folder before deleting it; if going back fails, the folder stays on disk.
  if (chdir(previous_.c_str()) != 0) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// Copies the current table and replaces just the two flush calls. Install receives the address of
// table_, so this object must live until the destructor puts the previous table back.
NoSync::NoSync() : previous_(&platform::Current()), table_(*previous_) {
  table_.file.flush = [](platform::Handle) -> uint16_t { return 0; };
  table_.file.flush_many = [](const platform::Handle*, size_t count,
                              size_t* failed) -> uint16_t {
    if (failed != nullptr) *failed = count;
    return 0;
  };
  platform::Install(&table_);
}

NoSync::~NoSync() { platform::Install(previous_); }

std::vector<uint8_t> PackDecimal(int64_t value, int digits) {
  // One sign nibble plus the digits, rounded up to whole bytes: 13 digits need 14 nibbles, so (13
  // + 2) / 2 = 7 bytes.
  const size_t size = (digits + 2) / 2;
  std::vector<uint8_t> out(size, 0);
  const bool negative = value < 0;
  uint64_t v = negative ? static_cast<uint64_t>(-value) : value;
  // Nibble 0 is the sign, nibbles 1..digits the digits, high first.
  for (int i = digits; i >= 1; --i) {
    const uint8_t d = static_cast<uint8_t>(v % 10);
    v /= 10;
    // As an example, -123 in 3 digits becomes 81 23: digit 1 shares byte 0 with the sign, digits 2
    // and 3 fill byte 1.
    const size_t byte = i / 2;
    if (i % 2 == 0) {
      out[byte] |= static_cast<uint8_t>(d << 4);
    } else {
      out[byte] |= d;
    }
  }
  if (negative) out[0] |= 0x80;
  return out;
}

int64_t UnpackDecimal(const uint8_t* p, int digits) {
  int64_t v = 0;
  for (int i = 1; i <= digits; ++i) {
    const uint8_t b = p[i / 2];
    v = v * 10 + ((i % 2 == 0) ? (b >> 4) : (b & 0x0F));
  }
  return (p[0] & 0x80) ? -v : v;
}

std::string Pad(const std::string& s, size_t n) {
  std::string out = s.substr(0, n);
  out.resize(n, ' ');
  return out;
}

void PrintTo(const Entry& e, std::ostream* os) {
  *os << "{" << e.name << "|" << e.number << "|" << e.type << "|" << e.desc
      << "}";
}

Directory::Directory(const std::string& file_name) {
  if (!app::BuildGlobals(&decl_, file_name)) std::abort();
  uint16_t error = 0;
  file_ = DeclareFile(DeclarationAreaOf(decl_), nullptr, app::kBBS, &error);
  if (!file_ || error != 0) std::abort();
}

GlobalsCopy::GlobalsCopy() {
  exec::Declarations d;
  if (!app::BuildGlobals(&d)) std::abort();
  items = d.items();
  data = d.data();
}

Directory::~Directory() {
  if (file_->data.open_state != kOpenClosed) (void)Close(*file_);
}

void Directory::Clear() { app::ClearRecord(file_->record); }

namespace {
app::DirectoryRecord Typed(const Entry& e) {
  return {e.name, e.number, e.type, e.desc};
}
}  // namespace

// Each setter changes its own field only: the others keep their bytes.
void Directory::SetField(const app::DirectoryRecord& r, size_t at,
                         size_t length) {
  uint8_t scratch[app::kRecordSize];
  r.Put(scratch);
  std::memcpy(file_->record + at, scratch + at, length);
}
void Directory::SetName(const std::string& s) {
  SetField({s, 0, "", ""}, app::kNameAt, app::kNameLength);
}
void Directory::SetNumber(int64_t n) {
  SetField({"", n, "", ""}, app::kNumberAt, app::kNumberLength);
}
void Directory::SetType(const std::string& s) {
  SetField({"", 0, s, ""}, app::kTypeAt, app::kTypeLength);
}
void Directory::SetDesc(const std::string& s) {
  SetField({"", 0, "", s}, app::kDescAt, app::kDescLength);
}

void Directory::Fill(const Entry& e) { Typed(e).Put(file_->record); }

Entry Directory::Read() const {
  const app::DirectoryRecord r = app::DirectoryRecord::Get(file_->record);
  return {r.name, r.number, r.type, r.desc};
}

void Directory::CreateOpen() { ASSERT_EQ(Create(*file_), 0); }

uint16_t Directory::AddEntry(const Entry& e) {
  Fill(e);
  return Add(*file_);
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A missing file counts as 0 bytes, just like an empty one.
uint64_t FileSize(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

void WriteBytes(const std::string& path, uint64_t offset,
                const std::vector<uint8_t>& bytes) {
  // Without O_CREAT and O_TRUNC the file must already exist, and the bytes outside the written
  // range stay as they are.
  const int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0) std::abort();
  if (pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) !=
      static_cast<ssize_t>(bytes.size())) {
    std::abort();
  }
  close(fd);
}

}  // namespace korvel::files::testing
