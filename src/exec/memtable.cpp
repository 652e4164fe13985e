// Memory tables: ordered lists of entries of one fixed layout, filled from
// and fetched into the table's entry buffer (its field variables).
//
// The state machine, kept in byte 20 of the table's run-time block:
//
//   STATE                  ENTERED BY              TABLEREWRITE  TABLEREMOVE
//   0  new or emptied      list created, EMPTY     31            31, -> 4
//   1  fetched             successful FETCH        ok, -> 3      ok, -> 4
//   2  inserted            successful INSERT       ok, -> 3      ok, -> 4
//   3  rewritten           successful REWRITE      ok, -> 3      31, -> 4
//   4  removed             REMOVE                  31            31, -> 4
//   5  sorted              SORT                    31            31, -> 4
//   51 fetch failed        failed FETCH            31            31, -> 4
//   52 insert failed       failed INSERT           31            31, -> 4
//   53 rewrite failed      failed REWRITE          31            31, -> 4
//
// FETCH, INSERT, EMPTY and SORT are allowed in every state. Every operation
// first sets the error register to 0, finds the table (through a reference
// parameter), creates its list when it has none (current entry none,
// position 0, state 0) and sets bytes 21-22 of the block to 0xFFFF.
//
// The list is a vector of entries, each a copy of the entry buffer without
// its trailing blanks; fetching pads it with blanks to the entry length, so
// an entry reads back byte for byte as it was written. The current entry is
// kept as its 1-based position (-1 for none), so reaching it, and any
// position, costs one step. A search by a field halves the range of
// positions at each probe, comparing the entries' field values with the
// buffer's by the value comparison of the field's type.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/core.h"
#include "exec/exec.h"
#include "exec/internal.h"

namespace korvel::exec {
namespace {

using values::Get16;
using values::Get24;
using values::Get32;
using values::Operand;
using values::Put16;
using values::Put32;

constexpr int32_t kNoEntry = -1;

struct EntryList {
  std::vector<std::string> entries;
};

std::vector<std::unique_ptr<EntryList>>& Lists() {
  static auto* lists = new std::vector<std::unique_ptr<EntryList>>();
  return *lists;
}

EntryList* ListOf(Handle h) {
  if ((h & 0xFF000000) != kEntryListHandles) return nullptr;
  size_t i = h & 0x00FFFFFF;
  return i < Lists().size() ? Lists()[i].get() : nullptr;
}

Handle NewList() {
  auto& lists = Lists();
  size_t i = 0;
  while (i < lists.size() && lists[i] != nullptr) ++i;
  if (i == lists.size()) lists.emplace_back();
  lists[i] = std::make_unique<EntryList>();
  return kEntryListHandles | static_cast<Handle>(i);
}

void FreeList(Handle h) {
  if (ListOf(h) != nullptr) Lists()[h & 0x00FFFFFF].reset();
}

struct Prepared {
  ItemRef table;
  uint8_t* buffer = nullptr;
  uint16_t length = 0;
  uint8_t* block = nullptr;
  EntryList* list = nullptr;

