// The field editors: the text editor (entry fields with a string picture),
// the pictured-value editor (every other picture) and the text box.
//
// Each editor runs the same course (RunEditor), its own steps filled in:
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
#include <optional>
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

// Tab stops are counted from the start of the text, not from the screen column or the visible
// window: positions 0, 8, 16 and so on.
constexpr int kTabStop = 8;

// An empty text counts as blank too, since nothing other than a space is found in it. Tabs and
// zero bytes do not count as blank.
bool Blank(std::string_view text) {
  return text.find_first_not_of(' ') == std::string_view::npos;
}

// The letter tables of the options block.
const uint8_t* Letters(size_t offset) {
  // The result points into the options block itself, so the caller neither owns nor frees it.
  return values::Options().bytes + offset;
}

// Besides A to Z, the letters of the options' upper-case table count as capitals. The table ends
// at its first zero byte or at kOptLetterSize, whichever comes first, so a full table needs no
// terminator.
bool IsCapital(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return true;
  const uint8_t* upper = Letters(values::kOptUpper);
  for (size_t i = 0; i < values::kOptLetterSize && upper[i] != 0; ++i) {
    if (upper[i] == c) return true;
  }
  return false;
}

// The two tables are paired by index: the lower-case form of upper[i] is lower[i]. A capital whose
// partner is zero, and a character that is no capital, come back unchanged.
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
  // Codes 1 to 255 are taken as characters before anything else is looked at. A named key can
  // therefore reach the switches of the text editor and the text box only if its code lies outside
  // that range.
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
    // Completion branches on this flag. If it were left set from an earlier key, the Enter made up
    // here would skip the required check and the assignment to the variable.
    Entry().trap = false;
    return key::kEnter;
  }
  return ReadKey();
}

// The insert toggle as a field forces it, put back when the field ends.
class ForcedInsert {
 public:
  // The toggle is saved before Apply can change it, so the destructor has the value from before
  // the field even when Apply runs again on later restarts.
  explicit ForcedInsert(uint16_t flags)
      : saved_(Entry().insert), flags_(flags) {
    Apply();
  }
  // The field's mode again, as each (re)start of editing takes it.
  void Apply() {
    // When both flags are set, insert wins. With neither, the toggle stays as the user left it and
    // forced_ stays false.
    if (flags_ & kFieldInsert) {
      Entry().insert = true;
      forced_ = true;
    } else if (flags_ & kFieldOverwrite) {
      Entry().insert = false;
      forced_ = true;
    }
  }
  ~ForcedInsert() {
    // A field that forced the mode gives back the old one, dropping an Ins pressed meanwhile. In a
    // field that forced nothing, an Ins pressed by the user stays in effect for the fields that
    // follow.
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
  // Without a variable or a slot the field starts as blanks, at least one, so that the editors
  // have a cell to work on even when the length asked for is zero.
  if (!FieldHasVariable(s, field) || s.fields[field].slots.empty()) {
    return std::string(std::max<size_t>(1, length), ' ');
  }
  values::Operand var = FieldVariable(s, field, exec::Access::kRead);
  values::Operand slot = SlotOperand(s, field);
  values::Convert(var, slot);
  // The text is read back from the slot rather than taken from the variable, so the length edited
  // is the one the slot gives and may differ from the length argument.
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
  // The slot must already hold the finished text, because the value is taken from there and not
  // passed in. Callers therefore run StoreSlot first.
  if (!FieldHasVariable(s, field) || s.fields[field].slots.empty()) return;
  values::Operand slot = SlotOperand(s, field);
  values::Operand var = FieldVariable(s, field, exec::Access::kWrite);
  values::Convert(slot, var);
  // Reading the variable again shows what it really holds. If the conversion into its type changed
  // the value, the screen and the slot follow the variable instead of what was typed.
  values::Operand back = FieldVariable(s, field, exec::Access::kRead);
  values::Operand again = SlotOperand(s, field);
  values::Convert(back, again);
  DrawField(s, field, values::AsText(SlotOperand(s, field)), attribute);
}

// ---------------------------------------------------------------------------
// The course every editor runs. An editor supplies its own state and the
// steps that differ: Start (the value as it now stands, the cursor at its
// start), Draw (the field in its highlight with the cursor), Key (one key
// applied), Restore (leaving backwards), Complete (the value into the slot
// and onto the screen), Redraw (after the required flash) and Assign (the
// value into the variable). RunEditor is the course itself.

enum class Outcome { kGoOn, kForwards, kBackwards };

class FieldEditor {
 public:
  FieldEditor(ScreenControl& s, size_t field)
      : s_(s),
        field_(field),
        element_(s.fields[field].element),
        flags_(FlagsOf(s, element_)),
        highlight_(s.elements[element_].highlight),
        entry_(Entry()) {}
  virtual ~FieldEditor() = default;
  FieldEditor(const FieldEditor&) = delete;
  FieldEditor& operator=(const FieldEditor&) = delete;

