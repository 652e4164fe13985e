// The structural checks of a key tree and of a data file's record area,
// and the plain walk of a key's leaves. They read the files directly and report
// what they find instead of halting, so that a damaged file can be described.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "files/files.h"
#include "files/internal.h"
#include "values/values.h"

namespace korvel::files {

using values::Get16;
using values::Get32;

namespace {

// Reads a node straight from the key file. It fails for a number outside 1..node_count, a read
// error, a short read, or an entry count above the descriptor's capacity. The count test matters
// to the callers, which loop over that many entries in a 512-byte image. With 10-byte keys an
// entry takes 14 bytes, so a capacity of 35 ends at byte 13 + 35 * 14 = 503.
bool ReadRaw(KeyDeclaration& k, uint32_t node, NodeImage* img) {
  const KeyDescriptor& kd = k.descriptor;
  if (node < 1 || node > kd.node_count) return false;
  uint32_t got = 0;
  if (platform::Current().file.read_at(kd.handle, uint64_t{node} * kNodeSize,
                                       img->data(), kNodeSize, &got) != 0) {
    return false;
  }
  return got == kNodeSize && (*img)[kNdCount] <= kd.node_capacity;
}

std::string N(uint32_t node) { return "node " + std::to_string(node) + ": "; }

// -1, 0, 1 comparing (value, pointer) of two entries.
int CompareEntries(const uint8_t* a, const uint8_t* b, size_t kl) {
  const int c = std::memcmp(a + 4, b + 4, kl);
  if (c != 0) return c < 0 ? -1 : 1;
  const uint32_t pa = Get32(a), pb = Get32(b);
  return pa < pb ? -1 : (pa > pb ? 1 : 0);
}

// Damage of one kind listed one line a record up to this many.
constexpr size_t kLinesPerKind = 20;

// The descriptor area of the file (field descriptors, key descriptors and
// their components) against the declaration's image.
void CheckDescriptors(const DataFile& d, std::vector<std::string>& problems) {
  const std::vector<uint8_t>& img = d.descriptor_image;
  size_t size = size_t{d.field_count} * kFieldDescriptorSize;
  std::vector<size_t> keys;  // where each key descriptor starts
  for (uint8_t i = 0;
       i < d.key_count && size + kKeyDescriptorSize <= img.size(); ++i) {
    keys.push_back(size);
    size += kKeyDescriptorSize + size_t{img[size]} * kKeyComponentSize;
  }
  if (size > img.size()) return;
  std::vector<uint8_t> area(size);
  uint32_t got = 0;
  if (platform::Current().file.read_at(d.handle, kDataHeaderSize, area.data(),
                                       static_cast<uint32_t>(size),
                                       &got) != 0 ||
      got != size) {
    problems.push_back("descriptor area cannot be read");
    return;
  }
  if (d.attributes & kAttrProtected) {
    // Each descriptor and component is scrambled on its own.
    size_t at = 0;
    for (uint16_t i = 0; i < d.field_count; ++i, at += kFieldDescriptorSize) {
      Scramble(area.data() + at, kFieldDescriptorSize, d.owner_key);
    }
    for (size_t start : keys) {
      Scramble(area.data() + start, kKeyDescriptorSize, d.owner_key);
      for (size_t c = 0; c < img[start]; ++c) {
        Scramble(
            area.data() + start + kKeyDescriptorSize + c * kKeyComponentSize,
            kKeyComponentSize, d.owner_key);
      }
    }
  }
  for (uint16_t i = 0; i < d.field_count; ++i) {
    const size_t at = size_t{i} * kFieldDescriptorSize;
    if (std::memcmp(area.data() + at, img.data() + at, kFieldDescriptorSize) !=
        0) {
      problems.push_back("field descriptor " + std::to_string(i + 1) +
                         " differs from the declaration");
    }
  }
  for (size_t k = 0; k < keys.size(); ++k) {
    const size_t at = keys[k];
    if (std::memcmp(area.data() + at, img.data() + at, kKeyDescriptorSize) !=
        0) {
      problems.push_back("key descriptor " + std::to_string(k + 1) +
                         " differs from the declaration");
    }
    for (size_t c = 0; c < img[at]; ++c) {
      const size_t part = at + kKeyDescriptorSize + c * kKeyComponentSize;
      if (std::memcmp(area.data() + part, img.data() + part,
                      kKeyComponentSize) != 0) {
        problems.push_back("key descriptor " + std::to_string(k + 1) +
                           ", component " + std::to_string(c + 1) +
                           " differs from the declaration");
      }
    }
  }
}

}  // namespace

namespace {

// The structural check of one key tree, in the order its phases run:
//   Header   the header block against the descriptor, the declaration and
//            the file's length (a header that is wrong stops the check)
//   Root     the root as read against the copy kept, and its links
//   Levels   level by level from the root: each node's count, order, zero
//            slots and links (Nodes), then its children in order, their
//            parent links and greatest values (Children), down to the
//            leaves, whose entries are counted and whose ends are compared
//            with the header
class TreeChecker {
 public:
  explicit TreeChecker(KeyDeclaration& k)
      : k_(k), kd_(k.descriptor), kl_(k.key_length), es_(k.key_length + 4u) {}

