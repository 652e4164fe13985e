#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "directory_globals.h"
#include "exec/exec.h"
#include "exec_fixture.h"

namespace korvel::exec {
namespace {

using values::Get16;
using values::Get24;
using values::Get32;

class DirectoryGlobalTable : public ExecTest {
 protected:
  void SetUp() override {
    ExecTest::SetUp();
    TableBuilder b(TableBuilder::Scope::kGlobal);
    BuildDirectoryGlobals(b, &g_);
    decl_ = Finish(b);
  }
  const uint8_t* Item(uint16_t index) const {
    return decl_.items().data() + (index & ~kGlobalBit);
  }
  const uint8_t* Data(uint32_t offset) { return decl_.data().data() + offset; }
  std::string Text(uint32_t offset) {
    return std::string(reinterpret_cast<const char*>(Data(offset)));
  }

  DirectoryGlobals g_;
  Declarations decl_;
};

TEST_F(DirectoryGlobalTable, ProgramModulesAndProceduresLandAtTheirIndexes) {
  EXPECT_EQ(g_.program.header, Op(0x8000));
  EXPECT_EQ(g_.program.count, Op(0x8005));
  EXPECT_EQ(Get16(Item(0x8000) + kProgramMain), 0x8010);
  EXPECT_EQ(Get16(Item(0x8000) + kProgramCount), 0x8005);
  EXPECT_EQ(Get16(Item(0x8005) + kCountValue), 28);

  // Modules and procedures alternate: 0x8008 with three procedures, then
  // one module item and one procedure item each.
  std::vector<Op> modules = {Op(0x8008)},
                  procedures = {Op(0x8010), Op(0x8018), Op(0x8020)};
  for (uint16_t m = 0x8028; m <= 0x80D8; m += 0x10) modules.push_back(Op(m));
  for (uint16_t p = 0x8030; p <= 0x80E0; p += 0x10) procedures.push_back(Op(p));
  EXPECT_EQ(g_.program.modules, modules);
  EXPECT_EQ(g_.program.procedures, procedures);

  // The first module holds three procedures; the others one each, and each
  // procedure names its module.
  EXPECT_EQ(Item(0x8008)[0], kKindModule);
  EXPECT_EQ(Item(0x8008)[kModuleProcedures], 3);
  EXPECT_EQ(Get16(Item(0x8008) + kModuleParent), kNoItem);
  EXPECT_EQ(Item(0x8028)[kModuleProcedures], 1);
  EXPECT_EQ(Get16(Item(0x8020) + kProcedureModule), 0x8008);
  EXPECT_EQ(Get16(Item(0x80E0) + kProcedureModule), 0x80D8);
  EXPECT_EQ(Get16(Item(0x8010) + kProcedureLink), kNoItem);
}

TEST_F(DirectoryGlobalTable, ProcedureTableIs701BytesOfNamesAndEntries) {
  EXPECT_EQ(g_.record_data, 701u);  // the procedure table comes first
  EXPECT_EQ(Text(0), "KORVEL.PRO");
  struct Entry {
    uint16_t item;
    uint32_t offset;
    const char* name;
  };
  const Entry entries[] = {
      {0x8010, 17, "KORVEL"},       {0x8018, 49, "G_OPENFILES"},
      {0x8020, 81, "G_OPENFILES2"}, {0x8030, 130, "MAIN_MENU"},
      {0x80E0, 669, "TODO"},
  };
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(Get24(Item(e.item) + kProcedureEntry), e.offset);
    EXPECT_EQ(Text(e.offset + kEntryName), e.name);
    EXPECT_EQ(Data(e.offset)[kEntryKind], 0);
    EXPECT_EQ(Get32(Data(e.offset) + kEntryExternal), 0u);
  }
  EXPECT_EQ(Text(113), "KORVEL01.PRO");
  EXPECT_EQ(Get24(Item(0x8028) + kModuleName), 113u);
  EXPECT_EQ(Text(652), "KORVEL12.PRO");
}

TEST_F(DirectoryGlobalTable, FileKeysRecordAndVariablesLandAtTheirIndexes) {
  EXPECT_EQ(g_.file, Op(0x80E8));
  EXPECT_EQ(g_.keys[0], Op(0x80F4));
  EXPECT_EQ(g_.keys[1], Op(0x8100));
  EXPECT_EQ(g_.keys[2], Op(0x810C));
  EXPECT_EQ(g_.keys[3], Op(0x8118));
  EXPECT_EQ(g_.record, Op(0x8124));
  EXPECT_EQ(g_.name, Op(0x812C));
  EXPECT_EQ(g_.number, Op(0x8131));
  EXPECT_EQ(g_.type, Op(0x8137));
  EXPECT_EQ(g_.desc, Op(0x813C));
  EXPECT_EQ(g_.request, Op(0x8141));
  EXPECT_EQ(g_.app_work, Op(0x8145));
  EXPECT_EQ(g_.status_text, Op(0x814D));
  EXPECT_EQ(g_.page_no, Op(0x8152));
  EXPECT_EQ(g_.line_no, Op(0x8158));
  EXPECT_EQ(g_.spare_text, Op(0x815E));
  EXPECT_EQ(g_.file_name, Op(0x8163));

  const uint8_t* file = Item(0x80E8);
  EXPECT_EQ(Get16(file + kFileRecord), 0x8124);
  EXPECT_EQ(Get16(file + kFileName), 0x8163);
  EXPECT_EQ(Get16(file + kFileOwner), kNoItem);
  EXPECT_EQ(Get16(file + kFileMemo), kNoItem);
  EXPECT_EQ(Get24(file + kFileBlock), 701u + 69u);

  const uint16_t lengths[] = {23, 7, 12, 27};
  const uint16_t components[] = {0x812C, 0x8131, 0x8137, 0x813C};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const uint8_t* key = Item(g_.keys[k].raw());
    EXPECT_EQ(Get24(key + kKeyBlock), g_.key_blocks[k]);
    EXPECT_EQ(key[kKeyByte], 1);
    EXPECT_EQ(Get16(key + kKeyLength), lengths[k]);
    EXPECT_EQ(Get16(key + kKeyFile), 0x80E8);
    EXPECT_EQ(key[kKeyComponentCount], 1);
    EXPECT_EQ(Get16(key + kKeyComponents), components[k]);
  }

