// Byte formats of the data, key and memo files: the 85-byte header and its
// checksum, owner-password scrambling, key file names, key values and the
// descriptor image written by CREATE.
#include <algorithm>
#include <cstring>

#include "files/files.h"
#include "values/values.h"

namespace korvel::files {

using values::Get16;
using values::Get32;
using values::Put16;
using values::Put32;

uint32_t NodeNext(const uint8_t* node) { return Get32(node + kNdNext); }
uint32_t NodePrevious(const uint8_t* node) { return Get32(node + kNdPrevious); }
uint32_t NodeParent(const uint8_t* node) { return Get32(node + kNdParent); }

// Numbers the keys from 1 in declaration order. Each key keeps the address of this very
// FileDeclaration, so the links have to be set again if the declaration is copied or moved.
void LinkKeys(FileDeclaration& file) {
  uint16_t number = 0;
  for (KeyDeclaration& k : file.keys) {
    k.file = &file;
    k.number = ++number;
  }
}

// Trailing spaces are dropped first, so a blank-padded password gives the same key as the bare
// one. The 16-bit words are then added to the seed modulo 65536, and an all-blank or empty
// password yields the seed itself.
uint16_t OwnerKey(const uint8_t* password, size_t length) {
  while (length > 0 && password[length - 1] == ' ') --length;
  uint16_t key = kOwnerKeySeed;
  // The bound keeps Get16 inside the password, so the last byte of an odd length does not enter
  // the sum.
  for (size_t i = 0; i + 2 <= length; i += 2) {
    key = static_cast<uint16_t>(key + Get16(password + i));
  }
  return key;
}

// XOR with the same key undoes itself, so one routine both scrambles and restores. Only whole
// 16-bit words change: with n = 5, bytes 0 to 3 are altered and byte 4 stays as it was. A key of 0
// leaves the buffer unchanged.
void Scramble(uint8_t* bytes, size_t n, uint16_t key) {
  for (size_t i = 0; i + 2 <= n; i += 2) {
    Put16(bytes + i, static_cast<uint16_t>(Get16(bytes + i) ^ key));
  }
}

uint16_t HeaderChecksum(const uint8_t* header) {
  uint16_t sum = 0;
  for (size_t i = 0; i < kDataHeaderSize; ++i) {
    // The two checksum bytes are left out of the sum, so the result is the same before and after
    // the checksum is stored in the header.
    if (i == kHdrChecksum || i == kHdrChecksum + 1) continue;
    sum = static_cast<uint16_t>(sum + header[i]);
  }
  return sum;
}

// Fills a buffer of kDataHeaderSize bytes but does not compute the checksum. HeaderChecksum has to
// run after this, once the other bytes are final.
void BuildHeader(const DataFile& d, uint8_t* out) {
  std::memset(out, 0, kDataHeaderSize);
  Put16(out + kHdrSignature, kDataSignature);
  Put16(out + kHdrAttributes, d.attributes);
  out[kHdrKeyCount] = d.key_count;
  Put32(out + kHdrRecordCount, d.record_count);
  Put32(out + kHdrDeletedCount, d.deleted_count);
  Put16(out + kHdrFieldCount, d.field_count);
  Put16(out + kHdrPictureCount, d.picture_count);
  Put16(out + kHdrArrayCount, d.array_count);
  Put16(out + kHdrRecordLength, d.record_length);
  Put32(out + kHdrDataOffset, d.data_offset);
  Put32(out + kHdrLastLive, d.last_live);
  Put32(out + kHdrFirstLive, d.first_live);
  Put32(out + kHdrFirstFree, d.first_free);
  std::memcpy(out + kHdrRecordName, d.record_name.data(), kNameSize);
  std::memcpy(out + kHdrMemoName, d.memo_name.data(), kNameSize);
  std::memcpy(out + kHdrFilePrefix, d.file_prefix.data(), kPrefixTextSize);
  std::memcpy(out + kHdrRecordPrefix, d.record_prefix.data(), kPrefixTextSize);
  Put16(out + kHdrMemoLength, d.memo_length);
  Put16(out + kHdrMemoWidth, d.memo_width);
  Put32(out + kHdrReserved, 0);
  Put32(out + kHdrChangeTime, d.change_time);
  Put32(out + kHdrChangeDate, d.change_date);
}

// Reads back what BuildHeader lays out, so a change to one needs the same change in the other. The
// attributes are not copied, and d->attributes keeps the value it had.
void CopyHeaderFields(const uint8_t* h, DataFile* d) {
  d->key_count = h[kHdrKeyCount];
  d->record_count = Get32(h + kHdrRecordCount);
  d->deleted_count = Get32(h + kHdrDeletedCount);
  d->field_count = Get16(h + kHdrFieldCount);
  d->picture_count = Get16(h + kHdrPictureCount);
  d->array_count = Get16(h + kHdrArrayCount);
  d->record_length = Get16(h + kHdrRecordLength);
  d->data_offset = Get32(h + kHdrDataOffset);
  d->last_live = Get32(h + kHdrLastLive);
  d->first_live = Get32(h + kHdrFirstLive);
  d->first_free = Get32(h + kHdrFirstFree);
  std::memcpy(d->record_name.data(), h + kHdrRecordName, kNameSize);
  std::memcpy(d->memo_name.data(), h + kHdrMemoName, kNameSize);
  std::memcpy(d->file_prefix.data(), h + kHdrFilePrefix, kPrefixTextSize);
  std::memcpy(d->record_prefix.data(), h + kHdrRecordPrefix, kPrefixTextSize);
  d->memo_length = Get16(h + kHdrMemoLength);
  d->memo_width = Get16(h + kHdrMemoWidth);
  d->change_time = Get32(h + kHdrChangeTime);
  d->change_date = Get32(h + kHdrChangeDate);
}

namespace {

// Expects 0 to 35: 9 gives '9', 10 gives 'A' and 35 gives 'Z'.
char Base36(int digit) {
  return static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
}

// The path with its extension (after the last dot of the last component)
// replaced by `ext`.
std::string ReplaceExtension(std::string_view path, std::string_view ext) {
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.find_last_of('.');
  std::string out(path);
  // A dot counts only after the last slash or backslash: "a.b/data" keeps its whole path and gets
  // the extension appended, while "data.DAT" is cut to "data" first.
  if (dot != std::string_view::npos &&
      (slash == std::string_view::npos || dot > slash)) {
    out.resize(dot);
  }
  out.append(ext);
  return out;
}

}  // namespace

std::string KeyFileName(std::string_view data_path, int number, bool index) {
  char ext[5] = {'.', index ? 'I' : 'K', Base36((number / 36) % 36),
                 Base36(number % 36), 0};
  return ReplaceExtension(data_path, ext);
}

std::string MemoFileName(std::string_view data_path) {
  return ReplaceExtension(data_path, ".MEM");
}

std::string WorkFileName(std::string_view data_path) {
  return ReplaceExtension(data_path, ".KTP");
}

std::string ListingFileName(std::string_view data_path) {
  return ReplaceExtension(data_path, ".BLD");
}

std::string LogFileName(std::string_view path) {
  return ReplaceExtension(path, ".LOG");
}

// Writes the component so that comparing the bytes as unsigned values from left to right gives the
// order of the values themselves. At most `room` bytes are written, so a component that does not
// fit keeps its most significant leading bytes.
void EncodeComponent(const Component& c, bool fold_case, uint8_t* out,
                     size_t room) {
  uint8_t tmp[8];
  const size_t n = c.length;
  switch (c.type) {
    case ComponentType::kGroup:
    case ComponentType::kString:
    case ComponentType::kPictured: {
      const size_t len = std::min({n, kMaxStringComponent, room});
      const values::OptionsBlock& opt = values::Options();
      const uint8_t* src = c.value;
      if (fold_case) {
        const uint8_t* upper = values::UpperCaseTable();
        for (size_t i = 0; i < len; ++i) out[i] = upper[src[i]];
        // The table lookup below then works in place on the folded bytes, so case folding comes
        // before the translation.
        src = out;
      } else if (!opt.loaded) {
        std::memcpy(out, src, len);
        return;
      }
      if (opt.loaded) {
        for (size_t i = 0; i < len; ++i) out[i] = opt.bytes[src[i]];
      } else if (src != out) {
        std::memcpy(out, src, len);
      }
      return;
    }
    case ComponentType::kByte:
      if (room >= 1) out[0] = c.value[0];
      return;
    case ComponentType::kShort:
      // The stored value has its low byte first, so the bytes are reversed, and flipping the sign
      // bit puts negatives below positives: -1 becomes 7F FF, 0 becomes 80 00 and 1 becomes 80 01.
      tmp[0] = static_cast<uint8_t>(c.value[1] ^ 0x80);
      tmp[1] = c.value[0];
      std::memcpy(out, tmp, std::min<size_t>(2, room));
      return;
    case ComponentType::kLong:
      tmp[0] = static_cast<uint8_t>(c.value[3] ^ 0x80);
      tmp[1] = c.value[2];
      tmp[2] = c.value[1];
      tmp[3] = c.value[0];
      std::memcpy(out, tmp, std::min<size_t>(4, room));
      return;
    case ComponentType::kReal: {
      for (int i = 0; i < 8; ++i) tmp[i] = c.value[7 - i];
      // Among negative reals a larger magnitude means a smaller value, so all bits are inverted;
      // positives only get the top bit set. 1.0 (3F F0 ..) becomes BF F0 .. and -1.0 (BF F0 ..)
      // becomes 40 0F FF .., which sorts lower.
      if (tmp[0] & 0x80) {
        for (uint8_t& b : tmp) b = static_cast<uint8_t>(~b);
      } else {
        tmp[0] ^= 0x80;
      }
      std::memcpy(out, tmp, std::min<size_t>(8, room));
      return;
    }
    case ComponentType::kDecimal: {
      const size_t len = std::min(n, room);
      if (len == 0) return;
      // Decimals already have their sign and leading digits first, so the bytes are not reversed,
      // but the sign treatment is the same as for reals.
      const bool negative = (c.value[0] & 0x80) != 0;
      for (size_t i = 0; i < len; ++i) {
        out[i] = negative ? static_cast<uint8_t>(~c.value[i]) : c.value[i];
      }
      if (!negative) out[0] |= 0x80;
      return;
    }
  }
}

namespace {

// Bytes a component contributes to the key value.
size_t EncodedLength(const Component& c) {
  switch (c.type) {
    case ComponentType::kByte:
      return 1;
    case ComponentType::kShort:
      return 2;
    case ComponentType::kLong:
      return 4;
    case ComponentType::kReal:
      return 8;
    case ComponentType::kDecimal:
      return c.length;
    default:
      return std::min<size_t>(c.length, kMaxStringComponent);
  }
}

bool AllBytes(const uint8_t* p, size_t n, uint8_t b) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != b) return false;
  }
  return true;
}

}  // namespace