  uint16_t flags() const { return flags_; }

  virtual void Start() = 0;
  // `starting`: the first draw after Start.
  virtual void Draw(bool starting) = 0;
  virtual Outcome Key(uint16_t code) = 0;
  // The value as it was, in the attribute the field's first cell had.
  virtual void Restore() = 0;
  // True when the completed value counts as empty for a required field.
  [[nodiscard]] virtual bool Complete() = 0;
  virtual void Redraw() = 0;
  virtual void Assign() = 0;

 protected:
  ScreenControl& s_;
  const size_t field_;
  const size_t element_;
  const uint16_t flags_;
  const uint8_t highlight_;
  EntryState& entry_;
};

int32_t RunEditor(FieldEditor& editor, ScreenControl& s, size_t field,
                  int32_t number) {
  ForcedInsert forced(editor.flags());
  for (;;) {
    forced.Apply();
    editor.Start();
    if (!s.pass_through) editor.Draw(true);
    Outcome outcome = Outcome::kGoOn;
    while (outcome == Outcome::kGoOn) {
      outcome = editor.Key(NextKey(s));
      if (outcome == Outcome::kGoOn) editor.Draw(false);
    }
    HideCursor();
    if (outcome == Outcome::kBackwards) {
      editor.Restore();
      return number - 1;
    }
    bool empty = editor.Complete();
    if (Entry().trap) return number + 1;
    if ((editor.flags() & kFieldRequired) && empty) {
      s.pass_through = false;
      Beep();
      FlashRequired(s, field);
      editor.Redraw();
      continue;
    }
    editor.Assign();
    return number + 1;
  }
}

// An editor of type E over the field: the field is passed over when it
// cannot take that editor, else the editor runs its course.
template <class E>
int32_t EditWith(ScreenControl& s, size_t field, int32_t number) {
  E editor(s, field);
  if (!editor.Usable()) return number + 1;
  editor.Load();
  return RunEditor(editor, s, field, number);
}

// Leading spaces moved to the end; false when there are none to move.
bool LeftJustify(std::string& text) {
  size_t lead = text.find_first_not_of(' ');
  if (lead == std::string::npos || lead == 0) return false;
  text = text.substr(lead) + std::string(lead, ' ');
  return true;
}

// ---------------------------------------------------------------------------
// The text editor: the text in a window of the field's width (cut at the
// screen's edge) that scrolls to keep the cursor in view. Characters
// overwrite or, in insert mode, push the rest right while the last
// character is a space; a numeric variable takes digits, the decimal
// point, signs and the exponent letter only.

class TextEditor final : public FieldEditor {
 public:
  TextEditor(ScreenControl& s, size_t field)
      : FieldEditor(s, field), p_(PlaceOfField(s, field)) {
    if (FieldHasVariable(s, field)) {
      numeric_ = !values::IsTextForm(
          FieldVariable(s, field, exec::Access::kRead).form);
    }
    window_ = std::min(p_.width, kColumns - p_.column + 1);
  }
  bool Usable() const { return window_ > 0 && p_.row >= 1 && p_.row <= kRows; }
  void Load() {
    first_attribute_ = read_attr(p_.row, p_.column);
    text_ = StartValue(s_, field_, static_cast<size_t>(p_.width));
  }

  void Start() override {
    if (upper_) {
      for (char& c : text_) c = static_cast<char>(values::ToUpper(c));
    }
    original_ = text_;
    length_ = text_.size();
    cursor_ = offset_ = 0;
    changed_ = false;
  }
  void Draw(bool starting) override;
  Outcome Key(uint16_t code) override {
    uint8_t c = TypedCharacter(code);
    if (c != 0) return Type(c);
    if (std::optional<Outcome> moved = Move(code)) return *moved;
    return Change(code);
  }
  void Restore() override { DrawField(s_, field_, text_, first_attribute_); }
  bool Complete() override {
    StoreSlot(s_, field_, text_);
    DrawField(s_, field_, text_, first_attribute_);
    return Blank(text_);
  }
  void Redraw() override { DrawField(s_, field_, text_, first_attribute_); }
  void Assign() override {
    if ((flags_ & kFieldLeftJustify) && LeftJustify(text_)) {
      StoreSlot(s_, field_, text_);
      DrawField(s_, field_, text_, first_attribute_);
    }
    AssignVariable(s_, field_, first_attribute_);
  }

