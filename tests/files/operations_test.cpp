// The file operations as procedures call them: operands resolved through
// the execution layer, the directory file declared in the global table the
// way the program declares it, and procedures written one operation per
// call.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "core/core.h"
#include "directory_fixture.h"
#include "exec/exec.h"
#include "files/files.h"
#include "testing/reset.h"
#include "values/values.h"

namespace korvel::files {
namespace {

using exec::kNumberTop;
using exec::kOmitted;

// The global items of the directory file.
struct {
  exec::Op file, record, name, number, type, desc;
  exec::Op by_name, by_number, by_type, by_desc;
} G;

// The procedure's local items.
struct {
  exec::Op names[3], numbers[3], types[3];
  exec::Op not_a_file, file_parameter, zero, two, three, seven;
  exec::Op quarter, minus_one;
} L;

// The three entries of the directory, in the order they are added.
const char* const kNames[3] = {"CHARLIE", "ALPHA", "BRAVO"};
const int kNumbers[3] = {3, 1, 2};
const char* const kTypes[3] = {"HST", "V32", "HST"};

class OperandFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exec::Reset();
    exec::GetExecHooks() = exec::ExecHooks{};
    InstallOperandHooks();  // the program's start installs it
    core::ClearError();
    ASSERT_TRUE(app::BuildGlobals(&decl_));
    exec::SetGlobal(decl_.table(), decl_.area());
    G.file = app::kBBS;
    G.record = app::kRecord;
    G.name = app::kName;
    G.number = app::kNumber;
    G.type = app::kType;
    G.desc = app::kDesc;
    G.by_name = app::kByName;
    G.by_number = app::kByNumber;
    G.by_type = app::kByType;
    G.by_desc = app::kByDesc;

    exec::TableBuilder b(exec::TableBuilder::Scope::kLocal);
    for (int i = 0; i < 3; ++i) {
      L.names[i] = b.StringConst(kNames[i]);
      L.numbers[i] = b.LongConst(kNumbers[i]);
      L.types[i] = b.StringConst(kTypes[i]);
    }
    L.not_a_file = b.ShortVar(5);
    L.file_parameter = b.ReferenceParameter();
    L.zero = b.LongConst(0);
    L.two = b.LongConst(2);
    L.three = b.LongConst(3);
    L.seven = b.LongConst(7);
    L.quarter = b.RealConst(0.25);
    L.minus_one = b.LongConst(-1);
    ASSERT_TRUE(b.Finish(&local_)) << b.error();
    exec::SetCurrent(local_.table(), local_.area());
  }

  void TearDown() override {
    ForgetDeclarations();
    exec::GetExecHooks() = exec::ExecHooks{};
  }

  // Binds the local reference parameter to the global file item.
  void BindParameterToFile() {
    const exec::Table t = exec::TableOf(local_.table());
    const uint8_t* item = t.bytes + L.file_parameter.raw();
    uint8_t* slot = exec::AreaBytes(local_.area(),
                                    values::Get24(item + exec::kParameterSlot),
                                    exec::kSlotSize);
    ASSERT_NE(slot, nullptr);
    values::Put32(slot + exec::kSlotItem, G.file.raw() & 0x7FFF);
    values::Put32(slot + exec::kSlotBlock, exec::kNoBlock);
    values::Put32(slot + exec::kSlotTable, exec::GlobalTable());
    values::Put32(slot + exec::kSlotArea, exec::GlobalArea());
  }

  // Pops the whole number stack, bottom first.
  static std::vector<int32_t> PopNumbers() {
    std::vector<int32_t> out(exec::NumberDepth());
    for (size_t i = out.size(); i-- > 0;) out[i] = exec::PopLong();
    return out;
  }
  static std::vector<std::string> PopTexts() {
    std::vector<std::string> out(exec::TextDepth());
    for (size_t i = out.size(); i-- > 0;) out[i] = exec::PopText();
    return out;
  }

  testing::TempFolder folder_;
  exec::Declarations decl_;
  exec::Declarations local_;
};

// Fills the record buffer with entry i.
void FILL_ENTRY(int i) {
  exec::RESETVALUE(G.record);
  exec::COPYVALUE(L.names[i], G.name);
  exec::COPYVALUE(L.numbers[i], G.number);
  exec::COPYVALUE(L.types[i], G.type);
}

// LOAD_DIRECTORY: creates the directory file and adds the three entries.
void LOAD_DIRECTORY() {
  CREATE(G.file);
  for (int i = 0; i < 3; ++i) {
    FILL_ENTRY(i);
    ADD(G.file);
  }
}

