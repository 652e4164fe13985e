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
  // Data offsets in an item count from the data area of its own table. Keeping the area here lets
  // a local file item name a global record and still resolve the record's bytes correctly.
  const DeclarationArea* area = nullptr;
};

class Reader {
 public:
  Reader(const DeclarationArea& global, const DeclarationArea* local)
      : global_(global), local_(local) {}

  // Bit 15 picks the table and the low 15 bits are a byte offset: 0x8012 is byte 18 of the global
  // table, 0x0012 byte 18 of the local one. Success guarantees at least the kind byte; callers
  // check room before reading further. On failure out is left unchanged.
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
    // The offset is tested before it is subtracted, so the unsigned difference cannot wrap. In an
    // area of 100 bytes, offset 96 allows a length of 4 but not 5.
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
    // The item holds no length of its own but refers to a picture item, whose second byte is the
    // width. That reference goes through Find as well, so the picture may lie in the other table.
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

// The data file item at `ref`, with room for its 12 bytes: 0, or 1013 when
// the item is not a data file, 1023 when it lies outside its table.
uint16_t FindFileItem(const Reader& r, uint16_t ref, Item* fi) {
  if (!r.Find(ref, fi)) return core::kInternalOpenBadBlock;
  if (fi->p[0] != exec::kKindDataFile) return core::kInternalOpenNotAFile;
  if (fi->room < 12) return core::kInternalOpenBadBlock;
  return 0;
}

// The memo item at `ref`, with room for its 18 bytes.
bool FindMemo(const Reader& r, uint16_t ref, Item* mi) {
  return r.Find(ref, mi) && mi->p[0] == exec::kKindMemo && mi->room >= 18;
}

// Builds the view of one data file item, in these steps (each returns 0 or
// the error that stops the build, which leaves no view):
//   FindFileItem  the item is a data file
//   TakeRecord    the record variable, when declared and a group
//   TakeTexts     the name and owner variables or constants
//   TakeMemo      the memo, when declared
//   TakeBlock     the declared values of the file descriptor block
//   TakeImage     the field and key description after the block
//   TakeKeys      the keys and indexes of the file, after its item
// and then links the keys to the file.
class Declarer {
 public:
  Declarer(const DeclarationArea& global, const DeclarationArea* local,
           uint16_t file_item)
      : r_(global, local), file_item_(file_item) {}

  [[nodiscard]] uint16_t Run();
  // The view Run built (null when it failed).
  std::unique_ptr<FileDeclaration> Take() { return std::move(f_); }

 private:
  [[nodiscard]] uint16_t TakeRecord();
  [[nodiscard]] uint16_t TakeTexts();
  [[nodiscard]] uint16_t TakeMemo();
  [[nodiscard]] uint16_t TakeBlock();
  [[nodiscard]] uint16_t TakeImage();
  [[nodiscard]] uint16_t TakeKeys();
  [[nodiscard]] uint16_t TakeKey(const Item& ki);

