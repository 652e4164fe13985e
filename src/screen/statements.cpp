// The drawing statements with plain values: CLEARAREA, SHOWVALUE,
// PLACECURSOR, SCROLLAREA and SOUNDTONE (SETCOLORS is SetColors).
#include <algorithm>
#include <cstring>

#include "screen/screen.h"

namespace korvel::screen {
namespace {

// A rectangle as CLEARAREA and SCROLLAREA take their operands.
Position AreaOf(std::optional<int32_t> row, std::optional<int32_t> column,
                std::optional<int32_t> rows, std::optional<int32_t> columns) {
  Position p;
  p.row = row.value_or(1);
  p.column = column.value_or(1);
  auto clamp = [](std::optional<int32_t> size, int room) {
    int32_t n = size.value_or(room);
    if (n == 0) n = 255;
    return static_cast<int>(std::max<int32_t>(0, std::min<int32_t>(n, room)));
  };
  p.height = clamp(rows, kRows + 1 - p.row);
  p.width = clamp(columns, kColumns + 1 - p.column);
  return p;
}

// Spaces over one row of the area: the override's attribute while it is
// active, otherwise the cells keep theirs.
void BlankRow(int row, int column, int width) {
  static uint8_t spaces[kColumns];
  std::memset(spaces, ' ', sizeof spaces);
  if (width <= 0) return;
  put_cells(spaces, row, column, std::min(width, kColumns), OverrideAttribute(),
            OverrideActive() ? SET_ATTR : 0);
}

}  // namespace

void ClearArea(std::optional<int32_t> row, std::optional<int32_t> column,
               std::optional<int32_t> rows, std::optional<int32_t> columns) {
  Position area = AreaOf(row, column, rows, columns);
  SetCurrentPosition(area);
  for (int r = area.row; r < area.row + area.height; ++r) {
    BlankRow(r, area.column, area.width);
  }
}

void ShowValue(std::optional<int32_t> row, std::optional<int32_t> column,
               std::string_view text) {
  Position at = CurrentPosition();
  Position shown;
  shown.row = row.value_or(at.row);
  shown.column = column.value_or(at.column);
  shown.height = 1;
  shown.width = static_cast<int>(text.size());
  SetCurrentPosition(shown);
  put_cells(text, shown.row, shown.column, OverrideAttribute(),
            OverrideActive() ? SET_ATTR : 0);
  // A shown value is a message for the user now: the program may go on
  // to a long piece of work (opening or rebuilding a file) before it next
  // waits for a key, so the terminal gets the change at once. Only what
  // changed is written.
  Present();
}

void PlaceCursor(std::optional<int32_t> row, std::optional<int32_t> column) {
  if (row && column) {
    set_cursor(*row, *column);
    set_cursor_shape(ShapeOf(CursorKind::kNormal));
  } else {
    set_cursor_shape(ShapeOf(CursorKind::kHidden));
  }
}

void ScrollArea(std::optional<int32_t> row, std::optional<int32_t> column,
                std::optional<int32_t> rows, std::optional<int32_t> columns,
                std::optional<int32_t> count) {
  Position area = AreaOf(row, column, rows, columns);
  SetCurrentPosition(area);
  int n = count.value_or(1);
  if (n == 0 || n > kRows || n < -kRows) n = 1;
  int height = area.height, width = std::min(area.width, kColumns);
  if (height <= 0 || width <= 0) return;
  int moved = n > 0 ? n : -n;
  if (moved >= height) {
    for (int r = area.row; r < area.row + height; ++r) {
      BlankRow(r, area.column, width);
    }
    return;
  }
  // Only the characters move: each row is read and written back without
  // an attribute, so the colours stay where they are.
  uint8_t chars[kColumns];
  int top = area.row, bottom = area.row + height - 1;
  if (n > 0) {
    for (int r = top; r + n <= bottom; ++r) {
      read_chars(r + n, area.column, width, chars);
      put_cells(chars, r, area.column, width, 0, 0);
    }
    for (int r = bottom - n + 1; r <= bottom; ++r) {
      BlankRow(r, area.column, width);
    }
  } else {
    for (int r = bottom; r - moved >= top; --r) {
      read_chars(r - moved, area.column, width, chars);
      put_cells(chars, r, area.column, width, 0, 0);
    }
    for (int r = top; r < top + moved; ++r) BlankRow(r, area.column, width);
  }
  MarkScrolled(top, bottom, n);
}

void SoundTone(std::optional<int32_t> frequency,
               std::optional<int32_t> duration) {
  int32_t f = frequency.value_or(150);
  int32_t d = duration.value_or(16);
  if (f < 0) {
    SetSound(d != 0);
    return;
  }
  sound_tone(f, d);
}

}  // namespace korvel::screen
