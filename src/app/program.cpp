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

// One parameter: a reference to a data file (G_OPENFILES2).
void DeclareStubFileParameter(TableBuilder& b, uint16_t procedure, int) {
  b.ProcedureHeader(procedure, 1);
  b.Parameter(b.ReferenceParameter(exec::kKindDataFile));
}

// ---------------------------------------------------------------------------
// Every procedure of the program, module by module. The main procedure
// comes first. The variant column tells a family's members apart.
const ProcedureDefinition kProcedures[] = {
    {"KORVEL.PRO", "KORVEL", DeclareStub, STUB},                     // stub
    {"KORVEL.PRO", "G_OPENFILES", DeclareStub, STUB},                // stub
    {"KORVEL.PRO", "G_OPENFILES2", DeclareStubFileParameter, STUB},  // stub
    {"KORVEL01.PRO", "MAIN_MENU", DeclareStub, STUB},                // stub
    {"KORVEL02.PRO", "REPORTS", DeclareStub, STUB},                  // stub
    {"KORVEL03.PRO", "SHO_NAME", DeclareBrowse, SHO_BROWSE, 0},      // browse
    {"KORVEL04.PRO", "SHO_NUMBER", DeclareBrowse, SHO_BROWSE, 1},    // browse
    {"KORVEL05.PRO", "SHO_TYPE", DeclareBrowse, SHO_BROWSE, 2},      // browse
    {"KORVEL06.PRO", "SHO_DESC", DeclareBrowse, SHO_BROWSE, 3},      // browse
    {"KORVEL07.PRO", "UPD_BBS", DeclareUpdBbs, UPD_BBS},             // form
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
