// Declaration items -> the engine's view of a declared file, and the
// declared values of a file descriptor block filled from those items.
#include <cstring>

#include "core/core.h"
#include "files/files.h"
#include "values/values.h"

namespace korvel::files {

using values::Get16;
using values::Get24;
using values::Put16;
using values::Put24;

namespace {

struct Item {
  const uint8_t* p = nullptr;  // the item, kind byte first
  size_t room = 0;             // bytes from p to the end of its table
  const DeclarationArea* area = nullptr;
};

class Reader {
 public:
  Reader(const DeclarationArea& global, const DeclarationArea* local)
      : global_(global), local_(local) {}

  bool Find(uint16_t ref, Item* out) const {
    const DeclarationArea* area = (ref & 0x8000) ? &global_ : local_;
    if (area == nullptr || area->items == nullptr) return false;
    const size_t off = ref & 0x7FFF;
    if (off >= area->items_size) return false;
    out->p = area->items + off;
    out->room = area->items_size - off;
    out->area = area;
    return true;
  }

  // The data area bytes at the item's 24-bit offset (at `at`), length n.
  static uint8_t* Data(const Item& it, size_t at, size_t n) {
    if (it.room < at + 3) return nullptr;
    const uint32_t off = Get24(it.p + at);
    if (it.area->data == nullptr || off > it.area->data_size ||
        n > it.area->data_size - off) {
      return nullptr;
    }
    return it.area->data + off;
  }

