// The directory program's global declaration table and data area.
//
// The items are added in the order in which procedures expect them: the
// program with its modules and procedures, then the file BBS, its four keys,
// the record with its four fields, REQUEST, APP_WORK with its four fields,
// and the file name constant. The data area gets, in order, the procedure
// table (laid by Program), the record, the file descriptor block with its
// field and key description, the four key blocks, REQUEST and APP_WORK.
#include <string>

#include "app/app.h"

namespace korvel::app {

namespace {

using exec::TableBuilder;

// The declared values of BBS that its items do not carry.
files::FileBlockValues BBSValues() {
  files::FileBlockValues v;
  v.attributes = kBBSAttributes;
  v.record_name = "RECORD";
  v.file_prefix = "BBS";
  v.fields = {{"BBS:NAME", files::kFieldTypeString},
              {"BBS:NUMBER", files::kFieldTypeDecimal},
              {"BBS:TYPE", files::kFieldTypeString},
              {"BBS:DESC", files::kFieldTypeString}};
  v.keys = {{"BBS:BY_NAME", kByNameAttributes},
            {"BBS:BY_NUMBER", kByNumberAttributes},
            {"BBS:BY_TYPE", kByTypeAttributes},
            {"BBS:BY_DESC", kByDescAttributes}};
  v.description_size = kDescriptionSize;
  return v;
}

// An item and the index the procedures expect it at.
struct Placed {
  const char* name;
  exec::Op built;
  exec::Op expected;
};

}  // namespace

bool BuildGlobals(exec::Declarations* out, std::string_view file_name,
                  std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (file_name.empty() || file_name.size() > 255) {
    *error = "a file name of 1 to 255 characters is needed";
    return false;
  }
  TableBuilder b(TableBuilder::Scope::kGlobal);
  const exec::ProgramItems program = b.Program(exec::ModulesOf(Procedures()));

  // The data area after the procedure table.
  const uint32_t record_data = b.Reserve(kRecordSize);
  const uint32_t file_block =
      b.Reserve(files::kDataFileBlockSize + kDescriptionSize);
  uint32_t key_blocks[4];
  for (uint32_t& k : key_blocks) k = b.Reserve(files::kKeyBlockSize);

  exec::Label record = b.Later(), name = b.Later(), number = b.Later(),
              type = b.Later(), desc = b.Later(), file_name_item = b.Later();
  const exec::Op file = b.DataFile(record, file_name_item, file_block);
  const exec::Op by_name = b.Key(key_blocks[0], kNameLength, file, {name});
  const exec::Op by_number =
      b.Key(key_blocks[1], kNumberLength, file, {number});
  const exec::Op by_type = b.Key(key_blocks[2], kTypeLength, file, {type});
  const exec::Op by_desc = b.Key(key_blocks[3], kDescLength, file, {desc});
  const exec::Op record_item = b.BeginGroupAt(record_data, kRecordSize);
  b.Define(record, record_item);
  const exec::Op name_item = b.StringVar(kNameLength);
  b.Define(name, name_item);
  const exec::Op number_item = b.DecimalVar(kNumberDigits, 0);
  b.Define(number, number_item);
  const exec::Op type_item = b.StringVar(kTypeLength);
  b.Define(type, type_item);
  const exec::Op desc_item = b.StringVar(kDescLength);
  b.Define(desc, desc_item);
  b.EndGroup();
  const exec::Op request = b.ShortVar(0);
  const exec::Op app_work = b.BeginGroup();
  const exec::Op status_text = b.StringVar(30);
  const exec::Op page_no = b.DecimalVar(3, 0);
  const exec::Op line_no = b.DecimalVar(3, 0);
  const exec::Op spare_text = b.StringVar(30);
  b.EndGroup();
  const exec::Op file_name_const = b.StringConst(file_name);
  b.Define(file_name_item, file_name_const);

  if (!b.ok()) {
    *error = b.error();
    return false;
  }
  const Placed placed[] = {
      {"KORVEL",
       program.procedures.empty() ? exec::Op(exec::kNoItem)
                                  : program.procedures[0],
       kKorvel},
      {"the count", program.count, kItemCount},
      {"BBS", file, kBBS},
      {"BBS:BY_NAME", by_name, kByName},
      {"BBS:BY_NUMBER", by_number, kByNumber},
      {"BBS:BY_TYPE", by_type, kByType},
      {"BBS:BY_DESC", by_desc, kByDesc},
      {"RECORD", record_item, kRecord},
      {"BBS:NAME", name_item, kName},
      {"BBS:NUMBER", number_item, kNumber},
      {"BBS:TYPE", type_item, kType},
      {"BBS:DESC", desc_item, kDesc},
      {"REQUEST", request, kRequest},
      {"APP_WORK", app_work, kAppWork},
      {"STATUS_TEXT", status_text, kStatusText},
      {"PAGE_NO", page_no, kPageNo},
      {"LINE_NO", line_no, kLineNo},
      {"SPARE_TEXT", spare_text, kSpareText},
      {"the file name", file_name_const, kFileName},
  };
  for (const Placed& p : placed) {
    if (p.built != p.expected) {
      *error = std::string(p.name) + " did not land at its index";
      return false;
    }
  }
  if (record_data != kRecordData || file_block != kFileBlockData ||
      key_blocks[0] != kKeyBlocksData || b.DataSize() != kGlobalDataSize) {
    *error = "the global data area is not laid out as declared";
    return false;
  }

  exec::Declarations d;
  if (!b.Finish(&d)) {
    *error = b.error();
    return false;
  }
  const uint16_t filled = files::FillFileBlock(
      files::DeclarationAreaOf(d), nullptr, kBBS.raw(), BBSValues());
  if (filled != 0) {
    *error = "the file descriptor block of BBS cannot be filled: error " +
             std::to_string(filled);
    return false;
  }
  *out = std::move(d);
  return true;
}

}  // namespace korvel::app
