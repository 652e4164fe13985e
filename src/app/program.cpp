// The directory program's table of procedures, its start entry, and loading
// the whole program.
#include "app/app.h"

namespace korvel::app {

namespace {

using exec::kOmitted;
using exec::ProcedureDefinition;
using exec::Returned;
using exec::TableBuilder;

// ---------------------------------------------------------------------------
// Every procedure of the program, module by module. The main procedure
// comes first. The variant column tells a family's members apart.
const ProcedureDefinition kProcedures[] = {
    {"KORVEL.PRO", "KORVEL", DeclareKorvel, KORVEL},
    {"KORVEL.PRO", "G_OPENFILES", DeclareGOpenFiles, G_OPENFILES},
    {"KORVEL.PRO", "G_OPENFILES2", DeclareGOpenFiles2, G_OPENFILES2},
    {"KORVEL01.PRO", "MAIN_MENU", DeclareMainMenu, MAIN_MENU},
    {"KORVEL02.PRO", "REPORTS", DeclareReports, REPORTS},
    {"KORVEL03.PRO", "SHO_NAME", DeclareBrowse, SHO_BROWSE, 0},
    {"KORVEL04.PRO", "SHO_NUMBER", DeclareBrowse, SHO_BROWSE, 1},
    {"KORVEL05.PRO", "SHO_TYPE", DeclareBrowse, SHO_BROWSE, 2},
    {"KORVEL06.PRO", "SHO_DESC", DeclareBrowse, SHO_BROWSE, 3},
    {"KORVEL07.PRO", "UPD_BBS", DeclareUpdBbs, UPD_BBS},
    {"KORVEL08.PRO", "RPT_NAME", DeclareReport, RPT_DIRECTORY, 0},
    {"KORVEL09.PRO", "RPT_NUMBER", DeclareReport, RPT_DIRECTORY, 1},
    {"KORVEL10.PRO", "RPT_TYPE", DeclareReport, RPT_DIRECTORY, 2},
    {"KORVEL11.PRO", "RPT_DESC", DeclareReport, RPT_DIRECTORY, 3},
    {"KORVEL12.PRO", "TODO", DeclareTodo, TODO},
};

}  // namespace

std::span<const ProcedureDefinition> Procedures() { return kProcedures; }

Returned START_ENTRY() {
  exec::INVOKE(0, kKorvel);
  return exec::RETURN(0, kOmitted);
}

bool LoadDirectoryProgram(Program* out, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (!BuildGlobals(&out->globals, "BBS.DAT", error)) return false;
  return exec::LoadProgram(out->globals, Procedures(), &out->loaded, error,
                           START_ENTRY);
}

}  // namespace korvel::app
