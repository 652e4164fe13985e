// The directory record as typed values (app.h).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "app/app.h"
#include "values/values.h"

namespace korvel::app {
namespace {

// Only trailing blanks are dropped: "AB   " gives "AB", leading and inner blanks stay, and an
// all-blank field gives an empty string.
std::string Text(const uint8_t* record, size_t at, size_t length) {
  size_t n = length;
  while (n > 0 && record[at + n - 1] == ' ') --n;
  return std::string(reinterpret_cast<const char*>(record + at), n);
}

void PutText(const std::string& text, uint8_t* record, size_t at,
             size_t length) {
  // A blank-padded field, not a terminated string.
  std::memset(record + at, ' ', length);
  // Text longer than the field is cut to its length, so it can't run into the next field; shorter
  // text keeps the blanks set above.
  std::copy_n(text.begin(), std::min(text.size(), length), record + at);
}

}  // namespace

DirectoryRecord DirectoryRecord::Get(const uint8_t* record) {
  DirectoryRecord r;
  r.name = Text(record, kNameAt, kNameLength);
  // Rounds to nearest because a plain cast would turn a real just under 42 into 41.
  r.number = static_cast<int64_t>(std::llround(
      values::DecimalToReal(record + kNumberAt, kNumberDigits, 0)));
  r.type = Text(record, kTypeAt, kTypeLength);
  r.desc = Text(record, kDescAt, kDescLength);
  return r;
}

// Writes just the four fields; any other bytes of the record keep their old contents.
void DirectoryRecord::Put(uint8_t* record) const {
  PutText(name, record, kNameAt, kNameLength);
  values::RealToDecimal(static_cast<double>(number), record + kNumberAt,
                        kNumberDigits, 0);
  PutText(type, record, kTypeAt, kTypeLength);
  PutText(desc, record, kDescAt, kDescLength);
}

void ClearRecord(uint8_t* record) { DirectoryRecord{}.Put(record); }

}  // namespace korvel::app
