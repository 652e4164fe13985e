// The structural checks of a key tree and of a data file's record area,
// and the plain walk of a key's leaves. They read the files directly and report
// what they find instead of halting, so that a damaged file can be described.
#include <cstring>
#include <set>
#include <string>

#include "files/files.h"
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

}  // namespace

// Checks the header first, then walks the tree breadth first from the root and compares the totals
// gathered in the leaves. Damage that leaves the walk able to go on is collected; damage that
// makes the next level unreliable returns at once with what was found so far.
std::vector<std::string> CheckKeyTree(KeyDeclaration& k) {
  std::vector<std::string> problems;
  KeyDescriptor& kd = k.descriptor;
  if (!kd.open) return {"key file not open"};
  const size_t kl = k.key_length, es = kl + 4;
  auto fail = [&problems](std::string s) { problems.push_back(std::move(s)); };

  // Header against the descriptor and the declaration.
  uint8_t h[kKeyHeaderUsed] = {};
  uint32_t got = 0;
  if (platform::Current().file.read_at(kd.handle, 0, h, kKeyHeaderUsed, &got) !=
          0 ||
      got != kKeyHeaderUsed) {
    return {"key header cannot be read"};
  }
  if (Get32(h + kKhRoot) != kd.root_node) fail("header: root differs");
  if (Get32(h + kKhEntryCount) != kd.entry_count) {
    fail("header: entry count differs");
  }
  if (Get32(h + kKhNodeCount) != kd.node_count) {
    fail("header: node count differs");
  }
  if (Get32(h + kKhLastLeaf) != kd.last_leaf) fail("header: last leaf differs");
  if (Get32(h + kKhLastRecord) != kd.last_record) {
    fail("header: last record differs");
  }
  if (Get32(h + kKhFirstRecord) != kd.first_record) {
    fail("header: first record differs");
  }
  if (Get16(h + kKhDepth) != kd.depth) fail("header: depth differs");
  if (Get16(h + kKhEntrySize) != es) fail("header: entry size wrong");
  if (h[kKhCapacity] != NodeCapacity(kl)) fail("header: capacity wrong");
  if (h[kKhComponents] != k.components.size()) {
    fail("header: component count wrong");
  }
  if (h[kKhAttributes] != kd.file_attributes) fail("header: attributes");
  uint64_t length = 0;
  if (platform::Current().file.size(kd.handle, &length) != 0) {
    fail("key file length cannot be read");
  } else if ((uint64_t{kd.node_count} + 1) * kNodeSize != length) {
    fail("node count " + std::to_string(kd.node_count) + ", the file holds " +
         std::to_string(length / kNodeSize) + " blocks of " +
         std::to_string(kNodeSize) +
         (length % kNodeSize ? " and a partial block" : ""));
  }
  if (kd.last_leaf < 1 || kd.last_leaf > kd.node_count) {
    fail("header: last leaf beyond the node count");
  }
  // The walk takes its root, depth, node bound and entry size from these fields. With one of them
  // in doubt, later messages would describe the wrong bytes, so the header problems are returned
  // alone.
  if (!problems.empty()) return problems;

  NodeImage root;
  if (!ReadRaw(k, kd.root_node, &root)) return {N(kd.root_node) + "unreadable"};
  // The descriptor keeps its own copy of the root, and KeyEntries starts from that copy. A
  // difference here means the two routines would see different trees.
  if (std::memcmp(root.data(), kd.root.data(), kNodeSize) != 0) {
    fail(N(kd.root_node) + "root buffer differs from the file");
  }
  if (NodeNext(root.data()) || NodePrevious(root.data()) ||
      NodeParent(root.data())) {
    fail(N(kd.root_node) + "root has links");
  }
  if (kd.depth > 1 && root[kNdCount] < 2) {
    fail(N(kd.root_node) + "root of a deep tree has fewer than 2 entries");
  }

  // The root is entered beforehand, so a branch entry that points back to it is caught like a
  // child named twice. Since a repeated node ends the walk, no node is expanded a second time.
  std::set<uint32_t> seen{kd.root_node};
  std::vector<uint32_t> level{kd.root_node};
  // Runs parallel to level: images[i] is the image of node level[i]. Both are replaced together at
  // the end of a turn.
  std::vector<NodeImage> images{root};
  uint64_t leaf_entries = 0;
  // Kept from one leaf to the next, so the order test also covers the step from the last entry of
  // a leaf to the first entry of its right neighbour.
  std::vector<uint8_t> last_entry;
  RecordNumber first = 0, last = 0;
  for (uint16_t depth = 1; depth <= kd.depth; ++depth) {
    const bool leaf = depth == kd.depth;
    // Each node: count, order, zero slots; the level's links.
    for (size_t i = 0; i < level.size(); ++i) {
      const uint8_t* img = images[i].data();
      const uint32_t node = level[i];
      const uint8_t count = img[kNdCount];
      // A tree without entries is a single empty leaf that is also the root. Elsewhere a node
      // without entries is reported.
      if (count == 0 && !(leaf && depth == 1)) fail(N(node) + "empty node");
      // The unused part begins right after the last entry: with 14-byte entries and a count of 3,
      // bytes 55 to 511 must be 0. One report per node is enough, hence the break.
      for (size_t j = kNodeHeaderSize + count * es; j < kNodeSize; ++j) {
        if (img[j] != 0) {
          fail(N(node) + "unused slots not zero");
          break;
        }
      }
      // The expected links come from the order in which the parents name the nodes. In a level of
      // nodes 2, 5, 3, node 5 must link back to 2 and on to 3, and the outer nodes must hold 0 on
      // their open side.
      const uint32_t want_prev = i > 0 ? level[i - 1] : 0;
      const uint32_t want_next = i + 1 < level.size() ? level[i + 1] : 0;
      if (NodePrevious(img) != want_prev) fail(N(node) + "previous link");
      if (NodeNext(img) != want_next) fail(N(node) + "next link");
      for (size_t j = 0; j < count; ++j) {
        const uint8_t* e = NodeEntry(img, j, es);
        if (leaf) {
          if (!last_entry.empty() &&
              CompareEntries(last_entry.data(), e, kl) >= 0) {
            fail(N(node) + "leaf entries out of order at " + std::to_string(j));
          }
          last_entry.assign(e, e + es);
          if (leaf_entries == 0) first = Get32(e);
          last = Get32(e);
          ++leaf_entries;
        } else if (j > 0 &&
                   std::memcmp(NodeEntry(img, j - 1, es) + 4, e + 4, kl) > 0) {
          fail(N(node) + "branch entries out of order at " + std::to_string(j));
        }
      }
    }
    // Reached with no nodes when the level above had no entries to follow. It must come before
    // level.back() below, which needs a nonempty vector.
    if (level.empty()) {
      fail("level " + std::to_string(depth) + " has no nodes");
      return problems;
    }
    // The walk ends at the leaves because their pointers are record numbers; following them as
    // children would read unrelated nodes.
    if (leaf) {
      if (level.back() != kd.last_leaf) fail("last leaf is not the rightmost");
      break;
    }
    // The next level: the children in order.
    std::vector<uint32_t> next_level;
    std::vector<NodeImage> next_images;
    for (size_t i = 0; i < level.size(); ++i) {
      const uint8_t* img = images[i].data();
      for (size_t j = 0; j < img[kNdCount]; ++j) {
        const uint8_t* e = NodeEntry(img, j, es);
        const uint32_t child = Get32(e);
        NodeImage cimg;
        if (!seen.insert(child).second) {
          fail(N(level[i]) + "child " + std::to_string(child) + " named twice");
          return problems;
        }
        if (!ReadRaw(k, child, &cimg)) {
          fail(N(level[i]) + "child " + std::to_string(child) +
               " out of range or unreadable");
          return problems;
        }
        if (NodeParent(cimg.data()) != level[i]) {
          fail(N(child) + "parent link " +
               std::to_string(NodeParent(cimg.data())) + ", expected " +
               std::to_string(level[i]));
        }
        // The count is tested first, since an empty child has no last entry and count - 1 would
        // wrap. For a child holding A, C and F, the parent's entry must carry F. A mismatch is
        // reported, but the child still joins the next level.
        if (cimg[kNdCount] == 0 ||
            std::memcmp(NodeEntry(cimg.data(), cimg[kNdCount] - 1u, es) + 4,
                        e + 4, kl) != 0) {
          fail(N(level[i]) + "entry " + std::to_string(j) +
               " does not carry the greatest value of node " +
               std::to_string(child));
        }
        next_level.push_back(child);
        next_images.push_back(cimg);
      }
    }
    level = std::move(next_level);
    images = std::move(next_images);
  }
  // These totals are meaningful only after a walk through every leaf, which is why the early
  // returns above skip them. For an empty tree, first and last stay 0 and are compared as such.
  if (leaf_entries != kd.entry_count) {
    fail("entry count " + std::to_string(kd.entry_count) + ", leaves hold " +
         std::to_string(leaf_entries));
  }
  if (first != kd.first_record) fail("first record wrong");
  if (last != kd.last_record) fail("last record wrong");
  return problems;
}

