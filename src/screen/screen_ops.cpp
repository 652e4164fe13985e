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

// An omitted operand is never resolved and becomes nullopt, which keeps it distinct from a
// supplied 0; the video layer's statements choose the default.
std::optional<int32_t> Number(exec::Op operand) {
  if (operand == exec::kOmitted) return std::nullopt;
  return values::AsLong(exec::Resolve(operand, exec::Access::kRead));
}

}  // namespace

void SETCOLORS(exec::Op foreground, exec::Op background, exec::Op border) {
  // Separate locals fix the left-to-right order of resolving, since C++ leaves the order of
  // evaluating call arguments unspecified.
  std::optional<int32_t> f = Number(foreground);
  std::optional<int32_t> b = Number(background);
  std::optional<int32_t> o = Number(border);
  SetColors(f, b, o);
}

// Rows or columns given as 0 reach to the screen edge, as omitted ones do: ClearArea turns 0 into
// 255, then cuts it to the room left.
void CLEARAREA(exec::Op row, exec::Op column, exec::Op rows, exec::Op columns) {
  std::optional<int32_t> r = Number(row);
  std::optional<int32_t> c = Number(column);
  std::optional<int32_t> h = Number(rows);
  std::optional<int32_t> w = Number(columns);
  ClearArea(r, c, h, w);
}

void SHOWVALUE(exec::Op row, exec::Op column, exec::Op value,
               exec::Op picture) {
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
    // A string picture only sets the length: with width 3 "HELLO" becomes "HEL", with width 7 it
    // gains two trailing spaces.
    if (values::PictureKind(pic) == values::kPicString) {
      text.resize(values::PictureWidth(pic), ' ');
    } else {
      text = values::FormatPicture(text, pic);
    }
  }
  ShowValue(r, c, text);
}

// Omitting either operand hides the cursor without moving it.
void PLACECURSOR(exec::Op row, exec::Op column) {
  std::optional<int32_t> r = Number(row);
  std::optional<int32_t> c = Number(column);
  PlaceCursor(r, c);
}

void SCROLLAREA(exec::Op row, exec::Op column, exec::Op rows, exec::Op columns,
                exec::Op count) {
  std::optional<int32_t> r = Number(row);
  std::optional<int32_t> c = Number(column);
  std::optional<int32_t> h = Number(rows);
  std::optional<int32_t> w = Number(columns);
  // A positive count moves text up, a negative one down; omitted, 0 or beyond kRows either way
  // scrolls by 1.
  std::optional<int32_t> n = Number(count);
  ScrollArea(r, c, h, w, n);
}

// A negative frequency makes duration a switch: -1 with 0 turns sound off, with 5 on.
void SOUNDTONE(exec::Op frequency, exec::Op duration) {
  std::optional<int32_t> f = Number(frequency);
  std::optional<int32_t> d = Number(duration);
  SoundTone(f, d);
}

}  // namespace korvel::screen