// Joins the encoded components into exactly key_length bytes, cutting off what goes beyond. With a
// key_length of 6, a short takes 2 bytes and a real after it keeps only its first 4.
void BuildKeyValue(const KeyDeclaration& key, uint8_t* out) {
  const size_t total = key.key_length;
  const bool fold =
      (key.descriptor.declared_attributes & kKeyAttrNoCase) != 0 ||
      (key.descriptor.file_attributes & kKeyAttrNoCase) != 0;
  size_t at = 0;
  for (const Component& c : key.components) {
    if (at >= total) break;
    EncodeComponent(c, fold, out + at, total - at);
    at += std::min(EncodedLength(c), total - at);
  }
  // Zeroing the unused tail makes equal keys equal in every byte, whatever the buffer held before.
  if (at < total) std::memset(out + at, 0, total - at);
}

// Works on the encoded value from BuildKeyValue, so it looks for the encoded forms of zero and
// blank. One component that is not null makes the whole key not null.
bool IsNullKeyValue(const KeyDeclaration& key, const uint8_t* value) {
  const size_t total = key.key_length;
  const values::OptionsBlock& opt = values::Options();
  // Strings were translated through the loaded table, so the blank to look for has to go through
  // it too.
  const uint8_t blank = opt.loaded ? opt.bytes[uint8_t{' '}] : ' ';
  size_t at = 0;
  for (const Component& c : key.components) {
    if (at >= total) break;
    const size_t n = std::min(EncodedLength(c), total - at);
    const uint8_t* p = value + at;
    bool null = false;
    switch (c.type) {
      case ComponentType::kByte:
        // A byte is encoded without a sign flip, so its zero is plain 00 and not 80.
        null = p[0] == 0;
        break;
      case ComponentType::kShort:
      case ComponentType::kLong:
        null = p[0] == 0x80 && AllBytes(p + 1, n - 1, 0);
        break;
      case ComponentType::kReal:
      case ComponentType::kDecimal:
        // +0 encodes as 80 00.., -0 as 7F FF...
        null = (p[0] == 0x80 && AllBytes(p + 1, n - 1, 0)) ||
               (p[0] == 0x7F && AllBytes(p + 1, n - 1, 0xFF));
        break;
      default:
        null = AllBytes(p, n, blank);
        break;
    }
    if (!null) return false;
    at += n;
  }
  return true;
}

