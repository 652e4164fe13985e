// Menus and point fields: the links between a menu's items, the menu field
// and point field editors, CHOSENITEM.
//
// Both editors run one loop (Navigator::Run) over places, the items of the
// menu or the entries of the point field's group:
//
//   show      the place becomes current (CurrentPosition; for a menu also
//             CHOSENITEM, the echo and the help topic)
//   key       the place shown in the highlight while the key reader waits,
//             then its colours put back; in pass-through Enter at once
//   step      the key's Step from the place: a move, staying, a beep, or
//             a way out (choose, Esc, leaving forwards or backwards
//             without a choice, Tab past a menu's last item). A move onto
//             a blank place is applied again from there, so blank places
//             are skipped in the direction of the move
//   leave     each editor carries out its way out and answers forwards or
//             backwards; the other steps go round again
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
  // A positive d lies in the wanted direction and beats any wrap-around candidate. Within one sign
  // the smaller d wins, which means the nearest ahead but the farthest behind: for the right link
  // of an item at column 20, columns 1 and 10 give -19 and -10, and column 1 is taken.
  if (candidate_d < 0 && d > 0) return true;
  return (candidate_d > 0) == (d > 0) && d < candidate_d;
}

// Squared distance, good only for comparing. Rows are stretched by 80 / 25 to match the columns,
// truncated before squaring: one row counts 3 and gives 9, so an item one row away is nearer than
// one 4 columns away, which gives 16.
long WeightedDistance(const MenuItemEntry& a, const MenuItemEntry& b) {
  long rows = static_cast<long>(a.row - b.row) * 80 / 25;
  long columns = a.column - b.column;
  return rows * rows + columns * columns;
}

void SetChosen(int32_t n) { detail::Entry().chosen = n; }

// The links of item i along its row (left, right: nearest, else wrapping
// round to the farthest) and to the items above and below that overlap
// its columns (the nearest row, then the nearest column; across the top
// and bottom only with wrap). -1 where there is none.
void LinkAlong(const std::vector<MenuItemEntry>& items, int i, bool wrap,
               MenuItemEntry* links) {
  const int count = static_cast<int>(items.size());
  const MenuItemEntry& a = items[i];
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
        take =
            d < up_d ||
            (d == up_d && (near < was || (near == was && b.column < a.column)));
      }
      if (take) {
        up = j;
        up_d = d;
      }
    }
  }
  links->up = up;
  links->down = down;
  links->left = left;
  links->right = right;
}

// The links still missing: the nearest item (rows weighted by the
// screen's aspect) that lies that way; left and right fall back to the
// nearest item of all.
void LinkNearest(const std::vector<MenuItemEntry>& items, int i,
                 MenuItemEntry* links) {
  const int count = static_cast<int>(items.size());
  const MenuItemEntry& a = items[i];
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
    if (links->up < 0 && b.row < a.row) {
      if (nearer(best_up, d_up, d)) best_up = j, d_up = d;
    } else if (links->down < 0 && b.row > a.row) {
      if (nearer(best_down, d_down, d)) best_down = j, d_down = d;
    }
    if (links->left < 0 && b.column < a.column) {
      if (nearer(best_left, d_left, d)) best_left = j, d_left = d;
    } else if (links->right < 0 && b.column > a.column) {
      if (nearer(best_right, d_right, d)) best_right = j, d_right = d;
    }
    if (nearer(best_all, d_all, d)) best_all = j, d_all = d;
  }
  if (links->up < 0) links->up = best_up;
  if (links->down < 0) links->down = best_down;
  if (links->left < 0) links->left = best_left >= 0 ? best_left : best_all;
  if (links->right < 0) links->right = best_right >= 0 ? best_right : best_all;
}

}  // namespace