 private:
  void Shape() {
    CursorKind kind = entry_.insert ? CursorKind::kInsert
                      : numeric_    ? CursorKind::kBlock
                                    : CursorKind::kNormal;
    set_cursor_shape(ShapeOf(kind));
  }
  Outcome Right() {
    if (cursor_ >= length_) {
      Beep();
      return Outcome::kGoOn;
    }
    ++cursor_;
    return auto_skip_ && cursor_ == length_ ? Outcome::kForwards
                                            : Outcome::kGoOn;
  }
  Outcome Type(uint8_t c);
  std::optional<Outcome> Move(uint16_t code);
  Outcome Change(uint16_t code);

  const FieldPlace p_;
  bool numeric_ = false;
  int window_ = 0;
  uint8_t first_attribute_ = 0;
  const bool upper_ = (flags_ & kFieldUpperCase) != 0;
  const bool auto_skip_ = (flags_ & kFieldAutoSkip) != 0;
  std::string text_, original_;
  size_t length_ = 0;
  size_t cursor_ = 0;
  size_t offset_ = 0;  // first position shown in the window
  bool changed_ = false;
};

void TextEditor::Draw(bool starting) {
  if (starting) Shape();
  size_t w = static_cast<size_t>(window_);
  if (cursor_ < offset_) offset_ = cursor_;
  if (cursor_ < length_ && cursor_ >= offset_ + w) offset_ = cursor_ - w + 1;
  if (cursor_ == length_ && length_ > w) {
    offset_ = std::max(offset_, length_ - w);
  }
  std::string shown = text_.substr(std::min(offset_, length_), w);
  shown.resize(w, ' ');
  put_cells(shown, p_.row, p_.column, highlight_, SET_ATTR);
  set_cursor(p_.row, p_.column + static_cast<int>(cursor_ - offset_));
}

Outcome TextEditor::Type(uint8_t c) {
  if (upper_) c = values::ToUpper(c);
  bool taken = !numeric_ || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == 'e' || c == 'E';
  if (!taken || cursor_ >= length_ || (entry_.insert && text_.back() != ' ')) {
    Beep();
    return Outcome::kGoOn;
  }
  if (entry_.insert) {
    text_.insert(cursor_, 1, static_cast<char>(c));
    text_.pop_back();
  } else {
    text_[cursor_] = static_cast<char>(c);
  }
  changed_ = true;
  return Right();
}

// The keys that only move the cursor; nullopt for the others.
std::optional<Outcome> TextEditor::Move(uint16_t code) {
  switch (code) {
    case key::kRight:
      return Right();
    case key::kLeft:
      if (cursor_ == 0) {
        Beep();
      } else {
        --cursor_;
      }
      return Outcome::kGoOn;
    case key::kHome:
      cursor_ = cursor_ != offset_ ? offset_ : 0;
      return Outcome::kGoOn;
    case key::kEnd: {
      size_t last = text_.find_last_not_of(' ');
      size_t after = last == std::string::npos ? 0 : last + 1;
      size_t window_last = offset_ + static_cast<size_t>(window_) - 1;
      cursor_ = cursor_ == window_last ? after : std::min(after, window_last);
      return Outcome::kGoOn;
    }
    case key::kTab: {
      if (cursor_ >= length_) {
        Beep();
        return Outcome::kGoOn;
      }
      size_t stop = (cursor_ / kTabStop + 1) * kTabStop;
      if (stop < length_) {
        cursor_ = stop;
      } else if (auto_skip_) {
        return Outcome::kForwards;
      } else {
        cursor_ = length_;
      }
      return Outcome::kGoOn;
    }
    case key::kShiftTab:
      if (cursor_ == 0) {
        Beep();
      } else {
        cursor_ = (cursor_ - 1) / kTabStop * kTabStop;
      }
      return Outcome::kGoOn;
    case key::kCtrlLeft: {
      size_t i = cursor_;
      while (i > 0 && text_[i - 1] == ' ') --i;
      while (i > 0 && text_[i - 1] != ' ') --i;
      cursor_ = i;
      return Outcome::kGoOn;
    }
    case key::kCtrlRight: {
      size_t i = cursor_;
      while (i < length_ && text_[i] != ' ') ++i;
      while (i < length_ && text_[i] == ' ') ++i;
      cursor_ = i;
      return Outcome::kGoOn;
    }
    default:
      return std::nullopt;
  }
}

// The keys that change the text, the mode or leave the field.
Outcome TextEditor::Change(uint16_t code) {
  switch (code) {
    case key::kBackspace:
      if (cursor_ == 0) break;
      if (entry_.insert) {
        text_.erase(cursor_ - 1, 1);
        text_.push_back(' ');
      } else {
        text_[cursor_ - 1] = ' ';
      }
      --cursor_;
      changed_ = true;
      break;
    case key::kDel:
      if (cursor_ >= length_) {
        Beep();
        break;
      }
      text_.erase(cursor_, 1);
      text_.push_back(' ');
      changed_ = true;
      break;
    case key::kKeypadStar:
      if (cursor_ >= length_ || text_.back() != ' ') {
        Beep();
        break;
      }
      text_.insert(cursor_, 1, ' ');
      text_.pop_back();
      changed_ = true;
      break;
    case key::kIns:
      entry_.insert = !entry_.insert;
      Shape();
      break;
    case key::kCtrlHome:
      text_.assign(length_, ' ');
      cursor_ = 0;
      changed_ = true;
      break;
    case key::kCtrlEnd:
      for (size_t i = cursor_; i < length_; ++i) text_[i] = ' ';
      changed_ = true;
      break;
    case key::kCtrlBackslash: {
      if (upper_ || cursor_ >= length_) {
        Beep();
        break;
      }
      uint8_t& ch = reinterpret_cast<uint8_t&>(text_[cursor_]);
      ch = IsCapital(ch) ? ToLower(ch) : values::ToUpper(ch);
      changed_ = true;
      return Right();
    }
    case key::kEnter:
    case key::kDown:
      return Outcome::kForwards;
    case key::kEsc:
      text_ = original_;
      if (!changed_) return Outcome::kBackwards;
      cursor_ = 0;
      changed_ = false;
      break;
    case key::kUp:
      text_ = original_;
      return Outcome::kBackwards;
    default:
      Beep();
      break;
  }
  return Outcome::kGoOn;
}

}  // namespace

