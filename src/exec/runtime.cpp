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

namespace korvel::exec {
namespace {

// A handle is an index in the low 24 bits under a sort in the top 8: the third table registered is
// kTableHandles | 2.
constexpr Handle kIndexMask = 0x00FFFFFF;
constexpr Handle kSortMask = 0xFF000000;

struct State {
  std::vector<Table> tables;
  std::vector<Area> areas;
  // CodeUnitOf hands out pointers into this vector, so registering another unit may invalidate
  // them.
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
  std::deque<std::string> texts;
  std::vector<Reference> references;
  std::vector<uint8_t> truths;
  std::vector<std::array<uint8_t, kFrameSize>> frames;
  int comparison = 0;
  std::string operation_text;
};

// The state is created on first use and never destroyed, so code running at program exit can still
// reach it.
State& S() {
  static State* state = new State();
  return *state;
}

[[noreturn]] void Fatal(uint16_t code) {
  core::FatalError(S().operation_text, code);
}

// Called before a push, with the depth so far: with a limit of 10, a push at depth 9 passes and
// one at depth 10 is fatal.
void CheckRoom(size_t depth, size_t limit) {
  if (depth >= limit) Fatal(core::kErrInsufficientMemory);
}

// The hooks go through the ordinary pushes, so values pushed by the values layer meet the same
// limits.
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
  // Only the pointer and size are kept; the bytes must stay in place as long as the handle is
  // used.
  S().tables.push_back({bytes, size});
  return kTableHandles | static_cast<Handle>(S().tables.size() - 1);
}

Handle RegisterArea(uint8_t* bytes, size_t size) {
  S().areas.push_back({bytes, size});
  return kAreaHandles | static_cast<Handle>(S().areas.size() - 1);
}

Handle RegisterCodeUnit(const CodeUnit& unit) {
  S().units.push_back(unit);
  return kCodeUnitHandles | static_cast<Handle>(S().units.size() - 1);
}

Table TableOf(Handle table) {
  // A handle of another sort, or one past the end, gives an empty table, whose null bytes callers
  // test for.
  if ((table & kSortMask) != kTableHandles) return {};
  size_t i = table & kIndexMask;
  return i < S().tables.size() ? S().tables[i] : Table{};
}

Area AreaOf(Handle area) {
  if ((area & kSortMask) != kAreaHandles) return {};
  size_t i = area & kIndexMask;
  return i < S().areas.size() ? S().areas[i] : Area{};
}

const CodeUnit* CodeUnitOf(Handle unit) {
  if ((unit & kSortMask) != kCodeUnitHandles) return nullptr;
  size_t i = unit & kIndexMask;
  return i < S().units.size() ? &S().units[i] : nullptr;
}

uint8_t* AreaBytes(Handle area, uint32_t offset, size_t length) {
  Area a = AreaOf(area);
  // The length is compared with what remains after the offset, so no sum can overflow: in an area
  // of 100 bytes, offset 96 with length 8 fails, as 8 exceeds 4.
  if (a.bytes == nullptr || offset > a.size || length > a.size - offset) {
    return nullptr;
  }
  return a.bytes + offset;
}

// ---------------------------------------------------------------------------
// Pairs.
void SetGlobal(Handle table, Handle area) {
  // Loading starts with global and current the same; SetCurrent then moves only the current pair.
  S().global_table = S().current_table = table;
  S().global_area = S().current_area = area;
}
void SetCurrent(Handle table, Handle area) {
  S().current_table = table;
  S().current_area = area;
}
Handle GlobalTable() { return S().global_table; }
Handle GlobalArea() { return S().global_area; }
Handle CurrentTable() { return S().current_table; }
Handle CurrentArea() { return S().current_area; }

// ---------------------------------------------------------------------------
// Stacks.
void PushLong(int32_t v) {
  CheckRoom(S().numbers.size(), kNumberStackLimit);
  std::array<uint8_t, 4> e;
  // The stored form is the one a LONG variable has, so StackEntry can present the entry as a
  // variable without converting it.
  values::Put32(e.data(), static_cast<uint32_t>(v));
  S().numbers.push_back(e);
}

void PushReal(double v) {
  CheckRoom(S().reals.size(), kRealStackLimit);
  std::array<uint8_t, 8> e;
  values::PutReal(e.data(), v);
  S().reals.push_back(e);
}

void PushText(std::string_view text) {
  CheckRoom(S().texts.size(), kTextStackLimit);
  // Text beyond kMaxText is cut off without an error.
  S().texts.emplace_back(text.substr(0, values::kMaxText));
}

void PushReference(const Reference& r) {
  CheckRoom(S().references.size(), kReferenceStackLimit);
  S().references.push_back(r);
}

void PushTruth(uint8_t v) {
  CheckRoom(S().truths.size(), kTruthStackLimit);
  S().truths.push_back(v);
}

int32_t PopLong() {
  // An empty stack is an internal error rather than a 0, since it means pushes and pops do not
  // match.
  if (S().numbers.empty()) Fatal(core::kInternalNumberStackEmpty);
  int32_t v = static_cast<int32_t>(values::Get32(S().numbers.back().data()));
  S().numbers.pop_back();
  return v;
}

double PopReal() {
  if (S().reals.empty()) Fatal(core::kInternalRealStackEmpty);
  double v = values::GetReal(S().reals.back().data());
  S().reals.pop_back();
  return v;
}

std::string PopText() {
  if (S().texts.empty()) Fatal(core::kInternalTextStackEmpty);
  // The text is moved out first, because pop_back destroys the entry.
  std::string v = std::move(S().texts.back());
  S().texts.pop_back();
  return v;
}

Reference PopReference() {
  if (S().references.empty()) Fatal(core::kInternalReferenceStackEmpty);
  Reference r = S().references.back();
  S().references.pop_back();
  return r;
}

uint8_t PopTruth() {
  if (S().truths.empty()) Fatal(core::kInternalTruthStackEmpty);
  uint8_t v = S().truths.back();
  S().truths.pop_back();
  return v;
}

size_t NumberDepth() { return S().numbers.size(); }
size_t RealDepth() { return S().reals.size(); }
size_t TextDepth() { return S().texts.size(); }
size_t ReferenceDepth() { return S().references.size(); }
size_t TruthDepth() { return S().truths.size(); }

int ComparisonResult() { return S().comparison; }
void SetComparisonResult(int result) {
  // Only the sign is kept: 7 becomes 1 and -3 becomes -1.
  S().comparison = result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Hooks and reset.
ExecHooks& GetExecHooks() {
  static ExecHooks hooks;
  return hooks;
}

// Handles given out earlier must be dropped, as numbering restarts at 0 and an old handle could
// name a new entry. Hooks set through GetExecHooks are not cleared.
void Reset() {
  State& s = S();
  s.tables.clear();
  s.areas.clear();
  s.units.clear();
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
  detail::InstallHooks();
}

// ---------------------------------------------------------------------------
// Frames.
size_t FrameDepth() { return S().frames.size(); }

// Counts back from the newest: with three frames, 0 gives index 2, 2 gives index 0, and 3 gives
// null.
const uint8_t* FrameAt(size_t from_top) {
  if (from_top >= S().frames.size()) return nullptr;
  return S().frames[S().frames.size() - 1 - from_top].data();
}

namespace detail {

// Each call overwrites these four hooks, so replacements installed by others do not outlast a
// Reset.
void InstallHooks() {
  values::GetValueHooks().push_long = HookPushLong;
  values::GetValueHooks().push_real = HookPushReal;
  values::GetValueHooks().push_text = HookPushText;
  core::GetCoreHooks().pop_data_contexts = HookPopDataContexts;
}

[[noreturn]] void BadDeclaration() { Fatal(kInternalBadDeclaration); }

// Returned by reference so that other code can record the operation in progress; both Fatal
// functions read it.
std::string& OperationText() { return S().operation_text; }

// The place counts from the bottom, unlike FrameAt. Null lets the caller raise the error for its
// own stack.
uint8_t* NumberEntry(size_t place) {
  return place < S().numbers.size() ? S().numbers[place].data() : nullptr;
}
uint8_t* RealEntry(size_t place) {
  return place < S().reals.size() ? S().reals[place].data() : nullptr;
}
std::string* TextEntry(size_t place) {
  return place < S().texts.size() ? &S().texts[place] : nullptr;
}

// Dropping more than the stack holds just empties it, unlike PopLong, which is fatal on an empty
// stack.
void DropNumbers(size_t n) {
  while (n-- > 0 && !S().numbers.empty()) S().numbers.pop_back();
}
void DropReals(size_t n) {
  while (n-- > 0 && !S().reals.empty()) S().reals.pop_back();
}
void DropTexts(size_t n) {
  while (n-- > 0 && !S().texts.empty()) S().texts.pop_back();
}

// The pointer is good only until the next PushFrame, which may move all frames. Fields not yet
// filled in read as all one bits.
uint8_t* PushFrame() {
  CheckRoom(S().frames.size(), kFrameLimit);
  S().frames.emplace_back();
  S().frames.back().fill(0xFF);
  return S().frames.back().data();
}

// Popping with no frame left does nothing, so clean-up can call it freely.
void PopFrame() {
  if (!S().frames.empty()) S().frames.pop_back();
}

uint8_t* TopFrame() {
  return S().frames.empty() ? nullptr : S().frames.back().data();
}

// Given as references, so callers set the current unit and procedure by assigning to them.
Handle& CurrentUnit() { return S().current_unit; }
uint16_t& CurrentProcedure() { return S().current_procedure; }

}  // namespace detail
}  // namespace korvel::exec
