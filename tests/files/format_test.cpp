// Byte formats: header, checksum and scrambling, key file names, key values.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/app.h"
#include "directory_fixture.h"
#include "files/files.h"
#include "values/values.h"

namespace korvel::files {
namespace {

using testing::Directory;
using testing::PackDecimal;

TEST(KeyFileName, WritesTheNumberInTwoBase36Digits) {
  struct Case {
    int number;
    bool index;
    const char* expected;
  } cases[] = {
      {1, false, "/D/BBS.K01"},  {4, false, "/D/BBS.K04"},
      {10, false, "/D/BBS.K0A"}, {35, false, "/D/BBS.K0Z"},
      {36, false, "/D/BBS.K10"}, {255, false, "/D/BBS.K73"},
      {2, true, "/D/BBS.I02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(KeyFileName("/D/BBS.DAT", c.number, c.index), c.expected);
  }
  // The dot in the folder name must not be taken for the start of an extension; a name without one
  // gets the key extension appended.
  EXPECT_EQ(KeyFileName("/D.X/BBS", 1, false), "/D.X/BBS.K01");
  EXPECT_EQ(MemoFileName("/D/BBS.DAT"), "/D/BBS.MEM");
}

// The key is applied low byte first: 0x34 to bytes 0 and 2, 0x12 to bytes 1 and 3. The fifth byte
// has no partner and stays 5.
TEST(Scramble, XorsWholeWordsAndLeavesAnOddLastByte) {
  uint8_t bytes[5] = {1, 2, 3, 4, 5};
  Scramble(bytes, 5, 0x1234);
  EXPECT_EQ(bytes[0], 1 ^ 0x34);
  EXPECT_EQ(bytes[1], 2 ^ 0x12);
  EXPECT_EQ(bytes[4], 5);
  // XOR with the same key undoes itself, so one function both scrambles and restores.
  Scramble(bytes, 5, 0x1234);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 5),
            (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

// The blanks have to go before the bytes are paired. Otherwise "C" and the blank after it would
// form a second word, 0x2043, and change the key.
TEST(OwnerKey, AddsPasswordWordsToTheSeedIgnoringTrailingBlanksAndOddLast) {
  const uint8_t pw[] = {'A', 'B', 'C', ' ', ' '};
  // "AB" is the word 0x4241; the odd "C" is not used.
  EXPECT_EQ(OwnerKey(pw, sizeof pw),
            static_cast<uint16_t>(kOwnerKeySeed + 0x4241));
  // With no characters nothing is added and the seed itself comes back.
  EXPECT_EQ(OwnerKey(pw, 0), kOwnerKeySeed);
}

// Most counters and positions get different values, so a field written at another's offset shows
// up. The data offset 293 equals 85 + 208: the bytes up to the end of the checksum field plus the
// directory file's description.
TEST(Header, BuildsEveryFieldAtItsOffset) {
  DataFile d;
  d.attributes = 0x00A0;
  d.key_count = 4;
  d.record_count = 7;
  d.deleted_count = 2;
  d.field_count = 4;
  d.record_length = 74;
  d.data_offset = 293;
  d.last_live = 6;
  d.first_live = 1;
  d.first_free = 3;
  std::memcpy(d.record_name.data(), "RECORD      ", 12);
  std::memset(d.memo_name.data(), ' ', 12);
  std::memcpy(d.file_prefix.data(), "BBS", 3);
  std::memset(d.record_prefix.data(), ' ', 3);
  d.change_time = 0x01020304;
  d.change_date = 72687;
  uint8_t h[kDataHeaderSize];
  BuildHeader(d, h);
  EXPECT_EQ(values::Get16(h + 0), 0x3343);
  EXPECT_EQ(values::Get16(h + 2), 0x00A0);
  EXPECT_EQ(h[4], 4);
  EXPECT_EQ(values::Get32(h + 5), 7u);
  EXPECT_EQ(values::Get32(h + 9), 2u);
  EXPECT_EQ(values::Get16(h + 13), 4);
  EXPECT_EQ(values::Get16(h + 19), 74);
  EXPECT_EQ(values::Get32(h + 21), 293u);
  EXPECT_EQ(values::Get32(h + 25), 6u);
  EXPECT_EQ(values::Get32(h + 29), 1u);
  EXPECT_EQ(values::Get32(h + 33), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h + 37), 12), "RECORD      ");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h + 61), 3), "BBS");
  EXPECT_EQ(values::Get32(h + 71), 0u);
  EXPECT_EQ(values::Get32(h + 75), 0x01020304u);
  EXPECT_EQ(values::Get32(h + 79), 72687u);
  // BuildHeader leaves the checksum field zero here, although the bytes before it don't add up to
  // zero.
  EXPECT_EQ(values::Get16(h + 83), 0);
  // Reading the header into an empty DataFile shows that the writer and the reader use the same
  // offsets.
  DataFile back;
  CopyHeaderFields(h, &back);
  EXPECT_EQ(back.record_count, 7u);
  EXPECT_EQ(back.first_free, 3u);
  EXPECT_EQ(back.change_date, 72687u);
}

