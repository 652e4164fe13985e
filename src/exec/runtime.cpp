// The registry of handles, the program-wide and current pairs, the value
// stacks, the truth stack, the comparison result and the frame stack: the
// shared state of the execution layer, and Reset() that starts it afresh.
#include <array>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/core.h"
#include "exec/exec.h"
#include "exec/internal.h"

namespace korvel::exec {
namespace {

// A handle has its sort in the top byte and its position in that sort's list in the lower 24 bits:
// the third table registered is kTableHandles | 2. The sort keeps a table's handle from being
// taken for an area's.
constexpr Handle kIndexMask = 0x00FFFFFF;
constexpr Handle kSortMask = 0xFF000000;

struct State {
  std::vector<Table> tables;
  std::vector<Area> areas;
  std::vector<CodeUnit> units;
  Handle global_table = kNoHandle, global_area = kNoHandle;
  Handle current_table = kNoHandle, current_area = kNoHandle;
  Handle current_unit = kNoHandle;
  uint16_t current_procedure = kNoItem;
  // Numbers and REALs are kept as their stored bytes so that a reference
  // slot can name an entry as a variable. A deque keeps entries in place
  // while others are pushed.
  std::deque<std::array<uint8_t, 4>> numbers;
  std::deque<std::array<uint8_t, 8>> reals;
  // Texts need a deque as well: a short std::string may keep its characters inside the object, so
  // moving the entry would leave an operand over them pointing at old memory.
  std::deque<std::string> texts;
  std::vector<Reference> references;
  std::vector<uint8_t> truths;
  std::vector<std::array<uint8_t, kFrameSize>> frames;
  int comparison = 0;
  std::string operation_text;
  uint32_t epoch = 0;  // times the registry was emptied
};

// Made on first use and never deleted, so it does not depend on the order in which static objects
// are set up, and code that runs at program exit can still use it.
State& RuntimeState() {
  static State* state = new State();
  return *state;
}

[[noreturn]] void Fatal(uint16_t code) {
  core::FatalError(RuntimeState().operation_text, code);
}

// Called before a push, with the depth as it stands. The limit is the greatest depth allowed: if
// it were 3, a push at depth 2 would succeed and one at depth 3 would raise the error.
void CheckRoom(size_t depth, size_t limit) {
  if (depth >= limit) Fatal(core::kErrInsufficientMemory);
}

// These give the stacks the plain function form that hooks need; InstallHooks puts them in place.
void HookPushLong(int32_t v) { PushLong(v); }
void HookPushReal(double v) { PushReal(v); }
void HookPushText(const uint8_t* text, size_t len) {
  PushText(std::string_view(reinterpret_cast<const char*>(text), len));
}
void HookPopDataContexts() { detail::PopArgumentFrames(); }

}  // namespace

// ---------------------------------------------------------------------------
// Registry.
Handle RegisterTable(const uint8_t* bytes, size_t size) {
  // Only the pointer and size are kept, not a copy, so the bytes must stay where they are for as
  // long as the handle is in use. The same holds for areas.
  RuntimeState().tables.push_back({bytes, size});
  return kTableHandles | static_cast<Handle>(RuntimeState().tables.size() - 1);
}

Handle RegisterArea(uint8_t* bytes, size_t size) {
  RuntimeState().areas.push_back({bytes, size});
  return kAreaHandles | static_cast<Handle>(RuntimeState().areas.size() - 1);
}

Handle RegisterCodeUnit(const CodeUnit& unit) {
  RuntimeState().units.push_back(unit);
  return kCodeUnitHandles |
         static_cast<Handle>(RuntimeState().units.size() - 1);
}

Table TableOf(Handle table) {
  // A handle of another sort, or a position past the list's end, gives an empty Table, which
  // callers recognise by its null bytes.
  if ((table & kSortMask) != kTableHandles) return {};
  size_t i = table & kIndexMask;
  return i < RuntimeState().tables.size() ? RuntimeState().tables[i] : Table{};
}

Area AreaOf(Handle area) {
  if ((area & kSortMask) != kAreaHandles) return {};
  size_t i = area & kIndexMask;
  return i < RuntimeState().areas.size() ? RuntimeState().areas[i] : Area{};
}

// The pointer leads into a vector, so it must not be kept across RegisterCodeUnit, which may move
// the units, or ClearState, which removes them.
const CodeUnit* CodeUnitOf(Handle unit) {
  if ((unit & kSortMask) != kCodeUnitHandles) return nullptr;
  size_t i = unit & kIndexMask;
  return i < RuntimeState().units.size() ? &RuntimeState().units[i] : nullptr;
}

// Positions are given out from 0 again after ClearState, so an old handle may come to name a
// different entry. Code that keeps anything derived from a handle can compare epochs to notice
// this.
uint32_t RegistryEpoch() { return RuntimeState().epoch; }

uint8_t* AreaBytes(Handle area, uint32_t offset, size_t length) {
  Area a = AreaOf(area);
  // Testing the offset first keeps the subtraction from wrapping, and subtracting rather than
  // adding avoids an overflow. For an area of 10 bytes, offset 8 with length 2 is accepted and
  // with length 3 refused; offset 10 with length 0 gives the end pointer.
  if (a.bytes == nullptr || offset > a.size || length > a.size - offset) {
    return nullptr;
  }
  return a.bytes + offset;
}

// ---------------------------------------------------------------------------
// Pairs.
void SetGlobal(Handle table, Handle area) {
  // The global pair becomes the current one too, so operands without kGlobalBit name global items
  // until SetCurrent changes it.
  RuntimeState().global_table = RuntimeState().current_table = table;
  RuntimeState().global_area = RuntimeState().current_area = area;
}
void SetCurrent(Handle table, Handle area) {
  RuntimeState().current_table = table;
  RuntimeState().current_area = area;
}
Handle GlobalTable() { return RuntimeState().global_table; }
Handle GlobalArea() { return RuntimeState().global_area; }
Handle CurrentTable() { return RuntimeState().current_table; }
Handle CurrentArea() { return RuntimeState().current_area; }

// ---------------------------------------------------------------------------
// Stacks.
void PushLong(int32_t v) {
  CheckRoom(RuntimeState().numbers.size(), kNumberStackLimit);
  std::array<uint8_t, 4> e;
  values::Put32(e.data(), static_cast<uint32_t>(v));
  RuntimeState().numbers.push_back(e);
}

void PushReal(double v) {
  CheckRoom(RuntimeState().reals.size(), kRealStackLimit);
  std::array<uint8_t, 8> e;
  values::PutReal(e.data(), v);
  RuntimeState().reals.push_back(e);
}

void PushText(std::string_view text) {
  CheckRoom(RuntimeState().texts.size(), kTextStackLimit);
  // Text beyond kMaxText is cut off without an error. The entry is a copy, so the caller's buffer
  // can be reused at once.
  RuntimeState().texts.emplace_back(text.substr(0, values::kMaxText));
}

void PushReference(const Reference& r) {
  CheckRoom(RuntimeState().references.size(), kReferenceStackLimit);
  RuntimeState().references.push_back(r);
}

void PushTruth(uint8_t v) {
  CheckRoom(RuntimeState().truths.size(), kTruthStackLimit);
  RuntimeState().truths.push_back(v);
}

int32_t PopLong() {
  if (RuntimeState().numbers.empty()) Fatal(core::kInternalNumberStackEmpty);
  // The value is read out before pop_back, which destroys the bytes it is read from.
  int32_t v =
      static_cast<int32_t>(values::Get32(RuntimeState().numbers.back().data()));
  RuntimeState().numbers.pop_back();
  return v;
}

double PopReal() {
  if (RuntimeState().reals.empty()) Fatal(core::kInternalRealStackEmpty);
  double v = values::GetReal(RuntimeState().reals.back().data());
  RuntimeState().reals.pop_back();
  return v;
}

std::string PopText() {
  if (RuntimeState().texts.empty()) Fatal(core::kInternalTextStackEmpty);
  std::string v = std::move(RuntimeState().texts.back());
  RuntimeState().texts.pop_back();
  return v;
}

Reference PopReference() {
  if (RuntimeState().references.empty())
    Fatal(core::kInternalReferenceStackEmpty);
  Reference r = RuntimeState().references.back();
  RuntimeState().references.pop_back();
  return r;
}

uint8_t PopTruth() {
  if (RuntimeState().truths.empty()) Fatal(core::kInternalTruthStackEmpty);
  uint8_t v = RuntimeState().truths.back();
  RuntimeState().truths.pop_back();
  return v;
}

size_t NumberDepth() { return RuntimeState().numbers.size(); }
size_t RealDepth() { return RuntimeState().reals.size(); }
size_t TextDepth() { return RuntimeState().texts.size(); }
size_t ReferenceDepth() { return RuntimeState().references.size(); }
size_t TruthDepth() { return RuntimeState().truths.size(); }

int ComparisonResult() { return RuntimeState().comparison; }
void SetComparisonResult(int result) {
  // Any result is reduced to its sign, so a difference such as -7 is kept as -1 and readers can
  // compare with exactly -1, 0 or 1.
  RuntimeState().comparison = result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Hooks and reset.
bool OpenFilePathFinders::Add(OpenFilePathFinder finder) {
  // The search comes before the check for room, so adding a finder that is already there succeeds
  // even when the list is full, and it is never held twice.
  for (size_t i = 0; i < count_; ++i) {
    if (finders_[i] == finder) return true;
  }
  if (count_ == kMax) return false;
  finders_[count_++] = finder;
  return true;
}

// Closes the gap in place and keeps the others in order, which matters because Find asks them in
// that order. Removing B from A, B, C leaves A, C and a null, with a count of 2. A finder that is
// not in the list changes nothing.
void OpenFilePathFinders::Remove(OpenFilePathFinder finder) {
  size_t kept = 0;
  for (size_t i = 0; i < count_; ++i) {
    if (finders_[i] != finder) finders_[kept++] = finders_[i];
  }
  for (size_t i = kept; i < count_; ++i) finders_[i] = nullptr;
  count_ = kept;
}

bool OpenFilePathFinders::Find(const ItemRef& item, std::string* path) const {
  for (size_t i = 0; i < count_; ++i) {
    // The first finder that returns true settles the path, and those added later are not asked.
    if (finders_[i](item, path)) return true;
  }
  return false;
}

// The hooks are kept apart from State, so ClearState leaves them installed.
ExecHooks& GetExecHooks() {
  static ExecHooks hooks;
  return hooks;
}

void detail::ClearState() {
  State& s = RuntimeState();
  s.tables.clear();
  s.areas.clear();
  s.units.clear();
  // The epoch is the one field counted on rather than reset; setting it back would make handles
  // from before the clearing look current.
  ++s.epoch;
  s.global_table = s.global_area = kNoHandle;
  s.current_table = s.current_area = kNoHandle;
  s.current_unit = kNoHandle;
  s.current_procedure = kNoItem;
  s.numbers.clear();
  s.reals.clear();
  s.texts.clear();
  s.references.clear();
  s.truths.clear();
  s.frames.clear();
  s.comparison = 0;
  s.operation_text.clear();
  detail::ResetEntryLists();
}

// ---------------------------------------------------------------------------
// Frames.
size_t FrameDepth() { return RuntimeState().frames.size(); }

// Counts from the newest frame: with three frames, 0 gives the last one pushed, 2 the first, and 3
// gives null. The pointer must not be kept across PushFrame, which may move the frames.
const uint8_t* FrameAt(size_t from_top) {
  const auto& frames = RuntimeState().frames;
  if (from_top >= frames.size()) return nullptr;
  return frames[frames.size() - 1 - from_top].data();
}

// Connects the value and core layers to the stacks kept here. Calling it again only sets the same
// functions.
void InstallHooks() {
  values::GetValueHooks().push_long = HookPushLong;
  values::GetValueHooks().push_real = HookPushReal;
  values::GetValueHooks().push_text = HookPushText;
  core::GetCoreHooks().pop_data_contexts = HookPopDataContexts;
}

namespace detail {

[[noreturn]] void BadDeclaration() { Fatal(kInternalBadDeclaration); }

std::string& OperationText() { return RuntimeState().operation_text; }

// The place counts from the bottom, so it keeps naming the same entry while others are pushed
// above it. Once the stack has shrunk to that place the result is null, until a later push puts a
// new value there.
uint8_t* NumberEntry(size_t place) {
  return place < RuntimeState().numbers.size()
             ? RuntimeState().numbers[place].data()
             : nullptr;
}
uint8_t* RealEntry(size_t place) {
  return place < RuntimeState().reals.size()
             ? RuntimeState().reals[place].data()
             : nullptr;
}
std::string* TextEntry(size_t place) {
  return place < RuntimeState().texts.size() ? &RuntimeState().texts[place]
                                             : nullptr;
}

// Removes up to n entries and stops quietly when the stack runs out, where PopLong would raise an
// error.
void DropNumbers(size_t n) {
  while (n-- > 0 && !RuntimeState().numbers.empty())
    RuntimeState().numbers.pop_back();
}
void DropReals(size_t n) {
  while (n-- > 0 && !RuntimeState().reals.empty())
    RuntimeState().reals.pop_back();
}
void DropTexts(size_t n) {
  while (n-- > 0 && !RuntimeState().texts.empty())
    RuntimeState().texts.pop_back();
}

// The new frame is filled with 0xFF, so a field not yet set reads as all ones. The frames lie in a
// vector, so the pointer returned holds only until the next push or the frame's own removal.
uint8_t* PushFrame() {
  CheckRoom(RuntimeState().frames.size(), kFrameLimit);
  RuntimeState().frames.emplace_back();
  RuntimeState().frames.back().fill(0xFF);
  return RuntimeState().frames.back().data();
}

void PopFrame() {
  // With no frame left this does nothing, unlike the value pops, which treat an empty stack as
  // fatal.
  if (!RuntimeState().frames.empty()) RuntimeState().frames.pop_back();
}

uint8_t* TopFrame() {
  return RuntimeState().frames.empty() ? nullptr
                                       : RuntimeState().frames.back().data();
}

// Gives a reference into the state, so callers can set the value as well as read it.
Handle& CurrentUnit() { return RuntimeState().current_unit; }
uint16_t& CurrentProcedure() { return RuntimeState().current_procedure; }

}  // namespace detail
}  // namespace korvel::exec
