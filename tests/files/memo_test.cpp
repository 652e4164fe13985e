// Memo files: block chains, the free chain, reading back as blanks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "directory_fixture.h"
#include "files/files.h"
#include "files/internal.h"
#include "values/values.h"

namespace korvel::files {
namespace {

using testing::FileBytes;
using testing::FileSize;
using testing::TempFolder;

// A block has 256 bytes, 4 for the number of the next block and 252 for text, so 600 characters
// take three blocks: 252 + 252 + 96.
constexpr size_t kMemoLength = 600;

// A file NOTES with a 10-byte record and a 600-byte memo, no keys.
class MemoFile : public ::testing::Test {
 protected:
  // Fills the file description by hand instead of reading it from an item table, then creates the
  // record file and the memo file in the temporary folder.
  void SetUp() override {
    DataFile& d = f_.data;
    d.attributes = kAttrCreate | kAttrMemo | kAttrReclaim;
    d.field_count = 1;
    // The 10 bytes of the record plus the 5-byte slot prefix.
    d.record_length = 15;
    d.descriptor_image =
        BuildDescriptorImage({{kFieldTypeString, "N:TEXT", 0, 10, 0, 0}}, {});
    d.image_size = static_cast<uint32_t>(d.descriptor_image.size());
    d.record_name.fill(' ');
    d.memo_name.fill(' ');
    std::memcpy(d.memo_name.data(), "NOTE", 4);
    d.file_prefix.fill(' ');
    d.record_prefix.fill(' ');
    d.memo_width = 60;
    // The declaration keeps pointers to the fixture's own buffers and name, so these must stay in
    // place while the file is open.
    f_.record = record_;
    f_.record_size = sizeof record_;
    f_.name = reinterpret_cast<const uint8_t*>(name_.data());
    f_.name_length = static_cast<uint16_t>(name_.size());
    MemoDeclaration m;
    m.text = memo_;
    m.length = kMemoLength;
    f_.memo = m;
    ASSERT_EQ(Create(f_), 0);
  }
  // Must close here: f_ is destroyed before folder_, whose own CloseAll would come too late for
  // it.
  void TearDown() override { CloseAll(); }
  void Write(const std::string& text, const std::string& memo) {
    std::memset(record_, ' ', sizeof record_);
    std::memcpy(record_, text.data(), std::min(text.size(), sizeof record_));
    std::memset(memo_, ' ', kMemoLength);
    std::memcpy(memo_, memo.data(), std::min(memo.size(), kMemoLength));
  }
  std::string MemoText() const {
    std::string s(reinterpret_cast<const char*>(memo_), kMemoLength);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  // Reads from disk, not from the buffer. The four bytes after a slot's status byte hold the
  // number of the first memo block, or 0 for a record without memo text.
  uint32_t FirstBlockOf(RecordNumber n) {
    const std::vector<uint8_t> b = FileBytes("NOTES.DAT");
    return values::Get32(b.data() + RecordOffset(f_.data, n) + 1);
  }
  // The head of the free chain follows the two leading bytes of the memo file; 0 means that no
  // block is free.
  uint32_t FreeHead() {
    return values::Get32(FileBytes("NOTES.MEM").data() + 2);
  }

  TempFolder folder_;
  std::string name_ = "NOTES";
  uint8_t record_[10];
  uint8_t memo_[kMemoLength];
  FileDeclaration f_;
};

TEST_F(MemoFile, CreateWritesTheMemoHeader) {
  EXPECT_EQ(FileBytes("NOTES.MEM"),
            (std::vector<uint8_t>{0x4D, 0x33, 0, 0, 0, 0}));
  // SetUp leaves data.memo_length alone, so Create must have taken it from the memo declaration.
  EXPECT_EQ(f_.data.memo_length, kMemoLength);
}

TEST_F(MemoFile, TwoHundredFiftyThreeCharactersTakeTwoBlocks) {
  const std::string text(253, 'x');
  Write("first", text);
  ASSERT_EQ(Add(f_), 0);
  EXPECT_EQ(FileSize("NOTES.MEM"), 6u + 2 * 256);
  EXPECT_EQ(FirstBlockOf(1), 1u);
  const std::vector<uint8_t> m = FileBytes("NOTES.MEM");
  EXPECT_EQ(values::Get32(m.data() + 6), 2u);        // block 1 -> 2
  EXPECT_EQ(values::Get32(m.data() + 6 + 256), 0u);  // block 2 ends
  // Character 253 is the first text byte of block 2, behind its link, and the rest of that block
  // is zero.
  EXPECT_EQ(m[6 + 256 + 4], 'x');
  for (size_t i = 6 + 256 + 5; i < m.size(); ++i) ASSERT_EQ(m[i], 0) << i;
  // Puts other text into the buffers so that the read must replace all of it, including the blanks
  // at the end.
  Write("", "garbage");
  ASSERT_EQ(Get(f_, 1u), 0);
  EXPECT_EQ(MemoText(), text);
  EXPECT_EQ(memo_[kMemoLength - 1], ' ');
}

TEST_F(MemoFile, BlankMemoTakesNoBlock) {
  Write("empty", "");
  ASSERT_EQ(Add(f_), 0);
  EXPECT_EQ(FirstBlockOf(1), 0u);
  EXPECT_EQ(FileSize("NOTES.MEM"), 6u);
  Write("", "junk");
  ASSERT_EQ(Get(f_, 1u), 0);
  EXPECT_EQ(MemoText(), "");
}

TEST_F(MemoFile, RewriteShrinksGrowsAndReusesFreedBlocks) {
  Write("one", std::string(600, 'a'));  // three blocks
  ASSERT_EQ(Add(f_), 0);
  Write("two", "short");
  ASSERT_EQ(Add(f_), 0);  // block 4
  EXPECT_EQ(FirstBlockOf(2), 4u);
  ASSERT_EQ(Get(f_, 1u), 0);
  std::memset(memo_, ' ', kMemoLength);
  std::memcpy(memo_, "now short", 9);
  ASSERT_EQ(Put(f_), 0);  // keeps block 1, frees 2 and 3
  EXPECT_NE(FreeHead(), 0u);
  ASSERT_EQ(Get(f_, 1u), 0);
  EXPECT_EQ(MemoText(), "now short");
  // A PUT that leaves the memo as it was read writes no memo block.
  const std::vector<uint8_t> before = FileBytes("NOTES.MEM");
  ASSERT_EQ(Put(f_), 0);
  EXPECT_EQ(FileBytes("NOTES.MEM"), before);
  // A new memo takes the freed blocks before the file grows.
  const uint64_t size = FileSize("NOTES.MEM");
  // 300 characters need two blocks, exactly the two that were freed, so the size stays and the
  // free chain ends up empty.
  Write("three", std::string(300, 'c'));
  ASSERT_EQ(Add(f_), 0);
  EXPECT_EQ(FileSize("NOTES.MEM"), size);
  EXPECT_EQ(FreeHead(), 0u);
  ASSERT_EQ(Get(f_, 3u), 0);
  EXPECT_EQ(MemoText(), std::string(300, 'c'));
  // Growing the first memo again extends its chain.
  ASSERT_EQ(Get(f_, 1u), 0);
  std::memset(memo_, 'd', kMemoLength);
  // The chain grows from one block to three; reading record 2 next shows that its block was not
  // overwritten.
  ASSERT_EQ(Put(f_), 0);
  ASSERT_EQ(Get(f_, 2u), 0);
  EXPECT_EQ(MemoText(), "short");
  ASSERT_EQ(Get(f_, 1u), 0);
  EXPECT_EQ(MemoText(), std::string(600, 'd'));
  // A blank memo frees the whole chain.
  std::memset(memo_, ' ', kMemoLength);
  ASSERT_EQ(Put(f_), 0);
  EXPECT_EQ(FirstBlockOf(1), 0u);
  EXPECT_NE(FreeHead(), 0u);
}

TEST_F(MemoFile, DeleteFreesTheChain) {
  Write("one", std::string(300, 'a'));
  ASSERT_EQ(Add(f_), 0);
  ASSERT_EQ(Delete(f_), 0);
  EXPECT_EQ(FreeHead(), 2u);  // block 1 went first, then 2 on top
  const std::vector<uint8_t> m = FileBytes("NOTES.MEM");
  // The free chain runs from block 2 to block 1 and ends there with 0.
  EXPECT_EQ(values::Get32(m.data() + 6 + 256), 1u);
  EXPECT_EQ(values::Get32(m.data() + 6), 0u);
}

TEST_F(MemoFile, MissingOrDamagedMemoFileIsReported) {
  ASSERT_EQ(Close(f_), 0);
  // With the memo file gone, the open fails with 73 and the record file must not stay open either.
  ASSERT_EQ(rename("NOTES.MEM", "KEEP.MEM"), 0);
  EXPECT_EQ(Open(f_), 73);
  EXPECT_EQ(f_.data.open_state, kOpenClosed);
  // Changes the second leading byte from 0x33 to 0x34, which the open reports as 60.
  testing::WriteBytes("KEEP.MEM", 0, {0x4D, 0x34});
  ASSERT_EQ(rename("KEEP.MEM", "NOTES.MEM"), 0);
  EXPECT_EQ(Open(f_), 60);
  EXPECT_TRUE(OpenFiles().empty());
}

TEST(MemoCheckValue, IsTheReflectedCrc16) {
  // The digits 1 to 9 are the customary check input for a CRC; the array has no terminating null,
  // so sizeof gives the 9 bytes wanted.
  const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(detail::MemoCheckValue(text, sizeof text), 0xBB3D);
}

}  // namespace
}  // namespace korvel::files