int32_t EditText(ScreenControl& s, size_t field, int32_t number) {
  return EditWith<TextEditor>(s, field, number);
}

// ---------------------------------------------------------------------------
// The pictured-value editor. The edit form is the value formatted through
// the picture; only digit positions take input. Positional mode replaces
// the digit under the cursor and moves right; calculator mode enters
// digits at the right end of the integer part (every digit position of a
// picture without a decimal point), moving those already there left.

namespace {

// Each picture position takes two bytes after the header: its literal character, then a byte with
// its class and the zero-blank bit. The layout keeps the pointer without owning it, so the picture
// must outlive it. Digit indexes and picture positions are different numbers: in a form like
// 99/99/9999 the digits lie at 0, 1, 3, 4, 6, 7, 8 and 9, and Group of index 5 gives indexes 4 to
// 7.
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
        // Counting stops at the point or the exponent marker, whichever comes first. For three
        // digits, a point, two digits, a marker, a sign and two digits, integer is 3 of the 7
        // digit positions.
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
      // A later match replaces an earlier one, so the sign position nearest to the first digit is
      // the one kept.
      if (l.Class(i) == values::kPosSignFill) l.mantissa_sign = i;
    }
    if (l.mantissa_sign < 0 && l.digits[0] > 0) {
      l.mantissa_sign = l.digits[0] - 1;
    }
  }
  return l;
}

class PicturedEditor final : public FieldEditor {
 public:
  PicturedEditor(ScreenControl& s, size_t field)
      : FieldEditor(s, field),
        pic_(FieldPicture(s, field)),
        l_(Layout(pic_)),
        p_(PlaceOfField(s, field)),
        n_(static_cast<int>(l_.digits.size())) {}
  bool Usable() const {
    return n_ > 0 && p_.column >= 1 && p_.column + l_.width - 1 <= kColumns &&
           p_.row >= 1 && p_.row <= kRows;
  }
  void Load() {
    kind_ = values::PictureKind(pic_);
    first_attribute_ = read_attr(p_.row, p_.column);
    if (FieldHasVariable(s_, field_) && !s_.fields[field_].slots.empty()) {
      original_ = StartValue(s_, field_, static_cast<size_t>(l_.width));
    } else {
      original_ = values::FormatPicture("0", pic_);
    }
  }