  std::vector<std::string> Run() {
    if (!kd_.open) return {"key file not open"};
    if (!Header() || !problems_.empty()) return problems_;
    NodeImage root;
    if (!ReadRaw(k_, kd_.root_node, &root)) {
      return {N(kd_.root_node) + "unreadable"};
    }
    Root(root);
    Levels(root);
    return problems_;
  }

 private:
  void Fail(std::string s) { problems_.push_back(std::move(s)); }

  // False when the header cannot be read at all.
  bool Header() {
    uint8_t h[kKeyHeaderUsed] = {};
    uint32_t got = 0;
    if (platform::Current().file.read_at(kd_.handle, 0, h, kKeyHeaderUsed,
                                         &got) != 0 ||
        got != kKeyHeaderUsed) {
      problems_ = {"key header cannot be read"};
      return false;
    }
    if (Get32(h + kKhRoot) != kd_.root_node) Fail("header: root differs");
    if (Get32(h + kKhEntryCount) != kd_.entry_count) {
      Fail("header: entry count differs");
    }
    if (Get32(h + kKhNodeCount) != kd_.node_count) {
      Fail("header: node count differs");
    }
    if (Get32(h + kKhLastLeaf) != kd_.last_leaf) {
      Fail("header: last leaf differs");
    }
    if (Get32(h + kKhLastRecord) != kd_.last_record) {
      Fail("header: last record differs");
    }
    if (Get32(h + kKhFirstRecord) != kd_.first_record) {
      Fail("header: first record differs");
    }
    if (Get16(h + kKhDepth) != kd_.depth) Fail("header: depth differs");
    if (Get16(h + kKhEntrySize) != es_) Fail("header: entry size wrong");
    if (h[kKhCapacity] != NodeCapacity(kl_)) Fail("header: capacity wrong");
    if (h[kKhComponents] != k_.components.size()) {
      Fail("header: component count wrong");
    }
    if (h[kKhAttributes] != kd_.file_attributes) Fail("header: attributes");
    if (Get32(h + kKhReserved) != 0) Fail("header: reserved word not 0");
    HeaderTail();
    uint64_t length = 0;
    if (platform::Current().file.size(kd_.handle, &length) != 0) {
      Fail("key file length cannot be read");
    } else if ((uint64_t{kd_.node_count} + 1) * kNodeSize != length) {
      Fail("node count " + std::to_string(kd_.node_count) +
           ", the file holds " + std::to_string(length / kNodeSize) +
           " blocks of " + std::to_string(kNodeSize) +
           (length % kNodeSize ? " and a partial block" : ""));
    }
    if (kd_.last_leaf < 1 || kd_.last_leaf > kd_.node_count) {
      Fail("header: last leaf beyond the node count");
    }
    return true;
  }

  // The rest of the header block is 0 bytes.
  void HeaderTail() {
    uint8_t tail[kNodeSize - kKeyHeaderUsed];
    uint32_t got = 0;
    if (platform::Current().file.read_at(kd_.handle, kKeyHeaderUsed, tail,
                                         sizeof tail, &got) != 0 ||
        got != sizeof tail) {
      Fail("header block cut short");
    } else if (std::any_of(tail, tail + sizeof tail,
                           [](uint8_t b) { return b != 0; })) {
      Fail("header: bytes after the header fields not 0");
    }
  }

