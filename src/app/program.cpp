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
// Stubs for the procedures not written yet. Each declares the parameters the
// real procedure has, so that its callers bind as they will, and simply
// RETURNs. A procedure's own file replaces its stub in the table below.

Returned STUB() { return exec::RETURN(0, kOmitted); }

// No parameters.
void DeclareStub(TableBuilder& b, uint16_t procedure, int) {
  b.ProcedureHeader(procedure, 0);
}

// ---------------------------------------------------------------------------
// Every procedure of the program, module by module. The main procedure
// comes first. The variant column tells a family's members apart.
const ProcedureDefinition kProcedures[] = {
    {"KORVEL.PRO", "KORVEL", DeclareKorvel, KORVEL},
    {"KORVEL.PRO", "G_OPENFILES", DeclareGOpenFiles, G_OPENFILES},
    {"KORVEL.PRO", "G_OPENFILES2", DeclareGOpenFiles2, G_OPENFILES2},
    {"KORVEL01.PRO", "MAIN_MENU", DeclareMainMenu, MAIN_MENU},
    {"KORVEL02.PRO", "REPORTS", DeclareReports, REPORTS},
    {"KORVEL03.PRO", "SHO_NAME", DeclareStub, STUB, 0},    // stub
    {"KORVEL04.PRO", "SHO_NUMBER", DeclareStub, STUB, 1},  // stub
    {"KORVEL05.PRO", "SHO_TYPE", DeclareStub, STUB, 2},    // stub
    {"KORVEL06.PRO", "SHO_DESC", DeclareStub, STUB, 3},    // stub
    {"KORVEL07.PRO", "UPD_BBS", DeclareStub, STUB},        // stub
    {"KORVEL08.PRO", "RPT_NAME", DeclareStub, STUB, 0},    // stub
    {"KORVEL09.PRO", "RPT_NUMBER", DeclareStub, STUB, 1},  // stub
    {"KORVEL10.PRO", "RPT_TYPE", DeclareStub, STUB, 2},    // stub
    {"KORVEL11.PRO", "RPT_DESC", DeclareStub, STUB, 3},    // stub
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