  void Start() override {
    edit_ = original_;
    calculator_ = !(flags_ & kFieldOverwrite) &&
                  ((flags_ & kFieldInsert) || entry_.insert);
    fresh_ = true;
    changed_ = false;
    k_ = 0;
    sign_ = 0;
    Home();
  }
  void Draw(bool) override {
    put_cells(edit_, p_.row, p_.column, highlight_, SET_ATTR);
    set_cursor(p_.row, p_.column + CursorPosition());
    set_cursor_shape(
        ShapeOf(calculator_ ? CursorKind::kInsert : CursorKind::kNormal));
  }
  Outcome Key(uint16_t code) override {
    return RefuseEmptyDateOrTime(code, Apply(code));
  }
  void Restore() override {
    put_cells(original_, p_.row, p_.column, first_attribute_, SET_ATTR);
  }
  bool Complete() override;
  void Redraw() override {
    put_cells(shown_, p_.row, p_.column, first_attribute_, SET_ATTR);
    original_ = shown_;
  }
  void Assign() override { AssignVariable(s_, field_, first_attribute_); }

 private:
  void Home() { k_ = calculator_ ? std::max(0, l_.integer - 1) : 0; }
  void SetDigit(int index, char c) { edit_[l_.digits[index]] = c; }
  int CursorPosition() const { return k_ < n_ ? l_.digits[k_] : l_.width; }
  // The cursor on the first digit position after picture position `at`
  // (past the end when there is none); positional mode.
  void GoPast(int at) {
    k_ = n_;
    for (int i = 0; i < n_; ++i) {
      if (l_.digits[i] > at) {
        k_ = i;
        break;
      }
    }
    calculator_ = false;
  }
  void CloseGroup(int first, int last);
  Outcome Apply(uint16_t code);
  Outcome TypeDigit(char d);
  void TypePoint();
  void TypeExponentSign(bool minus);
  void TypeFixed(uint8_t c);
  std::optional<Outcome> Move(uint16_t code);
  Outcome Change(uint16_t code);
  Outcome RefuseEmptyDateOrTime(uint16_t code, Outcome outcome);

  const uint8_t* const pic_;
  const PictureLayout l_;
  const FieldPlace p_;
  const int n_;  // digit positions
  uint8_t kind_ = 0;
  uint8_t first_attribute_ = 0;
  const bool auto_skip_ = (flags_ & kFieldAutoSkip) != 0;
  std::string original_, edit_, shown_;
  bool calculator_ = false;
  bool fresh_ = true;  // calculator: the first digit clears the field
  bool changed_ = false;
  int k_ = 0;     // the digit position of the cursor (n_: past the end)
  int sign_ = 0;  // numeric: +1 or -1 when a sign key completed the field
};

// Moves the digits typed so far in the group of the cursor (those before
// it) to the end of the group, zeros in front.
void PicturedEditor::CloseGroup(int first, int last) {
  std::string typed;
  for (int i = first; i < std::min(k_, last + 1); ++i) {
    typed += edit_[l_.digits[i]];
  }
  int size = last - first + 1;
  std::string group(static_cast<size_t>(size - static_cast<int>(typed.size())),
                    '0');
  group += typed;
  for (int i = 0; i < size; ++i) SetDigit(first + i, group[i]);
}

Outcome PicturedEditor::Apply(uint16_t code) {
  uint8_t c = code <= 255 ? static_cast<uint8_t>(code) : 0;
  bool decimal = kind_ == values::kPicNumeric && l_.point >= 0 && c != 0 &&
                 c == l_.Literal(l_.point);
  bool digit = !decimal && c != 0 && ((c >= '0' && c <= '9') || c == ' ');
  bool sign_key = c == '+' || c == '-' || code == key::kKeypadPlus ||
                  code == key::kKeypadMinus;
  bool minus = c == '-' || code == key::kKeypadMinus;
  if (digit) return TypeDigit(c == ' ' ? '0' : static_cast<char>(c));
  if (decimal) {
    TypePoint();
  } else if (kind_ == values::kPicNumeric && sign_key) {
    sign_ = minus ? -1 : 1;
    return Outcome::kForwards;
  } else if (kind_ == values::kPicScientific && sign_key) {
    TypeExponentSign(minus);
  } else if (kind_ == values::kPicScientific && (c == 'E' || c == 'e') &&
             l_.exponent >= 0) {
    GoPast(l_.exponent);
  } else if (c >= ' ') {
    TypeFixed(c);
  } else if (std::optional<Outcome> moved = Move(code)) {
    return *moved;
  } else {
    return Change(code);
  }
  return Outcome::kGoOn;
}