  size_t count() const { return list->entries.size(); }
  int32_t current() const {
    return static_cast<int32_t>(Get32(block + kBlockCurrent));
  }
  uint8_t state() const { return block[kBlockState]; }
  void Set(int32_t current, uint16_t position, uint8_t state) const {
    Put32(block + kBlockCurrent, static_cast<uint32_t>(current));
    Put16(block + kBlockPosition, position);
    block[kBlockState] = state;
  }
  void SetState(uint8_t state) const { block[kBlockState] = state; }
};

Prepared Prepare(Op operand) {
  core::SetError(core::kNoError);
  Prepared p;
  if (!ResolveItem(operand, &p.table) || p.table.item[0] != kKindMemoryTable) {
    detail::BadDeclaration();
  }
  const uint8_t* item = p.table.item;
  p.length = Get16(item + kTableEntryLength);
  p.buffer = AreaBytes(p.table.area, Get24(item + kTableBuffer), p.length);
  p.block = AreaBytes(p.table.area, Get24(item + kTableBlock), kTableBlockSize);
  if (p.buffer == nullptr || p.block == nullptr) detail::BadDeclaration();
  p.list = ListOf(Get32(p.block + kBlockList));
  if (p.list == nullptr) {
    Handle h = NewList();
    Put32(p.block + kBlockList, h);
    p.list = ListOf(h);
    p.Set(kNoEntry, 0, kTableNew);
  }
  Put16(p.block + kBlockTouched, 0xFFFF);
  return p;
}

std::string Stored(const Prepared& p) {
  size_t n = p.length;
  while (n > 0 && p.buffer[n - 1] == ' ') --n;
  return std::string(reinterpret_cast<const char*>(p.buffer), n);
}

void Load(const Prepared& p, size_t place) {
  const std::string& e = p.list->entries[place];
  std::memcpy(p.buffer, e.data(), e.size());
  std::memset(p.buffer + e.size(), ' ', p.length - e.size());
}

// The second operand of FETCH, INSERT and SORT: one of the table's own
// fields (the table item itself and the items up to its last field), or a
// position.
struct Target {
  bool field = false;
  int32_t position = 0;
  Operand value;  // the field in the entry buffer
  size_t offset = 0;
};

Target Classify(const Prepared& p, Op operand) {
  Target t;
  if (operand == kOmitted || operand == kInvalid) {
    core::FatalError(detail::OperationText(), core::kInternalReservedReference);
  }
  if (operand == kNumberTop || operand == kRealTop || operand == kTextTop) {
    t.position = values::AsLong(Resolve(operand, Access::kRead));
    return t;
  }
  ItemRef r;
  if (operand == kReferenceTop) {
    Reference ref = PopReference();
    if (!LocateItem(ref.index, ref.table, ref.area, &r)) {
      detail::BadDeclaration();
    }
  } else if (!LocateItem(operand.raw(), CurrentTable(), CurrentArea(), &r)) {
    detail::BadDeclaration();
  }
  ItemRef b;
  if (!detail::FollowParameter(r, &b)) {  // a stack entry
    t.position = values::AsLong(ValueOf(r, Access::kRead));
    return t;
  }
  const uint8_t* base = TableOf(p.table.table).bytes;
  size_t last = Get16(p.block + kBlockLastField) & ~kGlobalBit;
  if (b.table == p.table.table && b.item >= p.table.item &&
      static_cast<size_t>(b.item - base) <= last) {
    Operand v = ValueOf(b, Access::kRead);
    if (v.address != nullptr && v.address >= p.buffer &&
        v.address + v.length <= p.buffer + p.length) {
      t.field = true;
      t.value = v;
      t.offset = static_cast<size_t>(v.address - p.buffer);
      return t;
    }
  }
  t.position = values::AsLong(ValueOf(b, Access::kRead));
  return t;
}

// The comparison of two entries' (padded) field values.
int CompareField(const Target& t, const uint8_t* a, const uint8_t* b) {
  Operand left = t.value, right = t.value;
  left.address = const_cast<uint8_t*>(a) + t.offset;
  right.address = const_cast<uint8_t*>(b) + t.offset;
  return values::Compare(left, right);
}

// The entry at `place`, padded, compared with the buffer.
int CompareWithBuffer(const Prepared& p, const Target& t, size_t place) {
  std::string e = p.list->entries[place];
  e.resize(p.length, ' ');
  return CompareField(t, reinterpret_cast<const uint8_t*>(e.data()), p.buffer);
}

// First place whose value is not less than the buffer's (lower) or greater
// than it (upper), halving the range at each probe.
size_t Search(const Prepared& p, const Target& t, bool upper) {
  size_t lo = 0, hi = p.count();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    int c = CompareWithBuffer(p, t, mid);
    if (c < 0 || (upper && c == 0)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

}  // namespace

namespace detail {
void ResetEntryLists() { Lists().clear(); }
}  // namespace detail

void TABLEEMPTY(Op table) {
  Prepared p = Prepare(table);
  FreeList(Get32(p.block + kBlockList));
  Put32(p.block + kBlockList, kNoHandle);
  p.Set(kNoEntry, 0, kTableNew);
}

void TABLEFETCH(Op table, Op position_or_field) {
  Prepared p = Prepare(table);
  Target t = Classify(p, position_or_field);
  int32_t n = t.position;
  if (t.field) {
    size_t k = Search(p, t, false);
    if (k == p.count()) {
      core::SetError(core::kErrEntryNotFound);
      p.Set(kNoEntry, 0, kTableFetchFailed);
      return;
    }
    n = static_cast<int32_t>(k + 1);
    if (CompareWithBuffer(p, t, k) != 0) {
      // Only a greater value: it becomes current, the buffer stays.
      core::SetError(core::kErrEntryNotFound);
      p.Set(n, static_cast<uint16_t>(n), kTableFetchFailed);
      return;
    }
  } else if (n < 1 || static_cast<size_t>(n) > p.count()) {
    core::SetError(core::kErrEntryNotFound);
    p.Set(p.count() > 0 ? 1 : kNoEntry, 1, kTableFetchFailed);
    return;
  }
  Load(p, static_cast<size_t>(n - 1));
  p.Set(n, static_cast<uint16_t>(n), kTableFetched);
}

void TABLEINSERT(Op table, Op position_or_field) {
  Prepared p = Prepare(table);
  size_t place = p.count();
  if (position_or_field != kOmitted) {
    Target t = Classify(p, position_or_field);
    if (t.field) {
      place = Search(p, t, true);
    } else if (t.position >= 1 &&
               static_cast<size_t>(t.position) <= p.count()) {
      place = static_cast<size_t>(t.position - 1);
    }
  }
  if (p.count() >= kMaxTableEntries) {
    core::SetError(core::kErrInsufficientMemory);
    p.SetState(kTableInsertFailed);
    return;
  }
  p.list->entries.insert(p.list->entries.begin() + place, Stored(p));
  int32_t n = static_cast<int32_t>(place + 1);
  p.Set(n, static_cast<uint16_t>(n), kTableInserted);
}

void TABLEREWRITE(Op table) {
  Prepared p = Prepare(table);
  uint8_t s = p.state();
  int32_t cur = p.current();
  if ((s != kTableFetched && s != kTableInserted && s != kTableRewritten) ||
      cur < 1 || static_cast<size_t>(cur) > p.count()) {
    core::SetError(core::kErrEntryNotAvailable);
    return;
  }
  p.list->entries[static_cast<size_t>(cur - 1)] = Stored(p);
  p.SetState(kTableRewritten);
}

void TABLEREMOVE(Op table) {
  Prepared p = Prepare(table);
  uint8_t s = p.state();
  int32_t cur = p.current();
  if ((s == kTableFetched || s == kTableInserted) && cur >= 1 &&
      static_cast<size_t>(cur) <= p.count()) {
    p.list->entries.erase(p.list->entries.begin() + (cur - 1));
  } else {
    core::SetError(core::kErrEntryNotAvailable);
  }
  p.Set(kNoEntry, 0, kTableRemoved);
}

void TABLEPOSITION(Op table) {
  Prepared p = Prepare(table);
  PushLong(Get16(p.block + kBlockPosition));
}

void TABLECOUNT(Op table) {
  Prepared p = Prepare(table);
  PushLong(static_cast<int32_t>(p.count()));
}

void TABLESORT(Op table, Op field) {
  Prepared p = Prepare(table);
  Target t = Classify(p, field);
  std::vector<std::string>& entries = p.list->entries;
  if (t.field && entries.size() >= 2) {
    // A bottom-up merge sort over padded copies: stable, and it only ever
    // compares entries that exist, whatever the comparison answers.
    std::vector<std::string> a(entries), b(entries.size());
    for (auto& e : a) e.resize(p.length, ' ');
    std::vector<size_t> order(a.size()), merged(a.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto bytes = [&](size_t i) {
      return reinterpret_cast<const uint8_t*>(a[i].data());
    };
    for (size_t width = 1; width < order.size(); width *= 2) {
      for (size_t lo = 0; lo < order.size(); lo += 2 * width) {
        size_t mid = std::min(lo + width, order.size());
        size_t hi = std::min(lo + 2 * width, order.size());
        size_t i = lo, j = mid, k = lo;
        while (i < mid && j < hi) {
          merged[k++] = CompareField(t, bytes(order[j]), bytes(order[i])) < 0
                            ? order[j++]
                            : order[i++];
        }
        while (i < mid) merged[k++] = order[i++];
        while (j < hi) merged[k++] = order[j++];
      }
      order.swap(merged);
    }
    for (size_t i = 0; i < order.size(); ++i) {
      b[i] = std::move(entries[order[i]]);
    }
    entries.swap(b);
  }
  p.Set(kNoEntry, 0, kTableSorted);
}

}  // namespace korvel::exec
