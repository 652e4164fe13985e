// The memo file: chains of 256-byte blocks (a next-block word and 252
// bytes of text), and a chain of free blocks headed in the 6-byte header.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/core.h"
#include "files/files.h"
#include "files/internal.h"
#include "values/values.h"

namespace korvel::files::detail {

using values::Get32;
using values::Put32;

namespace {

constexpr size_t kFreeHead = 2;  // header offset of the first free block

// Blocks count from 1, since 0 ends a chain, so block 1 starts right after the header. With b = 0
// the subtraction would wrap, which is why ReadBlock and NextOf test for 0 first.
uint64_t BlockOffset(uint32_t b) {
  return kMemoHeaderSize + uint64_t{b - 1} * kMemoBlockSize;
}

[[noreturn]] void InvalidMemo(FileDeclaration& f) {
  Raise(f.memo->handle, MemoFileName(f.data.path), core::kErrInvalidMemoFile);
}

void ReadBlock(FileDeclaration& f, uint32_t b, uint8_t* block) {
  if (b == 0 || ReadAt(f.memo->handle, BlockOffset(b), block, kMemoBlockSize) !=
                    kMemoBlockSize) {
    InvalidMemo(f);
  }
}

// Reads just the link word. It is stored unscrambled even in an encrypted file, so a chain can be
// followed without the owner key.
uint32_t NextOf(FileDeclaration& f, uint32_t b) {
  uint8_t word[4];
  if (b == 0 || ReadAt(f.memo->handle, BlockOffset(b), word, 4) != 4) {
    InvalidMemo(f);
  }
  return Get32(word);
}

void WriteHeaderIfChanged(FileDeclaration& f, uint32_t free_head) {
  MemoDeclaration& m = *f.memo;
  // Compares with the header copy in memory, so an operation that leaves the free chain's head as
  // it was costs no header write.
  if (Get32(m.header.data() + kFreeHead) == free_head) return;
  Put32(m.header.data() + kFreeHead, free_head);
  WriteAt(m.handle, 0, m.header.data(), kMemoHeaderSize);
}

// Text length without trailing blanks.
size_t TextLength(const MemoDeclaration& m) {
  size_t n = m.length;
  while (n > 0 && m.text[n - 1] == ' ') --n;
  return n;
}

// Finds `count` blocks for new pieces: from the free chain first, then at
// the end of the file (padded to a whole block first).
std::vector<uint32_t> Allocate(FileDeclaration& f, size_t count,
                               uint32_t* free_head) {
  std::vector<uint32_t> blocks;
  uint64_t size = 0;
  bool sized = false;
  uint32_t end_block = 0;
  for (size_t i = 0; i < count; ++i) {
    // Taking a block moves only the caller's copy of the head; the caller stores it afterwards
    // with WriteHeaderIfChanged.
    if (*free_head != 0) {
      const uint32_t b = *free_head;
      *free_head = NextOf(f, b);
      blocks.push_back(b);
      continue;
    }
    // The size is asked for once, at the first block to be appended; later ones just count up from
    // end_block.
    if (!sized) {
      if (platform::Current().file.size(f.memo->handle, &size) != 0) {
        RaiseIo(f.memo->handle, "");
      }
      const uint64_t body = size > kMemoHeaderSize ? size - kMemoHeaderSize : 0;
      // Rounds a partial last block up. With 300 bytes after the header, end_block is 2, 212 zeros
      // fill up block 2, and the first new block is 3.
      end_block =
          static_cast<uint32_t>((body + kMemoBlockSize - 1) / kMemoBlockSize);
      const uint64_t whole = BlockOffset(end_block + 1);
      if (size < whole) {
        std::vector<uint8_t> zeros(whole - size, 0);
        WriteAt(f.memo->handle, size, zeros.data(),
                static_cast<uint32_t>(zeros.size()));
      }
      sized = true;
    }
    blocks.push_back(++end_block);
  }
  return blocks;
}

void WriteChain(FileDeclaration& f, const std::vector<uint32_t>& blocks,
                size_t length) {
  // Needs exactly Pieces(length) blocks: with more, length - from would wrap below zero. A length
  // of 300 puts 252 bytes in the first block and 48 in the second, whose rest stays zero.
  const MemoDeclaration& m = *f.memo;
  for (size_t i = 0; i < blocks.size(); ++i) {
    uint8_t block[kMemoBlockSize] = {};
    // The last block gets link 0, which also cuts a shortened chain off from its former tail.
    Put32(block, i + 1 < blocks.size() ? blocks[i + 1] : 0);
    const size_t from = i * kMemoTextSize;
    const size_t n = std::min(kMemoTextSize, length - from);
    std::memcpy(block + 4, m.text + from, n);
    if (f.data.attributes & kAttrEncrypted) {
      Scramble(block + 4, kMemoBlockSize - 4, f.data.owner_key);
    }
    WriteAt(m.handle, BlockOffset(blocks[i]), block, kMemoBlockSize);
  }
}

// Pushes the blocks on the free chain.
void FreeBlocks(FileDeclaration& f, const std::vector<uint32_t>& blocks,
                uint32_t* free_head) {
  // The last block pushed becomes the head. Pushing 4 and 7 onto a chain headed by 2 gives 7, 4,
  // 2.
  for (uint32_t b : blocks) {
    uint8_t word[4];
    Put32(word, *free_head);
    WriteAt(f.memo->handle, BlockOffset(b), word, 4);
    *free_head = b;
  }
}

std::vector<uint32_t> Chain(FileDeclaration& f, uint32_t first) {
  std::vector<uint32_t> blocks;
  // Limits the walk to what the declared memo length can fill, so links that form a loop still
  // end. A length of 300 allows 2 blocks.
  const size_t most = f.memo->length / kMemoTextSize + 1;
  for (uint32_t b = first; b != 0 && blocks.size() < most; b = NextOf(f, b)) {
    blocks.push_back(b);
  }
  return blocks;
}

size_t Pieces(size_t length) {
  // Rounds up: 252 bytes take 1 block, 253 take 2, and 0 take none.
  return (length + kMemoTextSize - 1) / kMemoTextSize;
}

}  // namespace

uint16_t MemoCheckValue(const uint8_t* text, size_t n) {
  // The table for a bitwise-reflected CRC-16 is built once, at the first call.
  static const auto table = [] {
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
      uint16_t c = static_cast<uint16_t>(i);
      for (int j = 0; j < 8; ++j) {
        c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001)
                    : static_cast<uint16_t>(c >> 1);
      }
      t[i] = c;
    }
    return t;
  }();
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc = static_cast<uint16_t>((crc >> 8) ^ table[(crc ^ text[i]) & 0xFF]);
  }
  return crc;
}