  void Root(const NodeImage& root) {
    const uint32_t node = kd_.root_node;
    if (std::memcmp(root.data(), kd_.root.data(), kNodeSize) != 0) {
      Fail(N(node) + "root buffer differs from the file");
    }
    if (NodeNext(root.data()) || NodePrevious(root.data()) ||
        NodeParent(root.data())) {
      Fail(N(node) + "root has links");
    }
    if (kd_.depth > 1 && root[kNdCount] < 2) {
      Fail(N(node) + "root of a deep tree has fewer than 2 entries");
    }
  }

  void Levels(const NodeImage& root) {
    seen_ = {kd_.root_node};
    std::vector<uint32_t> level{kd_.root_node};
    std::vector<NodeImage> images{root};
    for (uint16_t depth = 1; depth <= kd_.depth; ++depth) {
      const bool leaf = depth == kd_.depth;
      Nodes(level, images, depth, leaf);
      if (level.empty()) {
        Fail("level " + std::to_string(depth) + " has no nodes");
        return;
      }
      if (leaf) {
        if (level.back() != kd_.last_leaf) {
          Fail("last leaf is not the rightmost");
        }
        break;
      }
      if (!Children(&level, &images)) return;
    }
    if (leaf_entries_ != kd_.entry_count) {
      Fail("entry count " + std::to_string(kd_.entry_count) + ", leaves hold " +
           std::to_string(leaf_entries_));
    }
    if (first_ != kd_.first_record) Fail("first record wrong");
    if (last_ != kd_.last_record) Fail("last record wrong");
  }

  // Each node of a level: count, order, zero slots; the level's links.
  void Nodes(const std::vector<uint32_t>& level,
             const std::vector<NodeImage>& images, uint16_t depth, bool leaf) {
    for (size_t i = 0; i < level.size(); ++i) {
      const uint8_t* img = images[i].data();
      const uint32_t node = level[i];
      const uint8_t count = img[kNdCount];
      if (count == 0 && !(leaf && depth == 1)) Fail(N(node) + "empty node");
      for (size_t j = kNodeHeaderSize + count * es_; j < kNodeSize; ++j) {
        if (img[j] != 0) {
          Fail(N(node) + "unused slots not zero");
          break;
        }
      }
      const uint32_t want_prev = i > 0 ? level[i - 1] : 0;
      const uint32_t want_next = i + 1 < level.size() ? level[i + 1] : 0;
      if (NodePrevious(img) != want_prev) Fail(N(node) + "previous link");
      if (NodeNext(img) != want_next) Fail(N(node) + "next link");
      for (size_t j = 0; j < count; ++j) {
        const uint8_t* e = NodeEntry(img, j, es_);
        if (leaf) {
          if (!last_entry_.empty() &&
              CompareEntries(last_entry_.data(), e, kl_) >= 0) {
            Fail(N(node) + "leaf entries out of order at " + std::to_string(j));
          }
          last_entry_.assign(e, e + es_);
          if (leaf_entries_ == 0) first_ = Get32(e);
          last_ = Get32(e);
          ++leaf_entries_;
        } else if (j > 0 && std::memcmp(NodeEntry(img, j - 1, es_) + 4, e + 4,
                                        kl_) > 0) {
          Fail(N(node) + "branch entries out of order at " + std::to_string(j));
        }
      }
    }
  }