  const Reader r_;
  const uint16_t file_item_;
  Item fi_;  // the data file item
  std::unique_ptr<FileDeclaration> f_;
};

uint16_t Declarer::Run() {
  if (const uint16_t e = FindFileItem(r_, file_item_, &fi_); e != 0) return e;
  f_ = std::make_unique<FileDeclaration>();
  for (uint16_t (Declarer::*step)() :
       {&Declarer::TakeRecord, &Declarer::TakeTexts, &Declarer::TakeMemo,
        &Declarer::TakeBlock, &Declarer::TakeImage, &Declarer::TakeKeys}) {
    if (const uint16_t e = (this->*step)(); e != 0) {
      f_.reset();
      return e;
    }
  }
  LinkKeys(*f_);
  return 0;
}

// The record: none declared, not a group (both left for OPEN to refuse), or
// a group whose bytes lie in its data area.
uint16_t Declarer::TakeRecord() {
  const uint16_t record_ref = Get16(fi_.p + 1);
  if (record_ref == exec::kNoItem) {
    f_->record_declared = false;
    return 0;
  }
  Item rec;
  if (!r_.Find(record_ref, &rec)) return core::kInternalOpenBadBlock;
  if (rec.p[0] != exec::kKindGroup) {
    f_->record_is_group = false;
    return 0;
  }
  if (rec.room < 8) return core::kInternalOpenBadBlock;
  f_->record_size = Get16(rec.p + 4);
  f_->record = Reader::Data(rec, 1, f_->record_size);
  if (f_->record == nullptr) return core::kInternalOpenBadBlock;
  return 0;
}

// The name, and the owner when declared.
uint16_t Declarer::TakeTexts() {
  if (!TextOf(r_, Get16(fi_.p + 3), &f_->name, &f_->name_length)) {
    return core::kInternalOpenBadBlock;
  }
  const uint16_t owner_ref = Get16(fi_.p + 5);
  if (owner_ref != exec::kNoItem &&
      !TextOf(r_, owner_ref, &f_->owner, &f_->owner_length)) {
    return core::kInternalOpenBadBlock;
  }
  return 0;
}

// The memo item's text, when the file names one.
uint16_t Declarer::TakeMemo() {
  const uint16_t memo_ref = Get16(fi_.p + 7);
  if (memo_ref == exec::kNoItem) return 0;
  Item mi;
  if (!FindMemo(r_, memo_ref, &mi)) return core::kInternalOpenBadBlock;
  MemoDeclaration m;
  m.length = Get16(mi.p + 4);
  m.text = Reader::Data(mi, 1, m.length);
  if (m.text == nullptr) return core::kInternalOpenBadBlock;
  f_->memo = m;
  return 0;
}

// The declared values of the file descriptor block.
uint16_t Declarer::TakeBlock() {
  const uint8_t* block = Reader::Data(fi_, 9, kDataFileBlockSize);
  if (block == nullptr) return core::kInternalOpenBadBlock;
  DataFile& d = f_->data;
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
  return 0;
}

// The descriptor image of the block's image size, after the block.
uint16_t Declarer::TakeImage() {
  DataFile& d = f_->data;
  const uint8_t* image =
      Reader::Data(fi_, 9, kDataFileBlockSize + size_t{d.image_size});
  if (image == nullptr) return core::kInternalOpenBadBlock;
  image += kDataFileBlockSize;
  d.descriptor_image.assign(image, image + d.image_size);
  return 0;
}

// Walks the key, index and memo items after the file item (to the first
// item of another kind), taking the keys and indexes that name this file.
uint16_t Declarer::TakeKeys() {
  size_t at = (file_item_ & 0x7FFF) + 12;
  const DeclarationArea* area = fi_.area;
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
      return core::kInternalOpenBadBlock;
    }
    const size_t size = 10u + 2u * p[9];
    if (Get16(p + 7) == file_item_) {
      if (const uint16_t e = TakeKey({p, room, area}); e != 0) return e;
    }
    at += size;
  }
  return 0;
}

// One key or index: its length, declared attributes and components.
uint16_t Declarer::TakeKey(const Item& ki) {
  KeyDeclaration k;
  k.is_index = ki.p[0] == exec::kKindIndex;
  k.key_length = Get16(ki.p + 5);
  if (k.key_length == 0 || k.key_length > kMaxKeyLength) {
    return core::kInternalOpenBadBlock;
  }
  const uint8_t* kb = Reader::Data(ki, 1, kKeyBlockSize);
  if (kb == nullptr) return core::kInternalOpenBadBlock;
  k.descriptor.declared_attributes = kb[kKbDeclaredAttributes];
  for (uint8_t i = 0; i < ki.p[9]; ++i) {
    Component c;
    if (!ComponentOf(r_, Get16(ki.p + 10 + 2 * i), &c)) {
      return core::kInternalOpenBadBlock;
    }
    k.components.push_back(c);
  }
  f_->keys.push_back(std::move(k));
  return 0;
}

}  // namespace

std::unique_ptr<FileDeclaration> DeclareFile(const DeclarationArea& global,
                                             const DeclarationArea* local,
                                             uint16_t file_item,
                                             uint16_t* error) {
  Declarer declarer(global, local, file_item);
  *error = declarer.Run();
  return declarer.Take();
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
  // Kept as the full reference, table bit included, since key components are matched to members by
  // comparing it.
  uint16_t index;
  FieldLayout layout;
};

// Fills the file descriptor block of one data file item, in these steps
// (each returns 0 or the error that stops the fill; what the writing steps
// wrote before it stays):
//   FindFileItem    the item is a data file
//   TakeMembers     the record's members and their field layouts
//   TakeKeys        the key layouts of the file's keys and indexes
//   BuildImage      the field and key description, of the declared size
//   FindBlock       the block and the description's room in the data area
//   TakeMemoLength  the memo item's length, when the file names one
//   WriteBlock      the block's values and the description after it
//   WriteKeyBlocks  each key's declared attributes into its key block
class BlockFiller {
 public:
  BlockFiller(const DeclarationArea& global, const DeclarationArea* local,
              uint16_t file_item, const FileBlockValues& declared)
      : r_(global, local), file_item_(file_item), declared_(declared) {}

  [[nodiscard]] uint16_t Run();

