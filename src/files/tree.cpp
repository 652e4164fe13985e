// Key trees: node reads and writes, searches, adding and removing entries.
//
// The tree keeps its entries in the leaves; each branch entry is (child,
// greatest value in the child). Adding one entry is a small state machine
// that climbs from the leaf towards the root, one node step per level:
//
//   node step (node W, index d, entry E):
//     W not full            -> insert E at d                       => DONE
//     W full, left Q has room -> rotate one entry into Q           => ROTATED
//     W full, leaf          -> split: the first half moves into a new
//                              node N on W's left, E goes where it belongs
//                                                   => SPLIT / ROOT SPLIT
//     W full, branch        -> split: N on W's left takes one entry (E when
//                              d = 0, else W's first)  => SPLIT / ROOT SPLIT
//   driver:
//     DONE       -> finish
//     ROOT SPLIT -> new root R over (N, W)                         -> finish
//     SPLIT      -> insert (N, greatest of N) into W's parent before W's
//                   entry: node step one level up (the child that will
//                   leave a full parent gets its new parent link first)
//     ROTATED    -> Q's greatest value changed: replace it in Q's parent,
//                   and upwards while it is the parent's last entry -> finish
//
// An entry beyond every entry goes to the right-hand edge instead: the last
// leaf takes it, or, when full, a new one-entry node is started on each
// level whose last node is full (a new root when the root is full). The
// right-hand edge therefore never splits, and ascending input fills nodes.
//
// Removing an entry empties and unlinks nodes on the way up while they hold
// only that entry, drops a level when the root is left with a single child,
// and refreshes the greatest values above a node that lost its last entry.
// Nodes are never merged or reused; emptied ones are zero blocks.
//
// When the key is the file's sequence key the operations keep the position
// (leaf copy, entry index, flags) true, or mark it to be found again.
#include <algorithm>
#include <cstring>

#include "core/core.h"
#include "files/files.h"
#include "files/internal.h"
#include "values/values.h"

namespace korvel::files {

using values::Get32;
using values::Put32;

namespace {

constexpr std::string_view kGetNode = "ERROR IN GETNODE";
constexpr std::string_view kPutNode = "ERROR IN PUTNODE";
constexpr std::string_view kAddKey = "ERROR IN ADDKEY ";
constexpr std::string_view kDeleteKey = "UNABLE TO DELETE KEY";

size_t EntrySize(const KeyDeclaration& k) { return k.key_length + 4u; }

uint8_t* Ent(uint8_t* img, size_t i, size_t es) {
  return img + kNodeHeaderSize + i * es;
}
const uint8_t* Ent(const uint8_t* img, size_t i, size_t es) {
  return img + kNodeHeaderSize + i * es;
}
// The last entry of a node (its greatest value follows the pointer).
const uint8_t* LastEnt(const uint8_t* img, size_t es) {
  return Ent(img, img[kNdCount] - 1u, es);
}

void SetNext(uint8_t* img, uint32_t v) { Put32(img + kNdNext, v); }
void SetPrevious(uint8_t* img, uint32_t v) { Put32(img + kNdPrevious, v); }
void SetParent(uint8_t* img, uint32_t v) { Put32(img + kNdParent, v); }

// A change to the sequence key: the position is found again from the key
// position before it is used. An entry can arrive between the value a SET
// asked for and the entry found then, in a leaf other than the position's.
void MarkPosition(KeyDeclaration& k) {
  if (detail::IsSequenceKey(k)) k.file->data.more_flags |= kMoreRefind;
}

bool IsPositionNode(const KeyDeclaration& k, uint32_t node) {
  return detail::IsSequenceKey(k) &&
         k.file->data.position_node_number == node && node != 0;
}

[[noreturn]] void RaiseKey(const KeyDeclaration& k, std::string_view text,
                           uint16_t code) {
  detail::Raise(k.descriptor.handle, text, code);
}

// A walk up the tree follows parent links, which a damaged key file can
// turn into a cycle. A walk up from any node takes fewer steps than the
// tree has levels; Up(), called before each step, raises the key file's
// error once a walk has taken one more than that (a spare for a tree whose
// header counts no level yet).
class Ascent {
 public:
  Ascent(const KeyDeclaration& k, std::string_view text, uint16_t code)
      : k_(k),
        text_(text),
        code_(code),
        left_(uint32_t{k.descriptor.depth} + 1) {}
  void Up() {
    if (left_ == 0) RaiseKey(k_, text_, code_);
    --left_;
  }

