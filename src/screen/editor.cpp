// The field editors: the text editor (entry fields with a string picture),
// the pictured-value editor (every other picture) and the text box.
//
// Each editor runs the same course:
//
//   start      the value from the field's variable (through the slot),
//              the insert mode from the field's flags or the insert
//              toggle; the field drawn in its highlight attribute. In
//              pass-through the key is Enter at once.
//   keys       each key edits, moves or refuses (a beep); the field is
//              drawn again after each.
//   backwards  Esc without a change, Up: the value as it was, the field
//              drawn in the attribute its first cell had.
//   completion the text into the slot and onto the screen. After a trap
//              key that is all. A required field that is blank (a
//              pictured one that reads as zero) ends pass-through, flashes
//              until a key waits, and editing starts again. Otherwise the
//              value goes to the variable and the variable's value is
//              shown.
#include <algorithm>
#include <string>
#include <vector>

#include "exec/exec.h"
#include "platform/platform.h"
#include "screen/internal.h"
#include "screen/screen.h"
#include "values/values.h"

namespace korvel::screen::detail {
namespace {

namespace key = platform::key;
using values::Get16;

constexpr int kTabStop = 8;

bool Blank(std::string_view text) {
  return text.find_first_not_of(' ') == std::string_view::npos;
}

// The letter tables of the options block.
const uint8_t* Letters(size_t offset) {
  return values::Options().bytes + offset;
}

bool IsCapital(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return true;
  const uint8_t* upper = Letters(values::kOptUpper);
  for (size_t i = 0; i < values::kOptLetterSize && upper[i] != 0; ++i) {
    if (upper[i] == c) return true;
  }
  return false;
}

uint8_t ToLower(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c + ('a' - 'A'));
  const uint8_t* upper = Letters(values::kOptUpper);
  const uint8_t* lower = Letters(values::kOptLower);
  for (size_t i = 0; i < values::kOptLetterSize && upper[i] != 0; ++i) {
    if (upper[i] == c && lower[i] != 0) return lower[i];
  }
  return c;
}

// The character a key types, 0 for keys that type none.
uint8_t TypedCharacter(uint16_t code) {
  if (code >= 1 && code <= 255) return static_cast<uint8_t>(code);
  if (code == key::kKeypadMinus) return '-';
  if (code == key::kKeypadPlus) return '+';
  if (code == key::kShiftSpace) return ' ';
  return 0;
}

// The key an editor acts on: Enter at once in pass-through (not a trap
// key), otherwise the key reader's.
uint16_t NextKey(const ScreenControl& s) {
  if (s.pass_through) {
    Entry().trap = false;
    return key::kEnter;
  }
  return ReadKey();
}

// The insert toggle as a field forces it, put back when the field ends.
class ForcedInsert {
 public:
  explicit ForcedInsert(uint16_t flags)
      : saved_(Entry().insert), flags_(flags) {
    Apply();
  }
  // The field's mode again, as each (re)start of editing takes it.
  void Apply() {
    if (flags_ & kFieldInsert) {
      Entry().insert = true;
      forced_ = true;
    } else if (flags_ & kFieldOverwrite) {
      Entry().insert = false;
      forced_ = true;
    }
  }
  ~ForcedInsert() {
    if (forced_) Entry().insert = saved_;
  }
  ForcedInsert(const ForcedInsert&) = delete;
  ForcedInsert& operator=(const ForcedInsert&) = delete;