  const uint8_t* record = Item(0x8124);
  EXPECT_EQ(Get24(record + 1), 701u);
  EXPECT_EQ(Get16(record + kGroupLength), 69);
  EXPECT_EQ(Get16(record + kGroupMembers), 4);
  EXPECT_EQ(Get24(Item(0x8131) + kVarData), 724u);
  EXPECT_EQ(Item(0x8131)[kDecimalDigits], 13);
  EXPECT_EQ(Get24(Item(0x813C) + kVarData), 743u);

  // REQUEST and APP_WORK follow the four key blocks in the data area.
  uint32_t request = g_.key_blocks[3] + kTestKeyBlockSize;
  EXPECT_EQ(Get24(Item(0x8141) + kVarData), request);
  EXPECT_EQ(Get24(Item(0x8145) + kVarData), request + 2);
  EXPECT_EQ(Get16(Item(0x8145) + kGroupLength), 64);
  EXPECT_EQ(Get16(Item(0x8145) + kGroupMembers), 4);
  EXPECT_EQ(Item(0x8163)[kStringConstLength], 7);
  EXPECT_EQ(decl_.data().size(), request + 2 + 64);

  // The record starts out blank with a zero number.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Data(701)), 23),
            std::string(23, ' '));
  EXPECT_EQ(std::vector<uint8_t>(Data(724), Data(724) + 7),
            std::vector<uint8_t>(7, 0));
}

class Builder : public ExecTest {};

TEST_F(Builder, MemoryTableLaysOutBufferFieldsAndInitialBlock) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  b.ByteVar();  // something before the table
  Op table = b.BeginTable();
  b.LongVar();
  b.StringVar(23);
  b.DecimalVar(13, 0);
  b.StringVar(12);
  Op last = b.StringVar(27);
  b.EndTable();
  Declarations d = Finish(b);
  const uint8_t* item = d.items().data() + table.raw();
  EXPECT_EQ(item[0], kKindMemoryTable);
  EXPECT_EQ(Get24(item + kTableBuffer), 1u);
  EXPECT_EQ(Get16(item + kTableEntryLength), 73);
  EXPECT_EQ(Get16(item + kTableFields), 5);
  uint32_t block = Get24(item + kTableBlock);
  EXPECT_EQ(block, 74u);
  const uint8_t* rb = d.data().data() + block;
  std::vector<uint8_t> expected(kTableBlockSize, 0xFF);
  values::Put16(expected.data() + kBlockLastField, last.raw());
  expected[22] = 0x00;
  EXPECT_EQ(std::vector<uint8_t>(rb, rb + kTableBlockSize), expected);
}

