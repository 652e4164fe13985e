// Filling a declared file's descriptor block from its items.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "exec/exec.h"
#include "files/files.h"
#include "values/values.h"

namespace korvel::files {
namespace {

using values::Get16;
using values::Get32;

// A file LOG with record (TEXT: STRING 10, AMOUNT: DECIMAL(5,2), SEQ: LONG),
// a key on SEQ and TEXT and an index on AMOUNT; a variable outside the
// record; `nested` puts a group inside the record.
struct LogFile {
  // Lays out the data area first and the item table second. The file and key items come before the
  // record, so they refer to it through labels that are defined further down.
  explicit LogFile(bool nested = false, bool outside_component = false) {
    exec::TableBuilder b(exec::TableBuilder::Scope::kGlobal);
    // TEXT takes 10 bytes, AMOUNT 4 and SEQ 4, which makes 18 and puts them at offsets 0, 10 and
    // 14.
    const uint32_t record_data = b.Reserve(nested ? 22 : 18);
    // The description lies directly behind the fixed block, so both are reserved in one piece. Its
    // size follows from 3 fields, 2 keys and 3 key components (SEQ and TEXT in the first key,
    // AMOUNT in the second).
    block = b.Reserve(kDataFileBlockSize + DescriptionSize(3, 2, 3));
    key_blocks[0] = b.Reserve(kKeyBlockSize);
    key_blocks[1] = b.Reserve(kKeyBlockSize);
    exec::Label record = b.Later(), text = b.Later(), amount = b.Later(),
                seq = b.Later(), name = b.Later(), outside = b.Later();
    file = b.DataFile(record, name, block);
    // The key length is the sum of its components, 4 for SEQ and 10 for TEXT. The outside variant
    // swaps TEXT for a variable that is no field of the record, which FillFileBlock must refuse.
    b.Key(key_blocks[0], 14, file,
          {seq, outside_component ? exec::Ref(outside) : exec::Ref(text)});
    // The last argument makes this an index rather than a key; the declaration later reports it as
    // is_index.
    b.Key(key_blocks[1], 4, file, {amount}, 1, true);
    record_item = b.BeginGroupAt(record_data, nested ? 22 : 18);
    b.Define(record, record_item);
    b.Define(text, b.StringVar(10));
    b.Define(amount, b.DecimalVar(5, 2));
    // The nested variant moves SEQ one group deeper, so the record no longer consists of plain
    // fields.
    if (nested) {
      b.BeginGroup();
      b.Define(seq, b.LongVar());
      b.EndGroup();
    } else {
      b.Define(seq, b.LongVar());
    }
    b.EndGroup();
    b.Define(outside, b.LongVar());
    b.Define(name, b.StringConst("LOG.DAT"));
    EXPECT_TRUE(b.Finish(&d)) << b.error();
  }
  // Supplies what the item table does not carry: names, attributes and field types. The entries
  // pair up with the items by position, so fields and keys must stand in the order in which the
  // constructor builds them.
  static FileBlockValues Values() {
    FileBlockValues v;
    v.attributes = kAttrCreate;
    v.record_name = "ENTRY";
    v.file_prefix = "LOG";
    v.fields = {{"LOG:TEXT", kFieldTypeString},
                {"LOG:AMOUNT", kFieldTypeDecimal},
                {"LOG:SEQ", 4}};
    v.keys = {{"LOG:BY_SEQ", kKeyAttrDuplicates},
              {"LOG:BY_AMOUNT", kKeyAttrIndex}};
    v.description_size = DescriptionSize(3, 2, 3);
    return v;
  }
  const uint8_t* Data(size_t offset) { return d.data().data() + offset; }