Outcome PicturedEditor::TypeDigit(char d) {
  if (calculator_ && k_ < l_.integer) {
    if (fresh_) {
      for (int i = 0; i < n_; ++i) {
        SetDigit(i, l_.ZeroBlank(l_.digits[i]) ? ' ' : '0');
      }
      fresh_ = false;
    }
    char lead = edit_[l_.digits[0]];
    if (lead != ' ' && lead != '0') {
      Beep();
      return Outcome::kGoOn;
    }
    for (int i = 0; i + 1 < l_.integer; ++i) {
      SetDigit(i, edit_[l_.digits[i + 1]]);
    }
    SetDigit(l_.integer - 1, d);
    changed_ = true;
    return Outcome::kGoOn;
  }
  if (k_ >= n_) {
    Beep();
    return Outcome::kGoOn;
  }
  SetDigit(k_, d);
  ++k_;
  changed_ = true;
  return auto_skip_ && k_ == n_ ? Outcome::kForwards : Outcome::kGoOn;
}

void PicturedEditor::TypePoint() {
  if (k_ < l_.integer && !calculator_) CloseGroup(0, l_.integer - 1);
  k_ = std::min(l_.integer, n_);
  calculator_ = false;
}

// A sign in a scientific picture: the exponent's when the cursor is past
// the exponent marker, else the mantissa's.
void PicturedEditor::TypeExponentSign(bool minus) {
  if (l_.exponent >= 0 && CursorPosition() > l_.exponent) {
    if (l_.exponent_sign >= 0) edit_[l_.exponent_sign] = minus ? '-' : '+';
  } else if (l_.mantissa_sign >= 0) {
    edit_[l_.mantissa_sign] = minus ? '-' : ' ';
  }
  changed_ = true;
}

// A fixed character of the picture: the cursor goes past its next
// occurrence, the digits of the group it leaves closed up.
void PicturedEditor::TypeFixed(uint8_t c) {
  int at = CursorPosition();
  if (at > 0 && l_.Class(at - 1) != values::kPosDigit &&
      l_.Literal(at - 1) == c) {
    return;  // already just past it
  }
  int found = -1;
  for (int i = at + 1; i < l_.width; ++i) {
    if (l_.Class(i) != values::kPosDigit && l_.Literal(i) == c) {
      found = i;
      break;
    }
  }
  if (found < 0) {
    Beep();
    return;
  }
  if (k_ < n_) {
    int first, last;
    l_.Group(k_, &first, &last);
    CloseGroup(first, last);
  }
  GoPast(found);
  changed_ = true;
}

// The keys that only move the cursor; nullopt for the others.
std::optional<Outcome> PicturedEditor::Move(uint16_t code) {
  switch (code) {
    case key::kLeft:
      calculator_ = false;
      if (k_ == 0) {
        Beep();
      } else {
        --k_;
      }
      return Outcome::kGoOn;
    case key::kRight:
      calculator_ = false;
      if (k_ >= n_) {
        Beep();
        return Outcome::kGoOn;
      }
      ++k_;
      return auto_skip_ && k_ == n_ ? Outcome::kForwards : Outcome::kGoOn;
    case key::kEnd:
      calculator_ = false;
      k_ = n_ - 1;
      return Outcome::kGoOn;
    case key::kHome:
      Home();
      return Outcome::kGoOn;
    case key::kTab: {
      int at = std::min(k_, n_ - 1), first, last;
      l_.Group(at, &first, &last);
      if (k_ >= n_ || last + 1 >= n_) {
        Beep();
      } else {
        k_ = last + 1;
        calculator_ = false;
      }
      return Outcome::kGoOn;
    }
    case key::kShiftTab: {
      int at = std::min(k_, n_ - 1), first, last;
      l_.Group(at, &first, &last);
      if (k_ >= n_) first = n_;  // past the end: the last group
      if (first == 0) {
        Beep();
      } else {
        int previous, unused;
        l_.Group(first - 1, &previous, &unused);
        k_ = previous;
        calculator_ = false;
      }
      return Outcome::kGoOn;
    }
    default:
      return std::nullopt;
  }
}

