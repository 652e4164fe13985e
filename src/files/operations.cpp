// The file operations as procedures call them: each resolves its 16-bit
// operands through the execution layer, finds the engine's view of the
// declaration the operand names (built once per declaration and kept for the
// run), and calls the engine.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "exec/exec.h"
#include "files/files.h"
#include "values/values.h"

namespace korvel::files {

namespace {

// One declared file: its view and the items of its keys and indexes, in the
// order of the view's keys.
struct Declared {
  std::unique_ptr<FileDeclaration> file;
  std::vector<const uint8_t*> key_items;
};

// Views by the address of their data file item. Declaration tables stay in
// place for the run, so an item's address names it for as long as it lives.
std::map<const uint8_t*, Declared>& Views() {
  static std::map<const uint8_t*, Declared> views;
  return views;
}

bool IsKeyKind(uint8_t kind) {
  return kind == exec::kKindKey || kind == exec::kKindIndex;
}

DeclarationArea AreaFor(exec::Handle table, exec::Handle area) {
  const exec::Table t = exec::TableOf(table);
  const exec::Area a = exec::AreaOf(area);
  return {t.bytes, t.size, a.bytes, a.size};
}

// The view of the data file item `file` (kind 37), built on first use.
// A declaration the engine cannot read is fatal with `text`.
Declared& ViewOf(const exec::ItemRef& file, std::string_view text) {
  auto found = Views().find(file.item);
  if (found != Views().end()) return found->second;

  const bool global = (file.index & exec::kGlobalBit) != 0;
  const DeclarationArea own = AreaFor(file.table, file.area);
  const DeclarationArea global_area =
      global ? own : AreaFor(exec::GlobalTable(), exec::GlobalArea());
  uint16_t error = 0;
  std::unique_ptr<FileDeclaration> view =
      DeclareFile(global_area, &own, file.index, &error);
  if (view == nullptr) core::FatalError(text, error);

  // The keys of the view are the key and index items after the file item
  // that name it, in table order; remember where each one lies.
  Declared d;
  const exec::Table t = exec::TableOf(file.table);
  const size_t start = static_cast<size_t>(file.item - t.bytes) + file.size;
  (void)exec::WalkTable(
      t, start, SIZE_MAX, [&](size_t, const uint8_t* item, size_t) {
        if (item[0] == exec::kKindMemo) return true;
        if (!IsKeyKind(item[0])) return false;
        if (values::Get16(item + exec::kKeyFile) == file.index) {
          d.key_items.push_back(item);
        }
        return true;
      });
  if (d.key_items.size() != view->keys.size()) {
    core::FatalError(text, exec::kInternalBadDeclaration);
  }
  d.file = std::move(view);
  return Views().emplace(file.item, std::move(d)).first->second;
}

// What a file operand names.
struct Target {
  FileDeclaration* file = nullptr;  // the file, or the key's file
  KeyDeclaration* key = nullptr;    // set when the operand names a key
};

// The data file item a key item names, seen from the key's own table.
bool FileItemOfKey(const exec::ItemRef& key, exec::ItemRef* file) {
  return exec::LocateItem(values::Get16(key.item + exec::kKeyFile), key.table,
                          key.area, file) &&
         file->item[0] == exec::kKindDataFile;
}

// The target of an item found by ResolveItem; false for any item that is
// neither a data file nor a key or index.
bool TargetOfItem(const exec::ItemRef& item, std::string_view text,
                  Target* out) {
  const uint8_t kind = item.item[0];
  if (kind == exec::kKindDataFile) {
    out->file = ViewOf(item, text).file.get();
    out->key = nullptr;
    return true;
  }
  if (!IsKeyKind(kind)) return false;
  exec::ItemRef file;
  if (!FileItemOfKey(item, &file)) {
    core::FatalError(text, exec::kInternalBadDeclaration);
  }
  Declared& d = ViewOf(file, text);
  for (size_t i = 0; i < d.key_items.size(); ++i) {
    if (d.key_items[i] == item.item) {
      out->file = d.file.get();
      out->key = &d.file->keys[i];
      return true;
    }
  }
  // A key that names the file but does not follow it: the view has no
  // place for it.
  core::FatalError(text, exec::kInternalBadDeclaration);
}

// Resolves a file-or-key operand; false when it names anything else (a
// variable, a constant, a stack top).
bool ResolveTarget(exec::Op operand, std::string_view text, Target* out) {
  exec::ItemRef item;
  if (!exec::ResolveItem(operand, &item)) return false;
  return TargetOfItem(item, text, out);
}

[[noreturn]] void WrongDeclaration(std::string_view text) {
  core::FatalError(text, core::kErrInvalidRecordDeclaration);
}

// A file operand that must name a data file.
FileDeclaration& FileOperand(exec::Op operand, std::string_view text) {
  Target t;
  if (!ResolveTarget(operand, text, &t) || t.key != nullptr) {
    WrongDeclaration(text);
  }
  return *t.file;
}

// The second operand of SET and GET: a key (of any file) or a number.
struct KeyOrNumber {
  KeyDeclaration* key = nullptr;
  int32_t number = 0;
};
KeyOrNumber ResolveKeyOrNumber(exec::Op operand, std::string_view text) {
  KeyOrNumber out;
  exec::ItemRef item;
  if (exec::ResolveItem(operand, &item)) {
    Target t;
    if (TargetOfItem(item, text, &t)) {
      if (t.key == nullptr) WrongDeclaration(text);  // a file here
      out.key = t.key;
      return out;
    }
    out.number = values::AsLong(exec::ValueOf(item, exec::Access::kRead));
    return out;
  }
  out.number = values::AsLong(exec::Resolve(operand, exec::Access::kRead));
  return out;
}

int32_t ResolveNumber(exec::Op operand) {
  return values::AsLong(exec::Resolve(operand, exec::Access::kRead));
}

// FILENAMEOF: the path of the open data file a file item declares, or of
// the open key file a key or index item declares. Only declarations the
// operations have seen can be open through them.
bool OpenFilePath(const exec::ItemRef& item, std::string* path) {
  exec::ItemRef file = item;
  const bool key = IsKeyKind(item.item[0]);
  if (key && !FileItemOfKey(item, &file)) return false;
  if (file.item[0] != exec::kKindDataFile) return false;
  auto found = Views().find(file.item);
  if (found == Views().end()) return false;
  const Declared& d = found->second;
  if (d.file->data.open_state == kOpenClosed) return false;
  if (!key) {
    *path = FileName(d.file->data.handle, d.file->data.path);
    return true;
  }
  for (size_t i = 0; i < d.key_items.size(); ++i) {
    if (d.key_items[i] != item.item) continue;
    const KeyDescriptor& kd = d.file->keys[i].descriptor;
    if (!kd.open) return false;
    *path = FileName(kd.handle, "");
    return !path->empty();
  }
  return false;
}

}  // namespace

void InstallOperandHooks() {
  (void)exec::GetExecHooks().open_file_path.Add(OpenFilePath);
}

void ForgetDeclarations() {
  for (auto& [item, d] : Views()) {
    if (d.file->data.open_state != kOpenClosed) (void)Close(*d.file);
  }
  Views().clear();
  core::ClearError();
}

// ---------------------------------------------------------------------------
// Opening, creating, closing.

void OPEN(exec::Op file) {
  constexpr std::string_view kText = "ERROR IN OPEN";
  Target t;
  if (!ResolveTarget(file, kText, &t) || t.key != nullptr) {
    core::FatalError(kText, core::kInternalOpenNotAFile);
  }
  (void)Open(*t.file);
}

void CREATE(exec::Op file) {
  (void)Create(FileOperand(file, "ERROR IN CREATE"));
}

void CLOSE(exec::Op file) { (void)Close(FileOperand(file, "ERROR IN CLOSE")); }

// ---------------------------------------------------------------------------
// Retrieval.

void SET(exec::Op file_or_key, exec::Op key_or_number, exec::Op number) {
  constexpr std::string_view kText = "ERROR IN SET";
  Target t;
  if (!ResolveTarget(file_or_key, kText, &t)) WrongDeclaration(kText);
  std::optional<KeyOrNumber> second;
  if (key_or_number != exec::kOmitted) {
    second = ResolveKeyOrNumber(key_or_number, kText);
  }
  std::optional<RecordNumber> third;
  if (number != exec::kOmitted) {
    third = static_cast<RecordNumber>(ResolveNumber(number));
  }
  const auto as_count = [](int32_t n) { return static_cast<uint32_t>(n); };
  if (t.key == nullptr) {
    if (!second) {
      (void)Set(*t.file);
    } else if (second->key != nullptr) {
      (void)Set(*t.file, *second->key, third);
    } else {
      (void)Set(*t.file, as_count(second->number));
    }
    return;
  }
  if (!second) {
    (void)Set(*t.key);
  } else if (second->key != nullptr) {
    (void)Set(*t.key, *second->key, third);
  } else {
    (void)Set(*t.key, as_count(second->number));
  }
}

void NEXT(exec::Op file) { (void)Next(FileOperand(file, "ERROR IN NEXT")); }

void PREVIOUS(exec::Op file) {
  (void)Previous(FileOperand(file, "ERROR IN PREVIOUS"));
}

void SKIP(exec::Op file, exec::Op count) {
  FileDeclaration& f = FileOperand(file, "ERROR IN SKIP");
  (void)Skip(f, ResolveNumber(count));
}

void GET(exec::Op file_or_key, exec::Op number_or_key) {
  constexpr std::string_view kText = "ERROR FROM GET";
  Target t;
  if (!ResolveTarget(file_or_key, kText, &t)) WrongDeclaration(kText);
  const KeyOrNumber second = ResolveKeyOrNumber(number_or_key, kText);
  const auto n = static_cast<uint32_t>(second.number);
  if (t.key == nullptr) {
    if (second.key != nullptr) {
      (void)Get(*t.file, *second.key);
    } else {
      (void)Get(*t.file, n);
    }
    return;
  }
  if (second.key != nullptr) WrongDeclaration(kText);  // no GET(key, key)
  (void)Get(*t.key, n);
}

void FILEEOF(exec::Op file) {
  exec::PushLong(Eof(FileOperand(file, "ERROR IN EOF")));
}

void FILEBOF(exec::Op file) {
  exec::PushLong(Bof(FileOperand(file, "ERROR IN BOF")));
}

void POINTER(exec::Op file_or_key) {
  constexpr std::string_view kText = "ERROR IN POINTER";
  Target t;
  if (!ResolveTarget(file_or_key, kText, &t)) WrongDeclaration(kText);
  const uint32_t n = t.key != nullptr ? Pointer(*t.key) : Pointer(*t.file);
  exec::PushLong(static_cast<int32_t>(n));
}

// ---------------------------------------------------------------------------
// Update.

void ADD(exec::Op file) { (void)Add(FileOperand(file, "ERROR IN ADD")); }

void PUT(exec::Op file) {
  constexpr std::string_view kText = "ERROR IN PUT";
  Target t;
  if (!ResolveTarget(file, kText, &t)) WrongDeclaration(kText);
  // A closed file is refused softly before the declaration is looked at.
  if (t.file->data.open_state == kOpenClosed) {
    core::SetError(core::kErrRecordNotAvailable);
    return;
  }
  if (t.key != nullptr) WrongDeclaration(kText);
  (void)Put(*t.file);
}

void DELETE(exec::Op file) {
  (void)Delete(FileOperand(file, "ERROR IN DELETE"));
}

void DUPLICATE(exec::Op key_or_file) {
  constexpr std::string_view kText = "ERROR IN DUPLICATE";
  Target t;
  if (!ResolveTarget(key_or_file, kText, &t)) WrongDeclaration(kText);
  exec::PushLong(t.key != nullptr ? Duplicate(*t.key) : Duplicate(*t.file));
}

// ---------------------------------------------------------------------------
// Key rebuild.

void BUILD(exec::Op file_or_key) {
  constexpr std::string_view kText = "ERROR IN BUILD";
  Target t;
  if (!ResolveTarget(file_or_key, kText, &t)) WrongDeclaration(kText);
  if (t.key != nullptr) {
    (void)Build(*t.key);
  } else {
    (void)Build(*t.file);
  }
}

// ---------------------------------------------------------------------------
// Caches.

void CACHE(exec::Op file_or_key, exec::Op amount) {
  constexpr std::string_view kText = "ERROR IN CACHE";
  exec::ItemRef item;
  const bool found = exec::ResolveItem(file_or_key, &item);
  const double how_much =
      amount == exec::kOmitted
          ? 1.0
          : values::AsReal(exec::Resolve(amount, exec::Access::kRead));
  Target t;
  if (!found || !TargetOfItem(item, kText, &t)) {
    if (!(how_much > 0)) {
      core::ClearError();
      return;
    }
    WrongDeclaration(kText);
  }
  if (t.key != nullptr) {
    (void)Cache(*t.key, how_much);
  } else {
    (void)Cache(*t.file, how_much);
  }
}

void RELEASECACHE(exec::Op file_or_key) {
  constexpr std::string_view kText = "ERROR IN RELEASECACHE";
  Target t;
  if (!ResolveTarget(file_or_key, kText, &t)) WrongDeclaration(kText);
  if (t.key != nullptr) {
    (void)ReleaseCache(*t.key);
  } else {
    (void)ReleaseCache(*t.file);
  }
}

}  // namespace korvel::files