 private:
  bool saved_;
  uint16_t flags_;
  bool forced_ = false;
};

void HideCursor() { set_cursor_shape(ShapeOf(CursorKind::kHidden)); }

// The value the field shows: its variable's, put into the slot first.
std::string StartValue(ScreenControl& s, size_t field, size_t length) {
  if (!FieldHasVariable(s, field) || s.fields[field].slots.empty()) {
    return std::string(std::max<size_t>(1, length), ' ');
  }
  values::Operand var = FieldVariable(s, field, exec::Access::kRead);
  values::Operand slot = SlotOperand(s, field);
  values::Convert(var, slot);
  return values::AsText(SlotOperand(s, field));
}

// Stores a text into the slot (when there is one), as it stands.
void StoreSlot(ScreenControl& s, size_t field, const std::string& text) {
  if (s.fields[field].slots.empty()) return;
  values::Operand slot = SlotOperand(s, field);
  values::Convert(values::StringTemp(text), slot);
}

// The slot into the variable, then the variable's value back into the
// slot and onto the screen.
void AssignVariable(ScreenControl& s, size_t field, uint8_t attribute) {
  if (!FieldHasVariable(s, field) || s.fields[field].slots.empty()) return;
  values::Operand slot = SlotOperand(s, field);
  values::Operand var = FieldVariable(s, field, exec::Access::kWrite);
  values::Convert(slot, var);
  values::Operand back = FieldVariable(s, field, exec::Access::kRead);
  values::Operand again = SlotOperand(s, field);
  values::Convert(back, again);
  DrawField(s, field, values::AsText(SlotOperand(s, field)), attribute);
}

// ---------------------------------------------------------------------------
// The text editor.

struct TextState {
  std::string text;
  size_t cursor = 0;
  size_t offset = 0;  // first position shown in the window
  bool changed = false;
};

enum class Outcome { kGoOn, kForwards, kBackwards };

}  // namespace