// Field records come first, then key records, with no counts or separators between them, so a
// reader needs the number of fields from elsewhere. A field takes 11 bytes plus kNameFieldSize; a
// key takes 3 plus kNameFieldSize, and 6 more for each part.
std::vector<uint8_t> BuildDescriptorImage(
    const std::vector<FieldLayout>& fields,
    const std::vector<KeyLayout>& keys) {
  std::vector<uint8_t> out;
  // Names have a fixed width: short ones are padded with blanks, longer ones are cut.
  auto put_name = [&out](const std::string& name) {
    for (size_t i = 0; i < kNameFieldSize; ++i) {
      out.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : ' ');
    }
  };
  // Low byte first: 0x0102 is written as 02 01.
  auto put16 = [&out](uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  for (const FieldLayout& f : fields) {
    out.push_back(f.type_code);
    put_name(f.name);
    put16(f.offset);
    put16(f.length);
    out.push_back(f.digits);
    out.push_back(f.places);
    put16(0);
    put16(0);
  }
  for (const KeyLayout& k : keys) {
    // The part count leads the key record because the parts at its end vary in number; it has to
    // fit in one byte.
    out.push_back(static_cast<uint8_t>(k.parts.size()));
    put_name(k.name);
    out.push_back(k.attributes);
    out.push_back(k.key_length);
    for (const KeyLayout::Part& p : k.parts) {
      out.push_back(p.type_code);
      put16(p.field);
      put16(p.offset);
      out.push_back(p.length);
    }
  }
  return out;
}

}  // namespace korvel::files
