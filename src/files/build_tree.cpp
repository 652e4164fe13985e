// BUILD's tree writer: a key file laid out bottom-up from sorted entries,
// full nodes level by level, the header block last.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/core.h"
#include "files/files.h"
#include "files/internal.h"
#include "values/values.h"

namespace korvel::files::build {

using values::Get32;
using values::Put16;
using values::Put32;

namespace {
constexpr size_t kNodesPerWrite = 256;  // nodes written together
}  // namespace

TreeWriter::TreeWriter(platform::Handle key, size_t key_length,
                       uint8_t attributes, uint8_t components, Failure& failure)
    : key_(key),
      shape_(key_length),
      capacity_(NodeCapacity(key_length)),
      attributes_(attributes),
      components_(components),
      failure_(failure) {}

bool TreeWriter::Write(EntrySource& source, uint32_t entries,
                       EqualValues* equal, uint8_t* spare, size_t spare_bytes) {
  entries_ = entries;
  previous_.resize(shape_.entry_size);
  if (entries_ > 0) {
    if (!Layout() || !WriteLeaves(source, equal, spare, spare_bytes) ||
        !WriteLevels()) {
      return false;
    }
  }
  // The header block last, so that a key file cut short never carries a
  // header describing it.
  return WriteHeader();
}

// Level sizes: ceil(n / c) leaves, then ceil(L / c) per level up to one.
// Node 1 is the root; each level takes the next numbers; leaves come last.
bool TreeWriter::Layout() {
  const uint32_t c = capacity_;
  uint64_t total = 0;
  uint32_t size = (entries_ + c - 1) / c;
  for (;;) {
    level_size_.push_back(size);
    total += size;
    if (size == 1) break;
    size = (size + c - 1) / c;
  }
  if (total > UINT32_MAX) return failure_.Fail(core::kErrInsufficientMemory);
  node_count_ = static_cast<uint32_t>(total);
  level_start_.assign(level_size_.size(), 0);
  uint32_t next = 1;
  for (size_t i = level_size_.size(); i-- > 0;) {
    level_start_[i] = next;
    next += level_size_[i];
  }
  return true;
}

// The leaves, filled from the source in order; equal neighbours go to
// `equal` when it is set.
bool TreeWriter::WriteLeaves(EntrySource& source, EqualValues* equal,
                             uint8_t* spare, size_t spare_bytes) {
  const uint32_t c = capacity_;
  const size_t es = shape_.entry_size;
  const uint32_t leaves = level_size_[0], start = level_start_[0];
  uint32_t remaining = entries_;
  if (leaves > 1) LastsFor(leaves, spare, spare_bytes, 0);
  // The entry before the one being placed: in the node being filled, or
  // the last of the leaf before, kept in previous_ (null for the first).
  const uint8_t* previous = nullptr;
  bool in_group = false;  // the entry before closed a pair of equal values
  for (uint32_t i = 0; i < leaves; ++i) {
    uint8_t* node = NewNode(start + i);
    if (node == nullptr) return false;
    const uint32_t count = std::min(remaining, c);
    for (uint32_t j = 0; j < count; ++j) {
      const uint8_t* e = nullptr;
      if (!source.Next(&e)) return false;
      uint8_t* to = NodeEntry(node, j, es);
      shape_.Copy(to, e);
      if (first_record_ == 0 && i == 0 && j == 0) first_record_ = Get32(e);
      if (equal != nullptr) {
        if (previous != nullptr && shape_.SameValue(previous, to)) {
          if (!equal->Equal(previous, to, !in_group)) return false;
          in_group = true;
        } else {
          in_group = false;
        }
      }
      previous = to;
    }
    remaining -= count;
    last_record_ = Get32(NodeEntry(node, count - 1, es));
    CloseNode(node, count, i > 0 ? start + i - 1 : 0,
              i + 1 < leaves ? start + i + 1 : 0,
              leaves > 1 ? level_start_[1] + i / c : 0);
    if (leaves > 1) AddLast(node, start + i);
    // The buffer may be written and reused before the next leaf.
    std::memcpy(previous_.data(), previous, es);
    previous = previous_.data();
  }
  return FlushNodes();
}

// The place in the buffer for node `number`, the nodes before it written
// first when it does not follow them or the buffer is full; null when that
// write fails. The caller fills every byte of the node.
uint8_t* TreeWriter::NewNode(uint32_t number) {
  if (nodes_count_ > 0 && (number != nodes_first_ + nodes_count_ ||
                           nodes_count_ == kNodesPerWrite)) {
    if (!FlushNodes()) return nullptr;
  }
  if (nodes_count_ == 0) nodes_first_ = number;
  nodes_.resize(kNodesPerWrite * kNodeSize);
  return nodes_.data() + nodes_count_++ * kNodeSize;
}

// A node's header, and zeros past its count entries.
void TreeWriter::CloseNode(uint8_t* node, uint32_t count, uint32_t previous,
                           uint32_t next, uint32_t parent) const {
  node[kNdCount] = static_cast<uint8_t>(count);
  Put32(node + kNdNext, next);
  Put32(node + kNdPrevious, previous);
  Put32(node + kNdParent, parent);
  uint8_t* end = NodeEntry(node, count, shape_.entry_size);
  std::memset(end, 0, static_cast<size_t>(node + kNodeSize - end));
}

bool TreeWriter::FlushNodes() {
  if (nodes_count_ == 0) return true;
  if (!WriteAll(key_, uint64_t{nodes_first_} * kNodeSize, nodes_.data(),
                nodes_count_ * kNodeSize, failure_)) {
    return false;
  }
  nodes_count_ = 0;
  return true;
}

// The entry a node gives the level above: its last entry with the pointer
// replaced by the node's number.
void TreeWriter::AddLast(const uint8_t* image, uint32_t number) {
  const size_t es = shape_.entry_size;
  uint8_t* to = lasts_ + lasts_count_++ * es;
  shape_.Copy(to, NodeEntry(image, image[kNdCount] - 1u, es));
  Put32(to, number);
}

// Where the last entries of a level of `nodes` nodes go: `spare` when it
// is given and holds them, else lasts_memory_[which].
void TreeWriter::LastsFor(uint32_t nodes, uint8_t* spare, size_t spare_bytes,
                          size_t which) {
  const size_t bytes = size_t{nodes} * shape_.entry_size;
  if (spare != nullptr && bytes <= spare_bytes) {
    lasts_ = spare;
  } else {
    lasts_memory_[which].resize(bytes);
    lasts_ = lasts_memory_[which].data();
  }
  lasts_count_ = 0;
}

// Each level above from the last entries of the level below, kept as the
// level below was written (so the key file is never read back), c of them
// to a node.
bool TreeWriter::WriteLevels() {
  const uint32_t c = capacity_;
  const size_t es = shape_.entry_size;
  for (size_t level = 0; level + 1 < level_size_.size(); ++level) {
    const uint32_t below = level_size_[level];
    const uint32_t above = level_size_[level + 1];
    const uint32_t above_start = level_start_[level + 1];
    // The level above's own last entries go to the buffer the level below's
    // are not in.
    const uint8_t* below_lasts = lasts_;
    if (above > 1) LastsFor(above, nullptr, 0, (level + 1) % 2);
    for (uint32_t g = 0; g < above; ++g) {
      const uint32_t count = std::min(c, below - g * c);
      uint8_t* node = NewNode(above_start + g);
      if (node == nullptr) return false;
      std::memcpy(NodeEntry(node, 0, es), below_lasts + size_t{g} * c * es,
                  size_t{count} * es);
      CloseNode(node, count, g > 0 ? above_start + g - 1 : 0,
                g + 1 < above ? above_start + g + 1 : 0,
                above > 1 ? level_start_[level + 2] + g / c : 0);
      if (above > 1) AddLast(node, above_start + g);
    }
    if (!FlushNodes()) return false;
  }
  return true;
}

bool TreeWriter::WriteHeader() {
  const bool empty = entries_ == 0;
  std::vector<uint8_t> block(empty ? 2 * kNodeSize : kNodeSize, 0);
  uint8_t* h = block.data();
  Put32(h + kKhRoot, 1);
  Put32(h + kKhEntryCount, entries_);
  Put32(h + kKhNodeCount, empty ? 1 : node_count_);
  Put32(h + kKhLastLeaf, empty ? 1 : node_count_);
  Put32(h + kKhLastRecord, last_record_);
  Put32(h + kKhFirstRecord, first_record_);
  Put32(h + kKhReserved, 0);
  h[kKhAttributes] = attributes_;
  h[kKhCapacity] = capacity_;
  h[kKhComponents] = components_;
  Put16(h + kKhEntrySize, static_cast<uint16_t>(shape_.entry_size));
  Put16(h + kKhDepth, static_cast<uint16_t>(empty ? 1 : level_size_.size()));
  return WriteAll(key_, 0, block.data(), block.size(), failure_);
}

}  // namespace korvel::files::build