int32_t EditText(ScreenControl& s, size_t field, int32_t number) {
  size_t element = s.fields[field].element;
  uint16_t flags = FlagsOf(s, element);
  uint8_t highlight = s.elements[element].highlight;
  EntryState& entry = Entry();
  FieldPlace p = PlaceOfField(s, field);
  bool numeric = false;
  if (FieldHasVariable(s, field)) {
    numeric =
        !values::IsTextForm(FieldVariable(s, field, exec::Access::kRead).form);
  }
  int window = std::min(p.width, kColumns - p.column + 1);
  if (window <= 0 || p.row < 1 || p.row > kRows) return number + 1;
  uint8_t first_attribute = read_attr(p.row, p.column);
  bool upper = (flags & kFieldUpperCase) != 0;
  bool auto_skip = (flags & kFieldAutoSkip) != 0;

  TextState t;
  t.text = StartValue(s, field, static_cast<size_t>(p.width));
  ForcedInsert forced(flags);
  for (;;) {
    // Start.
    forced.Apply();
    if (upper) {
      for (char& c : t.text) c = static_cast<char>(values::ToUpper(c));
    }
    const std::string original = t.text;
    const size_t length = t.text.size();
    t.cursor = t.offset = 0;
    t.changed = false;
    auto shape = [&] {
      CursorKind kind = entry.insert ? CursorKind::kInsert
                        : numeric    ? CursorKind::kBlock
                                     : CursorKind::kNormal;
      set_cursor_shape(ShapeOf(kind));
    };
    auto draw = [&](uint8_t attribute) {
      size_t w = static_cast<size_t>(window);
      if (t.cursor < t.offset) t.offset = t.cursor;
      if (t.cursor < length && t.cursor >= t.offset + w) {
        t.offset = t.cursor - w + 1;
      }
      if (t.cursor == length && length > w) {
        t.offset = std::max(t.offset, length - w);
      }
      std::string shown = t.text.substr(std::min(t.offset, length), w);
      shown.resize(w, ' ');
      put_cells(shown, p.row, p.column, attribute, SET_ATTR);
      set_cursor(p.row, p.column + static_cast<int>(t.cursor - t.offset));
    };

    Outcome outcome = Outcome::kGoOn;
    if (!s.pass_through) {
      shape();
      draw(highlight);
    }
    while (outcome == Outcome::kGoOn) {
      uint16_t code = NextKey(s);
      auto right = [&] {
        if (t.cursor >= length) {
          Beep();
          return;
        }
        ++t.cursor;
        if (auto_skip && t.cursor == length) outcome = Outcome::kForwards;
      };
      uint8_t c = TypedCharacter(code);
      if (c != 0) {
        if (upper) c = values::ToUpper(c);
        bool taken = !numeric || (c >= '0' && c <= '9') || c == '.' ||
                     c == '-' || c == 'e' || c == 'E';
        if (!taken || t.cursor >= length ||
            (entry.insert && t.text.back() != ' ')) {
          Beep();
        } else {
          if (entry.insert) {
            t.text.insert(t.cursor, 1, static_cast<char>(c));
            t.text.pop_back();
          } else {
            t.text[t.cursor] = static_cast<char>(c);
          }
          t.changed = true;
          right();
        }
      } else {
        switch (code) {
          case key::kRight:
            right();
            break;
          case key::kLeft:
            if (t.cursor == 0) {
              Beep();
            } else {
              --t.cursor;
            }
            break;
          case key::kHome:
            t.cursor = t.cursor != t.offset ? t.offset : 0;
            break;
          case key::kEnd: {
            size_t last = t.text.find_last_not_of(' ');
            size_t after = last == std::string::npos ? 0 : last + 1;
            size_t window_last = t.offset + static_cast<size_t>(window) - 1;
            t.cursor =
                t.cursor == window_last ? after : std::min(after, window_last);
            break;
          }
          case key::kTab: {
            if (t.cursor >= length) {
              Beep();
              break;
            }
            size_t stop = (t.cursor / kTabStop + 1) * kTabStop;
            if (stop >= length) {
              if (auto_skip) {
                outcome = Outcome::kForwards;
              } else {
                t.cursor = length;
              }
            } else {
              t.cursor = stop;
            }
            break;
          }
          case key::kShiftTab:
            if (t.cursor == 0) {
              Beep();
            } else {
              t.cursor = (t.cursor - 1) / kTabStop * kTabStop;
            }
            break;
          case key::kCtrlLeft: {
            size_t i = t.cursor;
            while (i > 0 && t.text[i - 1] == ' ') --i;
            while (i > 0 && t.text[i - 1] != ' ') --i;
            t.cursor = i;
            break;
          }
          case key::kCtrlRight: {
            size_t i = t.cursor;
            while (i < length && t.text[i] != ' ') ++i;
            while (i < length && t.text[i] == ' ') ++i;
            t.cursor = i;
            break;
          }
          case key::kBackspace:
            if (t.cursor == 0) break;
            if (entry.insert) {
              t.text.erase(t.cursor - 1, 1);
              t.text.push_back(' ');
            } else {
              t.text[t.cursor - 1] = ' ';
            }
            --t.cursor;
            t.changed = true;
            break;
          case key::kDel:
            if (t.cursor >= length) {
              Beep();
              break;
            }
            t.text.erase(t.cursor, 1);
            t.text.push_back(' ');
            t.changed = true;
            break;
          case key::kKeypadStar:
            if (t.cursor >= length || t.text.back() != ' ') {
              Beep();
              break;
            }
            t.text.insert(t.cursor, 1, ' ');
            t.text.pop_back();
            t.changed = true;
            break;
          case key::kIns:
            entry.insert = !entry.insert;
            shape();
            break;
          case key::kCtrlHome:
            t.text.assign(length, ' ');
            t.cursor = 0;
            t.changed = true;
            break;
          case key::kCtrlEnd:
            for (size_t i = t.cursor; i < length; ++i) t.text[i] = ' ';
            t.changed = true;
            break;
          case key::kCtrlBackslash: {
            if (upper || t.cursor >= length) {
              Beep();
              break;
            }
            uint8_t& ch = reinterpret_cast<uint8_t&>(t.text[t.cursor]);
            ch = IsCapital(ch) ? ToLower(ch) : values::ToUpper(ch);
            t.changed = true;
            right();
            break;
          }
          case key::kEnter:
          case key::kDown:
            outcome = Outcome::kForwards;
            break;
          case key::kEsc:
            t.text = original;
            if (t.changed) {
              t.cursor = 0;
              t.changed = false;
            } else {
              outcome = Outcome::kBackwards;
            }
            break;
          case key::kUp:
            t.text = original;
            outcome = Outcome::kBackwards;
            break;
          default:
            Beep();
            break;
        }
      }
      if (outcome == Outcome::kGoOn) draw(highlight);
    }

    HideCursor();
    if (outcome == Outcome::kBackwards) {
      DrawField(s, field, t.text, first_attribute);
      return number - 1;
    }
    // Completion.
    StoreSlot(s, field, t.text);
    DrawField(s, field, t.text, first_attribute);
    if (entry.trap) return number + 1;
    if ((flags & kFieldRequired) && Blank(t.text)) {
      s.pass_through = false;
      Beep();
      FlashRequired(s, field);
      DrawField(s, field, t.text, first_attribute);
      continue;
    }
    if (flags & kFieldLeftJustify) {
      size_t lead = t.text.find_first_not_of(' ');
      if (lead != std::string::npos && lead > 0) {
        t.text = t.text.substr(lead) + std::string(lead, ' ');
        StoreSlot(s, field, t.text);
        DrawField(s, field, t.text, first_attribute);
      }
    }
    AssignVariable(s, field, first_attribute);
    return number + 1;
  }
}