  // Blocks and variables live in this object's data area, and a file declared from it points into
  // that area, so the LogFile must outlive the declaration.
  exec::Declarations d;
  exec::Op file{0}, record_item{0};
  uint32_t block = 0, key_blocks[2] = {};
};

// Checks the filled block in three ways: single values at their offsets, the whole description
// against one built from explicit layouts, and the view that DeclareFile reads back. FillFileBlock
// writes into the data area of log.d itself, so the later reads need no further call.
TEST(FillFileBlock, DescribesTheRecordAndKeysFromTheItems) {
  LogFile log;
  ASSERT_EQ(FillFileBlock(DeclarationAreaOf(log.d), nullptr, log.file.raw(),
                          LogFile::Values()),
            0);
  const uint8_t* b = log.Data(log.block);
  EXPECT_EQ(Get16(b + kDfbAttributes), kAttrCreate);
  // A field takes 27 bytes, a key 19 and a key component 6, so the image has 81 + 38 + 18 = 137
  // bytes.
  EXPECT_EQ(Get32(b + kDfbImageSize), 3u * 27 + 2 * 19 + 3 * 6);
  EXPECT_EQ(Get16(b + kDfbFieldCount), 3);
  // The stored length counts the 18 bytes of the record and the 5-byte prefix that stands before
  // it in its slot, 23 in all.
  EXPECT_EQ(Get16(b + kDfbRecordLength), 18 + 5);
  EXPECT_EQ(b[kDfbKeyCount], 2);
  // The record name is filled up with blanks to 12 characters; there is no terminating null to
  // rely on.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + kDfbRecordName), 12),
            "ENTRY       ");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + kDfbFilePrefix), 3),
            "LOG");
  // Before the first access the file counts as being at its beginning and at its end at once.
  EXPECT_EQ(b[kDfbPositionFlags], kPosAtBeginning | kPosAtEnd);
  EXPECT_EQ(log.Data(log.key_blocks[0])[kKbDeclaredAttributes],
            kKeyAttrDuplicates);
  EXPECT_EQ(log.Data(log.key_blocks[1])[kKbDeclaredAttributes], kKeyAttrIndex);

  // The description matches the one the engine builds from layouts.
  const std::vector<uint8_t> expected = BuildDescriptorImage(
      {{kFieldTypeString, "LOG:TEXT", 0, 10, 0, 0},
       {kFieldTypeDecimal, "LOG:AMOUNT", 10, 4, 5, 2},
       {4, "LOG:SEQ", 14, 4, 0, 0}},
      {{"LOG:BY_SEQ",
        kKeyAttrDuplicates,
        14,
        {{4, 3, 14, 4}, {kFieldTypeString, 1, 0, 10}}},
       {"LOG:BY_AMOUNT", kKeyAttrIndex, 4, {{kFieldTypeDecimal, 2, 10, 4}}}});
  // In the expected image a key component names its field counting from 1: SEQ is field 3 at
  // offset 14, TEXT field 1 at offset 0 and AMOUNT field 2 at offset 10.
  const uint8_t* image = b + kDataFileBlockSize;
  EXPECT_EQ(std::vector<uint8_t>(image, image + expected.size()), expected);

  // The engine's view reads it back.
  uint16_t error = 1;
  auto f = DeclareFile(DeclarationAreaOf(log.d), nullptr, log.file, &error);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->data.descriptor_image, expected);
  EXPECT_TRUE(f->keys[1].is_index);
}

