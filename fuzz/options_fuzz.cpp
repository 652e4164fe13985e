// Fuzz target: the options file. The input is OPTIONS.CTL; once loaded,
// its tables serve the case mapping and the comparison of texts, the month
// names and AM/PM texts of dates and times (through the menu's date
// picture) and the texts of the critical-error dialog.
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/core.h"
#include "fuzz/halt.h"
#include "testing/reset.h"
#include "values/values.h"

using namespace korvel::values;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvel::fuzz::Setup();
  FILE* f = std::fopen("OPTIONS.CTL", "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  korvel::fuzz::Try([data, size] {
    if (!korvel::core::LoadOptionsFile()) return;
    unsigned sum = 0;
    for (int c = 0; c < 256; ++c) sum += ToUpper(static_cast<uint8_t>(c));
    for (int m = -1; m <= 13; ++m) {
      sum += static_cast<unsigned>(ShortMonthName(m).size() +
                                   FullMonthName(m).size());
    }
    sum += static_cast<unsigned>(AmText().size() + PmText().size());
    for (size_t i = 0; i < kOptCriticalMessageCount; ++i) {
      sum += static_cast<unsigned>(
          OptionsText(kOptCriticalMessages + i * kOptCriticalMessageSize,
                      kOptCriticalMessageSize)
              .size());
    }
    // Texts compared through the collating table: the input against
    // itself cut in two.
    sum += static_cast<unsigned>(
        CompareText(data, size / 2, data + size / 2, size - size / 2) + 1);
    for (const char* day : {"4", "36525", "109211"}) {
      sum +=
          static_cast<unsigned>(FormatPicture(day, MenuDatePicture()).size());
    }
    (void)sum;
  });
  ResetOptions();
  return 0;
}