  // The next level: the children in order, each named once, with its
  // parent link and its greatest value in the parent's entry. False when
  // the walk cannot go on.
  bool Children(std::vector<uint32_t>* level, std::vector<NodeImage>* images) {
    std::vector<uint32_t> next_level;
    std::vector<NodeImage> next_images;
    for (size_t i = 0; i < level->size(); ++i) {
      const uint8_t* img = (*images)[i].data();
      const uint32_t parent = (*level)[i];
      for (size_t j = 0; j < img[kNdCount]; ++j) {
        const uint8_t* e = NodeEntry(img, j, es_);
        const uint32_t child = Get32(e);
        NodeImage cimg;
        if (!seen_.insert(child).second) {
          Fail(N(parent) + "child " + std::to_string(child) + " named twice");
          return false;
        }
        if (!ReadRaw(k_, child, &cimg)) {
          Fail(N(parent) + "child " + std::to_string(child) +
               " out of range or unreadable");
          return false;
        }
        if (NodeParent(cimg.data()) != parent) {
          Fail(N(child) + "parent link " +
               std::to_string(NodeParent(cimg.data())) + ", expected " +
               std::to_string(parent));
        }
        if (cimg[kNdCount] == 0 ||
            std::memcmp(NodeEntry(cimg.data(), cimg[kNdCount] - 1u, es_) + 4,
                        e + 4, kl_) != 0) {
          Fail(N(parent) + "entry " + std::to_string(j) +
               " does not carry the greatest value of node " +
               std::to_string(child));
        }
        next_level.push_back(child);
        next_images.push_back(cimg);
      }
    }
    *level = std::move(next_level);
    *images = std::move(next_images);
    return true;
  }

