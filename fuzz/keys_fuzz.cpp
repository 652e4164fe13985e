// Fuzz target: the terminal key decoder. The input is cut into bursts at
// each 0xFF byte (bytes that arrive together); after a burst whose next
// byte is 0xFE the decoder is told that no more bytes came in time.
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvel::platform::KeyDecoder decoder;
  std::vector<uint16_t> codes;
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != 0xFF && data[i] != 0xFE) continue;
    decoder.Feed(std::string_view(reinterpret_cast<const char*>(data + start),
                                  i - start),
                 &codes);
    if (i < size && data[i] == 0xFE) decoder.Expire(&codes);
    start = i + 1;
  }
  decoder.Expire(&codes);
  (void)decoder.PendingMs();
  return 0;
}
