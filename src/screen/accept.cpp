// The key reader, the accept loop and the statements around it (GOTOFIELD,
// CURRENTFIELD, LASTKEY, KEYWAITING, ASK, TRAPKEY), the pause field and the
// required flash.
//
// The accept loop, for the open screen's current field:
//
//   choose     past the end of the list: the first field. A field in a
//              repeat group entered from the end of the group's row (the
//              next-row flag) moves its group's index variable on by one.
//   edit       the field is marked entered, becomes CurrentPosition and
//              the completed field, and is edited by its kind. An entry
//              field without picture is passed over forwards. Each editor
//              answers forwards or backwards.
//   forwards   the last field of a group's row (not a point field) goes on
//              with the group's first field on the next row while the
//              index is below the group's size (setting the next-row
//              flag); otherwise the next field. Past the last field
//              pass-through ends. ACCEPT returns the field.
//   backwards  a field outside groups loses its entered mark. A field that
//              names where to go back to goes there; otherwise the one
//              before, where the first field of a group's row with the
//              index above 1 steps the index back and goes to the group's
//              last field. Fields not entered are stepped over the same
//              way. Nothing before the first field: the first field again,
//              with a beep unless fields were stepped over. Then choose
//              again: ACCEPT does not return.
#include <algorithm>
#include <string>

#include "core/core.h"
#include "exec/exec.h"
#include "platform/platform.h"
#include "screen/internal.h"
#include "screen/screen.h"
#include "values/values.h"