  KeyDeclaration& k_;
  KeyDescriptor& kd_;
  const size_t kl_, es_;
  std::vector<std::string> problems_;
  std::set<uint32_t> seen_;
  uint64_t leaf_entries_ = 0;
  std::vector<uint8_t> last_entry_;
  RecordNumber first_ = 0, last_ = 0;
};

}  // namespace

std::vector<std::string> CheckKeyTree(KeyDeclaration& k) {
  return TreeChecker(k).Run();
}

namespace {

// The file's length against the header's count, and the deleted count.
void CheckLength(const DataFile& d, std::vector<std::string>& problems) {
  auto fail = [&problems](std::string s) { problems.push_back(std::move(s)); };
  const uint64_t want =
      d.data_offset + uint64_t{d.record_count} * d.record_length;
  uint64_t length = 0;
  if (platform::Current().file.size(d.handle, &length) != 0) {
    fail("data file length cannot be read");
  } else if (length != want) {
    const uint64_t slots =
        length > d.data_offset ? (length - d.data_offset) / d.record_length : 0;
    const uint64_t rest =
        length > d.data_offset ? (length - d.data_offset) % d.record_length : 0;
    fail("data file: " + std::to_string(length) + " bytes, the header's " +
         std::to_string(d.record_count) + " slots need " +
         std::to_string(want) + " (the file holds " + std::to_string(slots) +
         " slots" + (rest ? " and " + std::to_string(rest) + " bytes" : "") +
         ")");
  }
  if (d.deleted_count > d.record_count) {
    fail("header: deleted count " + std::to_string(d.deleted_count) +
         " exceeds the record count " + std::to_string(d.record_count));
  }
}

// Every slot: its status, its link word, its numbers; *deleted counts the
// slots marked deleted. False when a slot cannot be read.
bool CheckSlots(const DataFile& d, std::vector<std::string>& problems,
                uint64_t* deleted_out) {
  SlotChecker checker(d);
  const bool memo = (d.attributes & kAttrMemo) != 0;
  uint64_t deleted = 0;
  size_t damaged = 0, linked = 0;
  auto note = [&](size_t* count, RecordNumber n, const std::string& line) {
    if (++*count <= kLinesPerKind) {
      problems.push_back("record " + std::to_string(n) + ": " + line);
    }
  };
  const RecordNumber failed = detail::ForEachSlot(
      d, d.record_count, [&](RecordNumber n, const uint8_t* slot) {
        if (slot[0] & kStatusDeleted) ++deleted;
        const std::string damage = checker.Damage(slot);
        if (!damage.empty()) {
          note(&damaged, n, damage);
        } else if (!(slot[0] & kStatusDeleted) && !memo && Get32(slot + 1)) {
          note(&linked, n,
               "a live record of a file without memo has link word " +
                   std::to_string(Get32(slot + 1)));
        }
      });
  if (failed != 0) {
    problems.push_back("record " + std::to_string(failed) +
                       ": slot cannot be read");
    return false;
  }
  for (auto [count, what] : {std::pair{damaged, "damaged records"},
                             std::pair{linked, "records with a link word"}}) {
    if (count > kLinesPerKind) {
      problems.push_back(std::to_string(count - kLinesPerKind) + " more " +
                         what);
    }
  }
  *deleted_out = deleted;
  return true;
}

// The chain of deleted slots: each link names a deleted slot of the file,
// no slot twice, and the chain holds every deleted slot.
void CheckChain(const DataFile& d, uint64_t deleted,
                std::vector<std::string>& problems) {
  auto fail = [&problems](std::string s) { problems.push_back(std::move(s)); };
  std::set<RecordNumber> chain;
  RecordNumber at = d.first_free;
  std::string from = "header: first free record";
  while (at != 0) {
    if (at > d.record_count) {
      fail(from + " " + std::to_string(at) + " is beyond the record count " +
           std::to_string(d.record_count));
      break;
    }
    if (!chain.insert(at).second) {
      fail(from + " " + std::to_string(at) +
           " closes a cycle in the chain of deleted records");
      break;
    }
    uint8_t prefix[kPrefixSize];
    uint32_t got = 0;
    if (platform::Current().file.read_at(d.handle, RecordOffset(d, at), prefix,
                                         kPrefixSize, &got) != 0 ||
        got != kPrefixSize) {
      fail("record " + std::to_string(at) + ": slot cannot be read");
      break;
    }
    if (!(prefix[0] & kStatusDeleted)) {
      fail(from + " " + std::to_string(at) + " is a live record");
      break;
    }
    from = "deleted record " + std::to_string(at) + ": link";
    at = Get32(prefix + 1);
  }
  if (deleted != d.deleted_count) {
    fail("header: deleted count " + std::to_string(d.deleted_count) +
         ", slots deleted " + std::to_string(deleted));
  }
  if (problems.empty() && chain.size() != deleted) {
    fail("chain of deleted records holds " + std::to_string(chain.size()) +
         " of the " + std::to_string(deleted) + " deleted slots");
  }
}

}  // namespace

std::vector<std::string> CheckDataFile(FileDeclaration& f) {
  const DataFile& d = f.data;
  if (d.open_state == kOpenClosed) return {"data file not open"};
  std::vector<std::string> problems;
  CheckLength(d, problems);
  CheckDescriptors(d, problems);
  uint64_t deleted = 0;
  if (!CheckSlots(d, problems, &deleted)) return problems;
  CheckChain(d, deleted, problems);
  return problems;
}

namespace {

// Calls visit(record, value) for each leaf entry in key order, walking the
// leaves from the leftmost; stops early on a node that cannot be read.
template <class Visit>
void ForEachLeafEntry(KeyDeclaration& k, Visit visit) {
  KeyDescriptor& kd = k.descriptor;
  if (!kd.open) return;
  const size_t es = k.key_length + 4u;
  NodeImage img = kd.root;
  uint32_t node = kd.root_node;
  for (uint16_t depth = 1; depth < kd.depth; ++depth) {
    if (img[kNdCount] == 0) return;
    node = Get32(NodeEntry(img.data(), 0, es));
    if (!ReadRaw(k, node, &img)) return;
  }
  uint64_t hops = 0;
  for (;;) {
    for (size_t j = 0; j < img[kNdCount]; ++j) {
      const uint8_t* e = NodeEntry(img.data(), j, es);
      visit(Get32(e), e + 4);
    }
    node = NodeNext(img.data());
    if (node == 0 || ++hops > kd.node_count) break;
    if (!ReadRaw(k, node, &img)) break;
  }
}

// The key's name as declared ("BBS:BY_NAME"), from the descriptor image.
std::string KeyLabel(const DataFile& d, const KeyDeclaration& k) {
  const std::vector<uint8_t>& img = d.descriptor_image;
  size_t at = size_t{d.field_count} * kFieldDescriptorSize;
  for (uint16_t i = 1; at + kKeyDescriptorSize <= img.size(); ++i) {
    if (i == k.number) {
      std::string name(reinterpret_cast<const char*>(img.data() + at + kKdName),
                       kNameFieldSize);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      return name;
    }
    at += kKeyDescriptorSize + size_t{img[at]} * kKeyComponentSize;
  }
  return "key " + std::to_string(k.number);
}

}  // namespace

namespace {

// The whole check of a file after CheckDataFile, in this order:
//   LiveRecords  one pass: the live, undamaged records every key describes,
//                and the live bounds against the header
//   each key     its tree (CheckKeyTree), then its entries against the
//                values built from the records (one pass each), then the
//                records sharing a value the key refuses
// The passes read plainly (the positional read would leave the whole file
// resident through its mapping).
class FileChecker {
 public:
  FileChecker(FileDeclaration& f, std::vector<std::string>* problems)
      : f_(f), d_(f.data), problems_(*problems) {
    uint64_t file_length = 0;
    (void)platform::Current().file.size(d_.handle, &file_length);
    const uint64_t whole =
        file_length > d_.data_offset
            ? (file_length - d_.data_offset) / d_.record_length
            : 0;
    // The slots the file really holds (a file cut short is CheckDataFile's).
    count_ =
        static_cast<RecordNumber>(std::min<uint64_t>(d_.record_count, whole));
    usable_.assign(size_t{count_} + 1, 0);
  }