namespace detail {

void LinkMenu(std::vector<MenuItemEntry>& items, bool wrap) {
  const int count = static_cast<int>(items.size());
  for (int i = 0; i < count; ++i) {
    MenuItemEntry links;
    LinkAlong(items, i, wrap, &links);
    if (links.up < 0 || links.down < 0 || links.left < 0 || links.right < 0) {
      LinkNearest(items, i, &links);
    }
    items[i].up = links.up;
    items[i].down = links.down;
    items[i].left = links.left;
    items[i].right = links.right;
  }
}

namespace {

// ---------------------------------------------------------------------------
// The loop both editors share. A key read at a place becomes a Step: a move
// to another place, a refusal, or one of the ways out of the field, which
// each editor carries out itself.

enum class Act {
  kMove,           // to the place `to`
  kStay,           // nothing happens
  kBeep,           // the key is refused
  kChoose,         // the place `to` is chosen; forwards
  kCancel,         // Esc: backwards
  kForwardsNone,   // leaves forwards without a choice
  kBackwardsNone,  // leaves backwards without a choice
  kPastLast,       // menu: Tab past the last item
};
struct Step {
  Act act;
  int to;
};

class Navigator {
 public:
  virtual ~Navigator() = default;
  // What a key does from `from`, blank places not considered; `at` is the
  // place the user stands on (`from` differs from it while a move passes
  // over blank places).
  virtual Step StepFrom(uint16_t code, int from, int at) = 0;
  virtual bool Blank(int place) = 0;
  // Makes `place` the current one (CurrentPosition, echo, help topic).
  virtual void Show(int place) = 0;
  // Shows `place` highlighted while the key reader waits, then puts the
  // colours back.
  virtual uint16_t ReadKeyAt(int place) = 0;

  // Turns of the loop, from `place`, until a step leaves the field: that
  // step, with `place` where the user stood when it was taken.
  Step Run(ScreenControl& s, int& place) {
    for (;;) {
      Show(place);
      uint16_t code;
      if (s.pass_through) {
        Entry().trap = false;
        code = key::kEnter;
      } else {
        code = ReadKeyAt(place);
      }
      Step st = Resolve(code, place);
      switch (st.act) {
        case Act::kMove:
          place = st.to;
          break;
        case Act::kStay:
          break;
        case Act::kBeep:
          Beep();
          break;
        default:
          return st;
      }
    }
  }

 protected:
  // How many blank places a key may pass over before it stays put.
  int guard_ = 0;
  // A move that ends where it starts turns into Tab (Down, Right) or
  // Shift-Tab (Up, Left): the point field's edges.
  bool turn_at_edges_ = false;

 private:
  // The key's step, carried on past blank places in the direction of the
  // move (Home going on as Tab, End as Shift-Tab).
  Step Resolve(uint16_t code, int place) {
    uint16_t applied = code;
    int from = place;
    Step st{Act::kStay, place};
    for (int turn = 0; turn <= guard_; ++turn) {
      st = StepFrom(applied, from, place);
      if (st.act != Act::kMove) break;
      if (turn_at_edges_ && st.to == from) {
        if (applied == key::kUp || applied == key::kLeft) {
          applied = key::kShiftTab;
          continue;
        }
        if (applied == key::kDown || applied == key::kRight) {
          applied = key::kTab;
          continue;
        }
      }
      if (!Blank(st.to)) break;
      from = st.to;
      if (applied == key::kHome) applied = key::kTab;
      if (applied == key::kEnd) applied = key::kShiftTab;
      st = Step{Act::kStay, place};
    }
    return st;
  }
};

// ---------------------------------------------------------------------------
// The menu field: its items, linked by LinkMenu, the arrows following the
// links, Tab and Shift-Tab the element order, a letter the next item with
// that selection key.

class MenuNavigator final : public Navigator {
 public:
  MenuNavigator(ScreenControl& s, size_t field)
      : s_(s),
        field_(field),
        f_(s.fields[field]),
        items_(f_.items),
        count_(static_cast<int>(items_.size())) {
    uint16_t flags = FlagsOf(s, f_.element);
    wrap_ = (flags & kMenuWrap) != 0;
    at_once_ = (flags & kMenuChooseAtOnce) != 0;
    guard_ = count_ + 1;
  }

  int32_t Edit(int32_t number);