 private:
  [[nodiscard]] uint16_t TakeMembers();
  [[nodiscard]] uint16_t TakeMember(uint16_t index,
                                    const FileBlockValues::Field& field,
                                    size_t* size);
  [[nodiscard]] uint16_t TakeKeys();
  [[nodiscard]] uint16_t TakeKey(const uint8_t* p);
  [[nodiscard]] uint16_t BuildImage();
  [[nodiscard]] uint16_t FindBlock();
  [[nodiscard]] uint16_t TakeMemoLength();
  [[nodiscard]] uint16_t WriteBlock();
  [[nodiscard]] uint16_t WriteKeyBlocks();

  const Reader r_;
  const uint16_t file_item_;
  const FileBlockValues& declared_;
  Item fi_;  // the data file item
  uint32_t record_at_ = 0;
  uint16_t record_size_ = 0;
  uint16_t member_count_ = 0;
  std::vector<Member> members_;
  std::vector<KeyLayout> keys_;
  std::vector<uint32_t> key_blocks_;  // each key's key block data offset
  std::vector<uint8_t> image_;
  uint8_t* block_ = nullptr;
  uint16_t memo_length_ = 0;
};

uint16_t BlockFiller::Run() {
  if (const uint16_t e = FindFileItem(r_, file_item_, &fi_); e != 0) return e;
  for (uint16_t (BlockFiller::*step)() :
       {&BlockFiller::TakeMembers, &BlockFiller::TakeKeys,
        &BlockFiller::BuildImage, &BlockFiller::FindBlock,
        &BlockFiller::TakeMemoLength, &BlockFiller::WriteBlock,
        &BlockFiller::WriteKeyBlocks}) {
    if (const uint16_t e = (this->*step)(); e != 0) return e;
  }
  return 0;
}

// The record group and its members, in storage order, one per declared
// field.
uint16_t BlockFiller::TakeMembers() {
  const uint16_t record_ref = Get16(fi_.p + 1);
  Item rec;
  if (!r_.Find(record_ref, &rec) || rec.p[0] != exec::kKindGroup ||
      rec.room < 8) {
    return core::kInternalOpenBadBlock;
  }
  record_at_ = Get24(rec.p + 1);
  record_size_ = Get16(rec.p + 4);
  member_count_ = Get16(rec.p + 6);
  if (member_count_ != declared_.fields.size()) {
    return core::kInternalOpenBadBlock;
  }
  uint16_t index = record_ref;
  size_t size = 0;
  if (!exec::ItemSize(rec.p, rec.room, &size)) {
    return core::kInternalOpenBadBlock;
  }
  for (uint16_t i = 0; i < member_count_; ++i) {
    index = static_cast<uint16_t>(index + size);
    const uint16_t e = TakeMember(index, declared_.fields[i], &size);
    if (e != 0) return e;
  }
  return 0;
}

// The member at `index` (its item size into *size): a plain variable that
// lies inside the record, with its declared name and type code.
uint16_t BlockFiller::TakeMember(uint16_t index,
                                 const FileBlockValues::Field& field,
                                 size_t* size) {
  Item mi;
  if (!r_.Find(index, &mi) || !exec::ItemSize(mi.p, mi.room, size)) {
    return core::kInternalOpenBadBlock;
  }
  if (mi.p[0] < exec::kKindByteVar || mi.p[0] > exec::kKindPicturedVar ||
      mi.room < 4) {
    return core::kInternalOpenBadBlock;
  }
  Component c;
  if (!ComponentOf(r_, index, &c)) return core::kInternalOpenBadBlock;
  const uint32_t at = Get24(mi.p + 1);
  if (at < record_at_ || at + c.length > record_at_ + record_size_) {
    return core::kInternalOpenBadBlock;
  }
  if (field.name.size() > kNameFieldSize) return core::kInternalOpenBadBlock;
  Member m{index, {}};
  m.layout.type_code = field.type_code;
  m.layout.name = std::string(field.name);
  m.layout.offset = static_cast<uint16_t>(at - record_at_);
  m.layout.length = c.length;
  if (mi.p[0] == exec::kKindDecimalVar) {
    m.layout.digits = mi.p[4];
    m.layout.places = mi.p[5];
  }
  members_.push_back(std::move(m));
  return 0;
}

// Walks the key, index and memo items after the file item (to the first
// item of another kind), taking the keys and indexes that name this file;
// there must be one per declared key.
uint16_t BlockFiller::TakeKeys() {
  const DeclarationArea* area = fi_.area;
  size_t at = (file_item_ & 0x7FFF) + 12;
  size_t size = 0;
  while (at < area->items_size) {
    const uint8_t* p = area->items + at;
    if (p[0] != exec::kKindKey && p[0] != exec::kKindIndex &&
        p[0] != exec::kKindMemo) {
      break;
    }
    if (!exec::ItemSize(p, area->items_size - at, &size)) {
      return core::kInternalOpenBadBlock;
    }
    if (p[0] != exec::kKindMemo && Get16(p + 7) == file_item_) {
      if (const uint16_t e = TakeKey(p); e != 0) return e;
    }
    at += size;
  }
  if (keys_.size() != declared_.keys.size()) {
    return core::kInternalOpenBadBlock;
  }
  return 0;
}