// Each case breaks one agreement between the items and the values. An item of the wrong kind gives
// 1013, and a disagreement in counts, lengths or structure gives 1023.
TEST(FillFileBlock, RefusesItemsAndValuesThatDoNotAgree) {
  struct Case {
    const char* what;
    bool nested, outside;
    // A lambda without captures converts to this plain function pointer; nullptr leaves the values
    // as they are, for cases where the items themselves are wrong.
    void (*change)(FileBlockValues& v);
    bool not_a_file;
    uint16_t error;
  };
  const Case cases[] = {
      {"the record item instead of the file", false, false, nullptr, true,
       1013},
      {"one field name too few", false, false,
       [](FileBlockValues& v) { v.fields.pop_back(); }, false, 1023},
      {"a key more than the items", false, false,
       [](FileBlockValues& v) {
         // The items hold two keys, so a third name has no key item to belong to.
         v.keys.push_back({"LOG:EXTRA", 0});
       },
       false, 1023},
      {"a name of 17 characters", false, false,
       [](FileBlockValues& v) { v.fields[0].name = "LOG:SEVENTEEN____"; },
       false, 1023},
      {"a prefix of 4 characters", false, false,
       [](FileBlockValues& v) { v.file_prefix = "LOGS"; }, false, 1023},
      {"another description size", false, false,
       [](FileBlockValues& v) { v.description_size += 1; }, false, 1023},
      {"a component outside the record", false, true, nullptr, false, 1023},
      {"a group inside the record", true, false, nullptr, false, 1023},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Builds new items for each case, because filling a block changes the data area and one case
    // must not affect the next.
    LogFile log(c.nested, c.outside);
    FileBlockValues v = LogFile::Values();
    if (c.change != nullptr) c.change(v);
    const exec::Op item = c.not_a_file ? log.record_item : log.file;
    EXPECT_EQ(FillFileBlock(DeclarationAreaOf(log.d), nullptr, item.raw(), v),
              c.error);
  }
}

// A file whose one key has a component of every kind a key may name: a
// group (two bytes), BYTE, SHORT, LONG, REAL, DECIMAL, STRING and a
// pictured variable; `constant_as_last` puts a SHORT constant in the
// pictured variable's place.
struct EveryComponentFile {
  // The file has no record, and the key names free variables instead. Its block is reserved
  // without room for a description, since these tests declare the file and never fill the block.
  explicit EveryComponentFile(bool constant_as_last = false) {
    exec::TableBuilder b(exec::TableBuilder::Scope::kGlobal);
    block = b.Reserve(kDataFileBlockSize);
    const uint32_t key_block = b.Reserve(kKeyBlockSize);
    exec::Label name = b.Later(), group = b.Later(), byte = b.Later(),
                shorts = b.Later(), longs = b.Later(), real = b.Later(),
                decimal = b.Later(), text = b.Later(), last = b.Later();
    file = b.DataFile(exec::kNoItem, name, block);
    // The components add up to 2 + 1 + 2 + 4 + 8 + 4 + 6 + 9 = 36 bytes. The declared length of 60
    // leaves room beyond that, and the declaration is still accepted.
    b.Key(key_block, 60, file,
          {group, byte, shorts, longs, real, decimal, text, last});
    b.Define(name, b.StringConst("ALL.DAT"));
    b.Define(group, b.BeginGroup());
    // The two bytes give the group a value that can be recognised: read as a whole it is "GH".
    b.ByteVar('G');
    b.ByteVar('H');
    b.EndGroup();
    b.Define(byte, b.ByteVar(7));
    b.Define(shorts, b.ShortVar(-2));
    b.Define(longs, b.LongVar(70000));
    b.Define(real, b.RealVar(2.5));
    b.Define(decimal, b.DecimalVar(5, 2, 12.5));
    b.Define(text, b.StringVar(6, "ABC"));
    if (constant_as_last) {
      b.Define(last, b.ShortConst(3));
    } else {
      // No starting value is given, so the variable is expected to hold nine blanks.
      b.Define(last, b.PicturedVar(b.Picture(values::StringPicture(9)), 9));
    }
    EXPECT_TRUE(b.Finish(&d)) << b.error();
  }

  exec::Declarations d;
  exec::Op file{0};
  uint32_t block = 0;
};

