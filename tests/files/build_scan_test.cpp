// BUILD's scan: the key value built straight from a record's bytes is the
// one BuildKeyValue gives for the same record.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "files/files.h"
#include "files/internal.h"

namespace korvel::files::build {
namespace {

// A key over a 40-byte record: a string of 10, a SHORT, a LONG, a DECIMAL
// of 5 bytes, a REAL and a BYTE, in that order.
struct KeyOverRecord {
  KeyOverRecord(uint16_t key_length, uint8_t attributes) {
    key.key_length = key_length;
    key.descriptor.declared_attributes = attributes;
    key.descriptor.file_attributes = attributes;
    auto add = [this](ComponentType type, size_t at, uint16_t length) {
      key.components.push_back({type, record + at, length});
    };
    add(ComponentType::kString, 0, 10);
    add(ComponentType::kShort, 10, 2);
    add(ComponentType::kLong, 12, 4);
    add(ComponentType::kDecimal, 16, 5);
    add(ComponentType::kReal, 21, 8);
    add(ComponentType::kByte, 29, 1);
  }
  uint8_t record[40] = {};
  KeyDeclaration key;
};

TEST(BuildScanValues, MatchBuildKeyValueForEveryComponentKind) {
  struct Case {
    std::string name;
    uint16_t key_length;
    uint8_t attributes;
  };
  const std::vector<Case> cases = {
      {"whole components", 30, 0},
      {"case folded", 30, kKeyAttrNoCase},
      {"cut inside the LONG", 14, 0},
      {"cut inside the string", 7, kKeyAttrNoCase},
      {"longer than the components", 36, 0},
  };
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> byte(0, 255), letter('a', 'z');
  for (const Case& c : cases) {
    KeyOverRecord k(c.key_length, c.attributes);
    KeyValueBuilder builder;
    ASSERT_TRUE(builder.Plan(k.key, k.record, sizeof k.record)) << c.name;
    for (int round = 0; round < 200; ++round) {
      for (uint8_t& b : k.record) b = static_cast<uint8_t>(byte(rng));
      // Mostly letters in the string, so that folding has work to do.
      for (size_t i = 0; i < 10; ++i) {
        if (round % 2 == 0) k.record[i] = static_cast<uint8_t>(letter(rng));
      }
      std::vector<uint8_t> want(c.key_length), got(c.key_length, 0xEE);
      BuildKeyValue(k.key, want.data());
      builder.Build(k.record, got.data());
      ASSERT_EQ(got, want) << c.name << ", round " << round;
    }
  }
}

TEST(BuildScanValues, NullValuesAreNeverRuledOut) {
  KeyOverRecord k(30, 0);
  std::memset(k.record, ' ', 10);
  std::memset(k.record + 10, 0, 30);
  KeyValueBuilder builder;
  ASSERT_TRUE(builder.Plan(k.key, k.record, sizeof k.record));
  std::vector<uint8_t> value(30);
  builder.Build(k.record, value.data());
  ASSERT_TRUE(IsNullKeyValue(k.key, value.data()));
  EXPECT_TRUE(builder.MayBeNull(value.data()));
  k.record[0] = 'A';
  builder.Build(k.record, value.data());
  EXPECT_FALSE(builder.MayBeNull(value.data()));
}

TEST(BuildScanValues, ComponentOutsideTheRecordIsLeftToBuildKeyValue) {
  KeyOverRecord k(30, 0);
  uint8_t elsewhere[8] = {};
  k.key.components[4].value = elsewhere;
  KeyValueBuilder builder;
  EXPECT_FALSE(builder.Plan(k.key, k.record, sizeof k.record));
  // A field that runs past the end of the record.
  KeyOverRecord cut(30, 0);
  EXPECT_FALSE(builder.Plan(cut.key, cut.record, 25));
}

}  // namespace
}  // namespace korvel::files::build