// The keys that change the digits, the mode or leave the field.
Outcome PicturedEditor::Change(uint16_t code) {
  switch (code) {
    case key::kIns:
      calculator_ = !calculator_;
      entry_.insert = !entry_.insert;
      fresh_ = true;
      Home();
      break;
    case key::kBackspace:
      if (calculator_ && k_ < l_.integer) {
        for (int i = l_.integer - 1; i > 0; --i) {
          SetDigit(i, edit_[l_.digits[i - 1]]);
        }
        SetDigit(0, '0');
        changed_ = true;
      } else if (k_ == 0) {
        Beep();
      } else {
        --k_;
        SetDigit(k_, '0');
        changed_ = true;
      }
      break;
    case key::kCtrlHome:
      for (int i = 0; i < n_; ++i) SetDigit(i, '0');
      for (int i = 0; i < l_.width; ++i) {
        uint8_t cls = l_.Class(i);
        if (cls == values::kPosSignFill || cls == values::kPosExponentSign) {
          edit_[i] = ' ';
        }
      }
      changed_ = true;
      Home();
      break;
    case key::kCtrlEnd:
      for (int i = k_; i < n_; ++i) SetDigit(i, '0');
      changed_ = true;
      break;
    case key::kEnter:
    case key::kDown:
    case key::kKeypadMinus:
    case key::kKeypadPlus:
      return Outcome::kForwards;
    case key::kEsc:
      if (!changed_) return Outcome::kBackwards;
      edit_ = original_;
      changed_ = false;
      fresh_ = true;
      calculator_ = !(flags_ & kFieldOverwrite) &&
                    ((flags_ & kFieldInsert) || entry_.insert);
      Home();
      break;
    case key::kUp:
      return Outcome::kBackwards;
    default:
      Beep();
      break;
  }
  return Outcome::kGoOn;
}

// Enter or Down on a required date or time that reads as none is refused
// in place; other completions meet the required flash.
Outcome PicturedEditor::RefuseEmptyDateOrTime(uint16_t code, Outcome outcome) {
  if (outcome == Outcome::kForwards && !entry_.trap &&
      (code == key::kEnter || code == key::kDown) &&
      (flags_ & kFieldRequired) &&
      (kind_ == values::kPicDate || kind_ == values::kPicTime) &&
      values::TextToReal(values::DeformatPicture(
          reinterpret_cast<const uint8_t*>(edit_.data()), edit_.size(),
          pic_)) == 0) {
    s_.pass_through = false;
    Home();
    Beep();
    return Outcome::kGoOn;
  }
  return outcome;
}

// Completion: the edit form as a number, formatted into the slot.
bool PicturedEditor::Complete() {
  std::string number_text = values::DeformatPicture(
      reinterpret_cast<const uint8_t*>(edit_.data()), edit_.size(), pic_);
  if (sign_ != 0) {
    if (!number_text.empty() && number_text[0] == '-') {
      number_text.erase(0, 1);
    }
    if (sign_ < 0 && values::TextToReal(number_text) != 0) {
      number_text.insert(0, 1, '-');
    }
  }
  shown_ = values::FormatPicture(number_text, pic_);
  StoreSlot(s_, field_, shown_);
  put_cells(shown_, p_.row, p_.column, first_attribute_, SET_ATTR);
  return values::TextToReal(number_text) == 0;
}

}  // namespace

int32_t EditPictured(ScreenControl& s, size_t field, int32_t number) {
  return EditWith<PicturedEditor>(s, field, number);
}

// ---------------------------------------------------------------------------
// The text box: the variable's text laid over rows x columns, row by row.
// Characters overwrite (or, in insert mode, push the rest of the text
// right), the arrows move inside the box, Home and End go to the ends of
// the row, Backspace and Del remove, Enter and Tab complete the field, Esc
// and Shift-Tab leave it backwards with the text as it was.

namespace {

class TextBoxEditor final : public FieldEditor {
 public:
  TextBoxEditor(ScreenControl& s, size_t field)
      : FieldEditor(s, field),
        p_(PlaceOfField(s, field)),
        rows_(p_.height),
        columns_(std::min(p_.width, kColumns - p_.column + 1)) {}
  bool Usable() const {
    return rows_ > 0 && columns_ > 0 && FieldHasVariable(s_, field_);
  }
  void Load() {
    first_attribute_ = read_attr(p_.row, p_.column);
    text_ = StartValue(s_, field_, 1);
    cells_ = std::min(text_.size(), static_cast<size_t>(rows_) *
                                        static_cast<size_t>(columns_));
  }

