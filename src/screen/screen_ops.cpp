// The drawing statements as procedures call them: operands resolved in
// order into plain values for the video layer's statements.
#include <optional>
#include <string>

#include "core/core.h"
#include "exec/exec.h"
#include "screen/screen.h"
#include "values/values.h"

namespace korvel::screen {
namespace {

std::optional<int32_t> Number(uint16_t operand) {
  if (operand == exec::kOmitted) return std::nullopt;
  return values::AsLong(exec::Resolve(operand, exec::Access::kRead));
}

}  // namespace

void SETCOLORS(uint16_t foreground, uint16_t background, uint16_t border) {
  std::optional<int32_t> f = Number(foreground);
  std::optional<int32_t> b = Number(background);
  std::optional<int32_t> o = Number(border);
  SetColors(f, b, o);
}

void CLEARAREA(uint16_t row, uint16_t column, uint16_t rows, uint16_t columns) {
  std::optional<int32_t> r = Number(row);
  std::optional<int32_t> c = Number(column);
  std::optional<int32_t> h = Number(rows);
  std::optional<int32_t> w = Number(columns);
  ClearArea(r, c, h, w);
}

void SHOWVALUE(uint16_t row, uint16_t column, uint16_t value,
               uint16_t picture) {
  std::optional<int32_t> r = Number(row);
  std::optional<int32_t> c = Number(column);
  std::string text = values::AsText(exec::Resolve(value, exec::Access::kRead));
  if (picture != exec::kOmitted) {
    exec::ItemRef ref;
    if (!exec::ResolveItem(picture, &ref) ||
        ref.item[0] != exec::kKindPicture) {
      core::FatalError("", exec::kInternalBadDeclaration);
    }
    const uint8_t* pic = ref.item + 1;
    if (values::PictureKind(pic) == values::kPicString) {
      text.resize(values::PictureWidth(pic), ' ');
    } else {
      text = values::FormatPicture(text, pic);
    }
  }
  ShowValue(r, c, text);
}

void PLACECURSOR(uint16_t row, uint16_t column) {
  std::optional<int32_t> r = Number(row);
  std::optional<int32_t> c = Number(column);
  PlaceCursor(r, c);
}

void SCROLLAREA(uint16_t row, uint16_t column, uint16_t rows, uint16_t columns,
                uint16_t count) {
  std::optional<int32_t> r = Number(row);
  std::optional<int32_t> c = Number(column);
  std::optional<int32_t> h = Number(rows);
  std::optional<int32_t> w = Number(columns);
  std::optional<int32_t> n = Number(count);
  ScrollArea(r, c, h, w, n);
}

void SOUNDTONE(uint16_t frequency, uint16_t duration) {
  std::optional<int32_t> f = Number(frequency);
  std::optional<int32_t> d = Number(duration);
  SoundTone(f, d);
}

}  // namespace korvel::screen
