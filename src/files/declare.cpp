// Declaration items -> the engine's view of a declared file, and the
// declaration of the directory file.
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
// The directory file.

namespace {

constexpr uint32_t kRecordAt = 0x40;
constexpr uint32_t kBlockAt = kRecordAt + 69;
constexpr uint32_t kImageSize = 208;
constexpr uint32_t kKeyBlocksAt = kBlockAt + kDataFileBlockSize + kImageSize;
constexpr uint32_t kRequestAt = kKeyBlocksAt + 4 * kKeyBlockSize;
constexpr uint32_t kWorkAt = kRequestAt + 2;
constexpr uint32_t kDataSize = kWorkAt + 64;

struct ItemWriter {
  std::vector<uint8_t>& t;
  void Byte(uint8_t b) { t.push_back(b); }
  void Word(uint16_t w) {
    t.push_back(static_cast<uint8_t>(w));
    t.push_back(static_cast<uint8_t>(w >> 8));
  }
  void Offset(uint32_t off) {
    uint8_t b[3];
    Put24(b, off);
    t.insert(t.end(), b, b + 3);
  }
};

}  // namespace

void BuildDirectoryDeclaration(DirectoryDeclaration* out,
                               std::string_view file_name) {
  out->items.assign(0xE8, 0);
  out->data.assign(kDataSize, 0);
  ItemWriter w{out->items};
  // 0xE8 file BBS.
  w.Byte(exec::kKindDataFile);
  w.Word(0x8124);
  w.Word(0x8163);
  w.Word(exec::kNoItem);
  w.Word(exec::kNoItem);
  w.Offset(kBlockAt);
  // 0xF4.. the four keys, one component each.
  const uint16_t components[4] = {0x812C, 0x8131, 0x8137, 0x813C};
  const uint16_t lengths[4] = {23, 7, 12, 27};
  const uint8_t flags[4] = {0x20, 0x20, 0x70, 0x30};
  for (int i = 0; i < 4; ++i) {
    out->key_items[i] = static_cast<uint16_t>(0x8000 | out->items.size());
    w.Byte(exec::kKindKey);
    w.Offset(kKeyBlocksAt + i * kKeyBlockSize);
    w.Byte(1);
    w.Word(lengths[i]);
    w.Word(0x80E8);
    w.Byte(1);
    w.Word(components[i]);
    out->data[kKeyBlocksAt + i * kKeyBlockSize + kKbDeclaredAttributes] =
        flags[i];
  }
  // 0x124 the record and its fields.
  w.Byte(exec::kKindGroup);
  w.Offset(kRecordAt);
  w.Word(69);
  w.Word(4);
  w.Byte(exec::kKindStringVar);  // 0x12C BBS:NAME
  w.Offset(kRecordAt + 0);
  w.Byte(23);
  w.Byte(exec::kKindDecimalVar);  // 0x131 BBS:NUMBER
  w.Offset(kRecordAt + 23);
  w.Byte(13);
  w.Byte(0);
  w.Byte(exec::kKindStringVar);  // 0x137 BBS:TYPE
  w.Offset(kRecordAt + 30);
  w.Byte(12);
  w.Byte(exec::kKindStringVar);  // 0x13C BBS:DESC
  w.Offset(kRecordAt + 42);
  w.Byte(27);
  w.Byte(exec::kKindShortVar);  // 0x141 REQUEST
  w.Offset(kRequestAt);
  w.Byte(exec::kKindGroup);  // 0x145 APP_WORK
  w.Offset(kWorkAt);
  w.Word(64);
  w.Word(4);
  w.Byte(exec::kKindStringVar);  // 0x14D STATUS_TEXT
  w.Offset(kWorkAt);
  w.Byte(30);
  w.Byte(exec::kKindDecimalVar);  // 0x152 PAGE_NO
  w.Offset(kWorkAt + 30);
  w.Byte(3);
  w.Byte(0);
  w.Byte(exec::kKindDecimalVar);  // 0x158 LINE_NO
  w.Offset(kWorkAt + 32);
  w.Byte(3);
  w.Byte(0);
  w.Byte(exec::kKindStringVar);  // 0x15E SPARE_TEXT
  w.Offset(kWorkAt + 34);
  w.Byte(30);
  // 0x163 the file name.
  const size_t name_length = std::min<size_t>(file_name.size(), 255);
  w.Byte(exec::kKindStringConst);
  w.Byte(static_cast<uint8_t>(name_length));
  out->items.insert(out->items.end(), file_name.begin(),
                    file_name.begin() + name_length);

  // The data area: blank strings, zero numbers.
  uint8_t* data = out->data.data();
  std::memset(data + kRecordAt, ' ', 23);
  std::memset(data + kRecordAt + 30, ' ', 12 + 27);
  std::memset(data + kWorkAt, ' ', 30);
  std::memset(data + kWorkAt + 34, ' ', 30);
  uint8_t* block = data + kBlockAt;
  Put16(block + kDfbAttributes, kAttrCreate | kAttrReclaim);
  values::Put32(block + kDfbImageSize, kImageSize);
  Put16(block + kDfbFieldCount, 4);
  Put16(block + kDfbRecordLength, 74);
  block[kDfbKeyCount] = 4;
  std::memset(block + kDfbRecordName, ' ', kNameSize);
  std::memcpy(block + kDfbRecordName, "RECORD", 6);
  std::memset(block + kDfbMemoName, ' ', kNameSize);
  std::memcpy(block + kDfbFilePrefix, "BBS", 3);
  std::memset(block + kDfbRecordPrefix, ' ', kPrefixTextSize);
  const std::vector<uint8_t> image = BuildDescriptorImage(
      {{kFieldTypeString, "BBS:NAME", 0, 23, 0, 0},
       {kFieldTypeDecimal, "BBS:NUMBER", 23, 7, 13, 0},
       {kFieldTypeString, "BBS:TYPE", 30, 12, 0, 0},
       {kFieldTypeString, "BBS:DESC", 42, 27, 0, 0}},
      {{"BBS:BY_NAME", 0x20, 23, {{kFieldTypeString, 1, 0, 23}}},
       {"BBS:BY_NUMBER", 0x20, 7, {{kFieldTypeDecimal, 2, 23, 7}}},
       {"BBS:BY_TYPE", 0x70, 12, {{kFieldTypeString, 3, 30, 12}}},
       {"BBS:BY_DESC", 0x30, 27, {{kFieldTypeString, 4, 42, 27}}}});
  std::memcpy(block + kDataFileBlockSize, image.data(), image.size());
  out->file_item = 0x80E8;
  out->record_offset = kRecordAt;
  out->area = {out->items.data(), out->items.size(), out->data.data(),
               out->data.size()};
}

}  // namespace korvel::files
