// Loading a program from its table of procedure definitions: the local
// tables, the code units and the procedure table entries that point at them.
#include <cstring>
#include <string>

#include "exec/exec.h"
#include "exec/internal.h"

namespace korvel::exec {

using values::Get16;
using values::Get24;

namespace {

// A text field of the global data area: up to `size` bytes, ending at the
// first 0 byte.
std::string_view FieldText(Handle area, uint32_t offset, size_t size) {
  // An unknown area, or a field that reaches past the area's end, gives a null pointer here and so
  // an empty text.
  const uint8_t* p = AreaBytes(area, offset, size);
  if (p == nullptr) return {};
  size_t n = 0;
  while (n < size && p[n] != 0) ++n;
  // The view points straight into the area's bytes, so it holds only while they stay in place and
  // unchanged.
  return {reinterpret_cast<const char*>(p), n};
}

// The procedure items of a global table, in table order: the modules and
// procedures that the count item counts, after it.
bool ProcedureItems(const Declarations& global, std::vector<uint16_t>* out,
                    std::string* error) {
  const std::vector<uint8_t>& t = global.items();
  if (t.size() < 5 || t[0] != kKindProgram) {
    *error = "the global table does not start with a program header";
    return false;
  }
  // The header names the count item by a table index; clearing kGlobalBit leaves its byte offset.
  const size_t count_at = Get16(t.data() + kProgramCount) & ~kGlobalBit;
  // The count item takes 3 bytes, and the walk below starts right behind it. In a table of 20
  // bytes it can start at 17 at the latest, since 18 + 3 passes the end.
  if (count_at + 3 > t.size() || t[count_at] != kKindCount) {
    *error = "the program header names no count item";
    return false;
  }
  const size_t count = Get16(t.data() + count_at + kCountValue);
  bool ok =
      WalkTable({t.data(), t.size()}, count_at + 3, count,
                [&](size_t offset, const uint8_t* item, size_t) {
                  // The count covers modules as well, so both are walked but only procedures are
                  // kept. kGlobalBit is put back so that the index leads to the global table
                  // whatever the current one is.
                  if (item[0] == kKindProcedure) {
                    out->push_back(static_cast<uint16_t>(kGlobalBit | offset));
                  }
                  return true;
                });
  if (!ok) {
    *error = "the program's module and procedure items cannot be walked";
    return false;
  }
  return true;
}

}  // namespace

// Groups neighbouring definitions by module, opening a new entry whenever the module differs from
// the last entry's. Definitions in the order A, A, B, A give three entries, the last a second A,
// so the order of the definitions matters. An empty span gives an empty list.
std::vector<ProgramModule> ModulesOf(
    std::span<const ProcedureDefinition> procedures) {
  std::vector<ProgramModule> modules;
  for (const ProcedureDefinition& d : procedures) {
    if (modules.empty() || modules.back().file != d.module) {
      modules.push_back({d.module, {}});
    }
    modules.back().procedures.push_back(d.name);
  }
  return modules;
}

// Steps already done are not undone on failure: the global pair stays set, and units registered
// and procedures bound before the failing definition stay so. A failure before the lists are
// cleared leaves out as it was.
bool LoadProgram(const Declarations& global,
                 std::span<const ProcedureDefinition> procedures,
                 LoadedProgram* out, std::string* error, ProcedureCode start) {
  std::string ignored;
  // A caller may pass no string for the message; it then goes to a local one, and the code below
  // can write it without a test.
  if (error == nullptr) error = &ignored;
  SetGlobal(global.table(), global.area());
  std::vector<uint16_t> items;
  if (!ProcedureItems(global, &items, error)) return false;
  // Items and definitions are paired by position, so their numbers must agree before items[i] is
  // read for procedures[i].
  if (items.size() != procedures.size()) {
    *error = "the global table declares " + std::to_string(items.size()) +
             " procedures, the definitions " +
             std::to_string(procedures.size());
    return false;
  }
  out->locals.clear();
  out->units.clear();
  // With room taken for every definition, push_back never moves the Declarations loaded earlier in
  // the loop.
  out->locals.reserve(procedures.size());
  for (size_t i = 0; i < procedures.size(); ++i) {
    const ProcedureDefinition& d = procedures[i];
    const std::string what = std::string(d.module) + " " + std::string(d.name);
    if (d.declare == nullptr || d.code == nullptr) {
      *error = what + ": no declaration or no code";
      return false;
    }
    // The item at this place must be the definition's procedure.
    const uint8_t* item = global.items().data() + (items[i] & ~kGlobalBit);
    // The item leads two ways: to the procedure table entry as an offset in the global area, and
    // to the module as an index in the global table.
    const uint32_t entry = Get24(item + kProcedureEntry);
    const uint16_t module = Get16(item + kProcedureModule);
    const size_t module_at = module & ~kGlobalBit;
    if (module_at + 8 > global.items().size() ||
        global.items()[module_at] != kKindModule) {
      *error = what + ": the procedure item names no module";
      return false;
    }
    const uint32_t module_name =
        Get24(global.items().data() + module_at + kModuleName);
    // Stored names can be one byte shorter than their field, so the definition's name is cut the
    // same way before comparing. If a field had 10 bytes, names would be compared by their first
    // nine characters, and a difference after those would go unseen.
    if (FieldText(global.area(), entry + kEntryName, kEntryNameSize - 1) !=
            d.name.substr(0, kEntryNameSize - 1) ||
        FieldText(global.area(), module_name, kModuleNameSize - 1) !=
            d.module.substr(0, kModuleNameSize - 1)) {
      *error = what + ": the global table has another procedure in its place";
      return false;
    }

    TableBuilder b(TableBuilder::Scope::kLocal);
    d.declare(b, items[i], d.variant);
    Declarations local;
    if (!b.Finish(&local)) {
      *error = what + ": " + b.error();
      return false;
    }
    out->locals.push_back(std::move(local));
    // The handles for the unit are taken from the stored Declarations, because the local one has
    // been moved from.
    const Declarations& l = out->locals.back();
    const Handle unit =
        RegisterCodeUnit({l.table(), l.area(), d.code, d.variant});
    out->units.push_back(unit);
    if (!BindProcedure(Op(items[i]), unit)) {
      *error = what + ": its procedure table entry cannot be bound";
      return false;
    }
  }
  out->start = kNoHandle;
  if (start != nullptr) {
    out->start = RegisterCodeUnit({global.table(), global.area(), start});
  }
  return true;
}

// The result 0 also stands for no registered unit, so a caller cannot tell that from a unit whose
// variant is 0.
int CurrentVariant() {
  const CodeUnit* unit = CodeUnitOf(detail::CurrentUnit());
  return unit == nullptr ? 0 : unit->variant;
}

}  // namespace korvel::exec