// Both bytes of the field, 83 and 84, are set to nonzero values here and must not change the sum.
TEST(Header, ChecksumSumsAllBytesButTheChecksumField) {
  uint8_t h[kDataHeaderSize] = {};
  h[0] = 0x43;
  h[1] = 0x33;
  h[84] = 0xFF;
  h[83] = 0x77;  // not counted
  EXPECT_EQ(HeaderChecksum(h), 0x43 + 0x33);
  h[10] = 0xFF;
  // 0x76 + 0xFF = 0x175, which shows that the sum is kept wider than one byte.
  EXPECT_EQ(HeaderChecksum(h), 0x43 + 0x33 + 0xFF);
}

TEST(DescriptorImage, DirectoryFileTakes208Bytes) {
  testing::GlobalsCopy decl;
  uint16_t error = 1;
  auto f = DeclareFile(decl.area(), nullptr, app::kBBS, &error);
  ASSERT_TRUE(f);
  EXPECT_EQ(error, 0);
  const std::vector<uint8_t>& img = f->data.descriptor_image;
  // Four fields of 27 bytes make 108, and four keys of 19 bytes with one 6-byte component each
  // make 100.
  ASSERT_EQ(img.size(), 208u);
  EXPECT_EQ(f->data.image_size, 208u);
  // Field 2: decimal, 13 digits, at offset 23, length 7.
  const uint8_t* f2 = img.data() + kFieldDescriptorSize;
  EXPECT_EQ(f2[0], 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f2 + 1), 16),
            "BBS:NUMBER      ");
  EXPECT_EQ(values::Get16(f2 + 17), 23);
  EXPECT_EQ(values::Get16(f2 + 19), 7);
  EXPECT_EQ(f2[21], 13);
  // Key 3: BY_TYPE, 0x70, length 12, component (3, 3, 30, 12).
  const uint8_t* k3 = img.data() + 4 * kFieldDescriptorSize + 2 * 25;
  // This entry starts at 4 * 27 + 2 * 25 = 158, because key entries follow the last field and the
  // two before it have one component each.
  EXPECT_EQ(k3[0], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(k3 + 1), 16),
            "BBS:BY_TYPE     ");
  EXPECT_EQ(k3[17], 0x70);
  EXPECT_EQ(k3[18], 12);
  EXPECT_EQ(k3[19], 3);
  EXPECT_EQ(values::Get16(k3 + 20), 3);
  EXPECT_EQ(values::Get16(k3 + 22), 30);
  EXPECT_EQ(k3[24], 12);
}

