// The operations that procedures call for values, texts, comparisons and
// truth values, branching and counting loops, error numbers and names, and
// the stop prompt. Each resolves its operands when it runs, in the order of
// its parameters; none of them touches the error register.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/core.h"
#include "exec/exec.h"
#include "exec/internal.h"
#include "platform/platform.h"

namespace korvel::exec {
namespace {

using values::Operand;

// ResetByForm hands the text conversion this many fill characters, whatever length the destination
// has.
constexpr size_t kFillLength = 255;
constexpr double kLowestReal = -1.7976931348623E+308;
constexpr double kHighestReal = 1.7976931348623E+308;
constexpr size_t kQuoteLimit = 252;  // shorter messages are quoted

// Covers the number, real and text stacks only. kReferenceTop is not among them: it leads to an
// item, so RESETVALUE pops the reference and resets what it points to.
bool IsStackTop(Op operand) {
  return operand == kNumberTop || operand == kRealTop || operand == kTextTop;
}

// The same question asked of an operand that is already resolved. COUNTERSTEP uses it to tell that
// its counter was popped and has to be put back.
bool IsStackForm(values::Form f) {
  return f == values::Form::kNumberStack || f == values::Form::kRealStack ||
         f == values::Form::kTextStack;
}

// A destination that is also read (STEPUP, ADDINTO, the loop counter): a
// stack top is popped, and the result is pushed back in its place.
Operand ResolveModified(Op operand) {
  // The popped value now lives only in the returned operand, and writing to that operand is what
  // pushes it again. A caller must therefore write to it exactly once on every path, or the stack
  // ends up with the wrong depth.
  switch (operand.raw()) {
    case kNumberTop.raw():
      return values::NumberStackSource(PopLong());
    case kRealTop.raw():
      return values::RealStackSource(PopReal());
    case kTextTop.raw():
      return values::TextStackSource(PopText());
    default:
      return Resolve(operand, Access::kWrite);
  }
}

void Assign(const Operand& source, Operand destination) {
  values::Convert(source, destination);
}

// The sign that makes a value true: numbers by their sign, texts (and
// pictured values by their formatted text) 1 unless empty or all blanks.
int TruthSign(const Operand& v) {
  // Only blanks count as false here, so the text "0" is true.
  if (values::IsTextForm(v.form)) {
    std::string text = values::AsText(v);
    return text.find_first_not_of(' ') == std::string::npos ? 0 : 1;
  }
  return values::Compare(v, values::ShortTemp(0));
}

void PushTruthOf(bool b) { PushTruth(b ? kTrue : kFalse); }

// The hook is optional. WHENTRUE and LEAVEIFTRUE call this after popping their truth value, so the
// stack is already lowered when the hook runs.
void PollBreak() {
  if (GetExecHooks().poll_break != nullptr) GetExecHooks().poll_break();
}

std::string TextOf(Op operand) {
  return values::AsText(Resolve(operand, Access::kRead));
}

// Blank, lowest or highest for a value by its form; other forms keep their
// value.
void ResetByForm(Operand op, int sign) {
  using values::Form;
  // A negative sign asks for the lowest value, zero for blank and a positive sign for the highest.
  // A byte has no negative values, so its lowest and its blank are both 0.
  switch (op.form) {
    case Form::kByteVar:
    case Form::kByteTemp:
      Assign(values::ByteTemp(sign > 0 ? 255 : 0), op);
      break;
    case Form::kShortVar:
    case Form::kShortTemp:
      // The lowest value mirrors the highest, so it is -32767 although 16 bits reach -32768. The
      // LONG case below does the same with -2147483647.
      Assign(values::ShortTemp(sign < 0 ? -32767 : (sign > 0 ? 32767 : 0)), op);
      break;
    case Form::kLongVar:
    case Form::kLongTemp:
    case Form::kNumberStack:
      Assign(values::LongTemp(sign < 0   ? -2147483647
                              : sign > 0 ? 2147483647
                                         : 0),
             op);
      break;
    case Form::kRealVar:
    case Form::kRealTemp:
    case Form::kRealStack:
      Assign(values::RealTemp(sign < 0   ? kLowestReal
                              : sign > 0 ? kHighestReal
                                         : 0.0),
             op);
      break;
    case Form::kDecimalVar: {
      if (op.address == nullptr) break;
      int i = op.integer_digits, d = op.decimal_places;
      size_t size = values::DecimalSize(i, d);
      // The digits are ORed in below, so old nibbles must be cleared first. For sign 0 the cleared
      // bytes are already the result.
      std::memset(op.address, 0, size);
      if (sign == 0) break;
      // Nibble 0 is the sign, then i + d digits; a last pad nibble stays 0.
      for (int n = 0; n <= i + d; ++n) {
        uint8_t nibble = n == 0 ? (sign < 0 ? values::kDecimalNegative : 0) : 9;
        // Even nibbles go into the high half of a byte, odd ones into the low half. With 2 integer
        // digits and 2 decimals, n runs from 0 to 4: byte 0 takes the sign and a 9, byte 1 two 9s,
        // and byte 2 a 9 in its high half only.
        uint8_t& byte = op.address[n / 2];
        byte |= (n % 2 == 0) ? static_cast<uint8_t>(nibble << 4) : nibble;
      }
      break;
    }
    default:
      if (values::IsTextForm(op.form)) {
        char c = sign < 0 ? '\0' : (sign > 0 ? '\xFF' : ' ');
        Assign(values::StringTemp(std::string(kFillLength, c)), op);
      }
      break;
  }
}

// Resets the members that follow a group, memory table or report line in the item table. The walk
// begins just past the owner's own item and takes `count` items from there.
void ResetMembers(const ItemRef& ref, size_t count, int sign) {
  Table t = TableOf(ref.table);
  size_t from = static_cast<size_t>(ref.item - t.bytes) + ref.size;
  // The walk reports plain offsets into the table. The owner's global bit is added to each, so
  // that LocateItem reads the index in the same way as the owner's.
  uint16_t global = ref.index & kGlobalBit;
  size_t next = from;  // where the walk has got to
  bool ok = WalkTable(
      t, from, count, [&](size_t offset, const uint8_t* item, size_t size) {
        next = offset + size;
        // These have no value of their own. Their members come right after them in the table,
        // where this walk goes on by itself, so calling ResetItem here would start a second walk
        // over the same items.
        if (item[0] == kKindGroup || item[0] == kKindMemoryTable ||
            item[0] == kKindReportLine) {
          return true;
        }
        ItemRef member;
        if (!LocateItem(static_cast<uint16_t>(offset | global), ref.table,
                        ref.area, &member)) {
          detail::BadDeclaration();
        }
        detail::ResetItem(member, sign);
        return true;
      });
  // A kind above 56 has no size: the walk stops there, and the members
  // before it keep their new values. Any other item the walk cannot get
  // over (a kind without a size, a table cut short) is refused.
  if (!ok && !(next < t.size && t.bytes[next] > kLastKind)) {
    detail::BadDeclaration();
  }
}

// The dimension table is one byte holding the number of dimensions, then four bytes for each: the
// element count and the distance in bytes between neighbours, 16 bits apiece.
void ResetArray(const ItemRef& ref, int sign) {
  uint32_t first = values::Get24(ref.item + kArrayData);
  uint32_t dims = values::Get24(ref.item + kArrayDimensions);
  // The count byte is fetched alone first, because the length of the whole table is known only
  // once it has been read.
  const uint8_t* count = AreaBytes(ref.area, dims, 1);
  if (count == nullptr) detail::BadDeclaration();
  size_t d = *count;
  const uint8_t* table = AreaBytes(ref.area, dims, 1 + 4 * d);
  if (table == nullptr) detail::BadDeclaration();
  // Every element, the last dimension counting fastest.
  size_t total = 1;
  // A dimension of 0 elements makes the total 0, so the loop below does not run and `rest % n`
  // never divides by zero. With no dimensions at all the total stays 1 and the single element at
  // `first` is reset.
  for (size_t j = 0; j < d; ++j) total *= values::Get16(table + 1 + 4 * j);
  for (size_t e = 0; e < total; ++e) {
    size_t rest = e;
    uint32_t offset = first;
    // Splits the running number e into one subscript per dimension, starting from the last. For
    // dimensions 2 and 3 with distances 30 and 10, e = 4 gives 4 % 3 = 1, adding 10, then rest = 1
    // and 1 % 2 = 1, adding 30: the element lies 40 bytes past `first`.
    for (size_t j = d; j-- > 0;) {
      size_t n = values::Get16(table + 1 + 4 * j);
      offset +=
          static_cast<uint32_t>((rest % n) * values::Get16(table + 3 + 4 * j));
      rest /= n;
    }
    ResetByForm(detail::ArrayElement(ref, offset), sign);
  }
}

}  // namespace

namespace detail {

// Picks the way to reset by the item's kind byte and calls itself for items that lead to others: a
// bound parameter, the members of a group, the parts of a data file. The sign is passed down
// unchanged, so every part gets the same treatment.
void ResetItem(const ItemRef& ref, int sign) {
  using values::Get16;
  const uint8_t* p = ref.item;
  if (IsArrayKind(p[0])) {
    ResetArray(ref, sign);
    return;
  }
  switch (p[0]) {
    case kKindReferenceParameter: {
      ItemRef bound;
      // A parameter bound to an item resets that item with all its members. One that stands for a
      // stack entry has only a value, which is reset by its form.
      if (FollowParameter(ref, &bound)) {
        ResetItem(bound, sign);
      } else {
        ResetByForm(ValueOf(ref, Access::kWrite), sign);
      }
      break;
    }
    case kKindGroup:
      ResetMembers(ref, Get16(p + kGroupMembers), sign);
      break;
    case kKindMemoryTable:
      ResetMembers(ref, Get16(p + kTableFields), sign);
      break;
    case kKindReportLine:
      ResetMembers(ref, Get16(p + kLineMembers), sign);
      break;
    case kKindDataFile: {
      // Either part may be absent, marked by kNoItem, and is then passed over.
      for (size_t field : {kFileMemo, kFileRecord}) {
        uint16_t index = Get16(p + field);
        if (index == kNoItem) continue;
        ItemRef part;
        if (!LocateItem(index, ref.table, ref.area, &part)) BadDeclaration();
        ResetItem(part, sign);
      }
      break;
    }
    case kKindMemo: {
      uint16_t length = Get16(p + kMemoLength);
      uint8_t* text = AreaBytes(ref.area, values::Get24(p + kMemoData), length);
      if (text == nullptr) BadDeclaration();
      // A memo is filled in place over its full declared length, without going through the text
      // conversion and its 255 fill characters.
      std::memset(text, sign < 0 ? 0x00 : (sign > 0 ? 0xFF : ' '), length);
      break;
    }
    case kKindByteVar:
    case kKindShortVar:
    case kKindLongVar:
    case kKindRealVar:
    case kKindDecimalVar:
    case kKindStringVar:
    case kKindPicturedVar:
    case kKindMenuItem:
    case kKindStringElement:
    case kKindPicturedElement:
    case kKindValueItem:
    case kKindPrintField:
    case kKindPicturedPrintField:
      ResetByForm(ValueOf(ref, Access::kWrite), sign);
      break;
    default:
      break;  // any other kind keeps its value
  }
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Values.
void COPYVALUE(Op source, Op destination) {
  // The source is resolved in a statement of its own because C++ leaves the evaluation order of
  // function arguments open. If both calls stood inside Assign, two operands that use the same
  // stack could be taken in either order.
  Operand s = Resolve(source, Access::kRead);
  Assign(s, Resolve(destination, Access::kWrite));
}

void STORELITERAL(int16_t literal, Op destination) {
  Assign(values::ShortTemp(literal), Resolve(destination, Access::kWrite));
}

// The push and pop forms are copies with a stack top at one end, so they convert between types
// just as COPYVALUE does.
void PUSHNUMBER(Op operand) { COPYVALUE(operand, kNumberTop); }
void POPNUMBER(Op destination) { COPYVALUE(kNumberTop, destination); }
void PUSHLITERAL(int16_t literal) { PushLong(literal); }
void PUSHTEXT(Op operand) { COPYVALUE(operand, kTextTop); }
void POPTEXT(Op destination) { COPYVALUE(kTextTop, destination); }

void DUPNUMBER() {
  int32_t v = PopLong();
  PushLong(v);
  PushLong(v);
}

void DROPNUMBER() { PopLong(); }

// The popped number is both a term and the destination, so the addition itself pushes the result
// back.
void TOPPLUSLITERAL(int16_t literal) {
  Operand top = values::NumberStackSource(PopLong());
  values::Add(values::ShortTemp(literal), top);
}

// The operand is resolved before the top is popped. If it is kNumberTop itself, the top number
// becomes the operand and the one beneath it is the number changed.
void TOPMINUS(Op operand) {
  Operand s = Resolve(operand, Access::kRead);
  Operand top = values::NumberStackSource(PopLong());
  values::Subtract(s, top);
}

// Computed unsigned because signed overflow is undefined in C++. The number wraps instead:
// 2147483647 becomes -2147483648. TOPDECREMENT wraps the other way, and TOPNEGATE leaves
// -2147483648 as it is.
void TOPINCREMENT() {
  PushLong(static_cast<int32_t>(static_cast<uint32_t>(PopLong()) + 1u));
}

void TOPDECREMENT() {
  PushLong(static_cast<int32_t>(static_cast<uint32_t>(PopLong()) - 1u));
}

void TOPNEGATE() {
  PushLong(static_cast<int32_t>(0u - static_cast<uint32_t>(PopLong())));
}

void STEPUP(Op operand) {
  Operand d = ResolveModified(operand);
  values::Add(values::ShortTemp(1), d);
}

// The source is taken first. With both operands on the number stack, the top is the source and the
// number beneath is the destination: 2 on top of 5 leaves 7 in place of both.
void ADDINTO(Op source, Op destination) {
  Operand s = Resolve(source, Access::kRead);
  Operand d = ResolveModified(destination);
  values::Add(s, d);
}

void SUBTRACTINTO(Op source, Op destination) {
  Operand s = Resolve(source, Access::kRead);
  Operand d = ResolveModified(destination);
  values::Subtract(s, d);
}

void RESETVALUE(Op operand, Op direction) {
  if (operand == kOmitted || operand == kInvalid) {
    core::FatalError(detail::OperationText(), core::kInternalReservedReference);
  }
  ItemRef ref;
  // A stack top names no item, so it skips the lookup and is neither popped nor changed.
  bool item = !IsStackTop(operand);
  if (operand == kReferenceTop) {
    Reference r = PopReference();
    if (!LocateItem(r.index, r.table, r.area, &ref)) detail::BadDeclaration();
  } else if (item &&
             !LocateItem(operand.raw(), CurrentTable(), CurrentArea(), &ref)) {
    detail::BadDeclaration();
  }
  int sign = 0;
  if (direction != kOmitted) {
    // Only the sign of the direction counts: 1 and 500 both ask for the highest value, and an
    // omitted direction means blank. It is resolved even when the operand is a stack top, so a
    // direction that lies on a stack is popped in either case.
    sign = values::Compare(Resolve(direction, Access::kRead),
                           values::ShortTemp(0));
  }
  if (item) detail::ResetItem(ref, sign);  // a stack top has no kind
}

// ---------------------------------------------------------------------------
// Texts and dates.
void APPENDTEXT(Op operand) {
  Operand top = values::TextStackSource(PopText());
  Operand s = Resolve(operand, Access::kRead);
  values::Append(s, top);
}

// The text pushed earlier comes first: "AB" beneath "CD" gives "ABCD", and JOINTEXTSREVERSED gives
// "CDAB".
void JOINTEXTS() {
  std::string top = PopText();
  std::string lower = PopText();
  PushText(lower + top);
}

void JOINTEXTSREVERSED() {
  std::string top = PopText();
  std::string lower = PopText();
  PushText(top + lower);
}

// Leading blanks stay. A text of blanks alone becomes empty.
void TRIMMEDTEXT(Op operand) {
  std::string t = TextOf(operand);
  size_t last = t.find_last_not_of(' ');
  t.resize(last == std::string::npos ? 0 : last + 1);
  PushText(t);
}

// Cuts or pads the text to the width first, then shares its outer blanks between both sides. "AB"
// in width 5 becomes "AB   " and has 3 spare blanks: lead is (5 - 2 + 1) / 2 = 2, so the odd blank
// goes to the left. Without a width the text is centred within its own length, and a text of
// blanks alone is pushed as it is.
void CENTREDTEXT(Op operand, Op width) {
  std::string t = TextOf(operand);
  if (width != kOmitted) {
    int w = values::AsShort(Resolve(width, Access::kRead));
    // A negative width counts as 0, which yields an empty text.
    w = w < 0 ? 0 : (w > static_cast<int>(values::kMaxText) ? 255 : w);
    t.resize(static_cast<size_t>(w), ' ');
  }
  size_t first = t.find_first_not_of(' ');
  if (first != std::string::npos) {
    std::string text = t.substr(first);
    text.resize(text.find_last_not_of(' ') + 1);
    size_t lead = (t.size() - text.size() + 1) / 2;
    t = std::string(lead, ' ') + text +
        std::string(t.size() - lead - text.size(), ' ');
  }
  PushText(t);
}

void DATENUMBER() {
  platform::DateTime now = platform::Now();
  PushLong(values::DayNumber(now.month, now.day, now.year));
}

// ---------------------------------------------------------------------------
// Comparisons and truth values.
void COMPARE(Op first, Op second) {
  Operand a = Resolve(first, Access::kRead);
  Operand b = Resolve(second, Access::kRead);
  SetComparisonResult(values::Compare(a, b));
}

void COMPARELITERAL(Op operand, int16_t literal) {
  Operand a = Resolve(operand, Access::kRead);
  SetComparisonResult(values::Compare(a, values::ShortTemp(literal)));
}

namespace {
// A LONG against a LONG or a SHORT compares as two signed 32-bit numbers,
// as Compare does for those forms; the numbers are compared directly.
int CompareLongs(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
}  // namespace

void COMPARETOP(int16_t literal) {
  SetComparisonResult(CompareLongs(PopLong(), literal));
}

void COMPARETWO() {
  const int32_t second = PopLong();
  const int32_t first = PopLong();
  SetComparisonResult(CompareLongs(first, second));
}

// These four only read the stored comparison result, so several of them can follow one comparison.
// The next comparison, or a TRUTH, replaces it.
void WASEQUAL() { PushTruthOf(ComparisonResult() == 0); }
void WASGREATER() { PushTruthOf(ComparisonResult() > 0); }
void WASUNEQUAL() { PushTruthOf(ComparisonResult() != 0); }
void WASNOTGREATER() { PushTruthOf(ComparisonResult() <= 0); }

// Stores the sign as the comparison result too. For -4 it pushes true, since the sign is not 0,
// yet a WASGREATER that follows pushes false.
void TRUTH(Op operand) {
  int sign = TruthSign(Resolve(operand, Access::kRead));
  SetComparisonResult(sign);
  PushTruthOf(sign != 0);
}

void TRUTHOFNUMBER() { TRUTH(kNumberTop); }
void TRUTHOFTEXT() { TRUTH(kTextTop); }

// Both values are popped whatever the first one is, and the stored bytes are combined bit by bit.
void BOTHTRUE() {
  uint8_t a = PopTruth();
  uint8_t b = PopTruth();
  PushTruth(a & b);
}

void EITHERTRUE() {
  uint8_t a = PopTruth();
  uint8_t b = PopTruth();
  PushTruth(a | b);
}

void NEGATETRUTH() { PushTruthOf(PopTruth() == 0); }

// ---------------------------------------------------------------------------
// Control.
bool WHENTRUE() {
  bool runs_on = PopTruth() == kTrue;
  PollBreak();
  return runs_on;
}

bool LEAVEIFTRUE() {
  bool leaves = PopTruth() != kFalse;
  PollBreak();
  return leaves;
}

// Gives the 1-based branch number, or 0 when the value selects none. Read as unsigned, a negative
// value turns large: -1 becomes 65535, which exceeds any n, so the upper bound rejects it.
int BRANCHTABLE(Op operand, int16_t n) {
  uint16_t k =
      static_cast<uint16_t>(values::AsShort(Resolve(operand, Access::kRead)));
  return (k >= 1 && n >= 1 && k <= n) ? k : 0;
}

// Goes before the first COUNTERSTEP of a loop, which pops the mark and tests the counter without
// stepping it. Later passes find no mark and add the step.
void FIRSTPASS() { PushTruth(kFirstPassMark); }

// Steps the counter, then pushes whether the loop is finished. From 1 to 3 by 1, the marked first
// call tests 1, the next ones test 2 and 3, and the fourth stores 4 and pushes true. Operands are
// taken in the order counter, limit, step, so when all three lie on one stack the counter must be
// on top.
void COUNTERSTEP(Op limit, Op step, Op counter) {
  Operand c = ResolveModified(counter);
  bool first = false;
  // The truth stack may be empty, or its top may belong to something other than this loop. Such a
  // value is pushed back untouched.
  if (TruthDepth() > 0) {
    uint8_t top = PopTruth();
    if (top == kFirstPassMark) {
      first = true;
    } else {
      PushTruth(top);
    }
  }
  // The counter's form alone decides the arithmetic. With an integer counter, the limit and step
  // are converted to whole numbers as well.
  bool integer =
      values::IsLongForm(c.form) || values::IsShortOrByteForm(c.form);
  Operand l = Resolve(limit, Access::kRead);
  bool finished;
  if (integer) {
    int32_t lim = values::AsLong(l);
    int32_t inc =
        step == kOmitted ? 1 : values::AsLong(Resolve(step, Access::kRead));
    int32_t v = values::AsLong(c);
    if (!first) {
      // The test below uses this 32-bit sum, not the counter read back. A SHORT counter at 32767
      // with limit 32767 and step 1 is judged on 32768, a value it cannot hold, and the loop ends.
      v = static_cast<int32_t>(static_cast<uint32_t>(v) +
                               static_cast<uint32_t>(inc));
      Assign(values::LongTemp(v), c);
    } else if (IsStackForm(c.form)) {
      Assign(Operand(c), c);  // a popped counter goes back unchanged
    }
    // The sign of the step sets the direction. From 5 down to 1 by -2 the values tested are 5, 3,
    // 1 and -1, and the last ends the loop. A step of 0 is tested as if counting down.
    finished = inc > 0 ? v > lim : v < lim;
  } else {
    double lim = values::AsReal(l);
    double inc =
        step == kOmitted ? 1.0 : values::AsReal(Resolve(step, Access::kRead));
    double v = values::AsReal(c);
    if (!first) {
      v += inc;
      Assign(values::RealTemp(v), c);
      // The loop ends on the value the counter holds now: a DECIMAL(3,0)
      // counter at 1 stepped by 0.5 holds 2, not 1.5. A popped counter went
      // back onto its stack and is decided on the sum.
      if (!IsStackForm(c.form)) v = values::AsReal(c);
    } else if (IsStackForm(c.form)) {
      Assign(Operand(c), c);
    }
    finished = inc > 0 ? v > lim : v < lim;
  }
  PushTruthOf(finished);
}

// Shows the message through the hook, or on stderr when there is none; nothing in this function
// itself ends the run. The default text is not quoted. A message of 251 characters grows to 253
// with its quotes, while one of 252 is shown bare.
void HALTPROMPT(Op message) {
  std::string text =
      message == kOmitted ? std::string("NO REASON GIVEN") : TextOf(message);
  if (message != kOmitted && text.size() < kQuoteLimit) {
    text = "'" + text + "'";
  }
  if (GetExecHooks().stop_dialog != nullptr) {
    GetExecHooks().stop_dialog(text);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

// ---------------------------------------------------------------------------
// Errors and names.
void ERRORNUMBER() { PushLong(core::ErrorNumber()); }

void ERRORTEXT() { PushText(core::ErrorTextOf(core::ErrorNumber())); }

// The path of an open file comes first, and the declared name serves only when none is recorded.
// An operand that resolves to no item, or to a kind without a file name, gives an empty text.
void FILENAMEOF(Op item) {
  ItemRef ref;
  if (!ResolveItem(item, &ref)) {
    PushText("");
    return;
  }
  std::string path;
  if (GetExecHooks().open_file_path.Find(ref, &path)) {
    PushText(path);
    return;
  }
  uint16_t name = kNoItem;
  // The field read here is not the name but the index of the item that holds it, looked up below
  // in the file's own table and area.
  switch (ref.item[0]) {
    case kKindDataFile:
      name = values::Get16(ref.item + kFileName);
      break;
    case kKindPlainFile:
      name = values::Get16(ref.item + kPlainFileName);
      break;
    case kKindReport:
      name = values::Get16(ref.item + kReportDevice);
      // A report declared without a device item goes by the printer's name.
      if (name == kNoItem) {
        PushText("PRN");
        return;
      }
      break;
    default:
      PushText("");
      return;
  }
  ItemRef value;
  if (!LocateItem(name, ref.table, ref.area, &value)) detail::BadDeclaration();
  PushText(values::AsText(ValueOf(value, Access::kRead)));
}

// Without a hook the answer is 0.
void PENDINGFIELD() {
  PushLong(GetExecHooks().pending_field != nullptr
               ? GetExecHooks().pending_field()
               : 0);
}

}  // namespace korvel::exec
