// Fuzz target: display pictures. The first byte chooses a stored picture of
// the system or, when above 3, takes the next bytes as a picture record;
// the rest is formatted through it and the result de-formatted again, and
// the rest is also de-formatted as typed characters.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "values/values.h"

using namespace korvel::values;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  ++data;
  --size;
  std::vector<uint8_t> record;
  const uint8_t* pic = nullptr;
  switch (choice) {
    case 0:
      pic = MenuDatePicture();
      break;
    case 1:
      pic = TelephonePicture();
      break;
    case 2:
      pic = StringPicture(23);
      break;
    case 3:
      pic = PageNumberPicture();
      break;
    default: {
      if (size < 24) return 0;
      const size_t need = PictureRecordSize(data);
      if (need > size) return 0;
      record.assign(data, data + need);
      pic = record.data();
      data += need;
      size -= need;
    }
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string shown = FormatPicture(text, pic);
  (void)DeformatPicture(reinterpret_cast<const uint8_t*>(shown.data()),
                        shown.size(), pic);
  (void)DeformatPicture(data, size, pic);
  return 0;
}
