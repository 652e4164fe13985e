// Fuzz target: the CSV reader of korvel-data, row by row from a pipe-like
// descriptor, and each field through the text and number conversions.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "data/data.h"
#include "fuzz/halt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvel::fuzz::Setup();
  FILE* f = std::fopen("in.csv", "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  FILE* in = std::fopen("in.csv", "rb");
  if (in == nullptr) return 0;
  korvel::data::CsvReader reader(fileno(in));
  korvel::data::CsvRow row;
  std::string error, bytes;
  while (reader.Next(&row, &error) == korvel::data::CsvReader::Status::kRow) {
    for (const std::string& field : row.fields) {
      if (korvel::data::Utf8ToCp437(field, &bytes, &error)) {
        // Back to UTF-8 and in again: the same bytes.
        std::string again;
        if (!korvel::data::Utf8ToCp437(korvel::data::Cp437ToUtf8(bytes), &again,
                                       &error) ||
            again != bytes) {
          __builtin_trap();
        }
      }
      int64_t number = 0;
      (void)korvel::data::ParseTelephone(field, &number, &error);
      (void)korvel::data::Escaped(field);
      (void)korvel::data::CsvField(field);
    }
  }
  std::fclose(in);
  return 0;
}