// LIST_FROM_SET: after a SET, reads with NEXT until it fails, pushing each
// name (trimmed) and POINTER(file); at the end pushes the error register
// and EOF.
void LIST_FROM_SET() {
  for (;;) {
    NEXT(G.file);
    exec::ERRORNUMBER();
    exec::COMPARETOP(0);
    exec::WASUNEQUAL();
    if (exec::LEAVEIFTRUE()) break;
    exec::TRIMMEDTEXT(G.name);
    POINTER(G.file);
  }
  exec::ERRORNUMBER();
  FILEEOF(G.file);
}

TEST_F(OperandFileTest, CreatedFileReadsBackInNameOrderUntilEof) {
  LOAD_DIRECTORY();
  EXPECT_EQ(core::ErrorNumber(), 0);
  SET(G.by_name);
  FILEEOF(G.file);
  const int32_t eof_after_set = exec::PopLong();
  LIST_FROM_SET();

  EXPECT_EQ(eof_after_set, 0);
  EXPECT_EQ(PopTexts(),
            (std::vector<std::string>{"ALPHA", "BRAVO", "CHARLIE"}));
  // POINTER of each record read, then the failing NEXT's 33 and EOF.
  EXPECT_EQ(PopNumbers(), (std::vector<int32_t>{2, 3, 1, 33, 1}));
  POINTER(G.file);
  EXPECT_EQ(exec::PopLong(), 0) << "no current record after a failed NEXT";
}

TEST_F(OperandFileTest, GetFindsRecordsByKeyValueAndByOrdinal) {
  LOAD_DIRECTORY();
  // GET(file, key): the name in the record buffer.
  exec::RESETVALUE(G.record);
  exec::COPYVALUE(L.names[2], G.name);  // BRAVO
  GET(G.file, G.by_name);
  EXPECT_EQ(core::ErrorNumber(), 0);
  POINTER(G.file);
  POINTER(G.by_name);
  exec::TRIMMEDTEXT(G.type);
  EXPECT_EQ(PopTexts(), (std::vector<std::string>{"HST"}));
  EXPECT_EQ(PopNumbers(), (std::vector<int32_t>{3, 2}));

  // GET(key, number): the third entry in number order is CHARLIE.
  GET(G.by_number, L.three);
  EXPECT_EQ(core::ErrorNumber(), 0);
  exec::TRIMMEDTEXT(G.name);
  EXPECT_EQ(exec::PopText(), "CHARLIE");

  // GET(file, number), the number from the stack.
  exec::PUSHLITERAL(2);
  GET(G.file, kNumberTop);
  exec::TRIMMEDTEXT(G.name);
  EXPECT_EQ(exec::PopText(), "ALPHA");

  // Out of range and no exact match: 35, no current record.
  struct Miss {
    const char* what;
    std::function<void()> get;
  };
  const Miss misses[] = {
      {"GET(file, 0)", [] { GET(G.file, L.zero); }},
      {"GET(file, 7)", [] { GET(G.file, L.seven); }},
      {"GET(key, 7)", [] { GET(G.by_name, L.seven); }},
      {"GET(file, key) without a match",
       [] {
         exec::RESETVALUE(G.name);
         GET(G.file, G.by_name);
       }},
  };
  for (const Miss& m : misses) {
    SCOPED_TRACE(m.what);
    m.get();
    EXPECT_EQ(core::ErrorNumber(), 35);
    POINTER(G.file);
    EXPECT_EQ(exec::PopLong(), 0);
  }
}