// The key or index item at p with the next declared key's name and
// attributes; each component must be a member of the record.
uint16_t BlockFiller::TakeKey(const uint8_t* p) {
  if (keys_.size() >= declared_.keys.size()) {
    return core::kInternalOpenBadBlock;
  }
  const FileBlockValues::Key& key = declared_.keys[keys_.size()];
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
    while (n < members_.size() && members_[n].index != ref) ++n;
    if (n == members_.size()) return core::kInternalOpenBadBlock;
    const FieldLayout& f = members_[n].layout;
    k.parts.push_back({f.type_code, static_cast<uint16_t>(n + 1), f.offset,
                       static_cast<uint8_t>(f.length)});
  }
  keys_.push_back(std::move(k));
  key_blocks_.push_back(Get24(p + 1));
  return 0;
}

// The field and key description, which must be of the declared size.
uint16_t BlockFiller::BuildImage() {
  std::vector<FieldLayout> fields;
  fields.reserve(members_.size());
  for (const Member& m : members_) fields.push_back(m.layout);
  image_ = BuildDescriptorImage(fields, keys_);
  if (image_.size() != declared_.description_size) {
    return core::kInternalOpenBadBlock;
  }
  return 0;
}

// The block, with the description after it, inside the data area.
uint16_t BlockFiller::FindBlock() {
  block_ = Reader::Data(fi_, 9, kDataFileBlockSize + image_.size());
  if (block_ == nullptr) return core::kInternalOpenBadBlock;
  return 0;
}

// The memo length from the memo item, 0 when the file names none.
uint16_t BlockFiller::TakeMemoLength() {
  const uint16_t memo_ref = Get16(fi_.p + 7);
  if (memo_ref == exec::kNoItem) return 0;
  Item mi;
  if (!FindMemo(r_, memo_ref, &mi)) return core::kInternalOpenBadBlock;
  memo_length_ = Get16(mi.p + 4);
  return 0;
}

// The block cleared, its declared values and run-time fields set, and the
// description copied after it; a label too long stops it half written.
uint16_t BlockFiller::WriteBlock() {
  uint8_t* block = block_;
  std::memset(block, 0, kDataFileBlockSize);
  Put16(block + kDfbAttributes, declared_.attributes);
  values::Put32(block + kDfbImageSize, static_cast<uint32_t>(image_.size()));
  Put16(block + kDfbFieldCount, member_count_);
  Put16(block + kDfbRecordLength,
        static_cast<uint16_t>(record_size_ + kPrefixSize));
  block[kDfbKeyCount] = static_cast<uint8_t>(keys_.size());
  if (!PutPadded(block + kDfbRecordName, kNameSize, declared_.record_name) ||
      !PutPadded(block + kDfbMemoName, kNameSize, declared_.memo_name) ||
      !PutPadded(block + kDfbFilePrefix, kPrefixTextSize,
                 declared_.file_prefix) ||
      !PutPadded(block + kDfbRecordPrefix, kPrefixTextSize, {})) {
    return core::kInternalOpenBadBlock;
  }
  Put16(block + kDfbMemoLength, memo_length_);
  block[kDfbOpenState] = kOpenClosed;
  block[kDfbPositionFlags] = kPosAtBeginning | kPosAtEnd;
  std::memcpy(block + kDataFileBlockSize, image_.data(), image_.size());
  return 0;
}

// Each key's declared attributes into its key block, which must lie in the
// data area of the file's table; stops at the first that does not.
uint16_t BlockFiller::WriteKeyBlocks() {
  const DeclarationArea* area = fi_.area;
  for (size_t k = 0; k < key_blocks_.size(); ++k) {
    if (key_blocks_[k] > area->data_size ||
        kKeyBlockSize > area->data_size - key_blocks_[k]) {
      return core::kInternalOpenBadBlock;
    }
    area->data[key_blocks_[k] + kKbDeclaredAttributes] =
        declared_.keys[k].attributes;
  }
  return 0;
}

}  // namespace

uint16_t FillFileBlock(const DeclarationArea& global,
                       const DeclarationArea* local, uint16_t file_item,
                       const FileBlockValues& declared) {
  return BlockFiller(global, local, file_item, declared).Run();
}

}  // namespace korvel::files