// Compares the file length with the header, counts the deleted slots in a full scan, then follows
// the free chain. The scan and the chain are independent views of the same slots, so comparing
// them shows slots the chain has lost.
std::vector<std::string> CheckDataFile(FileDeclaration& f) {
  std::vector<std::string> problems;
  const DataFile& d = f.data;
  if (d.open_state == kOpenClosed) return {"data file not open"};
  auto fail = [&problems](std::string s) { problems.push_back(std::move(s)); };
  // With a data offset of 200 and 10 records of 50 bytes the file must be 700 bytes long. The
  // product is formed in 64 bits, as count times length can exceed 32.
  const uint64_t want =
      d.data_offset + uint64_t{d.record_count} * d.record_length;
  uint64_t length = 0;
  if (platform::Current().file.size(d.handle, &length) != 0) {
    fail("data file length cannot be read");
  } else if (length != want) {
    // A file that ends before the record area counts as 0 slots; without this test the unsigned
    // subtraction would wrap. A length of 725 in the example gives 10 slots and 25 bytes left
    // over.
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
  // The chain of deleted slots: each link names a deleted slot of the
  // file, no slot twice, and the chain holds every deleted slot.
  std::set<RecordNumber> chain;
  uint64_t deleted = 0;
  for (RecordNumber n = 1; n <= d.record_count; ++n) {
    uint8_t status = 0;
    uint32_t got = 0;
    if (platform::Current().file.read_at(d.handle, RecordOffset(d, n), &status,
                                         1, &got) != 0 ||
        got != 1) {
      fail("record " + std::to_string(n) + ": slot cannot be read");
      return problems;
    }
    if (status & kStatusDeleted) ++deleted;
  }
  RecordNumber at = d.first_free;
  // Names the place the current link came from, so that a message points at the slot holding the
  // bad link and not merely at its target.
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
    // The link bytes of a live slot can hold a memo block number, so the walk must stop here
    // before they are taken as a slot number.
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
  // Left out when something was reported before, because a chain cut short by a break would only
  // repeat that damage. If slots 2, 5 and 9 are deleted and the chain runs 9, 2, 0, it holds 2 of
  // the 3.
  if (problems.empty() && chain.size() != deleted) {
    fail("chain of deleted records holds " + std::to_string(chain.size()) +
         " of the " + std::to_string(deleted) + " deleted slots");
  }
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
