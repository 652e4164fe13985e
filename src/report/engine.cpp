// The report engine: OPENREPORT, PRINTOUT and CLOSEREPORT over stored
// reports, with page headers, footers and page breaks.
//
// A report moves between two states, kept in its control block:
//   closed  handle kClosedHandle. OPENREPORT, or PRINTOUT of one of its
//           lines, opens it (output chosen, counters set, first page
//           header printed) -> open.
//   open    handle kPrinterHandle or a file's handle. Details are printed
//           with page breaks; CLOSEREPORT prints the last footer (unless the
//           device starts with "*") and closes a file -> closed. At the end
//           of the program a report file is closed without a footer.
// The header and footer guards stop a page header (footer) from being
// printed twice within one statement: each is set when its page part
// starts and cleared only at the start of the next report statement, so a
// header line printed by PRINTOUT right after the implicit open prints no
// second header.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core.h"
#include "exec/exec.h"
#include "files/files.h"
#include "platform/platform.h"
#include "report/report.h"
#include "screen/screen.h"
#include "values/values.h"

namespace korvel::report {
namespace {

using exec::ItemRef;
using values::Get16;
using values::Get24;

// A report file the engine opened.
struct ReportFile {
  platform::Handle handle = platform::kNoHandle;
  exec::Handle area = exec::kNoHandle;  // where the control block lies
  uint32_t block = exec::kNoBlock;
  bool raw = false;  // a terminal switched to raw output
  std::string path;
};

struct Engine {
  std::vector<ReportFile> files;
  bool header_guard = false;
  bool footer_guard = false;
  std::string_view text;  // the statement's text for fatal errors
  bool installed = false;
};

Engine& ReportState() {
  static Engine e;
  return e;
}

[[noreturn]] void Bad() {
  core::FatalError(ReportState().text, exec::kInternalBadDeclaration);
}

// The item a stored reference names, as seen from `from`; fatal when it
// names nothing.
ItemRef Locate(uint16_t index, const ItemRef& from) {
  ItemRef out;
  if (!exec::LocateItem(index, from.table, from.area, &out)) Bad();
  return out;
}

// --- what the engine keeps between statements
// Every detail line looks up the same items (its print fields and their
// sources, the page and line variables) and builds the same operands over
// them. Declaration tables and data areas stay in place, unchanged, until
// the registry is emptied (exec::RegistryEpoch), so an item found once is
// the same item on every later statement, and so is the operand of an item
// whose value exec::ValueIsFixed; both are kept, and dropped when the epoch
// moves on. Items whose operand is not fixed (a reference parameter, a
// screen element) are still found once but take their value afresh each
// time.

// The operand of an item, or the item to take it from each time.
struct KeptValue {
  ItemRef item;
  bool fixed = false;
  values::Operand value;  // when fixed
};

// A variable the engine sets or adds to, by its stored reference.
struct KeptVariable {
  uint16_t index = exec::kNoItem;
  exec::Handle table = exec::kNoHandle;
  exec::Handle area = exec::kNoHandle;
  KeptValue value;
};

// A print field of a line and its source.
struct KeptField {
  values::Operand to;  // print fields are always fixed
  KeptValue from;
};

// The print fields of a line, in the line's order.
struct KeptLine {
  const uint8_t* item = nullptr;
  exec::Handle table = exec::kNoHandle;
  exec::Handle area = exec::kNoHandle;
  std::vector<KeptField> fields;
};

// Where a line belongs: its report, if any, and its part there, known once
// the line has been printed in its report.
enum class Part : uint8_t { kUnknown, kHeader, kFooter, kDetail };
struct KeptPlace {
  const uint8_t* item = nullptr;
  exec::Handle table = exec::kNoHandle;
  exec::Handle area = exec::kNoHandle;
  bool owned = false;
  ItemRef report;  // when owned
  Part part = Part::kUnknown;
};

struct Kept {
  uint32_t epoch = 0;
  std::vector<KeptVariable> variables;  // all written (Access::kWrite)
  std::vector<KeptLine> lines;
  std::vector<KeptPlace> places;
};

// The kept items and operands, emptied when the registry has been emptied
// since they were found.
Kept& KeptState() {
  static Kept k;
  const uint32_t epoch = exec::RegistryEpoch();
  if (k.epoch != epoch) {
    k.variables.clear();
    k.lines.clear();
    k.places.clear();
    k.epoch = epoch;
  }
  return k;
}

KeptValue KeepValue(const ItemRef& item, exec::Access access) {
  KeptValue k;
  k.item = item;
  k.fixed = exec::ValueIsFixed(item);
  if (k.fixed) k.value = exec::ValueOf(item, access);
  return k;
}

// The variable a stored reference names, seen from `from`, as written;
// `use` gets its operand.
template <class Use>
void WithVariable(uint16_t index, const ItemRef& from, Use use) {
  Kept& kept = KeptState();
  for (KeptVariable& v : kept.variables) {
    if (v.index == index && v.table == from.table && v.area == from.area) {
      if (v.value.fixed) {
        use(v.value.value);
      } else {
        values::Operand op = exec::ValueOf(v.value.item, exec::Access::kWrite);
        use(op);
      }
      return;
    }
  }
  const ItemRef item = Locate(index, from);
  KeptVariable v;
  v.index = index;
  v.table = from.table;
  v.area = from.area;
  v.value = KeepValue(item, exec::Access::kWrite);
  if (v.value.fixed) {
    kept.variables.push_back(v);
    use(kept.variables.back().value.value);
    return;
  }
  kept.variables.push_back(v);
  values::Operand op = exec::ValueOf(item, exec::Access::kWrite);
  use(op);
}

// --- the control block
struct Report {
  ItemRef item;
  uint8_t* control = nullptr;
};

Report AsReport(const ItemRef& item) {
  if (item.item[0] != exec::kKindReport) Bad();
  Report r;
  r.item = item;
  r.control = exec::AreaBytes(item.area, item.block, kControlBlockSize);
  if (r.control == nullptr) Bad();
  return r;
}

Report ReportOperand(exec::Op operand) {
  ItemRef item;
  if (!exec::ResolveItem(operand, &item)) Bad();
  return AsReport(item);
}

int16_t HandleOf(const Report& r) {
  return static_cast<int16_t>(Get16(r.control + kControlHandle));
}
void SetHandle(const Report& r, int16_t h) {
  values::Put16(r.control + kControlHandle, static_cast<uint16_t>(h));
}
uint16_t LinesOf(const Report& r) { return Get16(r.control + kControlLines); }
void SetLines(const Report& r, uint32_t n) {
  values::Put16(r.control + kControlLines, static_cast<uint16_t>(n));
}
uint8_t PageLength(const Report& r) { return r.item.item[kReportPageLength]; }

// --- the page and line variables
void SetVariable(const Report& r, size_t field, int32_t value) {
  const uint16_t index = Get16(r.item.item + field);
  if (index == exec::kNoItem) return;
  WithVariable(index, r.item, [value](values::Operand& dest) {
    values::Convert(values::LongTemp(value), dest);
  });
}
void AddToVariable(const Report& r, size_t field, int32_t amount) {
  const uint16_t index = Get16(r.item.item + field);
  if (index == exec::kNoItem) return;
  WithVariable(index, r.item, [amount](values::Operand& dest) {
    values::Add(values::LongTemp(amount), dest);
  });
}

// --- lines
uint16_t PrintedLines(const ItemRef& line) {
  return Get16(line.item + kLinePrinted);
}

std::string_view LineText(const ItemRef& line) {
  const uint16_t length = Get16(line.item + kLineTextLength);
  const uint8_t* text =
      exec::AreaBytes(line.area, Get24(line.item + kLineTextData), length);
  if (text == nullptr && length != 0) Bad();
  return {reinterpret_cast<const char*>(text), length};
}

// Fills the line's print fields from their sources; string variables keep
// what the procedure put there. The first fill walks the line's items and
// keeps its fields; later fills go through the kept fields in the same
// order.
void FillLine(const ItemRef& line) {
  Kept& kept = KeptState();
  for (KeptLine& l : kept.lines) {
    if (l.item != line.item || l.table != line.table || l.area != line.area) {
      continue;
    }
    for (KeptField& f : l.fields) {
      if (f.from.fixed) {
        values::Convert(f.from.value, f.to);
      } else {
        values::Convert(exec::ValueOf(f.from.item, exec::Access::kRead), f.to);
      }
    }
    return;
  }
  KeptLine kept_line;
  kept_line.item = line.item;
  kept_line.table = line.table;
  kept_line.area = line.area;
  const exec::Table t = exec::TableOf(line.table);
  const size_t start = static_cast<size_t>(line.item - t.bytes) + line.size;
  const uint16_t global = line.index & exec::kGlobalBit;
  const bool ok = exec::WalkTable(
      t, start, Get16(line.item + kLineRecords),
      [&](size_t offset, const uint8_t* item, size_t size) {
        switch (item[0]) {
          case exec::kKindPrintField:
          case exec::kKindPicturedPrintField: {
            const ItemRef source = Locate(Get16(item + kFieldSource), line);
            ItemRef field;
            field.item = item;
            field.size = size;
            field.index = static_cast<uint16_t>(offset | global);
            field.table = line.table;
            field.area = line.area;
            KeptField f;
            f.to = exec::ValueOf(field, exec::Access::kWrite);
            f.from = KeepValue(source, exec::Access::kRead);
            if (f.from.fixed) {
              values::Convert(f.from.value, f.to);
            } else {
              values::Convert(exec::ValueOf(source, exec::Access::kRead), f.to);
            }
            kept_line.fields.push_back(f);
            return true;
          }
          case exec::kKindStringVar:
            return true;
          default:
            Bad();
        }
      });
  if (!ok) Bad();
  kept.lines.push_back(std::move(kept_line));
}

// --- output
// Writes bytes to the report's output: 0, or the error number.
uint16_t WriteTo(int16_t handle, std::string_view bytes) {
  if (bytes.empty()) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  if (handle == kPrinterHandle) return detail::PrinterWrite(p, bytes.size());
  uint32_t put = 0;
  const uint16_t e = platform::Current().file.write(
      handle, p, static_cast<uint32_t>(bytes.size()), &put);
  if (e != 0) return e;
  return put == bytes.size() ? 0 : platform::kErrDiskFull;
}

// Writes and keeps a failure in the error register; true when written.
bool Emit(int16_t handle, std::string_view bytes) {
  const uint16_t e = WriteTo(handle, bytes);
  if (e != 0) core::SetError(e);
  return e == 0;
}

// --- page parts
void PageHeader(const Report& r) {
  Engine& e = ReportState();
  if (e.header_guard) return;
  e.header_guard = true;
  AddToVariable(r, kReportPageVariable, 1);
  SetVariable(r, kReportLineVariable, 1);
  const uint16_t header = Get16(r.item.item + kReportHeaderLine);
  if (header != exec::kNoItem) {
    const ItemRef line = Locate(header, r.item);
    FillLine(line);
    (void)Emit(HandleOf(r), LineText(line));
    SetVariable(r, kReportLineVariable, PrintedLines(line) + 1);
  }
  SetLines(r, 0);
}

void PageFooter(const Report& r) {
  Engine& e = ReportState();
  if (e.footer_guard) return;
  const uint16_t footer = Get16(r.item.item + kReportFooterLine);
  if (footer == exec::kNoItem) return;
  e.footer_guard = true;
  const ItemRef line = Locate(footer, r.item);
  const uint32_t lines = LinesOf(r);
  const uint32_t length = PageLength(r);
  const uint32_t gap = length != 0 && length >= lines ? length - lines : 0;
  AddToVariable(r, kReportLineVariable, static_cast<int32_t>(gap));
  FillLine(line);
  std::string bytes(1, '\r');
  bytes.append(gap, '\n');
  bytes.append(LineText(line));
  (void)Emit(HandleOf(r), bytes);
  AddToVariable(r, kReportLineVariable, PrintedLines(line));
  SetLines(r, lines + gap + PrintedLines(line));
}

// --- opening and closing
std::string DeviceText(const Report& r) {
  const uint16_t device = Get16(r.item.item + kReportDeviceItem);
  if (device == exec::kNoItem) return {};
  return values::AsText(
      exec::ValueOf(Locate(device, r.item), exec::Access::kRead));
}

void TrimRight(std::string* s) {
  while (!s->empty() && s->back() == ' ') s->pop_back();
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// PRN and LPT1 to LPT3, in any case, with or without a colon.
bool IsPrinterName(std::string_view name) {
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  std::string n;
  for (char c : name) n += Upper(c);
  return n == "PRN" || n == "LPT1" || n == "LPT2" || n == "LPT3";
}

ReportFile* FileOf(platform::Handle h) {
  for (ReportFile& f : ReportState().files) {
    if (f.handle == h) return &f;
  }
  return nullptr;
}

// Closes a report file (raw mode off first), drops it from both lists and
// marks its report closed when its control block is still there. The
// close's error, or 0.
uint16_t CloseFile(platform::Handle h) {
  Engine& e = ReportState();
  auto it = std::find_if(e.files.begin(), e.files.end(),
                         [h](const ReportFile& f) { return f.handle == h; });
  if (it == e.files.end()) return 0;
  ReportFile f = *it;
  e.files.erase(it);
  if (f.raw) platform::RestoreDeviceOutput(f.handle);
  (void)files::UnregisterFile(f.handle);
  const uint16_t error = platform::Close(f.handle);
  uint8_t* control = exec::AreaBytes(f.area, f.block, kControlBlockSize);
  if (control != nullptr &&
      static_cast<int16_t>(Get16(control + kControlHandle)) == f.handle) {
    values::Put16(control + kControlHandle,
                  static_cast<uint16_t>(kClosedHandle));
  }
  return error;
}

// The open-file table's close at the end of the program: no footer.
void CloseFromTable(platform::Handle h) { (void)CloseFile(h); }

// Opens the named output; the handle, or kPrinterHandle with the error
// register set.
int16_t OpenOutput(const Report& r, std::string name) {
  bool append = false;
  if (!name.empty() && name[0] == '+') {
    const size_t first = name.find_first_not_of(' ', 1);
    name.erase(0, first == std::string::npos ? name.size() : first);
    TrimRight(&name);
    append = true;
  }
  if (IsPrinterName(name)) return kPrinterHandle;
  if (name.find_first_of("*?") != std::string::npos) {
    core::SetError(platform::kErrPathNotFound);
    return kPrinterHandle;
  }
  const std::string path = platform::ResolveName(name);
  // A file already open is left as it is: creating it would empty it.
  if (files::PathIsOpen(path)) {
    core::SetError(core::kErrFileAlreadyOpen);
    return kPrinterHandle;
  }
  platform::Handle h = platform::kNoHandle;
  uint16_t error = 1;
  if (append) {
    error = platform::Open(path.c_str(), platform::Access::kWrite,
                           platform::Share::kCompatibility, &h);
    uint64_t end = 0;
    if (error == 0 && platform::Current().file.seek(
                          h, 0, platform::Whence::kEnd, &end) != 0) {
      (void)platform::Close(h);
      error = 1;
    }
  }
  if (error != 0) {
    error = platform::Create(path.c_str(), platform::Share::kCompatibility, &h);
  }
  if (error != 0) {
    core::SetError(error);
    return kPrinterHandle;
  }
  // The handle number of the printer means the printer: move off it.
  if (h == kPrinterHandle) {
    platform::Handle other = platform::kNoHandle;
    if (platform::Current().file.duplicate(h, &other) != 0) {
      (void)platform::Close(h);
      core::SetError(platform::DosError());
      return kPrinterHandle;
    }
    (void)platform::Close(h);
    h = other;
  }
  files::OpenFileEntry entry;
  entry.handle = h;
  entry.path = path;
  entry.kind = files::OpenKind::kReport;
  entry.close = &CloseFromTable;
  if (!files::RegisterFile(entry)) {
    (void)platform::Close(h);
    core::SetError(core::kErrFileAlreadyOpen);
    return kPrinterHandle;
  }
  ReportFile f;
  f.handle = h;
  f.area = r.item.area;
  f.block = r.item.block;
  f.path = path;
  // A character device passes control characters unchanged.
  f.raw = platform::SetRawDeviceOutput(h);
  ReportState().files.push_back(f);
  return static_cast<int16_t>(h);
}

void Open(const Report& r) {
  if (HandleOf(r) != kClosedHandle) return;
  SetLines(r, 0);
  int16_t h = kPrinterHandle;
  if (Get16(r.item.item + kReportDeviceItem) != exec::kNoItem) {
    std::string name = DeviceText(r);
    TrimRight(&name);
    h = OpenOutput(r, name);
  }
  SetHandle(r, h);
  if (h == kPrinterHandle) detail::PrinterReportOpened(r.control);
  SetVariable(r, kReportLineVariable, 1);
  SetVariable(r, kReportPageVariable, 0);
  PageHeader(r);
}

void Close(const Report& r) {
  const int16_t h = HandleOf(r);
  if (h == kClosedHandle) return;
  const std::string name = DeviceText(r);
  if (name.empty() || name[0] != '*') PageFooter(r);
  if (h == kPrinterHandle) {
    detail::PrinterReportClosed(r.control);
  } else {
    const uint16_t error = CloseFile(h);
    if (error != 0 && core::ErrorNumber() == 0) core::SetError(error);
  }
  SetHandle(r, kClosedHandle);
}

void Detail(const Report& r, const ItemRef& line) {
  const uint16_t count = PrintedLines(line);
  const uint32_t length = PageLength(r);
  if (length != 0 && uint32_t{LinesOf(r)} + count > length) {
    if (LinesOf(r) <= length) PageFooter(r);
    PageHeader(r);
    if (core::ErrorNumber() != 0) return;
  }
  FillLine(line);
  if (!Emit(HandleOf(r), LineText(line))) return;
  AddToVariable(r, kReportLineVariable, count);
  SetLines(r, uint32_t{LinesOf(r)} + count);
}

// Same item: both references lead to the same bytes.
bool SameItem(uint16_t index, const ItemRef& from, const ItemRef& line) {
  if (index == exec::kNoItem) return false;
  return Locate(index, from).item == line.item;
}

// The place of a line in the kept places; its owner is found (and checked
// to be a report) the first time.
size_t PlaceOf(const ItemRef& line) {
  Kept& kept = KeptState();
  for (size_t i = 0; i < kept.places.size(); ++i) {
    const KeptPlace& p = kept.places[i];
    if (p.item == line.item && p.table == line.table && p.area == line.area) {
      return i;
    }
  }
  KeptPlace p;
  p.item = line.item;
  p.table = line.table;
  p.area = line.area;
  const uint16_t owner = Get16(line.item + kLineOwner);
  p.owned = owner != exec::kNoItem;
  if (p.owned) p.report = AsReport(Locate(owner, line)).item;
  kept.places.push_back(p);
  return kept.places.size() - 1;
}

void PrintLine(const ItemRef& line) {
  const size_t place = PlaceOf(line);
  const KeptPlace p = KeptState().places[place];
  if (!p.owned) {
    FillLine(line);
    (void)Emit(kPrinterHandle, LineText(line));
    return;
  }
  const Report r = AsReport(p.report);
  Open(r);
  Part part = p.part;
  if (part == Part::kUnknown) {
    if (SameItem(Get16(r.item.item + kReportHeaderLine), r.item, line)) {
      part = Part::kHeader;
    } else if (SameItem(Get16(r.item.item + kReportFooterLine), r.item, line)) {
      part = Part::kFooter;
    } else {
      part = Part::kDetail;
    }
    KeptState().places[place].part = part;
  }
  if (part == Part::kHeader) {
    PageHeader(r);
  } else if (part == Part::kFooter) {
    PageFooter(r);
  } else {
    Detail(r, line);
  }
}

// Every report statement starts the same way.
void Begin(std::string_view text) {
  Engine& e = ReportState();
  e.text = text;
  e.header_guard = false;
  e.footer_guard = false;
  core::ClearError();
}

bool OpenFilePath(const ItemRef& item, std::string* path) {
  if (item.item[0] == exec::kKindReport) {
    const uint8_t* control =
        exec::AreaBytes(item.area, item.block, kControlBlockSize);
    if (control == nullptr) return false;
    const ReportFile* f =
        FileOf(static_cast<int16_t>(Get16(control + kControlHandle)));
    if (f == nullptr) return false;
    *path = f->path;
    return true;
  }
  return false;
}

void CloseAllFiles() {
  while (!ReportState().files.empty())
    (void)CloseFile(ReportState().files.front().handle);
}

void EndHook() { EndReports(); }

}  // namespace

void OPENREPORT(exec::Op report) {
  Begin("ERROR IN OPENREPORT");
  Open(ReportOperand(report));
}

void PRINTOUT(exec::Op item) {
  Begin("ERROR IN PRINTOUT");
  ItemRef ref;
  const bool found = exec::ResolveItem(item, &ref);
  if (found && ref.item[0] == exec::kKindReportLine) {
    PrintLine(ref);
    return;
  }
  const values::Operand value = found
                                    ? exec::ValueOf(ref, exec::Access::kRead)
                                    : exec::Resolve(item, exec::Access::kRead);
  (void)Emit(kPrinterHandle, values::AsText(value));
}

void CLOSEREPORT(exec::Op report) {
  Begin("ERROR IN CLOSEREPORT");
  Close(ReportOperand(report));
}

void InstallReportHooks() {
  Engine& e = ReportState();
  if (e.installed) return;
  e.installed = true;
  (void)exec::GetExecHooks().open_file_path.Add(&OpenFilePath);
  screen::GetScreenHooks().waiting = &HandOverPrintJob;
  static bool end_hook = false;
  if (!end_hook) core::AtEndOfProgram(&EndHook);
  end_hook = true;
}

void EndReports() {
  CloseAllFiles();
  detail::EndPrinter();
}

void ResetReports() {
  CloseAllFiles();
  KeptState() = Kept{exec::RegistryEpoch(), {}, {}, {}};
  detail::ResetPrinter();
  Engine& e = ReportState();
  e.header_guard = e.footer_guard = false;
  exec::GetExecHooks().open_file_path.Remove(&OpenFilePath);
  if (screen::GetScreenHooks().waiting == &HandOverPrintJob) {
    screen::GetScreenHooks().waiting = nullptr;
  }
  e.installed = false;
}

}  // namespace korvel::report