 private:
  const KeyDeclaration& k_;
  std::string_view text_;
  uint16_t code_;
  uint32_t left_;
};

void CheckRange(const KeyDeclaration& k, uint32_t node, std::string_view text) {
  if (node < 1 || node > k.descriptor.node_count) {
    RaiseKey(k, text, core::kErrInvalidKeyFile);
  }
}

// Inserts entry e at index d of a node image with room.
void InsertInto(uint8_t* img, size_t d, const uint8_t* e, size_t es) {
  const size_t count = img[kNdCount];
  std::memmove(Ent(img, d + 1, es), Ent(img, d, es), (count - d) * es);
  std::memcpy(Ent(img, d, es), e, es);
  img[kNdCount] = static_cast<uint8_t>(count + 1);
}

// Removes entry d from a node image; the freed slot is zeroed.
void RemoveFrom(uint8_t* img, size_t d, size_t es) {
  const size_t count = img[kNdCount];
  std::memmove(Ent(img, d, es), Ent(img, d + 1, es), (count - d - 1) * es);
  std::memset(Ent(img, count - 1, es), 0, es);
  img[kNdCount] = static_cast<uint8_t>(count - 1);
}

// Index of the entry (pointer, value) in a node, or -1.
int FindEntry(const uint8_t* img, uint32_t pointer, const uint8_t* value,
              size_t kl) {
  const size_t es = kl + 4;
  for (size_t i = 0; i < img[kNdCount]; ++i) {
    const uint8_t* e = Ent(img, i, es);
    if (Get32(e) == pointer && std::memcmp(e + 4, value, kl) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void MakeEntry(uint8_t* e, uint32_t pointer, const uint8_t* value, size_t kl) {
  Put32(e, pointer);
  std::memcpy(e + 4, value, kl);
}

enum class Mode : uint8_t { kSearch, kSearchExact, kExists, kInsert };

// Walks from a node at a level down and right to the place of the target in
// the leaves (see Search). Fills status, node, index, pointer and image.
void Walk(KeyDeclaration& k, Mode mode, const uint8_t* value,
          RecordNumber number, uint32_t node, uint16_t level, SearchResult* r) {
  KeyDescriptor& kd = k.descriptor;
  const size_t kl = k.key_length, es = EntrySize(k);
  uint64_t reads = 0;
  const uint64_t max_reads = uint64_t{kd.node_count} + kd.depth + 1;
  for (;;) {
    const bool leaf = level >= kd.depth;
    const uint8_t count = r->image[kNdCount];
    size_t i = 0;
    bool descend = false;
    for (; i < count; ++i) {
      const uint8_t* e = Ent(r->image.data(), i, es);
      const int c = std::memcmp(e + 4, value, kl);
      if (!leaf) {
        // An insertion descends past a run of equal values (it goes after
        // the equal entries with smaller numbers; BackUpInsertion steps
        // back over those with greater ones).
        if (c > 0 || (c == 0 && mode != Mode::kInsert)) {
          descend = true;
          break;
        }
        continue;
      }
      if (c < 0) continue;
      uint8_t status = SearchResult::kBefore;
      if (c == 0) {
        const uint32_t p = Get32(e);
        if (mode == Mode::kSearch || mode == Mode::kExists) {
          status = SearchResult::kExact;
        } else if (mode == Mode::kSearchExact) {
          if (p < number) continue;
          status = p == number ? SearchResult::kExact : SearchResult::kBefore;
        } else {  // insertion: equal entries are passed
          if (p <= number) continue;
        }
      }
      r->status = status;
      r->pointer = Get32(e);
      r->node = node;
      r->index = static_cast<uint8_t>(i);
      return;
    }
    if (++reads > max_reads) RaiseKey(k, kGetNode, core::kErrInvalidKeyFile);
    if (descend) {
      node = Get32(Ent(r->image.data(), i, es));
      ReadNode(k, node, r->image.data());
      ++level;
      continue;
    }
    const uint32_t next = NodeNext(r->image.data());
    if (next == 0) {
      if (!leaf || node != kd.last_leaf) {
        node = kd.last_leaf;
        ReadNode(k, node, r->image.data());
      }
      r->status = SearchResult::kPastEnd;
      r->pointer = 0;
      r->node = node;
      r->index = r->image[kNdCount];
      return;
    }
    node = next;
    ReadNode(k, node, r->image.data());
  }
}

// The insertion place is before the first entry greater than (value,
// number). The descent may land after equal entries that are greater (a
// reused small record number): step back over them, across leaves.
void BackUpInsertion(KeyDeclaration& k, const uint8_t* value,
                     RecordNumber number, SearchResult* r) {
  const size_t kl = k.key_length, es = EntrySize(k);
  auto greater = [&](const uint8_t* e) {
    const int c = std::memcmp(e + 4, value, kl);
    return c > 0 || (c == 0 && Get32(e) > number);
  };
  uint64_t hops = 0;
  for (;;) {
    if (r->index > 0) {
      if (!greater(Ent(r->image.data(), r->index - 1u, es))) return;
      --r->index;
      r->status = SearchResult::kBefore;
      r->pointer = Get32(Ent(r->image.data(), r->index, es));
      continue;
    }
    const uint32_t previous = NodePrevious(r->image.data());
    if (previous == 0) return;
    NodeImage img;
    ReadNode(k, previous, img.data());
    if (img[kNdCount] == 0 || !greater(LastEnt(img.data(), es))) return;
    if (++hops > k.descriptor.node_count) {
      RaiseKey(k, kGetNode, core::kErrInvalidKeyFile);
    }
    r->image = img;
    r->node = previous;
    r->index = static_cast<uint8_t>(img[kNdCount] - 1);
    r->status = SearchResult::kBefore;
    r->pointer = Get32(LastEnt(img.data(), es));
  }
}

void EmptyResult(KeyDeclaration& k, SearchResult* r) {
  r->status = SearchResult::kPastEnd;
  r->pointer = 0;
  r->node = k.descriptor.root_node;
  r->index = 0;
  r->image = k.descriptor.root;
}

// ---------------------------------------------------------------------------
// Adding.

class Adder {
 public:
  Adder(KeyDeclaration& k)
      : k_(k), kd_(k.descriptor), kl_(k.key_length), es_(EntrySize(k)) {}

  void AppendRight(const uint8_t* e);
  void InsertAt(SearchResult& r, const uint8_t* e);

 private:
  enum class Step : uint8_t { kDone, kSplit, kRootSplit, kRotated };
  struct StepResult {
    Step step = Step::kDone;
    uint32_t n = 0;  // the new node of a split
    NodeImage n_image{};
    uint32_t q = 0, q_parent = 0;  // rotation target and its parent
    std::array<uint8_t, kMaxKeyLength> q_old{}, q_new{};
  };

  StepResult NodeStep(uint32_t w, NodeImage& wimg, size_t d, const uint8_t* e,
                      bool leaf);
  // Replaces (child, old value) by (child, new value) in the parents,
  // upwards while it is the parent's last entry.
  void ClimbReplace(uint32_t child, uint32_t parent, const uint8_t* old_value,
                    const uint8_t* new_value);
  // Replaces the last entry of each ancestor by (child, value), depth - 1
  // times from a node of the last level.
  void ClimbLast(uint32_t child, const uint8_t* child_img,
                 const uint8_t* value);
  uint32_t NewNode() { return ++kd_.node_count; }

  KeyDeclaration& k_;
  KeyDescriptor& kd_;
  const size_t kl_, es_;
};

void Adder::ClimbLast(uint32_t child, const uint8_t* child_img,
                      const uint8_t* value) {
  NodeImage pimg;
  Ascent up(k_, kAddKey, core::kErrInvalidKeyFile);
  uint32_t parent = NodeParent(child_img);
  while (parent != 0) {
    up.Up();
    ReadNode(k_, parent, pimg.data());
    if (pimg[kNdCount] == 0) RaiseKey(k_, kAddKey, core::kErrInvalidKeyFile);
    MakeEntry(Ent(pimg.data(), pimg[kNdCount] - 1u, es_), child, value, kl_);
    WriteNode(k_, parent, pimg.data());
    child = parent;
    parent = NodeParent(pimg.data());
  }
}

void Adder::ClimbReplace(uint32_t child, uint32_t parent,
                         const uint8_t* old_value, const uint8_t* new_value) {
  NodeImage pimg;
  Ascent up(k_, kAddKey, core::kErrInvalidKeyFile);
  while (parent != 0) {
    up.Up();
    ReadNode(k_, parent, pimg.data());
    const int i = FindEntry(pimg.data(), child, old_value, kl_);
    if (i < 0) return;
    std::memcpy(Ent(pimg.data(), i, es_) + 4, new_value, kl_);
    WriteNode(k_, parent, pimg.data());
    if (i != pimg[kNdCount] - 1) return;
    child = parent;
    parent = NodeParent(pimg.data());
  }
}

void Adder::AppendRight(const uint8_t* e) {
  const uint8_t* value = e + 4;
  const uint32_t l = kd_.last_leaf;
  NodeImage limg;
  ReadNode(k_, l, limg.data());
  ++kd_.entry_count;
  if (limg[kNdCount] < kd_.node_capacity) {
    InsertInto(limg.data(), limg[kNdCount], e, es_);
    WriteNode(k_, l, limg.data());
    if (IsPositionNode(k_, l)) {
      k_.file->data.more_flags |= kMoreRefind;
      k_.file->data.position_node = limg;
    }
    ClimbLast(l, limg.data(), value);
    return;
  }
  // The last leaf is full: a new leaf on its right.
  const uint32_t n = NewNode();
  NodeImage nimg{};
  InsertInto(nimg.data(), 0, e, es_);
  SetPrevious(nimg.data(), l);
  SetParent(nimg.data(), NodeParent(limg.data()));
  SetLink(k_, l, Link::kNext, n);
  SetNext(limg.data(), n);
  WriteNode(k_, n, nimg.data());
  kd_.last_leaf = n;
  uint32_t x = l, s = n;
  NodeImage ximg = limg;
  Ascent up(k_, kAddKey, core::kErrInvalidKeyFile);
  for (;;) {
    up.Up();
    if (x == kd_.root_node) {
      const uint32_t r = NewNode();
      NodeImage rimg{};
      uint8_t entry[kMaxKeyLength + 4];
      MakeEntry(entry, x, LastEnt(ximg.data(), es_) + 4, kl_);
      InsertInto(rimg.data(), 0, entry, es_);
      MakeEntry(entry, s, value, kl_);
      InsertInto(rimg.data(), 1, entry, es_);
      kd_.root_node = r;
      ++kd_.depth;
      WriteNode(k_, r, rimg.data());
      SetLink(k_, x, Link::kNext, s);
      SetLink(k_, x, Link::kParent, r);
      SetLink(k_, s, Link::kParent, r);
      return;
    }
    const uint32_t p = NodeParent(ximg.data());
    NodeImage pimg;
    ReadNode(k_, p, pimg.data());
    uint8_t entry[kMaxKeyLength + 4];
    MakeEntry(entry, s, value, kl_);
    if (pimg[kNdCount] < kd_.node_capacity) {
      InsertInto(pimg.data(), pimg[kNdCount], entry, es_);
      WriteNode(k_, p, pimg.data());
      ClimbLast(p, pimg.data(), value);
      return;
    }
    const uint32_t s2 = NewNode();
    SetLink(k_, s, Link::kParent, s2);
    SetLink(k_, p, Link::kNext, s2);
    SetNext(pimg.data(), s2);
    NodeImage s2img{};
    InsertInto(s2img.data(), 0, entry, es_);
    SetPrevious(s2img.data(), p);
    SetParent(s2img.data(), NodeParent(pimg.data()));
    WriteNode(k_, s2, s2img.data());
    x = p;
    ximg = pimg;
    s = s2;
  }
}

Adder::StepResult Adder::NodeStep(uint32_t w, NodeImage& wimg, size_t d,
                                  const uint8_t* e, bool leaf) {
  StepResult res;
  const uint8_t cap = kd_.node_capacity;
  if (wimg[kNdCount] < cap) {
    InsertInto(wimg.data(), d, e, es_);
    WriteNode(k_, w, wimg.data());
    if (leaf && IsPositionNode(k_, w)) k_.file->data.more_flags |= kMoreRefind;
    return res;
  }
  const uint32_t n = NewNode();
  const uint32_t q = NodePrevious(wimg.data());
  if (q != 0 && !NodeIsFull(k_, q)) {
    // Rotation: one entry moves into the left neighbour.
    --kd_.node_count;
    uint8_t moved[kMaxKeyLength + 4];
    if (d > 0) {
      std::memcpy(moved, Ent(wimg.data(), 0, es_), es_);
      std::memmove(Ent(wimg.data(), 0, es_), Ent(wimg.data(), 1, es_),
                   (d - 1) * es_);
      std::memcpy(Ent(wimg.data(), d - 1, es_), e, es_);
      WriteNode(k_, w, wimg.data());
      if (leaf && IsPositionNode(k_, w)) {
        k_.file->data.more_flags |= kMoreRefind;
      }
    } else {
      std::memcpy(moved, e, es_);
    }
    NodeImage qimg;
    ReadNode(k_, q, qimg.data());
    if (qimg[kNdCount] == 0) RaiseKey(k_, kAddKey, core::kErrInvalidKeyFile);
    std::memcpy(res.q_old.data(), LastEnt(qimg.data(), es_) + 4, kl_);
    InsertInto(qimg.data(), qimg[kNdCount], moved, es_);
    WriteNode(k_, q, qimg.data());
    if (leaf && IsPositionNode(k_, q)) k_.file->data.more_flags |= kMoreRefind;
    std::memcpy(res.q_new.data(), moved + 4, kl_);
    res.step = Step::kRotated;
    res.q = q;
    res.q_parent = NodeParent(qimg.data());
    return res;
  }
  // Split: N goes to the left of W.
  const bool root = w == kd_.root_node;
  NodeImage& nimg = res.n_image;
  nimg.fill(0);
  SetPrevious(nimg.data(), q);
  SetNext(nimg.data(), w);
  SetParent(nimg.data(), root ? kd_.node_count + 1 : NodeParent(wimg.data()));
  if (leaf) {
    const size_t h = cap / 2;
    std::memcpy(Ent(nimg.data(), 0, es_), Ent(wimg.data(), 0, es_), h * es_);
    nimg[kNdCount] = static_cast<uint8_t>(h);
    std::memmove(Ent(wimg.data(), 0, es_), Ent(wimg.data(), h, es_),
                 (cap - h) * es_);
    std::memset(Ent(wimg.data(), cap - h, es_), 0, h * es_);
    wimg[kNdCount] = static_cast<uint8_t>(cap - h);
    if (d <= h) {
      InsertInto(nimg.data(), d, e, es_);
    } else {
      InsertInto(wimg.data(), d - h, e, es_);
    }
  } else if (d == 0) {
    InsertInto(nimg.data(), 0, e, es_);
  } else {
    InsertInto(nimg.data(), 0, Ent(wimg.data(), 0, es_), es_);
    std::memmove(Ent(wimg.data(), 0, es_), Ent(wimg.data(), 1, es_),
                 (d - 1) * es_);
    std::memcpy(Ent(wimg.data(), d - 1, es_), e, es_);
  }
  WriteNode(k_, n, nimg.data());
  SetPrevious(wimg.data(), n);
  if (root) SetParent(wimg.data(), kd_.node_count + 1);
  WriteNode(k_, w, wimg.data());
  if (leaf && IsPositionNode(k_, w)) k_.file->data.more_flags |= kMoreRefind;
  if (q != 0) SetLink(k_, q, Link::kNext, n);
  res.step = root ? Step::kRootSplit : Step::kSplit;
  res.n = n;
  return res;
}

void Adder::InsertAt(SearchResult& r, const uint8_t* entry) {
  ++kd_.entry_count;
  uint32_t w = r.node;
  NodeImage wimg = r.image;
  size_t d = r.index;
  uint8_t e[kMaxKeyLength + 4];
  std::memcpy(e, entry, es_);
  bool leaf = true;
  Ascent up(k_, kAddKey, core::kErrInvalidKeyFile);
  for (;;) {
    up.Up();
    StepResult res = NodeStep(w, wimg, d, e, leaf);
    switch (res.step) {
      case Step::kDone:
        return;
      case Step::kRootSplit: {
        const uint32_t root = NewNode();
        NodeImage rimg{};
        uint8_t x[kMaxKeyLength + 4];
        MakeEntry(x, res.n, LastEnt(res.n_image.data(), es_) + 4, kl_);
        InsertInto(rimg.data(), 0, x, es_);
        MakeEntry(x, w, LastEnt(wimg.data(), es_) + 4, kl_);
        InsertInto(rimg.data(), 1, x, es_);
        kd_.root_node = root;
        ++kd_.depth;
        WriteNode(k_, root, rimg.data());
        return;
      }
      case Step::kRotated:
        ClimbReplace(res.q, res.q_parent, res.q_old.data(), res.q_new.data());
        return;
      case Step::kSplit: {
        uint8_t up[kMaxKeyLength + 4];
        MakeEntry(up, res.n, LastEnt(res.n_image.data(), es_) + 4, kl_);
        const uint32_t p = NodeParent(wimg.data());
        NodeImage pimg;
        ReadNode(k_, p, pimg.data());
        const int dp =
            FindEntry(pimg.data(), w, LastEnt(wimg.data(), es_) + 4, kl_);
        if (dp < 0) RaiseKey(k_, kAddKey, core::kErrInvalidKeyFile);
        if (pimg[kNdCount] >= kd_.node_capacity) {
          // One child will leave P in P's own step: set its parent first.
          const uint32_t leaving =
              dp > 0 ? Get32(Ent(pimg.data(), 0, es_)) : res.n;
          const uint32_t pq = NodePrevious(pimg.data());
          const uint32_t to =
              pq != 0 && !NodeIsFull(k_, pq) ? pq : kd_.node_count + 1;
          SetLink(k_, leaving, Link::kParent, to);
        }
        w = p;
        wimg = pimg;
        d = static_cast<size_t>(dp);
        std::memcpy(e, up, es_);
        leaf = false;
        break;
      }
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Nodes.

void ReadNode(KeyDeclaration& k, uint32_t node, uint8_t* image) {
  KeyDescriptor& kd = k.descriptor;
  CheckRange(k, node, kGetNode);
  if (node == kd.root_node) {
    std::memcpy(image, kd.root.data(), kNodeSize);
  } else if (Caches().read_node == nullptr || kd.cached_nodes == 0 ||
             !Caches().read_node(k, node, image)) {
    if (detail::ReadAt(kd.handle, uint64_t{node} * kNodeSize, image,
                       kNodeSize) != kNodeSize) {
      RaiseKey(k, kGetNode, core::kErrInvalidKeyFile);
    }
  }
  if (image[kNdCount] > kd.node_capacity) {
    RaiseKey(k, kGetNode, core::kErrInvalidKeyFile);
  }
}

void WriteNode(KeyDeclaration& k, uint32_t node, const uint8_t* image) {
  KeyDescriptor& kd = k.descriptor;
  CheckRange(k, node, kPutNode);
  kd.hint_image_valid = false;
  if (node == kd.root_node) std::memcpy(kd.root.data(), image, kNodeSize);
  detail::WriteAt(kd.handle, uint64_t{node} * kNodeSize, image, kNodeSize);
  if (Caches().wrote_node != nullptr && kd.cached_nodes != 0) {
    Caches().wrote_node(k, node, image);
  }
  kd.changed = true;
}

void SetLink(KeyDeclaration& k, uint32_t node, Link which, uint32_t value) {
  KeyDescriptor& kd = k.descriptor;
  CheckRange(k, node, kPutNode);
  kd.hint_image_valid = false;
  const size_t at = which == Link::kNext       ? kNdNext
                    : which == Link::kPrevious ? kNdPrevious
                                               : kNdParent;
  if (kd.cached_nodes != 0 && Caches().read_node != nullptr) {
    NodeImage img;
    ReadNode(k, node, img.data());
    Put32(img.data() + at, value);
    WriteNode(k, node, img.data());
  } else {
    uint8_t bytes[4];
    Put32(bytes, value);
    detail::WriteAt(kd.handle, uint64_t{node} * kNodeSize + at, bytes, 4);
    kd.changed = true;
    if (node == kd.root_node) Put32(kd.root.data() + at, value);
  }
  // The sequence's copy of its leaf follows its links, so that NEXT and
  // PREVIOUS never step into a node that was unlinked or miss a new one.
  if (IsPositionNode(k, node)) {
    Put32(k.file->data.position_node.data() + at, value);
  }
}

bool NodeIsFull(KeyDeclaration& k, uint32_t node) {
  KeyDescriptor& kd = k.descriptor;
  CheckRange(k, node, kGetNode);
  uint8_t count = 0;
  if (node == kd.root_node) {
    count = kd.root[kNdCount];
  } else if (kd.cached_nodes != 0 && Caches().read_node != nullptr) {
    NodeImage img;
    ReadNode(k, node, img.data());
    count = img[kNdCount];
  } else if (detail::ReadAt(kd.handle, uint64_t{node} * kNodeSize, &count, 1) !=
             1) {
    RaiseKey(k, kGetNode, core::kErrInvalidKeyFile);
  }
  return count >= kd.node_capacity;
}

// ---------------------------------------------------------------------------
// Searches.

uint16_t Search(KeyDeclaration& k, const uint8_t* value, RecordNumber number,
                bool exact, SearchResult* out) {
  KeyDescriptor& kd = k.descriptor;
  if (!kd.open) return core::kErrFileNotOpen;
  if (kd.entry_count == 0) {
    EmptyResult(k, out);
    return 0;
  }
  out->image = kd.root;
  Walk(k, exact ? Mode::kSearchExact : Mode::kSearch, value, number,
       kd.root_node, 1, out);
  return 0;
}

int Exists(KeyDeclaration& k, const uint8_t* value) {
  KeyDescriptor& kd = k.descriptor;
  kd.insertion_hint = 0;
  kd.hint_image_valid = false;
  if (!kd.open || kd.entry_count == 0) return 0;
  SearchResult r;
  r.image = kd.root;
  Walk(k, Mode::kExists, value, 0, kd.root_node, 1, &r);
  if (r.status == SearchResult::kExact) return 1;
  kd.insertion_hint = r.node;
  // The insertion of this value starts from the same leaf: it takes the
  // image from here instead of reading the node again.
  kd.hint_image = r.image;
  kd.hint_image_valid = true;
  return 0;
}

uint16_t InsertionSearch(KeyDeclaration& k, const uint8_t* value,
                         RecordNumber number, SearchResult* out) {
  KeyDescriptor& kd = k.descriptor;
  if (!kd.open) return core::kErrFileNotOpen;
  if (kd.entry_count == 0) {
    EmptyResult(k, out);
    return 0;
  }
  const uint32_t hint = kd.insertion_hint;
  const bool have_image = kd.hint_image_valid;
  kd.hint_image_valid = false;
  if (hint != 0 && hint != kd.root_node && hint <= kd.node_count) {
    if (have_image) {
      out->image = kd.hint_image;
    } else {
      ReadNode(k, hint, out->image.data());
    }
    if (out->image[kNdCount] != 0) {
      Walk(k, Mode::kInsert, value, number, hint, kd.depth, out);
      BackUpInsertion(k, value, number, out);
      return 0;
    }
  }
  out->image = kd.root;
  Walk(k, Mode::kInsert, value, number, kd.root_node, 1, out);
  BackUpInsertion(k, value, number, out);
  return 0;
}

// ---------------------------------------------------------------------------
// Adding and removing entries.

uint16_t AddEntry(KeyDeclaration& k, RecordNumber number) {
  KeyDescriptor& kd = k.descriptor;
  core::ClearError();
  if (!kd.open) return core::kErrFileNotOpen;
  uint8_t entry[kMaxKeyLength + 4];
  Put32(entry, number);
  BuildKeyValue(k, entry + 4);
  if (!(kd.file_attributes & kKeyAttrNulls) && IsNullKeyValue(k, entry + 4)) {
    return 0;
  }
  SearchResult r;
  if (InsertionSearch(k, entry + 4, number, &r) != 0) {
    RaiseKey(k, kAddKey, core::kErrInvalidKeyFile);
  }
  if (NodePrevious(r.image.data()) == 0 && r.index == 0) {
    kd.first_record = number;
  }
  Adder adder(k);
  if (r.status == SearchResult::kPastEnd) {
    adder.AppendRight(entry);
    kd.last_record = number;
  } else {
    adder.InsertAt(r, entry);
  }
  MarkPosition(k);
  WriteKeyHeader(k);
  return 0;
}

namespace {

// One entry's removal, phase by phase: the leaf W holding it at index o,
// the header's ends, then either an emptied root leaf, or the climb past
// nodes the removal would leave empty, a root left with one child, and the
// entry taken out of W with its greatest value carried up.
class Remover {
 public:
  Remover(KeyDeclaration& k, const uint8_t* value, RecordNumber number)
      : k_(k),
        kd_(k.descriptor),
        value_(value),
        number_(number),
        kl_(k.key_length),
        es_(EntrySize(k)),
        seq_(detail::IsSequenceKey(k)),
        d_(seq_ ? &k.file->data : nullptr) {}

  uint16_t Run();

 private:
  void Locate();
  void UpdateEnds();
  void EmptyRootLeaf();
  [[nodiscard]] bool Climb();
  void DropRootLevel();
  void RemoveFromNode();
  void RefreshGreatest();

  KeyDeclaration& k_;
  KeyDescriptor& kd_;
  const uint8_t* value_;
  const RecordNumber number_;
  const size_t kl_, es_;
  const bool seq_;  // the key is the file's sequence key
  DataFile* d_;     // the file, when seq_
  uint32_t w_ = 0;  // the node the entry is removed from
  NodeImage wimg_{};
  size_t o_ = 0;          // the entry's index in W
  bool climbed_ = false;  // W is a branch the climb reached
};

uint16_t Remover::Run() {
  Locate();
  UpdateEnds();
  if (w_ == kd_.root_node && wimg_[kNdCount] == 1) {
    EmptyRootLeaf();
    return 0;
  }
  if (!Climb()) {
    core::SetError(core::kInternalParentWithoutChild);
    return core::kInternalParentWithoutChild;
  }
  if (climbed_ && w_ == kd_.root_node && wimg_[kNdCount] == 2) {
    DropRootLevel();
    return 0;
  }
  RemoveFromNode();
  RefreshGreatest();
  WriteKeyHeader(k_);
  return 0;
}

// The leaf holding (value, number); a missing entry halts with 46.
void Remover::Locate() {
  SearchResult r;
  if (Search(k_, value_, number_, true, &r) != 0 ||
      r.status != SearchResult::kExact) {
    RaiseKey(k_, kDeleteKey, core::kErrKeyMustBeRebuilt);
  }
  MarkPosition(k_);
  w_ = r.node;
  wimg_ = r.image;
  o_ = r.index;
  --kd_.entry_count;
}

// The last leaf, last record and first record of the header, and the
// sequence's ends when it stands at the new first or last record.
void Remover::UpdateEnds() {
  const uint32_t w_previous = NodePrevious(wimg_.data());
  const uint32_t w_next = NodeNext(wimg_.data());
  NodeImage other;
  if (w_ == kd_.last_leaf && wimg_[kNdCount] == 1 && w_previous != 0) {
    kd_.last_leaf = w_previous;
  }
  if (kd_.last_record == number_) {
    uint32_t rec = 0;
    if (o_ > 0) {
      rec = Get32(Ent(wimg_.data(), o_ - 1, es_));
    } else if (w_previous != 0) {
      ReadNode(k_, w_previous, other.data());
      if (other[kNdCount] > 0) rec = Get32(LastEnt(other.data(), es_));
    }
    kd_.last_record = rec;
    if (seq_ && d_->sequence_position == rec) d_->position_flags |= kPosAtEnd;
  }
  if (kd_.first_record == number_) {
    uint32_t rec = 0;
    if (o_ + 1 < wimg_[kNdCount]) {
      rec = Get32(Ent(wimg_.data(), o_ + 1, es_));
    } else if (w_next != 0) {
      ReadNode(k_, w_next, other.data());
      if (other[kNdCount] > 0) rec = Get32(Ent(other.data(), 0, es_));
    }
    kd_.first_record = rec;
    if (seq_ && d_->sequence_position == rec) {
      d_->position_flags |= kPosAtBeginning;
    }
  }
}

// The last entry of a root leaf: the root is left empty.
void Remover::EmptyRootLeaf() {
  kd_.first_record = kd_.last_record = 0;
  NodeImage zero{};
  WriteNode(k_, w_, zero.data());
  if (seq_) {
    if (d_->position_node_number == w_) d_->position_node.fill(0);
    d_->position_index = 0;
    d_->more_flags |= kMoreRefind;
  }
  WriteKeyHeader(k_);
}

// Climbs while W would be left empty: W is unlinked from its level and
// zeroed, and its entry in the parent becomes the one to remove. False
// when a parent lacks its child's entry.
bool Remover::Climb() {
  if (w_ == kd_.root_node) return true;
  Ascent up(k_, kDeleteKey, core::kErrKeyMustBeRebuilt);
  while (wimg_[kNdCount] == 1) {
    up.Up();
    if (w_ == kd_.root_node) RaiseKey(k_, "", core::kErrKeyMustBeRebuilt);
    const uint32_t pv = NodePrevious(wimg_.data());
    const uint32_t nx = NodeNext(wimg_.data());
    if (pv != 0) SetLink(k_, pv, Link::kNext, nx);
    if (nx != 0) SetLink(k_, nx, Link::kPrevious, pv);
    if (seq_ && !climbed_ && d_->position_node_number == w_) {
      // The position leaves the emptied leaf for a neighbour; its entry
      // is found again from the key position before it is used.
      const uint32_t to = nx != 0 ? nx : pv;
      if (to != 0) {
        ReadNode(k_, to, d_->position_node.data());
        d_->position_node_number = to;
        d_->position_index =
            nx != 0 ? 0
                    : static_cast<uint8_t>(
                          std::max(1, int{d_->position_node[0]}) - 1);
        if (d_->position_node[kNdCount] > d_->position_index) {
          d_->sequence_position =
              Get32(Ent(d_->position_node.data(), d_->position_index, es_));
        }
      }
      d_->more_flags |= kMoreRefind;
    }
    NodeImage zero{};
    const uint32_t p = NodeParent(wimg_.data());
    WriteNode(k_, w_, zero.data());
    NodeImage pimg;
    ReadNode(k_, p, pimg.data());
    const int i = FindEntry(pimg.data(), w_, value_, kl_);
    if (i < 0) return false;
    w_ = p;
    wimg_ = pimg;
    o_ = static_cast<size_t>(i);
    climbed_ = true;
  }
  return true;
}

// A root left with one child loses a level (and more while that child
// has one child itself): the child becomes the root.
void Remover::DropRootLevel() {
  uint32_t x = Get32(Ent(wimg_.data(), 1 - o_, es_));
  NodeImage zero{};
  WriteNode(k_, w_, zero.data());
  NodeImage ximg;
  ReadNode(k_, x, ximg.data());
  --kd_.depth;
  while (ximg[kNdCount] == 1 && kd_.depth >= 2) {
    const uint32_t child = Get32(Ent(ximg.data(), 0, es_));
    WriteNode(k_, x, zero.data());
    x = child;
    ReadNode(k_, x, ximg.data());
    --kd_.depth;
  }
  kd_.root_node = x;
  SetNext(ximg.data(), 0);
  SetPrevious(ximg.data(), 0);
  SetParent(ximg.data(), 0);
  WriteNode(k_, x, ximg.data());
  if (seq_ && d_->position_node_number == x) d_->position_node = ximg;
  WriteKeyHeader(k_);
}

// Takes the entry out of W, and moves a sequence standing in W's leaf.
void Remover::RemoveFromNode() {
  RemoveFrom(wimg_.data(), o_, es_);
  WriteNode(k_, w_, wimg_.data());
  if (!climbed_ && seq_ && d_->position_node_number == w_) {
    // Entries of the position's leaf moved: the position is found again
    // from the key position (the entry it stood at, even when that entry is
    // the one removed) before it is used.
    if (d_->position_index > o_ ||
        (d_->position_index == o_ && d_->position_index > 0 &&
         d_->position_index >= wimg_[kNdCount])) {
      --d_->position_index;
    }
    d_->position_node = wimg_;
    if (d_->position_index < wimg_[kNdCount]) {
      d_->sequence_position = Get32(Ent(wimg_.data(), d_->position_index, es_));
    }
    d_->more_flags |= kMoreRefind;
  }
}

// W lost its last entry: its greatest value changed, in its parent's entry
// and up the tree while the entry changed is a last entry.
void Remover::RefreshGreatest() {
  if (o_ != wimg_[kNdCount] || wimg_[kNdCount] == 0) return;
  const uint8_t* greatest = LastEnt(wimg_.data(), es_) + 4;
  NodeImage pimg;
  uint32_t child = w_;
  NodeImage cimg = wimg_;
  Ascent up(k_, kDeleteKey, core::kErrInvalidKeyFile);
  while (child != kd_.root_node) {
    up.Up();
    const uint32_t p = NodeParent(cimg.data());
    if (p == 0) break;
    ReadNode(k_, p, pimg.data());
    const int i = FindEntry(pimg.data(), child, value_, kl_);
    if (i < 0) break;
    std::memcpy(Ent(pimg.data(), i, es_) + 4, greatest, kl_);
    WriteNode(k_, p, pimg.data());
    if (i != pimg[kNdCount] - 1) break;
    child = p;
    cimg = pimg;
  }
}

}  // namespace

uint16_t RemoveEntry(KeyDeclaration& k, const uint8_t* value,
                     RecordNumber number) {
  core::ClearError();
  if (k.is_index) {
    RaiseKey(k, kDeleteKey, core::kErrInvalidRecordDeclaration);
  }
  if (!(k.descriptor.file_attributes & kKeyAttrNulls) &&
      IsNullKeyValue(k, value)) {
    return 0;
  }
  return Remover(k, value, number).Run();
}

}  // namespace korvel::files