 private:
  const DeclarationArea& global_;
  const DeclarationArea* local_;
};

// A component field item -> its value bytes and type.
bool ComponentOf(const Reader& r, uint16_t ref, Component* c) {
  Item it;
  if (!r.Find(ref, &it)) return false;
  const uint8_t kind = it.p[0];
  size_t length = 0;
  switch (kind) {
    case exec::kKindGroup:
      if (it.room < 8) return false;
      c->type = ComponentType::kGroup;
      length = Get16(it.p + 4);
      break;
    case exec::kKindByteVar:
      c->type = ComponentType::kByte;
      length = 1;
      break;
    case exec::kKindShortVar:
      c->type = ComponentType::kShort;
      length = 2;
      break;
    case exec::kKindLongVar:
      c->type = ComponentType::kLong;
      length = 4;
      break;
    case exec::kKindRealVar:
      c->type = ComponentType::kReal;
      length = 8;
      break;
    case exec::kKindDecimalVar:
      if (it.room < 6) return false;
      c->type = ComponentType::kDecimal;
      length = values::DecimalSize(it.p[4], it.p[5]);
      break;
    case exec::kKindStringVar:
      if (it.room < 5) return false;
      c->type = ComponentType::kString;
      length = it.p[4];
      break;
    case exec::kKindPicturedVar: {
      if (it.room < 6) return false;
      Item pic;
      if (!r.Find(Get16(it.p + 4), &pic) || pic.p[0] != exec::kKindPicture ||
          pic.room < 2) {
        return false;
      }
      c->type = ComponentType::kPictured;
      length = pic.p[1];
      break;
    }
    default:
      return false;
  }
  if (it.room < 4) return false;
  c->value = Reader::Data(it, 1, length);
  c->length = static_cast<uint16_t>(length);
  return c->value != nullptr;
}

// A name or owner item: a string constant or a string variable.
bool TextOf(const Reader& r, uint16_t ref, const uint8_t** text,
            uint16_t* length) {
  Item it;
  if (!r.Find(ref, &it)) return false;
  if (it.p[0] == exec::kKindStringConst) {
    if (it.room < 2 || it.room < 2u + it.p[1]) return false;
    *text = it.p + 2;
    *length = it.p[1];
    return true;
  }
  if (it.p[0] == exec::kKindStringVar && it.room >= 5) {
    *length = it.p[4];
    *text = Reader::Data(it, 1, *length);
    return *text != nullptr;
  }
  return false;
}

}  // namespace

std::unique_ptr<FileDeclaration> DeclareFile(const DeclarationArea& global,
                                             const DeclarationArea* local,
                                             uint16_t file_item,
                                             uint16_t* error) {
  const Reader r(global, local);
  auto fail = [error](uint16_t e) {
    *error = e;
    return std::unique_ptr<FileDeclaration>();
  };
  Item fi;
  if (!r.Find(file_item, &fi)) return fail(core::kInternalOpenBadBlock);
  if (fi.p[0] != exec::kKindDataFile) return fail(core::kInternalOpenNotAFile);
  if (fi.room < 12) return fail(core::kInternalOpenBadBlock);
  auto f = std::make_unique<FileDeclaration>();

  // The record.
  const uint16_t record_ref = Get16(fi.p + 1);
  if (record_ref == exec::kNoItem) {
    f->record_declared = false;
  } else {
    Item rec;
    if (!r.Find(record_ref, &rec)) return fail(core::kInternalOpenBadBlock);
    if (rec.p[0] != exec::kKindGroup) {
      f->record_is_group = false;
    } else {
      if (rec.room < 8) return fail(core::kInternalOpenBadBlock);
      f->record_size = Get16(rec.p + 4);
      f->record = Reader::Data(rec, 1, f->record_size);
      if (f->record == nullptr) return fail(core::kInternalOpenBadBlock);
    }
  }
  // Name and owner.
  if (!TextOf(r, Get16(fi.p + 3), &f->name, &f->name_length)) {
    return fail(core::kInternalOpenBadBlock);
  }
  const uint16_t owner_ref = Get16(fi.p + 5);
  if (owner_ref != exec::kNoItem &&
      !TextOf(r, owner_ref, &f->owner, &f->owner_length)) {
    return fail(core::kInternalOpenBadBlock);
  }
  // The memo.
  const uint16_t memo_ref = Get16(fi.p + 7);
  if (memo_ref != exec::kNoItem) {
    Item mi;
    if (!r.Find(memo_ref, &mi) || mi.p[0] != exec::kKindMemo || mi.room < 18) {
      return fail(core::kInternalOpenBadBlock);
    }
    MemoDeclaration m;
    m.length = Get16(mi.p + 4);
    m.text = Reader::Data(mi, 1, m.length);
    if (m.text == nullptr) return fail(core::kInternalOpenBadBlock);
    f->memo = m;
  }
  // The file descriptor block: declared values and the descriptor image.
  const uint8_t* block = Reader::Data(fi, 9, kDataFileBlockSize);
  if (block == nullptr) return fail(core::kInternalOpenBadBlock);
  DataFile& d = f->data;
  d.attributes = Get16(block + kDfbAttributes);
  d.image_size = values::Get32(block + kDfbImageSize);
  d.field_count = Get16(block + kDfbFieldCount);
  d.picture_count = Get16(block + kDfbPictureCount);
  d.array_count = Get16(block + kDfbArrayCount);
  d.record_length = Get16(block + kDfbRecordLength);
  d.key_count = block[kDfbKeyCount];
  std::memcpy(d.record_name.data(), block + kDfbRecordName, kNameSize);
  std::memcpy(d.memo_name.data(), block + kDfbMemoName, kNameSize);
  std::memcpy(d.file_prefix.data(), block + kDfbFilePrefix, kPrefixTextSize);
  std::memcpy(d.record_prefix.data(), block + kDfbRecordPrefix,
              kPrefixTextSize);
  d.memo_width = Get16(block + kDfbMemoWidth);
  d.memo_length = Get16(block + kDfbMemoLength);
  const uint8_t* image =
      Reader::Data(fi, 9, kDataFileBlockSize + size_t{d.image_size});
  if (image == nullptr) return fail(core::kInternalOpenBadBlock);
  image += kDataFileBlockSize;
  d.descriptor_image.assign(image, image + d.image_size);

  // Keys, indexes and memos follow the file item.
  size_t at = (file_item & 0x7FFF) + 12;
  const DeclarationArea* area = fi.area;
  while (at < area->items_size) {
    const uint8_t* p = area->items + at;
    const size_t room = area->items_size - at;
    const uint8_t kind = p[0];
    if (kind == exec::kKindMemo) {
      at += 18;
      continue;
    }
    if (kind != exec::kKindKey && kind != exec::kKindIndex) break;
    if (room < 10 || room < 10u + 2u * p[9]) {
      return fail(core::kInternalOpenBadBlock);
    }
    const size_t size = 10u + 2u * p[9];
    if (Get16(p + 7) == file_item) {
      Item ki{p, room, area};
      KeyDeclaration k;
      k.is_index = kind == exec::kKindIndex;
      k.key_length = Get16(p + 5);
      if (k.key_length == 0 || k.key_length > kMaxKeyLength) {
        return fail(core::kInternalOpenBadBlock);
      }
      const uint8_t* kb = Reader::Data(ki, 1, kKeyBlockSize);
      if (kb == nullptr) return fail(core::kInternalOpenBadBlock);
      k.descriptor.declared_attributes = kb[kKbDeclaredAttributes];
      for (uint8_t i = 0; i < p[9]; ++i) {
        Component c;
        if (!ComponentOf(r, Get16(p + 10 + 2 * i), &c)) {
          return fail(core::kInternalOpenBadBlock);
        }
        k.components.push_back(c);
      }
      f->keys.push_back(std::move(k));
    }
    at += size;
  }
  LinkKeys(*f);
  *error = 0;
  return f;
}

// ---------------------------------------------------------------------------
// Filling a file descriptor block.

namespace {

// Copies text into n bytes, blank-padded; false when it does not fit.
bool PutPadded(uint8_t* out, size_t n, std::string_view text) {
  if (text.size() > n) return false;
  std::memset(out, ' ', n);
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  return true;
}

// One member of a record: its item index and what the field descriptor
// needs of it.
struct Member {
  uint16_t index;
  FieldLayout layout;
};

}  // namespace

uint16_t FillFileBlock(const DeclarationArea& global,
                       const DeclarationArea* local, uint16_t file_item,
                       const FileBlockValues& declared) {
  const Reader r(global, local);
  Item fi;
  if (!r.Find(file_item, &fi)) return core::kInternalOpenBadBlock;
  if (fi.p[0] != exec::kKindDataFile) return core::kInternalOpenNotAFile;
  if (fi.room < 12) return core::kInternalOpenBadBlock;

  // The record's members, each a plain variable, in storage order.
  const uint16_t record_ref = Get16(fi.p + 1);
  Item rec;
  if (!r.Find(record_ref, &rec) || rec.p[0] != exec::kKindGroup ||
      rec.room < 8) {
    return core::kInternalOpenBadBlock;
  }
  const uint32_t record_at = Get24(rec.p + 1);
  const uint16_t record_size = Get16(rec.p + 4);
  const uint16_t member_count = Get16(rec.p + 6);
  if (member_count != declared.fields.size())
    return core::kInternalOpenBadBlock;
  std::vector<Member> members;
  uint16_t index = record_ref;
  size_t size = 0;
  if (!exec::ItemSize(rec.p, rec.room, &size)) {
    return core::kInternalOpenBadBlock;
  }
  for (uint16_t i = 0; i < member_count; ++i) {
    index = static_cast<uint16_t>(index + size);
    Item mi;
    if (!r.Find(index, &mi) || !exec::ItemSize(mi.p, mi.room, &size)) {
      return core::kInternalOpenBadBlock;
    }
    if (mi.p[0] < exec::kKindByteVar || mi.p[0] > exec::kKindPicturedVar ||
        mi.room < 4) {
      return core::kInternalOpenBadBlock;
    }
    Component c;
    if (!ComponentOf(r, index, &c)) return core::kInternalOpenBadBlock;
    const uint32_t at = Get24(mi.p + 1);
    if (at < record_at || at + c.length > record_at + record_size) {
      return core::kInternalOpenBadBlock;
    }
    const FileBlockValues::Field& field = declared.fields[i];
    if (field.name.size() > kNameFieldSize) return core::kInternalOpenBadBlock;
    Member m{index, {}};
    m.layout.type_code = field.type_code;
    m.layout.name = std::string(field.name);
    m.layout.offset = static_cast<uint16_t>(at - record_at);
    m.layout.length = c.length;
    if (mi.p[0] == exec::kKindDecimalVar) {
      m.layout.digits = mi.p[4];
      m.layout.places = mi.p[5];
    }
    members.push_back(std::move(m));
  }

  // The file's keys and indexes: the items after the file item that name it.
  std::vector<KeyLayout> keys;
  std::vector<uint32_t> key_blocks;
  const DeclarationArea* area = fi.area;
  size_t at = (file_item & 0x7FFF) + 12;
  while (at < area->items_size) {
    const uint8_t* p = area->items + at;
    if (p[0] != exec::kKindKey && p[0] != exec::kKindIndex &&
        p[0] != exec::kKindMemo)
      break;
    if (!exec::ItemSize(p, area->items_size - at, &size)) {
      return core::kInternalOpenBadBlock;
    }
    if (p[0] != exec::kKindMemo && Get16(p + 7) == file_item) {
      if (keys.size() >= declared.keys.size())
        return core::kInternalOpenBadBlock;
      const FileBlockValues::Key& key = declared.keys[keys.size()];
      const uint16_t key_length = Get16(p + 5);
      if (key.name.size() > kNameFieldSize || key_length == 0 ||
          key_length > kMaxKeyLength) {
        return core::kInternalOpenBadBlock;
      }
      KeyLayout k;
      k.name = std::string(key.name);
      k.attributes = key.attributes;
      k.key_length = static_cast<uint8_t>(key_length);
      for (uint8_t i = 0; i < p[9]; ++i) {
        const uint16_t ref = Get16(p + 10 + 2 * i);
        size_t n = 0;
        while (n < members.size() && members[n].index != ref) ++n;
        if (n == members.size()) return core::kInternalOpenBadBlock;
        const FieldLayout& f = members[n].layout;
        k.parts.push_back({f.type_code, static_cast<uint16_t>(n + 1), f.offset,
                           static_cast<uint8_t>(f.length)});
      }
      keys.push_back(std::move(k));
      key_blocks.push_back(Get24(p + 1));
    }
    at += size;
  }
  if (keys.size() != declared.keys.size()) return core::kInternalOpenBadBlock;

  std::vector<FieldLayout> fields;
  fields.reserve(members.size());
  for (const Member& m : members) fields.push_back(m.layout);
  const std::vector<uint8_t> image = BuildDescriptorImage(fields, keys);
  if (image.size() != declared.description_size) {
    return core::kInternalOpenBadBlock;
  }
  uint8_t* block = Reader::Data(fi, 9, kDataFileBlockSize + image.size());
  if (block == nullptr) return core::kInternalOpenBadBlock;
  uint16_t memo_length = 0;
  const uint16_t memo_ref = Get16(fi.p + 7);
  if (memo_ref != exec::kNoItem) {
    Item mi;
    if (!r.Find(memo_ref, &mi) || mi.p[0] != exec::kKindMemo || mi.room < 18) {
      return core::kInternalOpenBadBlock;
    }
    memo_length = Get16(mi.p + 4);
  }

  std::memset(block, 0, kDataFileBlockSize);
  Put16(block + kDfbAttributes, declared.attributes);
  values::Put32(block + kDfbImageSize, static_cast<uint32_t>(image.size()));
  Put16(block + kDfbFieldCount, member_count);
  Put16(block + kDfbRecordLength,
        static_cast<uint16_t>(record_size + kPrefixSize));
  block[kDfbKeyCount] = static_cast<uint8_t>(keys.size());
  if (!PutPadded(block + kDfbRecordName, kNameSize, declared.record_name) ||
      !PutPadded(block + kDfbMemoName, kNameSize, declared.memo_name) ||
      !PutPadded(block + kDfbFilePrefix, kPrefixTextSize,
                 declared.file_prefix) ||
      !PutPadded(block + kDfbRecordPrefix, kPrefixTextSize, {})) {
    return core::kInternalOpenBadBlock;
  }
  Put16(block + kDfbMemoLength, memo_length);
  block[kDfbOpenState] = kOpenClosed;
  block[kDfbPositionFlags] = kPosAtBeginning | kPosAtEnd;
  std::memcpy(block + kDataFileBlockSize, image.data(), image.size());
  // Each key block lies in the data area of the file's table.
  for (size_t k = 0; k < key_blocks.size(); ++k) {
    if (key_blocks[k] > area->data_size ||
        kKeyBlockSize > area->data_size - key_blocks[k]) {
      return core::kInternalOpenBadBlock;
    }
    area->data[key_blocks[k] + kKbDeclaredAttributes] =
        declared.keys[k].attributes;
  }
  return 0;
}

}  // namespace korvel::files