// ---------------------------------------------------------------------------
// The pictured-value editor. The edit form is the value formatted through
// the picture; only digit positions take input. Positional mode replaces
// the digit under the cursor and moves right; calculator mode enters
// digits at the right end of the integer part (every digit position of a
// picture without a decimal point), moving those already there left.

namespace {

struct PictureLayout {
  const uint8_t* pic = nullptr;
  int width = 0;
  std::vector<int> digits;  // picture positions of the digit positions
  int integer = 0;          // digit positions before the decimal point
  int point = -1;           // position of the decimal point
  int exponent = -1;        // position of the exponent marker
  int exponent_sign = -1;
  int mantissa_sign = -1;

  uint8_t Class(int position) const {
    return pic[values::kPictureHeader + 2 * position + 1] &
           values::kPosClassMask;
  }
  uint8_t Literal(int position) const {
    return pic[values::kPictureHeader + 2 * position];
  }
  bool ZeroBlank(int position) const {
    return (pic[values::kPictureHeader + 2 * position + 1] &
            values::kPosZeroBlank) != 0;
  }
  // Index into digits of the group (a run of digit positions that follow
  // one another) that digit index k belongs to: its first and last index.
  void Group(int k, int* first, int* last) const {
    *first = *last = k;
    while (*first > 0 && digits[*first - 1] == digits[*first] - 1) --*first;
    while (*last + 1 < static_cast<int>(digits.size()) &&
           digits[*last + 1] == digits[*last] + 1) {
      ++*last;
    }
  }
};

PictureLayout Layout(const uint8_t* pic) {
  PictureLayout l;
  l.pic = pic;
  l.width = values::PictureWidth(pic);
  for (int i = 0; i < l.width; ++i) {
    switch (l.Class(i)) {
      case values::kPosDigit:
        l.digits.push_back(i);
        if (l.point < 0 && l.exponent < 0) ++l.integer;
        break;
      case values::kPosPoint:
        if (l.point < 0) l.point = i;
        break;
      case values::kPosExponent:
        if (l.exponent < 0) l.exponent = i;
        break;
      case values::kPosExponentSign:
        if (l.exponent_sign < 0) l.exponent_sign = i;
        break;
      default:
        break;
    }
  }
  if (!l.digits.empty()) {
    // The mantissa's sign: a sign position before the first digit, else
    // the position just left of it when that is not fixed text.
    for (int i = 0; i < l.digits[0]; ++i) {
      if (l.Class(i) == values::kPosSignFill) l.mantissa_sign = i;
    }
    if (l.mantissa_sign < 0 && l.digits[0] > 0) {
      l.mantissa_sign = l.digits[0] - 1;
    }
  }
  return l;
}

}  // namespace