// The record and the component values are pointers into the data area of `decl`, not copies, so
// `decl` has to outlive the declaration.
TEST(DeclareFile, ReadsTheDirectoryItems) {
  testing::GlobalsCopy decl;
  uint16_t error = 1;
  auto f = DeclareFile(decl.area(), nullptr, app::kBBS, &error);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->record_size, 69);
  EXPECT_EQ(f->record, decl.Data(app::kRecordData));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f->name), f->name_length),
            "BBS.DAT");
  EXPECT_EQ(f->data.attributes, 0x00A0);
  // 69 record bytes plus 5, the same surplus as in the other files declared in these tests.
  EXPECT_EQ(f->data.record_length, 74);
  EXPECT_EQ(f->data.key_count, 4);
  EXPECT_FALSE(f->memo.has_value());
  ASSERT_EQ(f->keys.size(), 4u);
  // Expected values per key in declaration order: name, number, type, desc. The lengths add up to
  // the 69 bytes of the record, and each offset is the sum of the lengths before it.
  const uint16_t lengths[] = {23, 7, 12, 27};
  const uint8_t flags[] = {0x20, 0x20, 0x70, 0x30};
  const ComponentType types[] = {
      ComponentType::kString, ComponentType::kDecimal, ComponentType::kString,
      ComponentType::kString};
  const size_t offsets[] = {0, 23, 30, 42};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const KeyDeclaration& k = f->keys[i];
    // Key numbers count from 1 while the vector counts from 0.
    EXPECT_EQ(k.number, i + 1);
    EXPECT_EQ(k.file, f.get());
    EXPECT_EQ(k.key_length, lengths[i]);
    EXPECT_EQ(k.descriptor.declared_attributes, flags[i]);
    ASSERT_EQ(k.components.size(), 1u);
    EXPECT_EQ(k.components[0].type, types[i]);
    EXPECT_EQ(k.components[0].length, lengths[i]);
    EXPECT_EQ(k.components[0].value, f->record + offsets[i]);
  }
}

// An item that exists but is of another kind gives 1013. References and offsets that lead outside
// the tables give 1023, and no declaration is returned in either case.
TEST(DeclareFile, RefusesItemsThatAreNotAFileOrLieOutsideTheTable) {
  testing::GlobalsCopy decl;
  uint16_t error = 0;
  EXPECT_FALSE(DeclareFile(decl.area(), nullptr, app::kRecord, &error));
  EXPECT_EQ(error, 1013);
  EXPECT_FALSE(DeclareFile(decl.area(), nullptr, 0xFFF0, &error));
  EXPECT_EQ(error, 1023);
  // A data offset beyond the data area.
  decl.Item(app::kBBS.raw())[9] = 0x7F;
  EXPECT_FALSE(DeclareFile(decl.area(), nullptr, app::kBBS, &error));
  EXPECT_EQ(error, 1023);
  // A local reference without a local table.
  decl = testing::GlobalsCopy();
  // The fresh copy undoes the bad data offset set above, so this reference is the one remaining
  // fault. It is stored low byte first.
  decl.Item(app::kBBS.raw())[1] = 0x24;
  decl.Item(app::kBBS.raw())[2] = 0x01;  // 0x0124, local
  EXPECT_FALSE(DeclareFile(decl.area(), nullptr, app::kBBS, &error));
  EXPECT_EQ(error, 1023);
}

// Key values compare as unsigned bytes in the order of the values.
class KeyOrder : public ::testing::Test {
 protected:
  // The component points at the by-value parameter, which lives until the call returns. The
  // encoded key is as long as the value it comes from.
  std::vector<uint8_t> Encode(ComponentType type, std::vector<uint8_t> bytes) {
    Component c{type, bytes.data(), static_cast<uint16_t>(bytes.size())};
    std::vector<uint8_t> out(bytes.size());
    EncodeComponent(c, false, out.data(), out.size());
    return out;
  }
  template <typename T>
  std::vector<uint8_t> Raw(T v) {
    // Copies the value as it lies in memory. On a little-endian machine the short 256 is 00 01 and
    // -1 is FF FF, so the raw bytes would sort wrongly and the encoding has to reorder them.
    std::vector<uint8_t> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
  }
  // Comparing neighbours is enough, as strict order carries over from pair to pair. Two equal keys
  // fail too. Both lists need the same length.
  void ExpectAscending(const std::vector<std::vector<uint8_t>>& keys,
                       const std::vector<std::string>& names) {
    for (size_t i = 1; i < keys.size(); ++i) {
      SCOPED_TRACE(names[i - 1] + " < " + names[i]);
      EXPECT_LT(keys[i - 1], keys[i]);
    }
  }
};

// In packed form -1 starts with 80 and 1 with 00, so unencoded negatives would sort after
// positives, and -1000 after -1.
TEST_F(KeyOrder, DecimalsOrderNumerically) {
  const int64_t v[] = {-1000, -1, 0, 1, 99, 1000000};
  std::vector<std::vector<uint8_t>> keys;
  std::vector<std::string> names;
  for (int64_t x : v) {
    keys.push_back(Encode(ComponentType::kDecimal, PackDecimal(x, 13)));
    names.push_back(std::to_string(x));
  }
  ExpectAscending(keys, names);
}