  void Run() {
    if (!LiveRecords()) return;  // CheckDataFile has said which slot
    // The record buffer serves to build the values; it is put back after.
    std::vector<uint8_t> saved(f_.record, f_.record + f_.record_size);
    for (KeyDeclaration& k : f_.keys) {
      if (!k.is_index) CheckKey(k);
    }
    std::memcpy(f_.record, saved.data(), saved.size());
  }

 private:
  // Reads every slot in order: visit(number, slot); false when a piece
  // cannot be read.
  template <class Visit>
  bool Scan(Visit visit) {
    return detail::ForEachSlot(d_, count_, visit) == 0;
  }

  bool LiveRecords() {
    SlotChecker checker(d_);
    RecordNumber first = 0, last = 0;
    if (!Scan([&](RecordNumber n, const uint8_t* slot) {
          if (slot[0] & kStatusDeleted) return;
          if (first == 0) first = n;
          last = n;
          if (checker.Damage(slot).empty()) usable_[n] = 1;
        })) {
      return false;
    }
    if (first != d_.first_live || last != d_.last_live) {
      problems_.push_back("header: first and last live records " +
                          std::to_string(d_.first_live) + ", " +
                          std::to_string(d_.last_live) + ", the slots say " +
                          std::to_string(first) + ", " + std::to_string(last));
    }
    return true;
  }

  void CheckKey(KeyDeclaration& k) {
    label_ = KeyLabel(d_, k) + ": ";
    lines_ = 0;
    for (const std::string& p : CheckKeyTree(k))
      problems_.push_back(label_ + p);
    BuildValues(k);
    CheckEntries(k);
    if (!(k.descriptor.file_attributes & kKeyAttrDuplicates)) SharedValues(k);
    if (lines_ > kLinesPerKind) {
      problems_.push_back(label_ + std::to_string(lines_ - kLinesPerKind) +
                          " more problems");
    }
    // The walks read every node through the mapping: give the pages back
    // before the next key's.
    platform::Current().file.release_pages(k.descriptor.handle);
  }

  void Say(const std::string& line) {
    if (++lines_ <= kLinesPerKind) problems_.push_back(label_ + line);
  }

  // The value each record gives the key, packed in values_; where_[n] is
  // the place of record n's value plus 1 (0: no entry in this key).
  void BuildValues(KeyDeclaration& k) {
    const size_t kl = k.key_length, data_size = d_.record_length - kPrefixSize;
    const bool nulls = (k.descriptor.file_attributes & kKeyAttrNulls) != 0;
    values_.clear();
    owners_.clear();
    where_.assign(size_t{count_} + 1, 0);
    std::vector<uint8_t> value(kl);
    (void)Scan([&](RecordNumber n, const uint8_t* slot) {
      if (!usable_[n]) return;
      std::memcpy(f_.record, slot + kPrefixSize, data_size);
      if (d_.attributes & kAttrEncrypted) {
        Scramble(f_.record, data_size, d_.owner_key);
      }
      BuildKeyValue(k, value.data());
      if (!nulls && IsNullKeyValue(k, value.data())) return;
      where_[n] = static_cast<uint32_t>(owners_.size() + 1);
      owners_.push_back(n);
      values_.insert(values_.end(), value.begin(), value.end());
    });
  }