int32_t EditPictured(ScreenControl& s, size_t field, int32_t number) {
  size_t element = s.fields[field].element;
  uint16_t flags = FlagsOf(s, element);
  uint8_t highlight = s.elements[element].highlight;
  EntryState& entry = Entry();
  const uint8_t* pic = FieldPicture(s, field);
  PictureLayout l = Layout(pic);
  FieldPlace p = PlaceOfField(s, field);
  const int n = static_cast<int>(l.digits.size());
  if (n == 0 || p.column < 1 || p.column + l.width - 1 > kColumns ||
      p.row < 1 || p.row > kRows) {
    return number + 1;
  }
  uint8_t kind = values::PictureKind(pic);
  bool auto_skip = (flags & kFieldAutoSkip) != 0;
  uint8_t first_attribute = read_attr(p.row, p.column);
  ForcedInsert forced(flags);

  std::string original;
  if (FieldHasVariable(s, field) && !s.fields[field].slots.empty()) {
    original = StartValue(s, field, static_cast<size_t>(l.width));
  } else {
    original = values::FormatPicture("0", pic);
  }

  for (;;) {
    forced.Apply();
    std::string edit = original;
    bool calculator =
        !(flags & kFieldOverwrite) && ((flags & kFieldInsert) || entry.insert);
    bool fresh = true;  // calculator: the first digit clears the field
    bool changed = false;
    int k = 0;
    int sign = 0;  // numeric: +1 or -1 when a sign key completed the field
    auto home = [&] { k = calculator ? std::max(0, l.integer - 1) : 0; };
    home();
    auto set_digit = [&](int index, char c) { edit[l.digits[index]] = c; };
    auto cursor_position = [&] { return k < n ? l.digits[k] : l.width; };
    auto draw = [&](uint8_t attribute) {
      put_cells(edit, p.row, p.column, attribute, SET_ATTR);
      set_cursor(p.row, p.column + cursor_position());
      set_cursor_shape(
          ShapeOf(calculator ? CursorKind::kInsert : CursorKind::kNormal));
    };
    // Moves the digits typed so far in the group of index k (those before
    // it) to the end of the group, zeros in front.
    auto close_group = [&](int first, int last) {
      std::string typed;
      for (int i = first; i < std::min(k, last + 1); ++i) {
        typed += edit[l.digits[i]];
      }
      int size = last - first + 1;
      std::string group(
          static_cast<size_t>(size - static_cast<int>(typed.size())), '0');
      group += typed;
      for (int i = 0; i < size; ++i) set_digit(first + i, group[i]);
    };

    Outcome outcome = Outcome::kGoOn;
    if (!s.pass_through) draw(highlight);
    while (outcome == Outcome::kGoOn) {
      uint16_t code = NextKey(s);
      uint8_t c = code <= 255 ? static_cast<uint8_t>(code) : 0;
      bool decimal = kind == values::kPicNumeric && l.point >= 0 && c != 0 &&
                     c == l.Literal(l.point);
      bool digit = !decimal && c != 0 && ((c >= '0' && c <= '9') || c == ' ');
      if (digit) {
        char d = c == ' ' ? '0' : static_cast<char>(c);
        if (calculator && k < l.integer) {
          if (fresh) {
            for (int i = 0; i < n; ++i) {
              set_digit(i, l.ZeroBlank(l.digits[i]) ? ' ' : '0');
            }
            fresh = false;
          }
          char lead = edit[l.digits[0]];
          if (lead != ' ' && lead != '0') {
            Beep();
          } else {
            for (int i = 0; i + 1 < l.integer; ++i) {
              set_digit(i, edit[l.digits[i + 1]]);
            }
            set_digit(l.integer - 1, d);
            changed = true;
          }
        } else if (k >= n) {
          Beep();
        } else {
          set_digit(k, d);
          ++k;
          changed = true;
          if (auto_skip && k == n) outcome = Outcome::kForwards;
        }
      } else if (decimal) {
        if (k < l.integer) {
          if (!calculator) close_group(0, l.integer - 1);
        }
        k = std::min(l.integer, n);
        calculator = false;
      } else if (kind == values::kPicNumeric &&
                 (c == '+' || c == '-' || code == key::kKeypadPlus ||
                  code == key::kKeypadMinus)) {
        sign = (c == '-' || code == key::kKeypadMinus) ? -1 : 1;
        outcome = Outcome::kForwards;
      } else if (kind == values::kPicScientific &&
                 (c == '+' || c == '-' || code == key::kKeypadPlus ||
                  code == key::kKeypadMinus)) {
        bool minus = c == '-' || code == key::kKeypadMinus;
        if (l.exponent >= 0 && cursor_position() > l.exponent) {
          if (l.exponent_sign >= 0) edit[l.exponent_sign] = minus ? '-' : '+';
        } else if (l.mantissa_sign >= 0) {
          edit[l.mantissa_sign] = minus ? '-' : ' ';
        }
        changed = true;
      } else if (kind == values::kPicScientific && (c == 'E' || c == 'e') &&
                 l.exponent >= 0) {
        k = n;
        for (int i = 0; i < n; ++i) {
          if (l.digits[i] > l.exponent) {
            k = i;
            break;
          }
        }
        calculator = false;
      } else if (c >= ' ') {
        // A fixed character of the picture.
        int at = cursor_position();
        if (at > 0 && l.Class(at - 1) != values::kPosDigit &&
            l.Literal(at - 1) == c) {
          // Already just past it.
        } else {
          int found = -1;
          for (int i = at + 1; i < l.width; ++i) {
            if (l.Class(i) != values::kPosDigit && l.Literal(i) == c) {
              found = i;
              break;
            }
          }
          if (found < 0) {
            Beep();
          } else {
            if (k < n) {
              int first, last;
              l.Group(k, &first, &last);
              close_group(first, last);
            }
            k = n;
            for (int i = 0; i < n; ++i) {
              if (l.digits[i] > found) {
                k = i;
                break;
              }
            }
            calculator = false;
            changed = true;
          }
        }
      } else {
        switch (code) {
          case key::kLeft:
            calculator = false;
            if (k == 0) {
              Beep();
            } else {
              --k;
            }
            break;
          case key::kRight:
            calculator = false;
            if (k >= n) {
              Beep();
            } else {
              ++k;
              if (auto_skip && k == n) outcome = Outcome::kForwards;
            }
            break;
          case key::kEnd:
            calculator = false;
            k = n - 1;
            break;
          case key::kHome:
            home();
            break;
          case key::kIns:
            calculator = !calculator;
            entry.insert = !entry.insert;
            fresh = true;
            home();
            break;
          case key::kTab: {
            int at = std::min(k, n - 1), first, last;
            l.Group(at, &first, &last);
            if (k >= n || last + 1 >= n) {
              Beep();
            } else {
              k = last + 1;
              calculator = false;
            }
            break;
          }
          case key::kShiftTab: {
            int at = std::min(k, n - 1), first, last;
            l.Group(at, &first, &last);
            if (k >= n) first = n;  // past the end: the last group
            if (first == 0) {
              Beep();
            } else {
              int previous, unused;
              l.Group(first - 1, &previous, &unused);
              k = previous;
              calculator = false;
            }
            break;
          }
          case key::kBackspace:
            if (calculator && k < l.integer) {
              for (int i = l.integer - 1; i > 0; --i) {
                set_digit(i, edit[l.digits[i - 1]]);
              }
              set_digit(0, '0');
              changed = true;
            } else if (k == 0) {
              Beep();
            } else {
              --k;
              set_digit(k, '0');
              changed = true;
            }
            break;
          case key::kCtrlHome:
            for (int i = 0; i < n; ++i) set_digit(i, '0');
            for (int i = 0; i < l.width; ++i) {
              uint8_t cls = l.Class(i);
              if (cls == values::kPosSignFill ||
                  cls == values::kPosExponentSign) {
                edit[i] = ' ';
              }
            }
            changed = true;
            home();
            break;
          case key::kCtrlEnd:
            for (int i = k; i < n; ++i) set_digit(i, '0');
            changed = true;
            break;
          case key::kEnter:
          case key::kDown:
          case key::kKeypadMinus:
          case key::kKeypadPlus:
            outcome = Outcome::kForwards;
            break;
          case key::kEsc:
            if (changed) {
              edit = original;
              changed = false;
              fresh = true;
              calculator = !(flags & kFieldOverwrite) &&
                           ((flags & kFieldInsert) || entry.insert);
              home();
            } else {
              outcome = Outcome::kBackwards;
            }
            break;
          case key::kUp:
            outcome = Outcome::kBackwards;
            break;
          default:
            Beep();
            break;
        }
      }
      // Enter or Down on a required date or time that reads as none is
      // refused in place; other completions meet the required flash.
      if (outcome == Outcome::kForwards && !entry.trap &&
          (code == key::kEnter || code == key::kDown) &&
          (flags & kFieldRequired) &&
          (kind == values::kPicDate || kind == values::kPicTime) &&
          values::TextToReal(values::DeformatPicture(
              reinterpret_cast<const uint8_t*>(edit.data()), edit.size(),
              pic)) == 0) {
        s.pass_through = false;
        outcome = Outcome::kGoOn;
        home();
        Beep();
      }
      if (outcome == Outcome::kGoOn) draw(highlight);
    }

    HideCursor();
    if (outcome == Outcome::kBackwards) {
      put_cells(original, p.row, p.column, first_attribute, SET_ATTR);
      return number - 1;
    }
    // Completion: the edit form as a number, formatted into the slot.
    std::string number_text = values::DeformatPicture(
        reinterpret_cast<const uint8_t*>(edit.data()), edit.size(), pic);
    if (sign != 0) {
      if (!number_text.empty() && number_text[0] == '-') {
        number_text.erase(0, 1);
      }
      if (sign < 0 && values::TextToReal(number_text) != 0) {
        number_text.insert(0, 1, '-');
      }
    }
    std::string shown = values::FormatPicture(number_text, pic);
    StoreSlot(s, field, shown);
    put_cells(shown, p.row, p.column, first_attribute, SET_ATTR);
    if (entry.trap) return number + 1;
    if ((flags & kFieldRequired) && values::TextToReal(number_text) == 0) {
      s.pass_through = false;
      Beep();
      FlashRequired(s, field);
      put_cells(shown, p.row, p.column, first_attribute, SET_ATTR);
      original = shown;
      continue;
    }
    AssignVariable(s, field, first_attribute);
    return number + 1;
  }
}