TEST(DeclareFile, ReadsEveryKindOfKeyComponentWithItsLengthAndValue) {
  EveryComponentFile all;
  // Starts at 1 so that the 0 expected below shows that DeclareFile has set it.
  uint16_t error = 1;
  auto f = DeclareFile(DeclarationAreaOf(all.d), nullptr, all.file, &error);
  ASSERT_TRUE(f);
  EXPECT_EQ(error, 0);
  ASSERT_EQ(f->keys.size(), 1u);
  const std::vector<Component>& c = f->keys[0].components;

  // The expected bytes come from the same encoders the values library offers, so the test does not
  // spell out byte order or number formats.
  uint8_t shorts[2], longs[4], real[8], decimal[4] = {};
  values::Put16(shorts, static_cast<uint16_t>(-2));
  values::Put32(longs, 70000);
  values::PutReal(real, 2.5);
  values::RealToDecimal(12.5, decimal, 5, 2);
  struct Expected {
    const char* what;
    ComponentType type;
    std::string bytes;
  };
  // Numbers are turned into strings from a pair of pointers, because they may contain zero bytes:
  // 70000 is 0x00011170, and a string built from a plain char pointer would stop at the zero.
  const Expected expected[] = {
      {"group", ComponentType::kGroup, "GH"},
      {"BYTE", ComponentType::kByte, "\x07"},
      {"SHORT", ComponentType::kShort, std::string(shorts, shorts + 2)},
      {"LONG", ComponentType::kLong, std::string(longs, longs + 4)},
      {"REAL", ComponentType::kReal, std::string(real, real + 8)},
      {"DECIMAL(5,2)", ComponentType::kDecimal,
       std::string(decimal, decimal + 4)},
      {"STRING 6", ComponentType::kString, "ABC   "},
      {"pictured, width 9", ComponentType::kPictured, std::string(9, ' ')},
  };
  // Stops here on a wrong count, since the loop indexes both lists with the same i.
  ASSERT_EQ(c.size(), std::size(expected));
  for (size_t i = 0; i < c.size(); ++i) {
    SCOPED_TRACE(expected[i].what);
    EXPECT_EQ(c[i].type, expected[i].type);
    // The length must be right before the bytes are compared, because the comparison reads that
    // many bytes from the variable.
    ASSERT_EQ(c[i].length, expected[i].bytes.size());
    ASSERT_NE(c[i].value, nullptr);
    // The component is the variable itself, not a copy of it.
    EXPECT_GE(c[i].value, all.d.data().data());
    // A component may end exactly where the data area ends, so equality is allowed.
    EXPECT_LE(c[i].value + c[i].length,
              all.d.data().data() + all.d.data().size());
    EXPECT_EQ(std::string(c[i].value, c[i].value + c[i].length),
              expected[i].bytes);
  }
}

TEST(DeclareFile, RefusesAKeyComponentThatIsNotAVariable) {
  EveryComponentFile all(/*constant_as_last=*/true);
  // Starts at 0 so that the error code must come from the refused declaration.
  uint16_t error = 0;
  EXPECT_FALSE(
      DeclareFile(DeclarationAreaOf(all.d), nullptr, all.file, &error));
  EXPECT_EQ(error, core::kInternalOpenBadBlock);
}