TEST_F(OperandFileTest, SetFormsChooseTheStartOfTheSequence) {
  LOAD_DIRECTORY();
  struct Case {
    const char* what;
    std::function<void()> set;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"SET(key)", [] { SET(G.by_name); }, {"ALPHA", "BRAVO", "CHARLIE"}},
      {"SET(key, number)", [] { SET(G.by_name, L.two); }, {"BRAVO", "CHARLIE"}},
      {"SET(key, key) at a value",
       [] {
         exec::COPYVALUE(L.names[2], G.name);  // BRAVO
         SET(G.by_name, G.by_name);
       },
       {"BRAVO", "CHARLIE"}},
      {"SET(key, key, number) on duplicates",
       [] {
         exec::COPYVALUE(L.types[0], G.type);  // HST: records 1 and 3
         SET(G.by_type, G.by_type, L.three);
       },
       {"BRAVO", "ALPHA"}},
      {"SET(file) in record order",
       [] { SET(G.file); },
       {"CHARLIE", "ALPHA", "BRAVO"}},
      {"SET(file, number)", [] { SET(G.file, L.two); }, {"ALPHA", "BRAVO"}},
      {"SET(file, key) at a value",
       [] {
         exec::COPYVALUE(L.names[2], G.name);  // BRAVO is record 3
         SET(G.file, G.by_name);
       },
       {"BRAVO"}},
      {"SET(key) then SKIP(file, 2)",
       [] {
         SET(G.by_name);
         SKIP(G.file, L.two);
       },
       {"CHARLIE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.set();
    EXPECT_EQ(core::ErrorNumber(), 0);
    LIST_FROM_SET();
    EXPECT_EQ(PopTexts(), c.names);
    (void)PopNumbers();
  }
}

TEST_F(OperandFileTest, DuplicateAndAddRefuseAnExistingName) {
  LOAD_DIRECTORY();
  // A new entry under an existing name.
  exec::RESETVALUE(G.record);
  exec::COPYVALUE(L.names[1], G.name);  // ALPHA
  exec::COPYVALUE(L.numbers[0], G.number);
  DUPLICATE(G.by_name);
  DUPLICATE(G.by_type);  // blank type, key allows duplicates
  DUPLICATE(G.file);
  EXPECT_EQ(PopNumbers(), (std::vector<int32_t>{1, 0, 1}));
  ADD(G.file);
  EXPECT_EQ(core::ErrorNumber(), 40);

  // The record just read keeps its own values.
  GET(G.file, G.by_name);
  DUPLICATE(G.file);
  EXPECT_EQ(exec::PopLong(), 0);

  // PREVIOUS from the end, then PUT of a changed description keeps the keys.
  SET(G.by_name);
  PREVIOUS(G.file);
  FILEBOF(G.file);
  EXPECT_EQ(exec::PopLong(), 0);
  exec::COPYVALUE(L.names[0], G.desc);
  PUT(G.file);
  EXPECT_EQ(core::ErrorNumber(), 0);
}

TEST_F(OperandFileTest, DeleteRemovesTheCurrentRecordFromEveryKey) {
  LOAD_DIRECTORY();
  exec::RESETVALUE(G.record);
  exec::COPYVALUE(L.names[2], G.name);  // BRAVO
  GET(G.file, G.by_name);
  DELETE(G.file);
  EXPECT_EQ(core::ErrorNumber(), 0);
  DELETE(G.file);
  EXPECT_EQ(core::ErrorNumber(), 33) << "no current record any more";

  SET(G.by_name);
  LIST_FROM_SET();
  EXPECT_EQ(PopTexts(), (std::vector<std::string>{"ALPHA", "CHARLIE"}));
  (void)PopNumbers();
  exec::COPYVALUE(L.names[2], G.name);
  GET(G.file, G.by_name);
  EXPECT_EQ(core::ErrorNumber(), 35);
}

TEST_F(OperandFileTest, FileOperandMayBeAReferenceParameter) {
  BindParameterToFile();
  CREATE(L.file_parameter);
  EXPECT_EQ(core::ErrorNumber(), 0);
  FILL_ENTRY(0);
  ADD(L.file_parameter);
  POINTER(L.file_parameter);
  EXPECT_EQ(exec::PopLong(), 1);
  // The same declaration whichever way it is named.
  POINTER(G.file);
  EXPECT_EQ(exec::PopLong(), 1);
  CLOSE(L.file_parameter);
  EXPECT_EQ(core::ErrorNumber(), 0);
  CLOSE(G.file);
  EXPECT_EQ(core::ErrorNumber(), 37);
}

TEST_F(OperandFileTest, FileNameOfGivesTheOpenFilesFullPaths) {
  OPEN(G.file);
  EXPECT_EQ(core::ErrorNumber(), 2) << "no directory file yet";
  exec::FILENAMEOF(G.file);
  EXPECT_EQ(exec::PopText(), "BBS.DAT") << "closed: the name value";

  CREATE(G.file);
  ASSERT_EQ(core::ErrorNumber(), 0);
  std::string data_path, name_key_path;
  for (const OpenFileEntry& e : OpenFiles()) {
    if (e.kind == OpenKind::kData) data_path = e.path;
    if (e.kind == OpenKind::kKey && e.key_number == 1) name_key_path = e.path;
  }
  ASSERT_FALSE(data_path.empty());
  exec::FILENAMEOF(G.file);
  exec::FILENAMEOF(G.by_name);
  EXPECT_EQ(PopTexts(), (std::vector<std::string>{data_path, name_key_path}));
  EXPECT_EQ(data_path.substr(data_path.size() - 8), "/BBS.DAT");
  EXPECT_EQ(name_key_path.substr(name_key_path.size() - 8), "/BBS.K01");
}

TEST_F(OperandFileTest, OperandOfTheWrongKindIsFatal) {
  LOAD_DIRECTORY();
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* expected;
  };
  const Case cases[] = {
      {"OPEN(variable)", [] { OPEN(L.not_a_file); },
       "ERROR IN OPEN.*ERROR CODE:1013 \\*\\* INTERNAL ERROR \\*\\*"},
      {"OPEN(key)", [] { OPEN(G.by_name); },
       "ERROR IN OPEN.*ERROR CODE:1013 \\*\\* INTERNAL ERROR \\*\\*"},
      {"CREATE(key)", [] { CREATE(G.by_name); },
       "ERROR IN CREATE.*ERROR CODE:47 INVALID RECORD DECLARATION"},
      {"NEXT(key)", [] { NEXT(G.by_name); },
       "ERROR IN NEXT.*ERROR CODE:47 INVALID RECORD DECLARATION"},
      {"SET(variable)", [] { SET(L.not_a_file); },
       "ERROR IN SET.*ERROR CODE:47 INVALID RECORD DECLARATION"},
      {"GET(file, file)", [] { GET(G.file, G.file); },
       "ERROR FROM GET.*ERROR CODE:47 INVALID RECORD DECLARATION"},
      {"SKIP(stack top)",
       [] {
         exec::PUSHLITERAL(1);
         SKIP(kNumberTop, L.two);
       },
       "ERROR IN SKIP.*ERROR CODE:47 INVALID RECORD DECLARATION"},
      {"FILEEOF(variable)", [] { FILEEOF(L.not_a_file); },
       "ERROR IN EOF.*ERROR CODE:47 INVALID RECORD DECLARATION"},
      {"DUPLICATE(record)", [] { DUPLICATE(G.record); },
       "ERROR IN DUPLICATE.*ERROR CODE:47 INVALID RECORD DECLARATION"},
      {"SET(file) omitted", [] { SET(kOmitted); },
       "ERROR CODE:1011 \\*\\* INTERNAL ERROR \\*\\*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(c.call(), ::testing::ExitedWithCode(255), c.expected);
  }
}

TEST_F(OperandFileTest, CacheAndReleaseCacheTakeFilesAndKeys) {
  LOAD_DIRECTORY();
  FileDeclaration* f = nullptr;
  for (const OpenFileEntry& e : OpenFiles()) {
    if (e.kind == OpenKind::kData) f = e.owner;
  }
  ASSERT_NE(f, nullptr);
  CACHE(G.file, L.two);
  EXPECT_EQ(f->data.cache_count, 2u);
  CACHE(G.file);  // an omitted amount is 1.0: every record
  EXPECT_EQ(f->data.cache_count, 3u);
  CACHE(G.file, L.minus_one);
  EXPECT_EQ(f->data.cache_count, 3u);
  RELEASECACHE(G.file);
  EXPECT_EQ(f->data.cache_count, 0u);
  EXPECT_EQ(core::ErrorNumber(), 0);
  // A key of one node caches nothing; the register stays 0.
  CACHE(G.by_name, L.quarter);
  EXPECT_EQ(core::ErrorNumber(), 0);
  EXPECT_EQ(f->keys[0].descriptor.cached_nodes, 0u);
  RELEASECACHE(G.by_name);
  EXPECT_EQ(core::ErrorNumber(), 0);
  // Anything else is refused, after an amount of 0 or less has returned.
  CACHE(L.not_a_file, L.zero);
  EXPECT_EQ(core::ErrorNumber(), 0);
  EXPECT_EXIT(CACHE(L.not_a_file, L.quarter), ::testing::ExitedWithCode(255),
              "ERROR IN CACHE.*ERROR CODE:47 INVALID RECORD DECLARATION");
  EXPECT_EXIT(RELEASECACHE(G.record), ::testing::ExitedWithCode(255),
              "ERROR IN RELEASECACHE.*ERROR CODE:47 INVALID RECORD "
              "DECLARATION");
}

}  // namespace
}  // namespace korvel::files