  // One entry for each record that has a value, equal to it.
  void CheckEntries(KeyDeclaration& k) {
    const size_t kl = k.key_length;
    std::vector<uint8_t> seen(size_t{count_} + 1, 0);
    ForEachLeafEntry(k, [&](RecordNumber r, const uint8_t* v) {
      if (r == 0 || r > count_ || where_[r] == 0) {
        Say("entry for record " + std::to_string(r) +
            ", which is deleted, damaged, missing or has no value");
        return;
      }
      if (std::memcmp(values_.data() + (where_[r] - 1) * kl, v, kl) != 0) {
        Say("entry for record " + std::to_string(r) +
            " differs from the record");
      }
      if (seen[r] < 2 && ++seen[r] == 2) {
        Say("record " + std::to_string(r) + " has more than one entry");
      }
    });
    for (RecordNumber r : owners_) {
      if (!seen[r]) Say("record " + std::to_string(r) + " has no entry");
    }
  }

  // Records that share a value in a key that refuses duplicates: BUILD
  // keeps them all and lists them, but a look-up by value finds one.
  void SharedValues(KeyDeclaration& k) {
    const size_t kl = k.key_length;
    const uint8_t* values = values_.data();
    std::vector<uint32_t> order(owners_.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      const int c = std::memcmp(values + a * kl, values + b * kl, kl);
      return c != 0 ? c < 0 : owners_[a] < owners_[b];
    });
    for (size_t i = 0; i < order.size();) {
      size_t j = i + 1;
      while (j < order.size() && std::memcmp(values + order[i] * kl,
                                             values + order[j] * kl, kl) == 0) {
        ++j;
      }
      if (j - i > 1) {
        std::string group;
        for (size_t g = i; g < j; ++g) {
          if (!group.empty()) group += g + 1 == j ? " and " : ", ";
          group += std::to_string(owners_[order[g]]);
        }
        Say("records " + group +
            " share one value, which the key refuses (listed in " +
            ListingFileName(d_.path) + " by BUILD)");
      }
      i = j;
    }
  }

  FileDeclaration& f_;
  DataFile& d_;
  std::vector<std::string>& problems_;
  RecordNumber count_ = 0;
  std::vector<uint8_t> usable_;  // live and undamaged, by record number
  std::string label_;            // the key being checked, for its lines
  size_t lines_ = 0;
  std::vector<uint8_t> values_;
  std::vector<RecordNumber> owners_;
  std::vector<uint32_t> where_;
};

}  // namespace

std::vector<std::string> CheckFile(FileDeclaration& f) {
  std::vector<std::string> problems = CheckDataFile(f);
  if (f.data.open_state == kOpenClosed) return problems;
  FileChecker(f, &problems).Run();
  return problems;
}

// Goes down the first child of each branch, then right along the next links of the leaves.
// Problems are not reported: an unreadable node ends the walk and the entries gathered so far are
// returned, so a short list is no proof of a small tree.
std::vector<LeafEntry> KeyEntries(KeyDeclaration& k) {
  std::vector<LeafEntry> out;
  KeyDescriptor& kd = k.descriptor;
  if (!kd.open) return out;
  const size_t kl = k.key_length, es = kl + 4;
  NodeImage img = kd.root;
  uint32_t node = kd.root_node;
  for (uint16_t depth = 1; depth < kd.depth; ++depth) {
    if (img[kNdCount] == 0) return out;
    node = Get32(NodeEntry(img.data(), 0, es));
    if (!ReadRaw(k, node, &img)) return out;
  }
  uint64_t hops = 0;
  for (;;) {
    for (size_t j = 0; j < img[kNdCount]; ++j) {
      const uint8_t* e = NodeEntry(img.data(), j, es);
      out.push_back({Get32(e), std::vector<uint8_t>(e + 4, e + 4 + kl)});
    }
    node = NodeNext(img.data());
    // The hop count bounds the walk by the node count, so next links that form a ring cannot keep
    // it going forever.
    if (node == 0 || ++hops > kd.node_count) break;
    if (!ReadRaw(k, node, &img)) break;
  }
  return out;
}

}  // namespace korvel::files
