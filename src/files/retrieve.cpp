// Retrieval: SET, NEXT, PREVIOUS, SKIP, GET, EOF, BOF and POINTER.
//
// The sequence stands at a position: a record number in record order, or in
// key order an entry of the sequence key (its leaf copy, the index in it,
// and the entry itself in the key's position buffer). Two flags say whether
// the next NEXT or PREVIOUS returns the entry at the position (0x20, 0x40)
// instead of the one after or before it; flag 0x08 starts afresh from the
// first (NEXT) or last (PREVIOUS) record. A change to the key that touches
// the copied leaf sets more-flag 0x08, and the position is then found again
// from the entry before it is used.
#include <cstring>

#include "core/core.h"
#include "files/files.h"
#include "files/internal.h"
#include "values/values.h"

namespace korvel::files {

using values::Get32;

namespace {

constexpr uint8_t kClearSet =
    kPosAtBeginning | kPosAtEnd | kPosAfresh | kPosNextHere | kPosPreviousHere;

size_t Es(const KeyDeclaration& k) { return k.key_length + 4u; }

uint8_t Not(uint8_t bits) { return static_cast<uint8_t>(~bits); }

// The Ctrl-Break check of the record reading loops.
void PollBreak() {
  if (GetFileHooks().break_check != nullptr) GetFileHooks().break_check();
}

// The position's leaf copy, refreshed when the position is in the root
// (the root buffer is always current).
void SyncRoot(DataFile& d, KeyDeclaration& k) {
  if (d.position_node_number == k.descriptor.root_node) {
    d.position_node = k.descriptor.root;
  }
}

uint32_t RecordAtPosition(DataFile& d, KeyDeclaration& k) {
  SyncRoot(d, k);
  if (d.position_index >= d.position_node[kNdCount]) return 0;
  return Get32(NodeEntry(d.position_node.data(), d.position_index, Es(k)));
}

// Copies the entry at the position into the key's position buffer.
void KeepEntry(DataFile& d, KeyDeclaration& k) {
  SyncRoot(d, k);
  if (d.position_index < d.position_node[kNdCount]) {
    std::memcpy(k.descriptor.position.data(),
                NodeEntry(d.position_node.data(), d.position_index, Es(k)),
                Es(k));
  }
}

// Descends to the leftmost leaf. Returns the first record (0: empty key).
uint32_t FirstEntry(DataFile& d, KeyDeclaration& k) {
  KeyDescriptor& kd = k.descriptor;
  NodeImage img = kd.root;
  uint32_t node = kd.root_node;
  for (uint16_t level = 1; level < kd.depth && img[kNdCount] > 0; ++level) {
    node = Get32(NodeEntry(img.data(), 0, Es(k)));
    ReadNode(k, node, img.data());
  }
  d.position_node = img;
  d.position_node_number = node;
  d.position_index = 0;
  return img[kNdCount] > 0 ? Get32(NodeEntry(img.data(), 0, Es(k))) : 0;
}

// Positions at the last entry. Returns its record (0: empty key).
uint32_t LastEntry(DataFile& d, KeyDeclaration& k) {
  KeyDescriptor& kd = k.descriptor;
  if (kd.entry_count == 0) {
    d.position_node = kd.root;
    d.position_node_number = kd.root_node;
    d.position_index = 0;
    return 0;
  }
  ReadNode(k, kd.last_leaf, d.position_node.data());
  d.position_node_number = kd.last_leaf;
  const uint8_t count = d.position_node[kNdCount];
  d.position_index = static_cast<uint8_t>(count > 0 ? count - 1 : 0);
  return count > 0
             ? Get32(NodeEntry(d.position_node.data(), d.position_index, Es(k)))
             : 0;
}

// A walk along the leaves trusts no link: each step checks that the entry
// it reaches follows the one it leaves, (value, number) strictly ascending,
// and that a neighbour's back link names the leaf it came from. A cycle, a
// link backwards or into another level, or entries out of order therefore
// stop the walk with 38 naming the key file instead of looping or returning
// records out of order.
[[noreturn]] void RaiseDamaged(const KeyDeclaration& k) {
  detail::Raise(k.descriptor.handle, "ERROR IN GETNODE",
                core::kErrInvalidKeyFile);
}

// Raises unless entry `a` comes before entry `b` in key order.
void CheckAscending(const KeyDeclaration& k, const uint8_t* a,
                    const uint8_t* b) {
  const int c = std::memcmp(a + 4, b + 4, k.key_length);
  if (c > 0 || (c == 0 && Get32(a) >= Get32(b))) RaiseDamaged(k);
}

// A leaf just entered in a sequence: its records are read next, one after
// another, each in a place of the data file unrelated to the last. Asking
// for them together lets their reads overlap.
void WillReadRecords(const DataFile& d, const KeyDeclaration& k,
                     const uint8_t* leaf) {
  const size_t count = leaf[kNdCount];
  if (count == 0) return;
  uint64_t offsets[kNodeSpace / 5];
  size_t n = 0;
  for (size_t i = 0; i < count && n < std::size(offsets); ++i) {
    const RecordNumber r = Get32(NodeEntry(leaf, i, Es(k)));
    if (r >= 1 && r <= d.record_count) offsets[n++] = RecordOffset(d, r);
  }
  platform::Current().file.will_read(d.handle, offsets, n, d.record_length);
}

// Halfway through a leaf of a forward sequence the records of the next leaf
// are asked for as well, so that their reads overlap with this leaf's. The
// next leaf is read here without raising anything: one that cannot be read
// now is read again, and its fault raised, when the sequence reaches it.
void WillReadNextLeaf(const DataFile& d, const KeyDeclaration& k,
                      const uint8_t* leaf) {
  const KeyDescriptor& kd = k.descriptor;
  const uint32_t next = NodeNext(leaf);
  if (next == 0 || next > kd.node_count || next == kd.root_node) return;
  NodeImage img;
  if (kd.cached_nodes != 0) {
    // A cached key is read from its cache only; a node not held there is
    // left for the sequence to read.
    if (Caches().read_node == nullptr ||
        !Caches().read_node(const_cast<KeyDeclaration&>(k), next, img.data())) {
      return;
    }
  } else {
    uint32_t got = 0;
    if (platform::Current().file.read_at(kd.handle, uint64_t{next} * kNodeSize,
                                         img.data(), kNodeSize, &got) != 0 ||
        got != kNodeSize) {
      return;
    }
  }
  if (img[kNdCount] > kd.node_capacity) return;
  WillReadRecords(d, k, img.data());
}

// Moves to the next entry. Past the end the position stays where it was and
// the result is record count + 1.
uint32_t NextEntry(DataFile& d, KeyDeclaration& k, bool* past_end) {
  SyncRoot(d, k);
  *past_end = false;
  const uint8_t count = d.position_node[kNdCount];
  if (d.position_index + 1 < count) {
    ++d.position_index;
    if (d.position_index == count / 2) {
      WillReadNextLeaf(d, k, d.position_node.data());
    }
    const uint8_t* e =
        NodeEntry(d.position_node.data(), d.position_index, Es(k));
    CheckAscending(k, e - Es(k), e);
    return Get32(e);
  }
  const uint32_t next = NodeNext(d.position_node.data());
  NodeImage img;
  if (next != 0) ReadNode(k, next, img.data());
  if (next == 0 || img[kNdCount] == 0) {
    *past_end = true;
    return d.record_count + 1;
  }
  if (NodePrevious(img.data()) != d.position_node_number) RaiseDamaged(k);
  if (count > 0) {
    CheckAscending(k, NodeEntry(d.position_node.data(), count - 1u, Es(k)),
                   NodeEntry(img.data(), 0, Es(k)));
  }
  d.position_node = img;
  d.position_node_number = next;
  d.position_index = 0;
  WillReadRecords(d, k, img.data());
  return Get32(NodeEntry(img.data(), 0, Es(k)));
}

// Moves to the previous entry; 0 before the start (position unchanged, and
// *before_start set when given).
uint32_t PreviousEntry(DataFile& d, KeyDeclaration& k,
                       bool* before_start = nullptr) {
  SyncRoot(d, k);
  if (before_start != nullptr) *before_start = false;
  if (d.position_index == 0 || d.position_node[kNdCount] == 0) {
    const uint32_t previous = NodePrevious(d.position_node.data());
    NodeImage img;
    if (previous != 0) ReadNode(k, previous, img.data());
    if (previous == 0 || img[kNdCount] == 0) {
      if (before_start != nullptr) *before_start = true;
      return 0;
    }
    if (NodeNext(img.data()) != d.position_node_number) RaiseDamaged(k);
    if (d.position_node[kNdCount] > 0) {
      CheckAscending(k, NodeEntry(img.data(), img[kNdCount] - 1u, Es(k)),
                     NodeEntry(d.position_node.data(), 0, Es(k)));
    }
    d.position_node = img;
    d.position_node_number = previous;
    d.position_index = img[kNdCount];
    WillReadRecords(d, k, img.data());
  } else {
    if (d.position_index > d.position_node[kNdCount]) {
      d.position_index = d.position_node[kNdCount];
    }
    if (d.position_index < d.position_node[kNdCount]) {
      const uint8_t* e =
          NodeEntry(d.position_node.data(), d.position_index, Es(k));
      CheckAscending(k, e - Es(k), e);
    }
  }
  --d.position_index;
  return Get32(NodeEntry(d.position_node.data(), d.position_index, Es(k)));
}

// Finds entry number n (from 1) for a cursor; false past the end.
bool EntryNumber(KeyDeclaration& k, uint32_t n, uint32_t* node, uint8_t* index,
                 NodeImage* img) {
  KeyDescriptor& kd = k.descriptor;
  if (kd.entry_count == 0 || n == 0 || n > kd.entry_count) return false;
  *img = kd.root;
  *node = kd.root_node;
  for (uint16_t level = 1; level < kd.depth && (*img)[kNdCount] > 0; ++level) {
    *node = Get32(NodeEntry(img->data(), 0, Es(k)));
    ReadNode(k, *node, img->data());
  }
  uint64_t running = 0, hops = 0;
  for (;;) {
    const uint8_t count = (*img)[kNdCount];
    if (running + count >= n) {
      *index = static_cast<uint8_t>(n - running - 1);
      return true;
    }
    running += count;
    const uint32_t next = NodeNext(img->data());
    if (next == 0 || ++hops > kd.node_count) return false;
    *node = next;
    ReadNode(k, next, img->data());
  }
}

// Finds the key position again after a change touched its leaf.
void Refind(DataFile& d, KeyDeclaration& k, bool for_next) {
  const uint8_t* pos = k.descriptor.position.data();
  SearchResult r;
  (void)Search(k, pos + 4, Get32(pos), true, &r);
  d.position_node = r.image;
  d.position_node_number = r.node;
  d.position_index = r.index;
  const bool exact = r.status == SearchResult::kExact;
  if (for_next) {
    // Not found exactly: the entry found is already the next one.
    if (!exact) d.position_flags |= kPosNextHere;
  } else if (!exact) {
    // The entry found lies after the old position: PREVIOUS steps back.
    d.position_flags &= Not(kPosPreviousHere);
  }
  d.more_flags &= Not(kMoreRefind);
}

void OpenIfClosed(FileDeclaration& f, Operation code, std::string_view text) {
  if (f.data.open_state == kOpenClosed) (void)OpenForOperation(f, code, text);
}

void OpenKeys(FileDeclaration& f, std::string_view text) {
  const uint16_t e = OpenKeyFiles(f, kOpImplicit);
  if (e != 0) core::FatalError(FileName(f.data.handle, text), e);
}

uint16_t Soft(uint16_t e) {
  core::SetError(e);
  return e;
}

bool HasLiveRecords(const DataFile& d) {
  return d.record_count - d.deleted_count != 0;
}

// Common start of every SET.
void StartSet(FileDeclaration& f, KeyDeclaration* key) {
  core::ClearError();
  OpenIfClosed(f, kOpImplicit, "ERROR IN SET");
  DataFile& d = f.data;
  d.sequence_mode = key ? kSeqKeyOrder : kSeqRecordOrder;
  d.sequence_key = key;
  d.position_flags &= Not(kClearSet);
  d.more_flags &= Not(kMoreRefind);
  if (key) OpenKeys(f, "ERROR IN SET");
}

// Key order, empty key: nothing before, nothing after.
bool EmptyKeySet(DataFile& d, KeyDeclaration& k) {
  if (k.descriptor.entry_count != 0) return false;
  d.position_flags |=
      kPosAtBeginning | kPosAtEnd | kPosNextHere | kPosPreviousHere;
  d.sequence_position = 0;
  d.position_node = k.descriptor.root;
  d.position_node_number = k.descriptor.root_node;
  d.position_index = 0;
  d.more_flags |= kMoreFromValue;
  return true;
}

void ReadMemoOf(FileDeclaration& f) {
  if (f.memo) detail::MemoRead(f);
}

}  // namespace

// ---------------------------------------------------------------------------
// SET.

uint16_t Set(FileDeclaration& f) {
  StartSet(f, nullptr);
  DataFile& d = f.data;
  if (!HasLiveRecords(d)) {
    d.sequence_position = 0;
    d.position_flags |= kPosAtBeginning | kPosAtEnd;
    return 0;
  }
  d.position_flags |= kPosAfresh | kPosNextHere | kPosPreviousHere;
  d.sequence_position = 1;
  return 0;
}

uint16_t Set(FileDeclaration& f, uint32_t number) {
  StartSet(f, nullptr);
  DataFile& d = f.data;
  if (!HasLiveRecords(d)) {
    d.sequence_position = 0;
    d.position_flags |= kPosAtBeginning | kPosAtEnd;
    return 0;
  }
  if (number > d.record_count) {
    d.position_flags |= kPosAtEnd;
    number = d.record_count;
  }
  if (number == 0) {
    d.position_flags |= kPosAtBeginning;
    number = 1;
  }
  d.position_flags |= kPosNextHere | kPosPreviousHere;
  d.sequence_position = number;
  return 0;
}

uint16_t Set(FileDeclaration& f, KeyDeclaration& by,
             std::optional<RecordNumber> number) {
  StartSet(f, nullptr);
  DataFile& d = f.data;
  if (!HasLiveRecords(d)) {
    d.sequence_position = 0;
    d.position_flags |= kPosAtBeginning | kPosAtEnd;
    return 0;
  }
  OpenKeys(f, "ERROR IN SET");
  if (by.descriptor.entry_count == 0) {
    d.sequence_position = 0;
    d.position_flags |= kPosAtBeginning | kPosAtEnd;
    return 0;
  }
  uint8_t value[kMaxKeyLength];
  BuildKeyValue(by, value);
  SearchResult r;
  (void)Search(by, value, number.value_or(0), number.has_value(), &r);
  if (r.status == SearchResult::kPastEnd) {
    d.position_flags |= kPosAtEnd | kPosPreviousHere;
    d.sequence_position = by.descriptor.last_record;
    return 0;
  }
  const bool exact = r.status == SearchResult::kExact;
  d.sequence_position = r.pointer;
  if (r.pointer == d.first_live && !exact) d.position_flags |= kPosAtBeginning;
  d.position_flags |= kPosNextHere;
  if (exact) d.position_flags |= kPosPreviousHere;
  return 0;
}

uint16_t Set(KeyDeclaration& k) {
  FileDeclaration& f = *k.file;
  StartSet(f, &k);
  DataFile& d = f.data;
  if (EmptyKeySet(d, k)) {
    // Entries added before the first NEXT are read from the start.
    d.position_flags |= kPosAfresh;
    return 0;
  }
  d.position_flags |= kPosAfresh | kPosNextHere | kPosPreviousHere;
  d.more_flags |= kMoreFromValue;
  return 0;
}

uint16_t Set(KeyDeclaration& k, KeyDeclaration& by,
             std::optional<RecordNumber> number) {
  FileDeclaration& f = *k.file;
  StartSet(f, &k);
  DataFile& d = f.data;
  KeyDescriptor& kd = k.descriptor;
  uint8_t* pos = kd.position.data();
  if (EmptyKeySet(d, k)) {
    // Entries added before the first NEXT are read from the value on.
    BuildKeyValue(by, pos + 4);
    values::Put32(pos, number.value_or(0));
    return 0;
  }
  BuildKeyValue(by, pos + 4);
  SearchResult r;
  (void)Search(k, pos + 4, number.value_or(0), number.has_value(), &r);
  if (r.status == SearchResult::kPastEnd) {
    // Beyond every entry: the position moves to the last entry, so that
    // NEXT gives 33 at once, PREVIOUS reads that entry and a SKIP counts
    // from it.
    d.sequence_position = LastEntry(d, k);
    d.position_flags |= kPosAtEnd | kPosPreviousHere;
    KeepEntry(d, k);
    d.more_flags |= kMoreFromValue;
    return 0;
  } else {
    const bool exact = r.status == SearchResult::kExact;
    d.position_node = r.image;
    d.position_node_number = r.node;
    d.position_index = r.index;
    d.sequence_position = r.pointer;
    if (r.pointer == kd.first_record && !exact) {
      d.position_flags |= kPosAtBeginning;
    }
    d.position_flags |= kPosNextHere;
    if (exact) {
      d.position_flags |= kPosPreviousHere;
    } else {
      d.position_flags &= Not(kPosPreviousHere);
    }
  }
  // The key position keeps the point searched for: the entry found when it
  // matched, else the value (and number) asked for, so that finding it
  // again after a change gives the same first entry not less than it.
  values::Put32(
      pos, r.status == SearchResult::kExact ? r.pointer : number.value_or(0));
  d.more_flags |= kMoreFromValue;
  return 0;
}

uint16_t Set(KeyDeclaration& k, uint32_t ordinal) {
  FileDeclaration& f = *k.file;
  StartSet(f, &k);
  DataFile& d = f.data;
  if (EmptyKeySet(d, k)) {
    d.position_flags |= kPosAfresh;
    return 0;
  }
  KeyDescriptor& kd = k.descriptor;
  if (ordinal > kd.entry_count) {
    d.position_flags |= kPosAtEnd;
    ordinal = kd.entry_count;
  }
  if (ordinal == 0) {
    d.position_flags |= kPosAtBeginning;
    ordinal = 1;
  }
  uint32_t node = 0;
  uint8_t index = 0;
  NodeImage img;
  if (!EntryNumber(k, ordinal, &node, &index, &img)) {
    d.position_flags |= kPosAtEnd | kPosPreviousHere;
  } else {
    d.position_node = img;
    d.position_node_number = node;
    d.position_index = index;
    KeepEntry(d, k);
    d.sequence_position = Get32(kd.position.data());
    d.position_flags |= kPosNextHere | kPosPreviousHere;
  }
  d.more_flags |= kMoreFromValue;
  return 0;
}

// ---------------------------------------------------------------------------
// NEXT and PREVIOUS.
//
// A step reads the record the sequence reaches in its direction, passing
// over deleted records, and makes it the current one; at an end it reads
// nothing, stands where it stood and gives 33.

namespace {

// The flag a step towards an end sets there: end for NEXT, beginning for
// PREVIOUS.
constexpr uint8_t EndFlag(bool forward) {
  return forward ? kPosAtEnd : kPosAtBeginning;
}

// The flag that makes a step return the entry at the position.
constexpr uint8_t HereFlag(bool forward) {
  return forward ? kPosNextHere : kPosPreviousHere;
}

// What a step in key order reached: the record of an entry, or 0 / record
// count + 1 at an end (`from_entry` false unless it was read from an entry).
struct Reached {
  RecordNumber record = 0;
  bool from_entry = false;
};

// Before the first step: a closed file, an empty one or no sequence read
// nothing and stand at the end stepped towards (false then); otherwise the
// end flags, the current record and the other direction's flag are cleared.
bool StartStep(DataFile& d, bool forward) {
  if (d.open_state == kOpenClosed) {
    d.position_flags |= EndFlag(forward);
    return false;
  }
  if (d.record_count == 0) {
    d.position_flags |= EndFlag(forward);
    if (d.sequence_mode == kSeqKeyOrder) d.position_flags |= kPosAfresh;
    return false;
  }
  d.position_flags &=
      Not(kPosAtEnd | kPosAtBeginning | kPosCurrent | HereFlag(!forward));
  if (d.sequence_mode == kSeqNone) {
    d.position_flags |= EndFlag(forward);
    return false;
  }
  return true;
}

// Record order: the record number after (before) `pos`, or the remembered
// position itself, or the first (last live) record when starting afresh.
RecordNumber StepRecordOrder(DataFile& d, bool forward, RecordNumber remembered,
                             RecordNumber pos) {
  pos = forward ? pos + 1 : pos - 1;
  if (d.position_flags & HereFlag(forward)) {
    d.position_flags &= Not(HereFlag(forward));
    pos = remembered;
  }
  if (d.position_flags & kPosAfresh) {
    d.position_flags &= Not(kPosAfresh);
    pos = forward ? 1 : d.last_live;
  }
  return pos;
}

// Key order, starting afresh: the first (last) entry.
Reached StepAfresh(DataFile& d, KeyDeclaration& k, bool forward) {
  d.position_flags &= Not(kPosAfresh | HereFlag(forward));
  d.more_flags &= Not(kMoreFromValue | kMoreRefind);
  Reached r;
  r.record = forward ? FirstEntry(d, k) : LastEntry(d, k);
  r.from_entry = d.position_index < d.position_node[kNdCount];
  return r;
}

// Key order, from the position (found again first after a change): the
// entry at it when the step returns it, else the next (previous) entry.
Reached StepFromPosition(DataFile& d, KeyDeclaration& k, bool forward) {
  if (d.more_flags & kMoreRefind) Refind(d, k, forward);
  d.more_flags &= Not(kMoreFromValue);
  SyncRoot(d, k);
  const uint8_t here = HereFlag(forward);
  const bool beyond_last = d.position_index >= d.position_node[kNdCount];
  Reached r;
  if ((d.position_flags & here) && !(beyond_last && !forward)) {
    d.position_flags &= Not(here);
    r.record = RecordAtPosition(d, k);
    r.from_entry = d.position_index < d.position_node[kNdCount];
  } else if (forward) {
    bool past_end = false;
    r.record = NextEntry(d, k, &past_end);
    r.from_entry = !past_end;
  } else {
    // Standing past the last entry, the entry before is the last.
    d.position_flags &= Not(here);
    bool before_start = false;
    r.record = PreviousEntry(d, k, &before_start);
    r.from_entry = !before_start;
  }
  return r;
}

// Key order: the record of the entry the step reaches (0 or record count + 1
// at an end), checked against the file.
RecordNumber StepKeyOrder(DataFile& d, KeyDeclaration* k, bool forward) {
  if (k == nullptr || !k->descriptor.open) {
    core::FatalError(k ? FileName(k->descriptor.handle, d.path) : d.path,
                     core::kErrFileNotOpen);
  }
  const Reached r = (d.position_flags & kPosAfresh)
                        ? StepAfresh(d, *k, forward)
                        : StepFromPosition(d, *k, forward);
  // An entry names a record of the file, and a key that says it is empty
  // has no entries to read: otherwise the key is damaged.
  if (r.from_entry && (r.record == 0 || r.record > d.record_count ||
                       k->descriptor.entry_count == 0)) {
    RaiseDamaged(*k);
  }
  // A key without entries has no position to come back to: entries added
  // before the next read are read from the start.
  if (k->descriptor.entry_count == 0) d.position_flags |= kPosAfresh;
  return r.record;
}

// Nothing at or beyond the position: the sequence stays where it was and
// stands at the end.
void StopAtEnd(DataFile& d, bool forward, RecordNumber remembered,
               RecordNumber candidate) {
  d.sequence_position = remembered;
  if (candidate == 0) {
    // Nothing at or after (before) the position: the other direction
    // returns the entry there, as after any read past an end.
    d.position_flags |= HereFlag(!forward);
  } else if (forward) {
    d.position_flags |= kPosPreviousHere;
  }
  d.position_flags |= EndFlag(forward);
}

// The record read becomes the current record and the position; reaching the
// last (first) record of the order sets the end flag.
void Arrive(FileDeclaration& f, KeyDeclaration* k, RecordNumber candidate,
            bool forward) {
  DataFile& d = f.data;
  if (d.sequence_mode == kSeqRecordOrder) {
    if (candidate == (forward ? d.last_live : d.first_live)) {
      d.position_flags |= EndFlag(forward);
    }
  } else {
    if (candidate ==
        (forward ? k->descriptor.last_record : k->descriptor.first_record)) {
      d.position_flags |= EndFlag(forward);
    }
    KeepEntry(d, *k);
  }
  d.position_flags |= kPosCurrent;
  d.position_flags &= Not(kPosNextHere);
  d.sequence_position = candidate;
  d.current_record = candidate;
  ReadMemoOf(f);
}

// One NEXT (forward) or PREVIOUS: steps until a live record or an end, with
// the break check before each step.
uint16_t Step(FileDeclaration& f, bool forward) {
  core::ClearError();
  DataFile& d = f.data;
  if (!StartStep(d, forward)) return Soft(core::kErrRecordNotAvailable);
  const RecordNumber remembered = d.sequence_position;
  RecordNumber pos = remembered;
  for (;;) {
    PollBreak();
    KeyDeclaration* k = d.sequence_key;
    RecordNumber candidate;
    if (d.sequence_mode == kSeqRecordOrder) {
      pos = StepRecordOrder(d, forward, remembered, pos);
      candidate = pos;
    } else {
      candidate = StepKeyOrder(d, k, forward);
    }
    if (candidate == 0 || candidate > d.record_count) {
      StopAtEnd(d, forward, remembered, candidate);
      return Soft(core::kErrRecordNotAvailable);
    }
    ReadRecord(f, candidate);
    if (d.record_status & kStatusDeleted) continue;
    Arrive(f, k, candidate, forward);
    return 0;
  }
}

}  // namespace

uint16_t Next(FileDeclaration& f) { return Step(f, true); }
uint16_t Previous(FileDeclaration& f) { return Step(f, false); }

// ---------------------------------------------------------------------------
// SKIP.
//
// A skip moves the position by a count of live records (entries in key
// order) without reading the records; it stops at the last (first) one, and
// standing there sets the end flag.

namespace {

// Key order, starting afresh: the first entry, which counts as the first
// step, or the last entry. After a change the position is found again.
// Returns the steps left.
uint64_t EnterKeySkip(DataFile& d, KeyDeclaration& k, bool forward,
                      uint64_t steps) {
  if (d.position_flags & kPosAfresh) {
    d.position_flags &= Not(kPosAfresh);
    if (forward) {
      (void)FirstEntry(d, k);
      --steps;
    } else {
      (void)LastEntry(d, k);
    }
  } else if (d.more_flags & kMoreRefind) {
    Refind(d, k, true);
    d.position_flags &= Not(kPosNextHere | kPosPreviousHere);
  }
  return steps;
}

// Key order, forwards: `steps` entries on, stopping at the last entry.
void SkipEntriesForward(DataFile& d, KeyDeclaration& k, uint64_t steps) {
  bool past_end = false;
  while (steps > 0 && !past_end) {
    (void)NextEntry(d, k, &past_end);
    --steps;
  }
  if (past_end || d.position_index >= d.position_node[kNdCount]) {
    // Ran out of entries: the sequence stands beyond the last entry,
    // so the next PREVIOUS reads it again.
    (void)LastEntry(d, k);
    d.position_flags |= kPosPreviousHere;
  }
  if (RecordAtPosition(d, k) == k.descriptor.last_record) {
    d.position_flags |= kPosAtEnd;
  }
}

// Key order, backwards: `steps` entries back, stopping at the first entry.
void SkipEntriesBackward(DataFile& d, KeyDeclaration& k, uint64_t steps) {
  bool before_start = false;
  while (steps > 0 && !before_start) {
    before_start = PreviousEntry(d, k) == 0;
    --steps;
  }
  if (before_start) {
    // Likewise before the first entry: the next NEXT reads it, so that
    // a step back from the first record is undone by one NEXT.
    (void)FirstEntry(d, k);
    d.position_flags |= kPosNextHere;
  }
  if (RecordAtPosition(d, k) == k.descriptor.first_record) {
    d.position_flags |= kPosAtBeginning;
  }
  // Stepped back from past the end onto the last entry: nothing
  // follows it.
  if (RecordAtPosition(d, k) == k.descriptor.last_record) {
    d.position_flags |= kPosAtEnd;
  }
}

// Key order: skips entries of the sequence key and keeps the entry reached.
void SkipKeyOrder(DataFile& d, bool forward, uint64_t steps) {
  KeyDeclaration* k = d.sequence_key;
  if (k == nullptr || !k->descriptor.open) return;
  if (k->descriptor.entry_count == 0) {
    d.position_flags |= kPosAfresh;
    return;
  }
  steps = EnterKeySkip(d, *k, forward, steps);
  // The key position now names an entry, not a value.
  d.more_flags &= Not(kMoreFromValue | kMoreRefind);
  if (forward) {
    SkipEntriesForward(d, *k, steps);
  } else {
    SkipEntriesBackward(d, *k, steps);
  }
  KeepEntry(d, *k);
  d.sequence_position = RecordAtPosition(d, *k);
}

// Record order, forwards: `steps` live records on from `pos`, stopping at
// the last live record. Returns the record reached.
RecordNumber SkipRecordsForward(FileDeclaration& f, RecordNumber pos,
                                uint64_t steps) {
  DataFile& d = f.data;
  while (steps > 0 && pos < d.last_live) {
    PollBreak();
    ++pos;
    if (!(ReadStatus(f, pos) & kStatusDeleted)) --steps;
  }
  if (pos >= d.last_live) {
    pos = d.last_live;
    d.position_flags |= kPosAtEnd;
    if (steps > 0) d.position_flags |= kPosAfresh;
  }
  return pos;
}

// Record order, backwards: `steps` live records back from `pos`, stopping at
// the first live record. Returns the record reached.
RecordNumber SkipRecordsBackward(FileDeclaration& f, RecordNumber pos,
                                 uint64_t steps) {
  DataFile& d = f.data;
  while (steps > 0 && pos > d.first_live) {
    PollBreak();
    if (pos > d.record_count) pos = d.record_count + 1;
    --pos;
    if (!(ReadStatus(f, pos) & kStatusDeleted)) --steps;
  }
  if (pos <= d.first_live) {
    pos = d.first_live;
    d.position_flags |= kPosAtBeginning;
    if (steps > 0) d.position_flags |= kPosAfresh;
  }
  return pos;
}

// Record order: starting afresh stands on the first record, which counts as
// the first step, or on the last live record; then skips live records.
void SkipRecordOrder(FileDeclaration& f, bool forward, uint64_t steps) {
  DataFile& d = f.data;
  RecordNumber pos = d.sequence_position;
  if (d.position_flags & kPosAfresh) {
    d.position_flags &= Not(kPosAfresh);
    d.more_flags &= Not(kMoreFromValue);
    if (forward) {
      pos = 1;
      --steps;
    } else {
      pos = d.last_live;
    }
  }
  pos = forward ? SkipRecordsForward(f, pos, steps)
                : SkipRecordsBackward(f, pos, steps);
  d.sequence_position = pos;
}

}  // namespace

uint16_t Skip(FileDeclaration& f, int32_t count) {
  core::ClearError();
  DataFile& d = f.data;
  if (d.open_state == kOpenClosed || count == 0) return 0;
  if (!HasLiveRecords(d)) {
    d.position_flags |= kPosAtBeginning | kPosAtEnd;
    return 0;
  }
  d.position_flags &=
      Not(kPosAtEnd | kPosAtBeginning | kPosNextHere | kPosPreviousHere);
  const bool forward = count > 0;
  const uint64_t steps = forward ? static_cast<uint64_t>(count)
                                 : static_cast<uint64_t>(-int64_t{count});
  if (d.sequence_mode == kSeqKeyOrder) {
    SkipKeyOrder(d, forward, steps);
  } else if (d.sequence_mode == kSeqRecordOrder) {
    SkipRecordOrder(f, forward, steps);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// GET.

namespace {

uint16_t GetStart(FileDeclaration& f) {
  core::ClearError();
  f.data.position_flags &= Not(kPosCurrent);
  OpenIfClosed(f, kOpGet, "ERROR FROM GET");
  core::ClearError();
  if (!HasLiveRecords(f.data)) return Soft(core::kErrRecordNotFound);
  return 0;
}

uint16_t GetRecord(FileDeclaration& f, RecordNumber n) {
  DataFile& d = f.data;
  if (n == 0 || n > d.record_count) return Soft(core::kErrRecordNotFound);
  ReadRecord(f, n);
  if (d.record_status & kStatusDeleted) return Soft(core::kErrRecordNotFound);
  ReadMemoOf(f);
  d.position_flags |= kPosCurrent;
  d.current_record = n;
  return 0;
}

}  // namespace

uint16_t Get(FileDeclaration& f, RecordNumber number) {
  if (GetStart(f) != 0) return core::ErrorNumber();
  return GetRecord(f, number);
}

uint16_t Get(FileDeclaration& f, KeyDeclaration& by) {
  if (GetStart(f) != 0) return core::ErrorNumber();
  OpenKeys(f, "ERROR FROM GET");
  uint8_t value[kMaxKeyLength];
  BuildKeyValue(by, value);
  SearchResult r;
  (void)Search(by, value, 0, false, &r);
  if (r.status != SearchResult::kExact) return Soft(core::kErrRecordNotFound);
  return GetRecord(f, r.pointer);
}

uint16_t Get(KeyDeclaration& k, uint32_t ordinal) {
  FileDeclaration& f = *k.file;
  if (GetStart(f) != 0) return core::ErrorNumber();
  OpenKeys(f, "ERROR FROM GET");
  uint32_t node = 0;
  uint8_t index = 0;
  NodeImage img;
  if (!EntryNumber(k, ordinal, &node, &index, &img)) {
    return Soft(core::kErrRecordNotFound);
  }
  return GetRecord(f, Get32(NodeEntry(img.data(), index, Es(k))));
}

// ---------------------------------------------------------------------------
// EOF, BOF, POINTER.

int Eof(FileDeclaration& f) {
  const DataFile& d = f.data;
  if (d.open_state == kOpenClosed || !HasLiveRecords(d)) return 1;
  return (d.position_flags & kPosAtEnd) ? 1 : 0;
}

int Bof(FileDeclaration& f) {
  const DataFile& d = f.data;
  if (d.open_state == kOpenClosed || !HasLiveRecords(d)) return 1;
  return (d.position_flags & kPosAtBeginning) ? 1 : 0;
}

RecordNumber Pointer(FileDeclaration& f) {
  const DataFile& d = f.data;
  if (d.open_state == kOpenClosed || !(d.position_flags & kPosCurrent)) {
    return 0;
  }
  return d.current_record;
}

uint32_t Pointer(KeyDeclaration& k) {
  FileDeclaration& f = *k.file;
  const RecordNumber current = Pointer(f);
  if (current == 0 || !k.descriptor.open) return 0;
  uint32_t n = 0;
  for (const LeafEntry& e : KeyEntries(k)) {
    ++n;
    if (e.record == current) return n;
  }
  return 0;
}

}  // namespace korvel::files