  Step StepFrom(uint16_t code, int from, int at) override;
  bool Blank(int k) override {
    const MenuItemEntry& m = items_[k];
    return m.width <= 0 || segment_is_blank(m.row, m.column, m.width) == 0;
  }
  void Show(int k) override;
  uint16_t ReadKeyAt(int k) override {
    const MenuItemEntry& m = items_[k];
    uint8_t under = read_attr(m.row, m.column);
    Colour(m.row, m.column, m.width, s_.elements[m.element].highlight);
    uint16_t code = ReadKey();
    Colour(m.row, m.column, m.width, under);
    return code;
  }

 private:
  std::string TextOf(int k) const { return ElementText(s_, items_[k].element); }
  uint8_t ItemKind(int k) const { return KindOf(s_, items_[k].element); }
  int FirstItem(const std::string& value);
  uint16_t SelectionKey(int k);
  void Choose(int k);

  ScreenControl& s_;
  const size_t field_;
  FieldEntry& f_;
  std::vector<MenuItemEntry>& items_;
  const int count_;
  bool wrap_ = false;
  bool at_once_ = false;
};

// The item the menu starts on: the first whose text is the variable's
// value (else the first), moved on to the first one shown; -1 when every
// item is blank.
int MenuNavigator::FirstItem(const std::string& value) {
  int current = 0;
  if (FieldHasVariable(s_, field_)) {
    for (int k = 0; k < count_; ++k) {
      std::string t = TextOf(k);
      t.resize(value.size(), ' ');
      if (t == value) {
        current = k;
        break;
      }
    }
  }
  for (int step = 0; step < count_; ++step) {
    int k = (current + step) % count_;
    if (!Blank(k)) return k;
  }
  return -1;
}

// The key that selects item k: its selection key item's value (text: the
// first character), else the first character of its text other than a
// space; upper-cased.
uint16_t MenuNavigator::SelectionKey(int k) {
  uint8_t kind = ItemKind(k);
  if (kind == exec::kKindMenuItem || kind == exec::kKindValueItem) {
    uint16_t key_item = Get16(s_.elements[items_[k].element].bytes + kItemKey);
    exec::ItemRef ref;
    if (key_item != exec::kNoItem &&
        exec::LocateItem(key_item, s_.table, s_.area, &ref)) {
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
  std::string t = TextOf(k);
  size_t first = t.find_first_not_of(' ');
  if (first == std::string::npos) return 0;
  return values::ToUpper(static_cast<uint8_t>(t[first]));
}

Step MenuNavigator::StepFrom(uint16_t code, int from, int at) {
  const MenuItemEntry& m = items_[from];
  switch (code) {
    case key::kEnter:
      return {Act::kChoose, at};
    case key::kEsc:
      return {Act::kCancel, from};
    case key::kUp:
      return m.up >= 0 ? Step{Act::kMove, m.up} : Step{Act::kCancel, from};
    case key::kDown:
      if (m.down >= 0) return {Act::kMove, m.down};
      return {wrap_ ? Act::kChoose : Act::kForwardsNone, at};
    case key::kLeft:
      return m.left >= 0 ? Step{Act::kMove, m.left} : Step{Act::kStay, from};
    case key::kRight:
      return m.right >= 0 ? Step{Act::kMove, m.right} : Step{Act::kStay, from};
    case key::kTab:
      if (from + 1 < count_) return {Act::kMove, from + 1};
      return wrap_ ? Step{Act::kMove, 0} : Step{Act::kPastLast, from};
    case key::kShiftTab:
      if (from > 0) return {Act::kMove, from - 1};
      return wrap_ ? Step{Act::kMove, count_ - 1}
                   : Step{Act::kBackwardsNone, from};
    case key::kHome:
      return {Act::kMove, 0};
    case key::kEnd:
      return {Act::kMove, count_ - 1};
    default: {
      uint16_t wanted =
          code < 256 ? values::ToUpper(static_cast<uint8_t>(code)) : code;
      for (int i = 1; i <= count_; ++i) {
        int k = (from + i) % count_;
        if (!Blank(k) && SelectionKey(k) == wanted) {
          return {at_once_ ? Act::kChoose : Act::kMove, k};
        }
      }
      return {Act::kBeep, from};
    }
  }
}

void MenuNavigator::Show(int k) {
  const MenuItemEntry& m = items_[k];
  SetChosen(k + 1);
  ShowEcho(s_, field_, static_cast<size_t>(k));
  SetCurrentPosition(Position{m.row, m.column, 1, m.width});
  uint8_t kind = ItemKind(k);
  uint16_t topic = exec::kNoItem;
  if (kind == exec::kKindMenuItem || kind == exec::kKindValueItem) {
    topic = Get16(s_.elements[m.element].bytes + kItemHelp);
  }
  s_.field_topic = topic != exec::kNoItem
                       ? topic
                       : Get16(s_.elements[f_.element].bytes + kFieldHelp);
}

// Item k chosen: CHOSENITEM and the variable (not for a trap key), the
// echo and the slot.
void MenuNavigator::Choose(int k) {
  std::string text = TextOf(k);
  if (!Entry().trap) {
    SetChosen(k + 1);
    if (FieldHasVariable(s_, field_)) {
      values::Operand var = FieldVariable(s_, field_, exec::Access::kWrite);
      values::Convert(values::StringTemp(text), var);
    }
  } else {
    SetChosen(0);
  }
  ShowEcho(s_, field_, static_cast<size_t>(k));
  if (!f_.slots.empty()) {
    values::Operand slot = SlotOperand(s_, field_);
    values::Convert(values::StringTemp(text), slot);
  }
}

int32_t MenuNavigator::Edit(int32_t number) {
  SetChosen(0);
  const bool has_variable = FieldHasVariable(s_, field_);
  std::string value;
  if (has_variable) {
    value = values::AsText(FieldVariable(s_, field_, exec::Access::kRead));
  }
  int current = FirstItem(value);
  if (current < 0) {
    if (has_variable) {
      values::Operand var = FieldVariable(s_, field_, exec::Access::kWrite);
      values::Convert(values::StringTemp(""), var);
    }
    f_.entered = false;
    return number + 1;
  }
  const int start_item = current;
  set_cursor_shape(ShapeOf(CursorKind::kHidden));

  Step st = Run(s_, current);
  switch (st.act) {
    case Act::kChoose:
      Choose(st.to);
      return number + 1;
    case Act::kCancel:
      ShowEcho(s_, field_, static_cast<size_t>(start_item));
      SetChosen(0);
      return number - 1;
    case Act::kForwardsNone:
      ShowEcho(s_, field_, static_cast<size_t>(current));
      SetChosen(0);
      return number + 1;
    case Act::kPastLast:
      if (FieldPicture(s_, field_) != nullptr) {
        DrawField(s_, field_, value, s_.elements[f_.element].normal);
      }
      SetChosen(0);
      return number + 1;
    default:  // kBackwardsNone
      SetChosen(0);
      return number - 1;
  }
}

// ---------------------------------------------------------------------------
// The point field: a bar over the entries of its repeat group. Entry n of
// a group of r rows and c columns lies in column (n - 1) div r and row
// (n - 1) mod r. The keys that act on an entry choose it.

class PointNavigator final : public Navigator {
 public:
  PointNavigator(ScreenControl& s, size_t field)
      : s_(s),
        f_(s.fields[field]),
        element_(f_.element),
        group_(s.elements[element_].group),
        height_(s.elements[element_].bytes[kBoxHeight]),
        width_(s.elements[element_].bytes[kBoxWidth]),
        highlight_(s.elements[element_].highlight) {
    if (group_ >= 0) {
      const uint8_t* g = s.elements[group_].bytes;
      r_ = std::max<int>(1, g[kGroupRowsDown]);
      c_ = std::max<int>(1, g[kGroupColumnsAcross]);
    }
    total_ = r_ * c_;
    wrap_ = (FlagsOf(s, element_) & kPointWrap) != 0;
    guard_ = total_ + 2;
    turn_at_edges_ = true;
  }

  int32_t Edit(int32_t number);

  Step StepFrom(uint16_t code, int m, int at) override;
  bool Blank(int n) override {
    int row, column;
    Place(s_, element_, n, &row, &column);
    for (int h = 0; h < height_; ++h) {
      if (segment_is_blank(row + h, column, width_) != 0) return false;
    }
    return true;
  }
  void Show(int n) override {
    int row, column;
    Place(s_, element_, n, &row, &column);
    SetCurrentPosition(Position{row, column, height_, width_});
  }
  uint16_t ReadKeyAt(int n) override;

 private:
  ScreenControl& s_;
  FieldEntry& f_;
  const size_t element_;
  const int group_;
  const int height_, width_;
  const uint8_t highlight_;
  int r_ = 1, c_ = 1, total_ = 1;
  bool wrap_ = false;
};

uint16_t PointNavigator::ReadKeyAt(int n) {
  int row, column;
  Place(s_, element_, n, &row, &column);
  std::vector<uint8_t> under;
  if (height_ > 0 && width_ > 0) {
    under.resize(SavedRectSize(row, column, height_, width_));
    save_rect(row, column, height_, width_, under.data());
    for (int h = 0; h < height_; ++h) {
      Colour(row + h, column, width_, highlight_);
    }
  }
  uint16_t code = ReadKey();
  if (!under.empty()) restore_rect(under.data());
  return code;
}

Step PointNavigator::StepFrom(uint16_t code, int m, int) {
  const int r = r_, c = c_, total = total_;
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
      return {Act::kCancel, m};
    case key::kUp:
      if (!(r == 1 || m % r == 1)) return {Act::kMove, m - 1};
      return wrap_ ? Step{Act::kMove, m + r - 1} : Step{Act::kForwardsNone, m};
    case key::kDown:
      if (m % r != 0) return {Act::kMove, m + 1};
      return wrap_ ? Step{Act::kMove, m - r + 1} : Step{Act::kForwardsNone, m};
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
      return wrap_ ? Step{Act::kMove, 1} : Step{Act::kForwardsNone, m};
    case key::kShiftTab:
      if (m > 1) return {Act::kMove, m - 1};
      return wrap_ ? Step{Act::kMove, total} : Step{Act::kCancel, m};
    default:
      if (code >= ' ' && code <= 255) return {Act::kChoose, m};
      return {Act::kBeep, m};
  }
}

int32_t PointNavigator::Edit(int32_t number) {
  SetChosen(0);
  int n = group_ >= 0 ? GroupIndex(s_, group_) : 1;
  if (n < 1 || n > total_) n = 1;
  if (Blank(n)) {
    n = 0;
    for (int k = 1; k <= total_; ++k) {
      if (!Blank(k)) {
        n = k;
        break;
      }
    }
    if (n == 0) {
      f_.entered = false;
      return number + 1;
    }
  }
  set_cursor_shape(ShapeOf(CursorKind::kHidden));

  Step st = Run(s_, n);
  switch (st.act) {
    case Act::kChoose:
      SetGroupIndex(s_, group_, n);
      if (!Entry().trap) SetChosen(n);
      return number + 1;
    case Act::kForwardsNone:
      SetGroupIndex(s_, group_, n);
      return number + 1;
    default:  // kCancel
      return number - 1;
  }
}

}  // namespace

int32_t EditMenu(ScreenControl& s, size_t field, int32_t number) {
  return MenuNavigator(s, field).Edit(number);
}

int32_t EditPoint(ScreenControl& s, size_t field, int32_t number) {
  return PointNavigator(s, field).Edit(number);
}

}  // namespace detail

// Pushes the 1-based number of the item or entry last chosen, or 0 when the field was left without
// a choice. While a menu waits for a key it is the highlighted item.
void CHOSENITEM() { exec::PushLong(ChosenItem()); }
int32_t ChosenItem() { return detail::Entry().chosen; }

}  // namespace korvel::screen
