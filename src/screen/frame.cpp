// draw_frame: the framed window of the runtime's own dialogs.
#include <algorithm>
#include <string>

#include "screen/screen.h"

namespace korvel::screen {
namespace {

// Paints a bordered window in text cells, taking its line and corner characters from a table
// indexed by the two single-line style bits. FrameImageSize tells how large a buffer draw_frame
// needs to save the covered cells, from which they can be restored later. Painting goes from
// backdrop to border, interior, title and shadow, so later steps lie on top of earlier ones. Both
// functions must agree on when an image is kept and on the extra row and column of a shadow.
struct FrameChars {
  uint8_t horizontal, vertical, top_left, top_right, bottom_left, bottom_right,
      tee;
};

// By the single-line bits: index bit 0 single horizontal, bit 1 single
// vertical.
constexpr FrameChars kFrames[4] = {
    {0xCD, 0xBA, 0xC9, 0xBB, 0xC8, 0xBC, 0xCB},  // double / double
    {0xC4, 0xBA, 0xD6, 0xB7, 0xD3, 0xBD, 0xD2},  // single h, double v
    {0xCD, 0xB3, 0xD5, 0xB8, 0xD4, 0xBE, 0xD1},  // double h, single v
    {0xC4, 0xB3, 0xDA, 0xBF, 0xC0, 0xD9, 0xC2},  // single / single
};

}  // namespace

size_t FrameImageSize(int top, int left, int rows, int columns,
                      uint16_t style) {
  // Tests the same style bits as draw_frame: with either set no cells are saved, so the image
  // needs 0 bytes.
  if (style & (kFrameBackdrop | kFrameNoSave)) return 0;
  int extra = (style & kFrameShadow) ? 1 : 0;
  return SavedRectSize(top, left, rows + extra, columns + extra);
}

void draw_frame(int top, int left, int rows, int columns, uint8_t* image,
                uint8_t interior, uint8_t frame, std::string_view title,
                uint16_t style) {
  bool shadow = (style & kFrameShadow) != 0;
  if (!(style & (kFrameBackdrop | kFrameNoSave)) && image != nullptr) {
    save_rect(top, left, rows + (shadow ? 1 : 0), columns + (shadow ? 1 : 0),
              image);
  }
  if (style & kFrameBackdrop) {
    std::string fill(kColumns, static_cast<char>(0xB1));
    for (int r = 1; r <= kRows; ++r) put_cells(fill, r, 1, 0x07, SET_ATTR);
  }
  // A smaller window cannot hold two borders, and inner could go negative. The save and the
  // backdrop have already happened by now.
  if (rows < 2 || columns < 2) return;
  const FrameChars& f = kFrames[(style & kFrameSingleHorizontal ? 1 : 0) |
                                (style & kFrameSingleVertical ? 2 : 0)];
  uint16_t frame_flags = (style & kFrameKeepBackground)   ? KEEP_BACKGROUND
                         : (style & kFrameKeepAttributes) ? 0
                                                          : SET_ATTR;
  int inner = columns - 2;
  std::string line(columns, static_cast<char>(f.horizontal));
  bool tees = (style & kFrameTopTees) != 0;
  line.front() = static_cast<char>(tees ? f.tee : f.top_left);
  line.back() = static_cast<char>(tees ? f.tee : f.top_right);
  put_cells(line, top, left, frame, frame_flags);
  line.front() = static_cast<char>(f.bottom_left);
  line.back() = static_cast<char>(f.bottom_right);
  put_cells(line, top + rows - 1, left, frame, frame_flags);
  std::string side(1, static_cast<char>(f.vertical));
  std::string blanks(inner, ' ');
  bool halves = (interior & kBackgroundBits) != (frame & kBackgroundBits);
  // The foreground is the interior's background colour without its top bit, over the frame's
  // background: interior 0x1F and frame 0x70 give 0x01 | 0x70 = 0x71.
  uint8_t half_attr = static_cast<uint8_t>(((interior >> 4) & 0x07) |
                                           (frame & kBackgroundBits));
  for (int r = top + 1; r < top + rows - 1; ++r) {
    put_cells(side, r, left, frame, frame_flags);
    put_cells(side, r, left + columns - 1, frame, frame_flags);
    if (style & kFrameKeepInterior) continue;
    put_cells(blanks, r, left + 1, interior, SET_ATTR);
    if (halves && inner > 0) {
      put_cells("\xDD", r, left + 1, half_attr, SET_ATTR);
      put_cells("\xDE", r, left + inner, half_attr, SET_ATTR);
    }
  }
  if (!title.empty() && rows > 2) {
    std::string_view shown = title.substr(0, std::max(0, inner));
    // Centres the title; an odd spare cell goes to its left. With left 10, columns 64 and 12
    // characters, 10 + 53 / 2 = 36.
    int column = left + (columns + 1 - static_cast<int>(shown.size())) / 2;
    put_cells(shown, top + 1, column, interior, KEEP_BACKGROUND);
  }
  if (shadow) {
    bool mapped = (AdapterFlags() & kAdapterMapMono) != 0;
    std::string strip = mapped ? std::string(columns, static_cast<char>(0xB0))
                               : std::string(columns, '\0');
    uint8_t attr = mapped ? 0x07 : 0x08;
    // The shadow is shifted one cell down and right, so it covers just the extra column and row
    // that were saved. The bottom strip includes the corner.
    for (int r = top + 1; r < top + rows; ++r) {
      put_cells(reinterpret_cast<const uint8_t*>(strip.data()), r,
                left + columns, 1, attr, SET_ATTR);
    }
    put_cells(reinterpret_cast<const uint8_t*>(strip.data()), top + rows,
              left + 1, columns, attr, SET_ATTR);
  }
}

}  // namespace korvel::screen