void MemoRead(FileDeclaration& f) {
  MemoDeclaration& m = *f.memo;
  // Blanks go in first, so a deleted record, a zero link or a short chain leaves blanks rather
  // than the previous record's text.
  std::memset(m.text, ' ', m.length);
  const uint32_t first = f.data.record_link;
  if (!(f.data.record_status & kStatusDeleted) && first != 0) {
    size_t at = 0;
    uint32_t b = first;
    while (b != 0 && at < m.length) {
      uint8_t block[kMemoBlockSize];
      ReadBlock(f, b, block);
      if (f.data.attributes & kAttrEncrypted) {
        Scramble(block + 4, kMemoBlockSize - 4, f.data.owner_key);
      }
      // Turns the zero padding at the block's end into blanks. This must follow the unscrambling,
      // because the padding was scrambled with the text; it stops before the link word.
      for (size_t i = kMemoBlockSize; i-- > 4 && block[i] == 0;) block[i] = ' ';
      const size_t n = std::min(kMemoTextSize, m.length - at);
      std::memcpy(m.text + at, block + 4, n);
      at += n;
      b = Get32(block);
    }
  }
  // MemoRewrite compares against this value to tell whether the program changed the text.
  m.check_value = MemoCheckValue(m.text, m.length);
}

uint32_t MemoWriteNew(FileDeclaration& f) {
  MemoDeclaration& m = *f.memo;
  const size_t length = TextLength(m);
  // An all-blank memo takes no blocks and is stored as link 0.
  if (length == 0) return 0;
  if (ReadAt(m.handle, 0, m.header.data(), kMemoHeaderSize) !=
      kMemoHeaderSize) {
    InvalidMemo(f);
  }
  uint32_t free_head = Get32(m.header.data() + kFreeHead);
  const std::vector<uint32_t> blocks = Allocate(f, Pieces(length), &free_head);
  WriteChain(f, blocks, length);
  WriteHeaderIfChanged(f, free_head);
  return blocks.front();
}

void MemoRewrite(FileDeclaration& f) {
  MemoDeclaration& m = *f.memo;
  // Unchanged text ends here, with neither the chain nor the link touched.
  if (MemoCheckValue(m.text, m.length) == m.check_value) return;
  DataFile& d = f.data;
  if (d.record_link == 0) {
    // The link changes only in the descriptor; it reaches the file when WriteRecord copies it into
    // the record's prefix.
    d.record_link = MemoWriteNew(f);
  } else {
    const size_t length = TextLength(m);
    std::vector<uint32_t> blocks = Chain(f, d.record_link);
    uint32_t free_head = Get32(m.header.data() + kFreeHead);
    if (length == 0) {
      FreeBlocks(f, blocks, &free_head);
      d.record_link = 0;
    } else {
      // Existing blocks are reused from the front, so the first block, and with it the record's
      // link, stays the same while the chain grows or shrinks.
      const size_t need = Pieces(length);
      if (need > blocks.size()) {
        const std::vector<uint32_t> more =
            Allocate(f, need - blocks.size(), &free_head);
        blocks.insert(blocks.end(), more.begin(), more.end());
      } else if (need < blocks.size()) {
        // The surplus is copied out before resize drops it from the list.
        const std::vector<uint32_t> spare(blocks.begin() + need, blocks.end());
        blocks.resize(need);
        FreeBlocks(f, spare, &free_head);
      }
      WriteChain(f, blocks, length);
    }
    WriteHeaderIfChanged(f, free_head);
  }
  // Taken again so that a second rewrite of the same text returns early.
  m.check_value = MemoCheckValue(m.text, m.length);
}

void MemoFree(FileDeclaration& f, uint32_t first_block) {
  MemoDeclaration& m = *f.memo;
  uint32_t free_head = Get32(m.header.data() + kFreeHead);
  // A first_block of 0 gives an empty chain, so nothing is written. The record's own link is left
  // to the caller.
  FreeBlocks(f, Chain(f, first_block), &free_head);
  WriteHeaderIfChanged(f, free_head);
}

}  // namespace korvel::files::detail