// The values include both ends of the short and long ranges and a step across zero, where a
// wrongly handled sign would break the order.
TEST_F(KeyOrder, RealsShortsLongsAndBytesOrderNumerically) {
  ExpectAscending({Encode(ComponentType::kReal, Raw(-1e9)),
                   Encode(ComponentType::kReal, Raw(-0.5)),
                   Encode(ComponentType::kReal, Raw(0.0)),
                   Encode(ComponentType::kReal, Raw(0.25)),
                   Encode(ComponentType::kReal, Raw(3e10))},
                  {"-1e9", "-0.5", "0", "0.25", "3e10"});
  ExpectAscending({Encode(ComponentType::kShort, Raw<int16_t>(-32768)),
                   Encode(ComponentType::kShort, Raw<int16_t>(-1)),
                   Encode(ComponentType::kShort, Raw<int16_t>(0)),
                   Encode(ComponentType::kShort, Raw<int16_t>(256)),
                   Encode(ComponentType::kShort, Raw<int16_t>(32767))},
                  {"-32768", "-1", "0", "256", "32767"});
  ExpectAscending({Encode(ComponentType::kLong, Raw<int32_t>(INT32_MIN)),
                   Encode(ComponentType::kLong, Raw<int32_t>(-70000)),
                   Encode(ComponentType::kLong, Raw<int32_t>(0)),
                   Encode(ComponentType::kLong, Raw<int32_t>(70000)),
                   Encode(ComponentType::kLong, Raw<int32_t>(INT32_MAX))},
                  {"min", "-70000", "0", "70000", "max"});
  // Bytes are unsigned, so 255 comes last rather than counting as -1.
  ExpectAscending(
      {Encode(ComponentType::kByte, {0}), Encode(ComponentType::kByte, {7}),
       Encode(ComponentType::kByte, {255})},
      {"0", "7", "255"});
}

// The key is built from the record buffer alone, so no file has to be created. The hyphen, the
// blank and the digit pass through unchanged, and the two spellings end up as the same 23 bytes.
TEST(KeyValue, CaseInsensitiveKeyFoldsLettersOnly) {
  Directory dir;
  dir.SetName("abc-Def 9");
  uint8_t v[23];
  BuildKeyValue(dir.by_name(), v);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(v), 23),
            testing::Pad("ABC-DEF 9", 23));
  dir.SetName("ABC-DEF 9");
  uint8_t w[23];
  BuildKeyValue(dir.by_name(), w);
  EXPECT_EQ(std::memcmp(v, w, 23), 0);
}

// A key value counts as null when its text is all blank or its number is zero, which holds for all
// four keys right after Clear.
TEST(KeyValue, NullWhenBlankOrZero) {
  Directory dir;
  dir.Clear();
  struct Case {
    int key;
    bool null;
  } blank[] = {{0, true}, {1, true}, {2, true}, {3, true}};
  for (const Case& c : blank) {
    SCOPED_TRACE(c.key);
    uint8_t v[kMaxKeyLength];
    BuildKeyValue(dir.key(c.key), v);
    EXPECT_EQ(IsNullKeyValue(dir.key(c.key), v), c.null);
  }
  // One character that isn't blank is enough to make the key count, even after a leading blank.
  dir.SetName(" x");
  // The integer -0 is plain 0, so PackDecimal sets no sign bit. The packed negative zero has to be
  // written by hand below.
  dir.SetNumber(-0);
  uint8_t v[kMaxKeyLength];
  BuildKeyValue(dir.by_name(), v);
  EXPECT_FALSE(IsNullKeyValue(dir.by_name(), v));
  // Negative zero is still zero.
  uint8_t* num = dir.file().record + 23;
  std::memset(num, 0, 7);
  // The sign bit alone, with 13 zero digits. The null check must see through whatever the encoding
  // makes of the sign.
  num[0] = 0x80;
  BuildKeyValue(dir.by_number(), v);
  EXPECT_TRUE(IsNullKeyValue(dir.by_number(), v));
  dir.SetNumber(5551234);
  BuildKeyValue(dir.by_number(), v);
  EXPECT_FALSE(IsNullKeyValue(dir.by_number(), v));
}

}  // namespace
}  // namespace korvel::files