  void Start() override {
    if (upper_) {
      for (char& c : text_) c = static_cast<char>(values::ToUpper(c));
    }
    original_ = text_;
    cursor_ = 0;
  }
  void Draw(bool) override {
    Paint(text_, highlight_);
    set_cursor(p_.row + static_cast<int>(cursor_ / columns_),
               p_.column + static_cast<int>(cursor_ % columns_));
    set_cursor_shape(
        ShapeOf(entry_.insert ? CursorKind::kInsert : CursorKind::kNormal));
  }
  Outcome Key(uint16_t code) override {
    uint8_t c = TypedCharacter(code);
    if (c != 0) {
      Type(c);
      return Outcome::kGoOn;
    }
    return Change(code);
  }
  void Restore() override { Paint(text_, first_attribute_); }
  bool Complete() override {
    Paint(text_, first_attribute_);
    StoreSlot(s_, field_, text_);
    return Blank(text_);
  }
  void Redraw() override { Paint(text_, first_attribute_); }
  void Assign() override {
    if ((flags_ & kFieldLeftJustify) && LeftJustify(text_)) {
      StoreSlot(s_, field_, text_);
    }
    values::Operand slot = SlotOperand(s_, field_);
    values::Operand var = FieldVariable(s_, field_, exec::Access::kWrite);
    values::Convert(slot, var);
    Paint(values::AsText(FieldVariable(s_, field_, exec::Access::kRead)),
          first_attribute_);
  }

 private:
  void Paint(const std::string& t, uint8_t attribute) {
    for (int r = 0; r < rows_; ++r) {
      size_t from = static_cast<size_t>(r) * columns_;
      std::string line = from < t.size() ? t.substr(from, columns_) : "";
      line.resize(static_cast<size_t>(columns_), ' ');
      put_cells(line, p_.row + r, p_.column, attribute, SET_ATTR);
    }
  }
  void Type(uint8_t c);
  Outcome Change(uint16_t code);

  const FieldPlace p_;
  const int rows_, columns_;
  uint8_t first_attribute_ = 0;
  const bool upper_ = (flags_ & kFieldUpperCase) != 0;
  std::string text_, original_;
  size_t cells_ = 0;
  size_t cursor_ = 0;
};

void TextBoxEditor::Type(uint8_t c) {
  if (upper_) c = values::ToUpper(c);
  if (cursor_ >= cells_ || (entry_.insert && text_[cells_ - 1] != ' ')) {
    Beep();
    return;
  }
  if (entry_.insert) {
    text_.insert(cursor_, 1, static_cast<char>(c));
    text_.erase(cells_, 1);
  } else {
    text_[cursor_] = static_cast<char>(c);
  }
  if (cursor_ + 1 < cells_) ++cursor_;
}

Outcome TextBoxEditor::Change(uint16_t code) {
  const size_t columns = static_cast<size_t>(columns_);
  const size_t column = cursor_ % columns;
  switch (code) {
    case key::kLeft:
      if (cursor_ == 0) {
        Beep();
      } else {
        --cursor_;
      }
      break;
    case key::kRight:
      if (cursor_ + 1 >= cells_) {
        Beep();
      } else {
        ++cursor_;
      }
      break;
    case key::kUp:
      if (cursor_ < columns) {
        Beep();
      } else {
        cursor_ -= columns;
      }
      break;
    case key::kDown:
      if (cursor_ + columns >= cells_) {
        Beep();
      } else {
        cursor_ += columns;
      }
      break;
    case key::kHome:
      cursor_ -= column;
      break;
    case key::kEnd:
      cursor_ = std::min(cells_ - 1, cursor_ - column + columns - 1);
      break;
    case key::kBackspace:
      if (cursor_ == 0) break;
      --cursor_;
      [[fallthrough]];
    case key::kDel:
      text_.erase(cursor_, 1);
      text_.insert(cells_ - 1, 1, ' ');
      break;
    case key::kIns:
      entry_.insert = !entry_.insert;
      break;
    case key::kEnter:
    case key::kTab:
      return Outcome::kForwards;
    case key::kEsc:
    case key::kShiftTab:
      text_ = original_;
      return Outcome::kBackwards;
    default:
      Beep();
      break;
  }
  return Outcome::kGoOn;
}

}  // namespace

int32_t EditTextBox(ScreenControl& s, size_t field, int32_t number) {
  return EditWith<TextBoxEditor>(s, field, number);
}

}  // namespace korvel::screen::detail
