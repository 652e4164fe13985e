// Menus and point fields: the links between a menu's items, the menu field
// and point field editors, CHOSENITEM.
//
// Both editors run one loop: show the current item (or the bar) in the
// highlight, read a key, put the colours back, apply the key. A key that
// moves onto a blank item (or entry) is applied again from there, so blank
// places are skipped in the direction of the move; a key that leaves the
// field ends the loop forwards or backwards.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "exec/exec.h"
#include "platform/platform.h"
#include "screen/internal.h"
#include "screen/screen.h"
#include "values/values.h"

namespace korvel::screen {

namespace key = platform::key;
using detail::FieldEntry;
using detail::MenuItemEntry;
using detail::ScreenControl;
using values::Get16;

namespace {

// Same row: the nearest item in the direction of d (positive), else the
// farthest the other way (wrap-around).
bool SameRowBetter(int candidate, int candidate_d, int d) {
  if (candidate < 0) return true;
  if (candidate_d < 0 && d > 0) return true;
  return (candidate_d > 0) == (d > 0) && d < candidate_d;
}

long WeightedDistance(const MenuItemEntry& a, const MenuItemEntry& b) {
  long rows = static_cast<long>(a.row - b.row) * 80 / 25;
  long columns = a.column - b.column;
  return rows * rows + columns * columns;
}

void SetChosen(int32_t n) { detail::Entry().chosen = n; }

}  // namespace

namespace detail {

void LinkMenu(std::vector<MenuItemEntry>& items, bool wrap) {
  const int count = static_cast<int>(items.size());
  for (int i = 0; i < count; ++i) {
    MenuItemEntry& a = items[i];
    int right = -1, left = -1, up = -1, down = -1;
    int right_d = 0, left_d = 0, up_d = 0, down_d = 0;
    for (int j = 0; j < count; ++j) {
      if (j == i) continue;
      const MenuItemEntry& b = items[j];
      if (b.row == a.row) {
        int d = b.column - a.column;
        if (SameRowBetter(right, right_d, d)) {
          right = j;
          right_d = d;
        }
        if (SameRowBetter(left, left_d, -d)) {
          left = j;
          left_d = -d;
        }
        continue;
      }
      bool overlap = a.column <= b.column + b.width - 1 &&
                     b.column <= a.column + a.width - 1;
      if (!overlap) continue;
      int d = a.row - b.row;  // positive: b is above
      int near = std::abs(b.column - a.column);
      if (d < 0 || wrap) {
        bool take = false;
        if (down < 0 || (down_d > 0 && d < 0)) {
          take = true;
        } else if ((down_d > 0) == (d > 0)) {
          int was = std::abs(items[down].column - a.column);
          take = d > down_d ||
                 (d == down_d &&
                  (near < was || (near == was && b.column > a.column)));
        }
        if (take) {
          down = j;
          down_d = d;
        }
      }
      if (d > 0 || wrap) {
        bool take = false;
        if (up < 0 || (up_d < 0 && d > 0)) {
          take = true;
        } else if ((up_d > 0) == (d > 0)) {
          int was = std::abs(items[up].column - a.column);
          take = d < up_d ||
                 (d == up_d &&
                  (near < was || (near == was && b.column < a.column)));
        }
        if (take) {
          up = j;
          up_d = d;
        }
      }
    }
    if (up < 0 || down < 0 || left < 0 || right < 0) {
      int best_up = -1, best_down = -1, best_left = -1, best_right = -1;
      int best_all = -1;
      long d_up = 0, d_down = 0, d_left = 0, d_right = 0, d_all = 0;
      auto nearer = [](int best, long best_d, long d) {
        return best < 0 || d < best_d;
      };
      for (int j = 0; j < count; ++j) {
        if (j == i) continue;
        const MenuItemEntry& b = items[j];
        long d = WeightedDistance(a, b);
        if (up < 0 && b.row < a.row) {
          if (nearer(best_up, d_up, d)) best_up = j, d_up = d;
        } else if (down < 0 && b.row > a.row) {
          if (nearer(best_down, d_down, d)) best_down = j, d_down = d;
        }
        if (left < 0 && b.column < a.column) {
          if (nearer(best_left, d_left, d)) best_left = j, d_left = d;
        } else if (right < 0 && b.column > a.column) {
          if (nearer(best_right, d_right, d)) best_right = j, d_right = d;
        }
        if (nearer(best_all, d_all, d)) best_all = j, d_all = d;
      }
      if (up < 0) up = best_up;
      if (down < 0) down = best_down;
      if (left < 0) left = best_left >= 0 ? best_left : best_all;
      if (right < 0) right = best_right >= 0 ? best_right : best_all;
    }
    a.up = up;
    a.down = down;
    a.left = left;
    a.right = right;
  }
}

// ---------------------------------------------------------------------------
// The menu field.

int32_t EditMenu(ScreenControl& s, size_t field, int32_t number) {
  SetChosen(0);
  EntryState& entry = Entry();
  FieldEntry& f = s.fields[field];
  std::vector<MenuItemEntry>& items = f.items;
  const int count = static_cast<int>(items.size());
  uint16_t flags = FlagsOf(s, f.element);
  bool wrap = (flags & kMenuWrap) != 0;
  bool at_once = (flags & kMenuChooseAtOnce) != 0;
  bool has_variable = FieldHasVariable(s, field);
  std::string value;
  if (has_variable) {
    value = values::AsText(FieldVariable(s, field, exec::Access::kRead));
  }
  auto blank = [&](int k) {
    const MenuItemEntry& m = items[k];
    return m.width <= 0 || segment_is_blank(m.row, m.column, m.width) == 0;
  };
  auto text_of = [&](int k) { return ElementText(s, items[k].element); };
  auto item_kind = [&](int k) { return KindOf(s, items[k].element); };

  int current = 0;
  if (has_variable) {
    for (int k = 0; k < count; ++k) {
      std::string t = text_of(k);
      t.resize(value.size(), ' ');
      if (t == value) {
        current = k;
        break;
      }
    }
  }
  int first_shown = -1;
  for (int step = 0; step < count; ++step) {
    int k = (current + step) % count;
    if (!blank(k)) {
      first_shown = k;
      break;
    }
  }
  if (first_shown < 0) {
    if (has_variable) {
      values::Operand var = FieldVariable(s, field, exec::Access::kWrite);
      values::Convert(values::StringTemp(""), var);
    }
    f.entered = false;
    return number + 1;
  }
  current = first_shown;
  const int start_item = current;
  set_cursor_shape(ShapeOf(CursorKind::kHidden));

  auto selection_key = [&](int k) -> uint16_t {
    uint8_t kind = item_kind(k);
    if (kind == exec::kKindMenuItem || kind == exec::kKindValueItem) {
      uint16_t key_item = Get16(s.elements[items[k].element].bytes + kItemKey);
      exec::ItemRef ref;
      if (key_item != exec::kNoItem &&
          exec::LocateItem(key_item, s.table, s.area, &ref)) {
        values::Operand v = exec::ValueOf(ref, exec::Access::kRead);
        uint16_t code;
        if (values::IsTextForm(v.form)) {
          std::string t = values::AsText(v);
          code = t.empty() ? 0 : static_cast<uint8_t>(t[0]);
        } else {
          code = static_cast<uint16_t>(values::AsLong(v));
        }
        return code < 256 ? values::ToUpper(static_cast<uint8_t>(code)) : code;
      }
    }
    std::string t = text_of(k);
    size_t first = t.find_first_not_of(' ');
    if (first == std::string::npos) return 0;
    return values::ToUpper(static_cast<uint8_t>(t[first]));
  };

  enum class Act {
    kMove,
    kChoose,
    kEsc,
    kForwardsNone,
    kTabEnd,
    kBackwardsNone,
    kStay,
    kBeep
  };
  struct Step {
    Act act;
    int to;
  };
  auto step = [&](uint16_t code, int from) -> Step {
    const MenuItemEntry& m = items[from];
    switch (code) {
      case key::kEnter:
        return {Act::kChoose, current};
      case key::kEsc:
        return {Act::kEsc, from};
      case key::kUp:
        return m.up >= 0 ? Step{Act::kMove, m.up} : Step{Act::kEsc, from};
      case key::kDown:
        if (m.down >= 0) return {Act::kMove, m.down};
        return {wrap ? Act::kChoose : Act::kForwardsNone, current};
      case key::kLeft:
        return m.left >= 0 ? Step{Act::kMove, m.left} : Step{Act::kStay, from};
      case key::kRight:
        return m.right >= 0 ? Step{Act::kMove, m.right}
                            : Step{Act::kStay, from};
      case key::kTab:
        if (from + 1 < count) return {Act::kMove, from + 1};
        return wrap ? Step{Act::kMove, 0} : Step{Act::kTabEnd, from};
      case key::kShiftTab:
        if (from > 0) return {Act::kMove, from - 1};
        return wrap ? Step{Act::kMove, count - 1}
                    : Step{Act::kBackwardsNone, from};
      case key::kHome:
        return {Act::kMove, 0};
      case key::kEnd:
        return {Act::kMove, count - 1};
      default: {
        uint16_t wanted =
            code < 256 ? values::ToUpper(static_cast<uint8_t>(code)) : code;
        for (int i = 1; i <= count; ++i) {
          int k = (from + i) % count;
          if (!blank(k) && selection_key(k) == wanted) {
            return {at_once ? Act::kChoose : Act::kMove, k};
          }
        }
        return {Act::kBeep, from};
      }
    }
  };
  auto choose = [&](int k) {
    std::string text = text_of(k);
    if (!entry.trap) {
      SetChosen(k + 1);
      if (has_variable) {
        values::Operand var = FieldVariable(s, field, exec::Access::kWrite);
        values::Convert(values::StringTemp(text), var);
      }
    } else {
      SetChosen(0);
    }
    ShowEcho(s, field, static_cast<size_t>(k));
    if (!f.slots.empty()) {
      values::Operand slot = SlotOperand(s, field);
      values::Convert(values::StringTemp(text), slot);
    }
  };

  for (;;) {
    const MenuItemEntry& m = items[current];
    const uint8_t* e = s.elements[m.element].bytes;
    SetChosen(current + 1);
    ShowEcho(s, field, static_cast<size_t>(current));
    SetCurrentPosition(Position{m.row, m.column, 1, m.width});
    uint8_t kind = item_kind(current);
    uint16_t topic = exec::kNoItem;
    if (kind == exec::kKindMenuItem || kind == exec::kKindValueItem) {
      topic = Get16(e + kItemHelp);
    }
    s.field_topic = topic != exec::kNoItem
                        ? topic
                        : Get16(s.elements[f.element].bytes + kFieldHelp);
    uint16_t code;
    if (s.pass_through) {
      entry.trap = false;
      code = key::kEnter;
    } else {
      uint8_t under = read_attr(m.row, m.column);
      Colour(m.row, m.column, m.width, s.elements[m.element].highlight);
      code = ReadKey();
      Colour(m.row, m.column, m.width, under);
    }

    uint16_t applied = code;
    int from = current;
    Step r{Act::kStay, current};
    for (int guard = 0; guard <= count + 1; ++guard) {
      r = step(applied, from);
      if (r.act != Act::kMove || !blank(r.to)) break;
      from = r.to;
      if (applied == key::kHome) applied = key::kTab;
      if (applied == key::kEnd) applied = key::kShiftTab;
      r = Step{Act::kStay, current};
    }
    switch (r.act) {
      case Act::kMove:
        current = r.to;
        break;
      case Act::kChoose:
        choose(r.to);
        return number + 1;
      case Act::kEsc:
        ShowEcho(s, field, static_cast<size_t>(start_item));
        SetChosen(0);
        return number - 1;
      case Act::kForwardsNone:
        ShowEcho(s, field, static_cast<size_t>(current));
        SetChosen(0);
        return number + 1;
      case Act::kTabEnd:
        if (FieldPicture(s, field) != nullptr) {
          DrawField(s, field, value, s.elements[f.element].normal);
        }
        SetChosen(0);
        return number + 1;
      case Act::kBackwardsNone:
        SetChosen(0);
        return number - 1;
      case Act::kStay:
        break;
      case Act::kBeep:
        Beep();
        break;
    }
  }
}

// ---------------------------------------------------------------------------
// The point field. Entry n of a group of r rows and c columns lies in
// column (n - 1) div r and row (n - 1) mod r.

int32_t EditPoint(ScreenControl& s, size_t field, int32_t number) {
  SetChosen(0);
  EntryState& entry = Entry();
  FieldEntry& f = s.fields[field];
  size_t element = f.element;
  const uint8_t* e = s.elements[element].bytes;
  int group = s.elements[element].group;
  int r = 1, c = 1;
  if (group >= 0) {
    const uint8_t* g = s.elements[group].bytes;
    r = std::max<int>(1, g[kGroupRowsDown]);
    c = std::max<int>(1, g[kGroupColumnsAcross]);
  }
  const int total = r * c;
  bool wrap = (FlagsOf(s, element) & kPointWrap) != 0;
  int height = e[kBoxHeight], width = e[kBoxWidth];
  uint8_t highlight = s.elements[element].highlight;

  auto blank = [&](int n) {
    int row, column;
    Place(s, element, n, &row, &column);
    for (int h = 0; h < height; ++h) {
      if (segment_is_blank(row + h, column, width) != 0) return false;
    }
    return true;
  };
  int n = group >= 0 ? GroupIndex(s, group) : 1;
  if (n < 1 || n > total) n = 1;
  if (blank(n)) {
    n = 0;
    for (int k = 1; k <= total; ++k) {
      if (!blank(k)) {
        n = k;
        break;
      }
    }
    if (n == 0) {
      f.entered = false;
      return number + 1;
    }
  }
  set_cursor_shape(ShapeOf(CursorKind::kHidden));

  enum class Act { kMove, kChoose, kBackwards, kLeave, kBeep };
  struct Step {
    Act act;
    int to;
  };
  auto step = [&](uint16_t code, int m) -> Step {
    switch (code) {
      case key::kEnter:
      case key::kBackspace:
      case key::kPgUp:
      case key::kPgDn:
      case key::kIns:
      case key::kDel:
      case key::kCtrlPgUp:
      case key::kCtrlPgDn:
        return {Act::kChoose, m};
      case key::kEsc:
        return {Act::kBackwards, m};
      case key::kUp:
        if (!(r == 1 || m % r == 1)) return {Act::kMove, m - 1};
        return wrap ? Step{Act::kMove, m + r - 1} : Step{Act::kLeave, m};
      case key::kDown:
        if (m % r != 0) return {Act::kMove, m + 1};
        return wrap ? Step{Act::kMove, m - r + 1} : Step{Act::kLeave, m};
      case key::kLeft:
        return {Act::kMove, m > r ? m - r : m + r * (c - 1)};
      case key::kRight:
        return {Act::kMove, m <= total - r ? m + r : m - r * (c - 1)};
      case key::kHome:
        return {Act::kMove, 1};
      case key::kEnd:
        return {Act::kMove, total};
      case key::kTab:
        if (m < total) return {Act::kMove, m + 1};
        return wrap ? Step{Act::kMove, 1} : Step{Act::kLeave, m};
      case key::kShiftTab:
        if (m > 1) return {Act::kMove, m - 1};
        return wrap ? Step{Act::kMove, total} : Step{Act::kBackwards, m};
      default:
        if (code >= ' ' && code <= 255) return {Act::kChoose, m};
        return {Act::kBeep, m};
    }
  };

  for (;;) {
    int row, column;
    Place(s, element, n, &row, &column);
    SetCurrentPosition(Position{row, column, height, width});
    uint16_t code;
    if (s.pass_through) {
      entry.trap = false;
      code = key::kEnter;
    } else {
      std::vector<uint8_t> under;
      if (height > 0 && width > 0) {
        under.resize(SavedRectSize(row, column, height, width));
        save_rect(row, column, height, width, under.data());
        for (int h = 0; h < height; ++h) {
          Colour(row + h, column, width, highlight);
        }
      }
      code = ReadKey();
      if (!under.empty()) restore_rect(under.data());
    }

    uint16_t applied = code;
    int from = n;
    Step st{Act::kMove, n};
    for (int guard = 0; guard <= total + 2; ++guard) {
      st = step(applied, from);
      if (st.act != Act::kMove) break;
      if (st.to == from) {
        if (applied == key::kUp || applied == key::kLeft) {
          applied = key::kShiftTab;
          continue;
        }
        if (applied == key::kDown || applied == key::kRight) {
          applied = key::kTab;
          continue;
        }
      }
      if (!blank(st.to)) break;
      from = st.to;
      if (applied == key::kHome) applied = key::kTab;
      if (applied == key::kEnd) applied = key::kShiftTab;
      st = Step{Act::kMove, n};
    }
    switch (st.act) {
      case Act::kMove:
        n = st.to;
        break;
      case Act::kChoose:
        SetGroupIndex(s, group, n);
        if (!entry.trap) SetChosen(n);
        return number + 1;
      case Act::kBackwards:
        return number - 1;
      case Act::kLeave:
        SetGroupIndex(s, group, n);
        return number + 1;
      case Act::kBeep:
        Beep();
        break;
    }
  }
}

}  // namespace detail

void CHOSENITEM() { exec::PushLong(ChosenItem()); }
int32_t ChosenItem() { return detail::Entry().chosen; }

}  // namespace korvel::screen