// A file NOTES with a record (SEQ: LONG), a memo of 37 bytes, and a key and
// an index on SEQ with the memo item between them; `text_outside` puts the
// memo's text past the end of the data area, `memo_is_record` makes the
// file name its record as its memo.
struct MemoFile {
  explicit MemoFile(bool text_outside = false, bool memo_is_record = false) {
    exec::TableBuilder b(exec::TableBuilder::Scope::kGlobal);
    const uint32_t record_data = b.Reserve(4);
    block = b.Reserve(kDataFileBlockSize + DescriptionSize(1, 2, 2));
    // A braced list is evaluated from left to right, so the first key's block is reserved before
    // the second's.
    const uint32_t key_blocks[2] = {b.Reserve(kKeyBlockSize),
                                    b.Reserve(kKeyBlockSize)};
    memo_data = b.Reserve(37);
    exec::Label record = b.Later(), seq = b.Later(), name = b.Later(),
                memo = b.Later();
    // The memo is passed by label because its item is defined later. With memo_is_record the label
    // leads to a group, which is not a memo item.
    file = b.DataFile(record, name, block, exec::kNoItem,
                      memo_is_record ? record : memo);
    b.Key(key_blocks[0], 4, file, {seq});
    // The memo item is written byte by byte: the kind in byte 0, the text's offset in bytes 1 to
    // 3, the length in bytes 4 and 5, and zeros in the rest.
    uint8_t raw[18] = {exec::kKindMemo};
    // 0xFFFFFF is the largest offset that three bytes can hold and lies far beyond this small data
    // area.
    values::Put24(raw + 1, text_outside ? 0xFFFFFF : memo_data);
    values::Put16(raw + 4, 37);
    b.Define(memo, b.Raw(raw));
    // Defined after the memo item on purpose: whoever collects the file's keys must step over the
    // memo to find this one.
    b.Key(key_blocks[1], 4, file, {seq}, 1, true);
    b.Define(record, b.BeginGroupAt(record_data, 4));
    b.Define(seq, b.LongVar());
    b.EndGroup();
    b.Define(name, b.StringConst("NOTES.DAT"));
    EXPECT_TRUE(b.Finish(&d)) << b.error();
  }
  static FileBlockValues Values() {
    FileBlockValues v;
    v.attributes = kAttrCreate | kAttrMemo;
    v.record_name = "NOTE";
    v.file_prefix = "NOT";
    v.memo_name = "TEXT";
    v.fields = {{"NOT:SEQ", 4}};
    v.keys = {{"NOT:BY_SEQ", 0}, {"NOT:SEQ_INDEX", kKeyAttrIndex}};
    v.description_size = DescriptionSize(1, 2, 2);
    return v;
  }

  exec::Declarations d;
  exec::Op file{0};
  uint32_t block = 0, memo_data = 0;
};

// Both keys must be found although the memo item separates them, first by FillFileBlock and then
// by DeclareFile.
TEST(FillFileBlock, TakesTheMemoLengthAndTheKeysAroundTheMemoItem) {
  MemoFile notes;
  ASSERT_EQ(FillFileBlock(DeclarationAreaOf(notes.d), nullptr, notes.file.raw(),
                          MemoFile::Values()),
            0);
  const uint8_t* b = notes.d.data().data() + notes.block;
  // MemoFile::Values gives no memo length, so the 37 can come only from the memo item.
  EXPECT_EQ(Get16(b + kDfbMemoLength), 37);
  EXPECT_EQ(b[kDfbKeyCount], 2);

  uint16_t error = 1;
  auto f = DeclareFile(DeclarationAreaOf(notes.d), nullptr, notes.file, &error);
  ASSERT_TRUE(f);
  EXPECT_EQ(error, 0);
  ASSERT_TRUE(f->memo.has_value());
  // The memo's text is used in place: the declaration points at the reserved bytes in the data
  // area and holds no copy.
  EXPECT_EQ(f->memo->text, notes.d.data().data() + notes.memo_data);
  EXPECT_EQ(f->memo->length, 37);
  EXPECT_EQ(f->data.memo_length, 37);
  ASSERT_EQ(f->keys.size(), 2u);
  EXPECT_FALSE(f->keys[0].is_index);
  EXPECT_TRUE(f->keys[1].is_index);
}

TEST(DeclareFile, RefusesAMemoThatIsNotAMemoItemOrLiesOutsideTheData) {
  struct Case {
    const char* what;
    bool text_outside, memo_is_record;
    uint16_t fill_error;  // FillFileBlock reads only the memo's length
  };
  const Case cases[] = {
      {"the record named as the memo", false, true, 1023},
      {"the memo text past the data area", true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoFile notes(c.text_outside, c.memo_is_record);
    // The two cases fail at different points. A record named as the memo is refused here already,
    // while a text outside the data passes with 0 and is caught by DeclareFile.
    EXPECT_EQ(FillFileBlock(DeclarationAreaOf(notes.d), nullptr,
                            notes.file.raw(), MemoFile::Values()),
              c.fill_error);
    uint16_t error = 0;
    EXPECT_FALSE(
        DeclareFile(DeclarationAreaOf(notes.d), nullptr, notes.file, &error));
    EXPECT_EQ(error, core::kInternalOpenBadBlock);
  }
}

}  // namespace
}  // namespace korvel::files