namespace korvel::screen {

namespace key = platform::key;
using detail::FieldEntry;
using detail::ScreenControl;
using values::Get16;

namespace {

bool Blank(std::string_view text) {
  return text.find_first_not_of(' ') == std::string_view::npos;
}

// The help topic in force: the current field's, else the screen's.
std::string HelpTopic() {
  ScreenControl* s = detail::Top();
  if (s == nullptr) return std::string();
  std::string topic = detail::DescriptorText(*s, s->field_topic);
  if (Blank(topic)) {
    topic = detail::DescriptorText(*s, Get16(s->header + kHeaderHelp));
  }
  return Blank(topic) ? std::string() : topic;
}

int32_t EditPause(ScreenControl& s, size_t field, int32_t number) {
  const uint8_t* e = s.elements[s.fields[field].element].bytes;
  uint16_t code = key::kEnter;
  if (s.pass_through) {
    detail::Entry().trap = false;
  } else {
    std::string prompt = detail::DescriptorText(s, Get16(e + kPausePrompt));
    FieldPlace p = detail::PlaceOfField(s, field);
    int width =
        std::min<int>(static_cast<int>(prompt.size()), kColumns - p.column + 1);
    std::vector<uint8_t> under;
    if (width > 0 && p.row >= 1 && p.row <= kRows && p.column >= 1) {
      under.resize(SavedRectSize(p.row, p.column, 1, width));
      save_rect(p.row, p.column, 1, width, under.data());
      put_cells(reinterpret_cast<const uint8_t*>(prompt.data()), p.row,
                p.column, width, s.elements[s.fields[field].element].normal,
                SET_ATTR | SKIP_NUL);
    }
    code = ReadKey();
    if (!under.empty()) restore_rect(under.data());
  }
  if (code == key::kEsc || code == key::kUp) return number - 1;
  return number + 1;
}

// Backwards from field `number` when it names no field to go back to.
void StepBack(ScreenControl& s, int32_t number) {
  int32_t k = number;
  int32_t count = static_cast<int32_t>(s.fields.size());
  bool first_step = true;
  for (;;) {
    size_t element = s.fields[k - 1].element;
    int group = s.elements[element].group;
    bool row_start = false;
    if (group >= 0 && detail::KindOf(s, element) != exec::kKindPointField) {
      const uint8_t* g = s.elements[group].bytes;
      int32_t index = detail::GroupIndex(s, group);
      if (Get16(g + kGroupFirstField) == k && index > 1) {
        detail::SetGroupIndex(s, group, index - 1);
        k = std::clamp<int32_t>(Get16(g + kGroupLastField), 1, count);
        row_start = true;
      }
    }
    if (!row_start) {
      if (k <= 1) {
        s.current = 0;
        if (first_step) Beep();
        return;
      }
      --k;
    }
    first_step = false;
    if (s.fields[k - 1].entered) {
      s.current = static_cast<size_t>(k - 1);
      return;
    }
  }
}

}  // namespace

namespace detail {

EntryState& Entry() {
  static EntryState state;
  return state;
}

void FlashRequired(const ScreenControl& s, size_t field) {
  FieldPlace p = PlaceOfField(s, field);
  uint8_t highlight = s.elements[s.fields[field].element].highlight;
  if (p.width > 0) {
    std::string blocks(static_cast<size_t>(p.width), '\xDB');
    put_cells(blocks, p.row, p.column,
              static_cast<uint8_t>(highlight | kBlinkBit), SET_ATTR);
  }
  EntryState& e = Entry();
  if (e.pushed == 0) e.pushed = WaitForKey();
}

}  // namespace detail

uint16_t ReadKey(bool trap_keys) {
  detail::EntryState& e = detail::Entry();
  for (;;) {
    uint16_t code = e.pushed;
    e.pushed = 0;
    if (code == 0) code = WaitForKey();
    if (code == key::kF1 || code == key::kShiftF1) {
      std::string topic = HelpTopic();
      if (!topic.empty()) {
        if (e.hooks.help != nullptr) e.hooks.help(topic);
        continue;
      }
    }
    e.last_key = code;
    e.trap = false;
    if (!trap_keys) return code;
    for (int i = 0; i < kTrapSlots; ++i) {
      if (e.trap_low[i] != 0 && code >= e.trap_low[i] &&
          code <= e.trap_high[i]) {
        e.trap = true;
        return key::kEnter;
      }
    }
    return code;
  }
}

namespace {

// After GOTOFIELD jumped: the fields between the one last completed and
// the new current one lose their entered marks.
void UnmarkJumpedOver(ScreenControl& s) {
  int32_t count = static_cast<int32_t>(s.fields.size());
  int32_t a = s.last_field, b = static_cast<int32_t>(s.current) + 1;
  for (int32_t n = std::min(a, b) + 1; n < std::max(a, b); ++n) {
    if (n >= 1 && n <= count) s.fields[n - 1].entered = false;
  }
  s.jumped = false;
}

// The current field (the first past the end of the list) is chosen and
// entered: its group's index moved on after the next-row flag, its mark
// set, its help topic in force, its place CurrentPosition. Returns it.
size_t EnterField(ScreenControl& s) {
  if (s.current >= s.fields.size()) s.current = 0;
  size_t f = s.current;
  FieldEntry& field = s.fields[f];
  const uint8_t* e = s.elements[field.element].bytes;
  int group = s.elements[field.element].group;
  if (group >= 0 && s.next_row) {
    s.next_row = false;
    int32_t index = detail::GroupIndex(s, group) + 1;
    detail::SetGroupIndex(s, group, index <= 0 ? 1 : index);
  }
  field.entered = true;
  s.field_topic = Get16(e + kFieldHelp);
  FieldPlace place = detail::PlaceOfField(s, f);
  SetCurrentPosition(
      Position{place.row, place.column, place.height, place.width});
  s.completed = static_cast<int32_t>(f) + 1;
  return f;
}

// The editor of the field's kind; its answer, number + 1 or number - 1.
int32_t EditField(ScreenControl& s, size_t f, int32_t number) {
  switch (detail::KindOf(s, s.fields[f].element)) {
    case exec::kKindPointField:
      return detail::EditPoint(s, f, number);
    case exec::kKindMenuField:
      return detail::EditMenu(s, f, number);
    case exec::kKindPauseField:
      return EditPause(s, f, number);
    case exec::kKindTextBoxField:
      return detail::EditTextBox(s, f, number);
    default: {
      const uint8_t* pic = detail::FieldPicture(s, f);
      if (pic == nullptr) {
        s.fields[f].entered = false;
        return number + 1;
      }
      if (values::PictureKind(pic) == values::kPicString) {
        return detail::EditText(s, f, number);
      }
      return detail::EditPictured(s, f, number);
    }
  }
}

// Forwards from field f: the group's first field on the next row after
// the last field of a row, else the next field; past the last field
// pass-through ends.
void GoForwards(ScreenControl& s, size_t f, int32_t number) {
  size_t element = s.fields[f].element;
  int group = s.elements[element].group;
  if (group >= 0 && detail::KindOf(s, element) != exec::kKindPointField) {
    const uint8_t* g = s.elements[group].bytes;
    if (Get16(g + kGroupLastField) == number &&
        detail::GroupIndex(s, group) < detail::Repetitions(s, element)) {
      int32_t count = static_cast<int32_t>(s.fields.size());
      int32_t first =
          std::clamp<int32_t>(Get16(g + kGroupFirstField), 1, count);
      s.current = static_cast<size_t>(first - 1);
      s.next_row = true;
    } else {
      s.current = f + 1;
    }
  } else {
    s.current = f + 1;
  }
  if (s.current >= s.fields.size()) s.pass_through = false;
}

// Backwards from field f: outside groups it loses its mark; then the field
// it names to go back to, or StepBack.
void GoBackwards(ScreenControl& s, size_t f, int32_t number) {
  FieldEntry& field = s.fields[f];
  const uint8_t* e = s.elements[field.element].bytes;
  if (s.elements[field.element].group < 0) field.entered = false;
  uint16_t back = Get16(e + kFieldBack);
  if (back == exec::kNoItem) {
    StepBack(s, number);
    return;
  }
  int32_t count = static_cast<int32_t>(s.fields.size());
  int32_t target =
      detail::FieldNumberOf(s, detail::DescriptorNumber(s, back, number - 1));
  target = std::clamp<int32_t>(target, 1, count);
  s.current = static_cast<size_t>(target - 1);
}

}  // namespace

int32_t Accept() {
  ScreenControl* s = detail::Top();
  if (s == nullptr) core::FatalError("", core::kErrNoOpenScreen);
  if (s->fields.empty()) return 0;
  if (s->jumped) UnmarkJumpedOver(*s);
  for (;;) {
    size_t f = EnterField(*s);
    int32_t number = static_cast<int32_t>(f) + 1;
    int32_t next = EditField(*s, f, number);
    s->last_field = number;
    if (next >= number) {
      GoForwards(*s, f, number);
      return number;
    }
    GoBackwards(*s, f, number);
  }
}

void ACCEPT() { Accept(); }

void GOTOFIELD(exec::Op field) {
  ScreenControl* s = detail::Top();
  if (field == exec::kOmitted) {
    if (s != nullptr) s->pass_through = true;
    detail::Entry().last_key = 0;
    return;
  }
  int32_t v = values::AsLong(exec::Resolve(field, exec::Access::kRead));
  if (s == nullptr) return;
  int32_t n = v == 0 ? (s->completed > 0 ? s->completed : 1)
                     : detail::FieldNumberOf(*s, v);
  int32_t count = static_cast<int32_t>(s->fields.size());
  n = std::clamp<int32_t>(n, 1, count + 1);
  if (n == s->completed) s->pass_through = false;
  s->jumped = n != s->last_field;
  s->current = static_cast<size_t>(n - 1);
}

void CURRENTFIELD() { exec::PushLong(CurrentField()); }
void LASTKEY() { exec::PushLong(LastKey()); }

void KEYWAITING() {
  uint16_t code = detail::Entry().pushed;
  if (code == 0) code = platform::Terminal().peek_key();
  exec::PushLong(code);
}

void ASK() { ReadKey(); }

void TRAPKEY(exec::Op key_operand, exec::Op last_operand) {
  detail::EntryState& e = detail::Entry();
  bool has_key = key_operand != exec::kOmitted;
  bool has_last = last_operand != exec::kOmitted;
  if (!has_key && !has_last) {
    std::fill(std::begin(e.trap_low), std::end(e.trap_low), 0);
    std::fill(std::begin(e.trap_high), std::end(e.trap_high), 0);
    return;
  }
  auto code = [](exec::Op operand) {
    return static_cast<uint16_t>(
        values::AsLong(exec::Resolve(operand, exec::Access::kRead)));
  };
  uint16_t low = has_key ? code(key_operand) : code(last_operand);
  uint16_t high = has_key && has_last ? code(last_operand) : low;
  if (low > high) std::swap(low, high);
  for (int i = 0; i < kTrapSlots; ++i) {
    if (e.trap_low[i] == 0) {
      e.trap_low[i] = low;
      e.trap_high[i] = high;
      return;
    }
  }
}

uint16_t LastKey() { return detail::Entry().last_key; }

int32_t CurrentField() {
  ScreenControl* s = detail::Top();
  return s == nullptr ? 0 : s->completed;
}

bool InsertToggle() { return detail::Entry().insert; }

EntryHooks& GetEntryHooks() { return detail::Entry().hooks; }

}  // namespace korvel::screen
