// The directory program's global declaration table, built with the builder
// the way the application builds it: the program header, the count, the
// modules and procedures, the file BBS with its four keys and record, and
// the program-wide variables.
#ifndef KORVEL_TESTS_EXEC_DIRECTORY_GLOBALS_H_
#define KORVEL_TESTS_EXEC_DIRECTORY_GLOBALS_H_

#include <cstdint>
#include <vector>

#include "exec/exec.h"

namespace korvel::exec {

// The file engine settles the size of a DataFile block; these tests only
// need room for it.
inline constexpr size_t kTestDataFileBlock = 128;
inline constexpr size_t kFieldAndKeyDescription = 208;
inline constexpr size_t kTestKeyBlockSize = 68;

struct DirectoryGlobals {
  ProgramItems program;
  Op file, keys[4], record, name, number, type, desc, request, app_work,
      status_text, page_no, line_no, spare_text, file_name;
  uint32_t record_data, file_block, key_blocks[4];
};

inline void BuildDirectoryGlobals(TableBuilder& b, DirectoryGlobals* g) {
  g->program = b.Program({
      {"KORVEL.PRO", {"KORVEL", "G_OPENFILES", "G_OPENFILES2"}},
      {"KORVEL01.PRO", {"MAIN_MENU"}},
      {"KORVEL02.PRO", {"REPORTS"}},
      {"KORVEL03.PRO", {"SHO_NAME"}},
      {"KORVEL04.PRO", {"SHO_NUMBER"}},
      {"KORVEL05.PRO", {"SHO_TYPE"}},
      {"KORVEL06.PRO", {"SHO_DESC"}},
      {"KORVEL07.PRO", {"UPD_BBS"}},
      {"KORVEL08.PRO", {"RPT_NAME"}},
      {"KORVEL09.PRO", {"RPT_NUMBER"}},
      {"KORVEL10.PRO", {"RPT_TYPE"}},
      {"KORVEL11.PRO", {"RPT_DESC"}},
      {"KORVEL12.PRO", {"TODO"}},
  });
  // The data area after the procedure table: the record, the file's block
  // with its field and key description, the four key blocks; then REQUEST
  // and APP_WORK as they are declared.
  g->record_data = b.Reserve(69);
  g->file_block = b.Reserve(kTestDataFileBlock + kFieldAndKeyDescription);
  for (uint32_t& k : g->key_blocks) k = b.Reserve(kTestKeyBlockSize);

  Label record = b.Later(), name = b.Later(), number = b.Later(),
        type = b.Later(), desc = b.Later(), file_name = b.Later();
  g->file = b.DataFile(record, file_name, g->file_block);
  g->keys[0] = b.Key(g->key_blocks[0], 23, g->file, {name});
  g->keys[1] = b.Key(g->key_blocks[1], 7, g->file, {number});
  g->keys[2] = b.Key(g->key_blocks[2], 12, g->file, {type});
  g->keys[3] = b.Key(g->key_blocks[3], 27, g->file, {desc});
  g->record = b.BeginGroupAt(g->record_data, 69);
  b.Define(record, g->record);
  b.Define(name, g->name = b.StringVar(23));
  b.Define(number, g->number = b.DecimalVar(13, 0));
  b.Define(type, g->type = b.StringVar(12));
  b.Define(desc, g->desc = b.StringVar(27));
  b.EndGroup();
  g->request = b.ShortVar(0);
  g->app_work = b.BeginGroup();
  g->status_text = b.StringVar(30);
  g->page_no = b.DecimalVar(3, 0);
  g->line_no = b.DecimalVar(3, 0);
  g->spare_text = b.StringVar(30);
  b.EndGroup();
  g->file_name = b.StringConst("BBS.DAT");
  b.Define(file_name, g->file_name);
}

}  // namespace korvel::exec

#endif  // KORVEL_TESTS_EXEC_DIRECTORY_GLOBALS_H_