// ---------------------------------------------------------------------------
// The text box: the variable's text laid over rows x columns, row by row.
// Characters overwrite (or, in insert mode, push the rest of the text
// right), the arrows move inside the box, Home and End go to the ends of
// the row, Backspace and Del remove, Enter and Tab complete the field, Esc
// and Shift-Tab leave it backwards with the text as it was.
int32_t EditTextBox(ScreenControl& s, size_t field, int32_t number) {
  size_t element = s.fields[field].element;
  uint16_t flags = FlagsOf(s, element);
  uint8_t highlight = s.elements[element].highlight;
  EntryState& entry = Entry();
  FieldPlace p = PlaceOfField(s, field);
  int rows = p.height, columns = std::min(p.width, kColumns - p.column + 1);
  if (rows <= 0 || columns <= 0 || !FieldHasVariable(s, field)) {
    return number + 1;
  }
  uint8_t first_attribute = read_attr(p.row, p.column);
  bool upper = (flags & kFieldUpperCase) != 0;
  ForcedInsert forced(flags);
  std::string text = StartValue(s, field, 1);
  const size_t cells = std::min(
      text.size(), static_cast<size_t>(rows) * static_cast<size_t>(columns));
  auto draw = [&](const std::string& t, uint8_t attribute) {
    for (int r = 0; r < rows; ++r) {
      size_t from = static_cast<size_t>(r) * columns;
      std::string line = from < t.size() ? t.substr(from, columns) : "";
      line.resize(static_cast<size_t>(columns), ' ');
      put_cells(line, p.row + r, p.column, attribute, SET_ATTR);
    }
  };
  for (;;) {
    forced.Apply();
    if (upper) {
      for (char& c : text) c = static_cast<char>(values::ToUpper(c));
    }
    const std::string original = text;
    size_t cursor = 0;
    Outcome outcome = Outcome::kGoOn;
    auto place_cursor = [&] {
      set_cursor(p.row + static_cast<int>(cursor / columns),
                 p.column + static_cast<int>(cursor % columns));
      set_cursor_shape(
          ShapeOf(entry.insert ? CursorKind::kInsert : CursorKind::kNormal));
    };
    if (!s.pass_through) {
      draw(text, highlight);
      place_cursor();
    }
    while (outcome == Outcome::kGoOn) {
      uint16_t code = NextKey(s);
      uint8_t c = TypedCharacter(code);
      size_t column = cursor % columns;
      if (c != 0) {
        if (upper) c = values::ToUpper(c);
        if (cursor >= cells || (entry.insert && text[cells - 1] != ' ')) {
          Beep();
        } else {
          if (entry.insert) {
            text.insert(cursor, 1, static_cast<char>(c));
            text.erase(cells, 1);
          } else {
            text[cursor] = static_cast<char>(c);
          }
          if (cursor + 1 < cells) ++cursor;
        }
      } else {
        switch (code) {
          case key::kLeft:
            if (cursor == 0) {
              Beep();
            } else {
              --cursor;
            }
            break;
          case key::kRight:
            if (cursor + 1 >= cells) {
              Beep();
            } else {
              ++cursor;
            }
            break;
          case key::kUp:
            if (cursor < static_cast<size_t>(columns)) {
              Beep();
            } else {
              cursor -= columns;
            }
            break;
          case key::kDown:
            if (cursor + columns >= cells) {
              Beep();
            } else {
              cursor += columns;
            }
            break;
          case key::kHome:
            cursor -= column;
            break;
          case key::kEnd:
            cursor = std::min(cells - 1, cursor - column + columns - 1);
            break;
          case key::kBackspace:
            if (cursor == 0) break;
            --cursor;
            [[fallthrough]];
          case key::kDel:
            text.erase(cursor, 1);
            text.insert(cells - 1, 1, ' ');
            break;
          case key::kIns:
            entry.insert = !entry.insert;
            break;
          case key::kEnter:
          case key::kTab:
            outcome = Outcome::kForwards;
            break;
          case key::kEsc:
          case key::kShiftTab:
            text = original;
            outcome = Outcome::kBackwards;
            break;
          default:
            Beep();
            break;
        }
      }
      if (outcome == Outcome::kGoOn) {
        draw(text, highlight);
        place_cursor();
      }
    }
    HideCursor();
    draw(text, first_attribute);
    if (outcome == Outcome::kBackwards) return number - 1;
    StoreSlot(s, field, text);
    if (entry.trap) return number + 1;
    if ((flags & kFieldRequired) && Blank(text)) {
      s.pass_through = false;
      Beep();
      FlashRequired(s, field);
      draw(text, first_attribute);
      continue;
    }
    if (flags & kFieldLeftJustify) {
      size_t lead = text.find_first_not_of(' ');
      if (lead != std::string::npos && lead > 0) {
        text = text.substr(lead) + std::string(lead, ' ');
        StoreSlot(s, field, text);
      }
    }
    values::Operand slot = SlotOperand(s, field);
    values::Operand var = FieldVariable(s, field, exec::Access::kWrite);
    values::Convert(slot, var);
    draw(values::AsText(FieldVariable(s, field, exec::Access::kRead)),
         first_attribute);
    return number + 1;
  }
}

}  // namespace korvel::screen::detail