TEST_F(Builder, ProcedureHeaderNamesItsParametersAndPassedFlags) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  EXPECT_EQ(b.ProcedureHeader(0x8020, 2), Op(0));
  Op file = b.ReferenceParameter(kKindDataFile);
  Op count = b.ShortVar();
  b.Parameter(file);
  b.Parameter(count);
  Declarations d = Finish(b);
  const uint8_t* h = d.items().data();
  EXPECT_EQ(h[0], kKindProcedureHeader);
  EXPECT_EQ(Get16(h + kProcHeaderProcedure), 0x8020);
  EXPECT_EQ(h[kProcHeaderCount], 2);
  EXPECT_EQ(Get24(h + kProcHeaderFlags), 0u);
  EXPECT_EQ(Get16(h + kProcHeaderParameters), file.raw());
  EXPECT_EQ(Get16(h + kProcHeaderParameters + 2), count.raw());
  const uint8_t* p = d.items().data() + file.raw();
  EXPECT_EQ(p[kParameterKind], kKindDataFile);
  uint32_t slot = Get24(p + kParameterSlot);
  EXPECT_EQ(slot, 2u);  // after the two passed flags
  for (size_t i = 0; i < kSlotSize; ++i) EXPECT_EQ(d.data()[slot + i], 0xFF);
}

TEST_F(Builder, RawItemsTakeLabelsDefinedLater) {
  TableBuilder b(TableBuilder::Scope::kGlobal);
  Label later = b.Later();
  // A pictured variable with its picture given after it, written raw.
  uint32_t at = b.Reserve(12, ' ');
  uint8_t raw[6] = {kKindPicturedVar, 0, 0, 0, 0, 0};
  values::Put24(raw + 1, at);
  Op var = b.Raw(raw, {{kPicturedPicture, later}});
  Op pic = b.Picture(values::TelephonePicture());
  b.Define(later, pic);
  Declarations d = Finish(b);
  EXPECT_EQ(var, Op(0x8000));
  EXPECT_EQ(Get16(d.items().data() + kPicturedPicture), pic.raw());
  EXPECT_EQ(d.items().size(),
            6u + 1u + values::PictureRecordSize(values::TelephonePicture()));
}

struct BuilderFault {
  const char* what;
  void (*build)(TableBuilder& b);
};

TEST_F(Builder, RefusesTablesItCannotLayOutSoundly) {
  const BuilderFault faults[] = {
      {"a raw item shorter than its kind",
       [](TableBuilder& b) {
         const uint8_t raw[] = {kKindStringVar, 0, 0, 0};
         b.Raw(raw);
       }},
      {"a raw item of kind 57",
       [](TableBuilder& b) {
         const uint8_t raw[] = {57, 0};
         b.Raw(raw);
       }},
      {"a label never defined",
       [](TableBuilder& b) { b.PicturedVar(b.Later(), 12); }},
      {"members overrunning a reserved record",
       [](TableBuilder& b) {
         uint32_t at = b.Reserve(4);
         b.BeginGroupAt(at, 4);
         b.StringVar(5);
         b.EndGroup();
       }},
      {"a group left open", [](TableBuilder& b) { b.BeginGroup(); }},
      {"a header after other items",
       [](TableBuilder& b) {
         b.ByteConst(1);
         b.ProcedureHeader(0x8010, 0);
       }},
      {"parameters not all named",
       [](TableBuilder& b) { b.ProcedureHeader(0x8010, 1); }},
      {"a STRING variable of length 0",
       [](TableBuilder& b) { b.StringVar(0); }},
  };
  for (const BuilderFault& f : faults) {
    SCOPED_TRACE(f.what);
    TableBuilder b(TableBuilder::Scope::kLocal);
    f.build(b);
    Declarations d;
    EXPECT_FALSE(b.Finish(&d));
    EXPECT_FALSE(b.error().empty());
    EXPECT_EQ(d.table(), kNoHandle);
  }
}

TEST_F(Builder, KeepsTheFirstErrorAndAddsNothingAfterIt) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  const uint8_t raw[] = {kKindShortConst, 1};
  EXPECT_EQ(b.Raw(raw), Op(kNoItem));
  std::string first = b.error();
  EXPECT_EQ(b.ByteConst(3), Op(kNoItem));
  b.EndGroup();
  EXPECT_EQ(b.error(), first);
  EXPECT_EQ(b.TableSize(), 0u);
}

}  // namespace
}  // namespace korvel::exec
