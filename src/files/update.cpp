// Update: ADD, PUT, DELETE and DUPLICATE.
//
// Order of writes. ADD: memo blocks, record slot, header; PUT: memo
// blocks, record slot, header when a key changed; DELETE: record prefix,
// header, memo chain release. Those files are then made durable, and only
// after that are the keys changed (nodes, then each key header); the key
// files are made durable together at the end. A stop midway leaves the keys
// behind the data file, never the data file behind the keys; the change
// marker (recover.cpp), made durable before the first change after OPEN,
// makes the next OPEN report 46 so that the keys are rebuilt.
#include <cstring>
#include <vector>

#include "core/core.h"
#include "files/files.h"
#include "files/internal.h"
#include "values/values.h"

namespace korvel::files {

namespace {

// Changes records and keeps memo blocks, header and keys in step with them. Add and Put first
// build the value of each key that is not an index and test it for duplicates, so a refusal comes
// before BeginChange and leaves the record unwritten. From there the writes run in a fixed order
// up to EndChange, and key errors are raised, not returned. Each key's saved_value links the
// calls: Add and Put store the value last entered, and later Put and Delete calls use it to find
// the entry to remove.
uint16_t Soft(uint16_t e) {
  core::SetError(e);
  return e;
}

uint8_t Not(uint8_t bits) { return static_cast<uint8_t>(~bits); }

bool Forbidden(KeyDeclaration& k, const uint8_t* value) {
  if (k.descriptor.file_attributes & kKeyAttrDuplicates) return false;
  return Exists(k, value) == 1;
}

void OpenKeys(FileDeclaration& f, std::string_view text) {
  const uint16_t e = OpenKeyFiles(f, kOpImplicit);
  if (e != 0) core::FatalError(FileName(f.data.handle, text), e);
}

// Durable flush of the data and memo files.
void FlushData(FileDeclaration& f) {
  platform::Handle handles[2] = {f.data.handle, platform::kNoHandle};
  size_t n = 1;
  if (f.memo && f.memo->handle != platform::kNoHandle) {
    handles[n++] = f.memo->handle;
  }
  detail::Flush(handles, n);
}

// Durable flush of the key files written since the last flush.
void FlushKeys(FileDeclaration& f) {
  std::vector<platform::Handle> handles;
  for (KeyDeclaration& k : f.keys) {
    if (k.descriptor.open && k.descriptor.changed) {
      handles.push_back(k.descriptor.handle);
      k.descriptor.changed = false;
    }
  }
  detail::Flush(handles.data(), handles.size());
}

void RaiseIf(uint16_t e, KeyDeclaration& k, std::string_view text) {
  if (e != 0) detail::Raise(k.descriptor.handle, text, e);
}

}  // namespace

uint16_t Add(FileDeclaration& f) {
  core::ClearError();
  DataFile& d = f.data;
  if (d.open_state == kOpenClosed) {
    (void)OpenForOperation(f, kOpImplicit, "ERROR IN ADD");
    core::ClearError();
  }
  d.operation = kOpAdd;
  if (!f.keys.empty()) OpenKeys(f, "ERROR IN ADD");
  std::vector<std::array<uint8_t, kMaxKeyLength>> values(f.keys.size());
  for (size_t i = 0; i < f.keys.size(); ++i) {
    KeyDeclaration& k = f.keys[i];
    if (k.is_index) continue;
    BuildKeyValue(k, values[i].data());
    if (Forbidden(k, values[i].data())) return Soft(core::kErrDuplicateKey);
  }
  if (!f.record_is_group) {
    core::FatalError(FileName(d.handle, "ERROR IN ADD"),
                     core::kErrInvalidRecordDeclaration);
  }
  {
    // A data file cut short by another program: a slot appended at the
    // header's end would leave a hole of zero bytes before it.
    uint64_t length = 0;
    if (platform::Current().file.size(d.handle, &length) != 0) {
      detail::RaiseIo(d.handle, d.path);
    }
    if (length < d.data_offset + uint64_t{d.record_count} * d.record_length) {
      detail::Raise(d.handle, d.path, core::kErrInvalidDataFile);
    }
  }
  BeginChange(f);
  d.record_link = f.memo ? detail::MemoWriteNew(f) : 0;
  const RecordNumber n = WriteRecord(f, 0);
  d.current_record = n;
  if (n > d.last_live) d.last_live = n;
  if (d.first_live == 0 || d.first_live > n) d.first_live = n;
  Stamp(f);
  WriteHeader(f);
  FlushData(f);
  for (size_t i = 0; i < f.keys.size(); ++i) {
    KeyDeclaration& k = f.keys[i];
    if (k.is_index) continue;
    RaiseIf(AddEntry(k, n), k, "ERROR IN ADD");
    if (detail::IsSequenceKey(k)) {
      const KeyDescriptor& kd = k.descriptor;
      d.position_flags &= Not(kPosAtEnd | kPosAtBeginning);
      if (!(d.position_flags & kPosAfresh)) {
        if (d.sequence_position == kd.last_record) {
          d.position_flags |= kPosAtEnd;
        }
        if (d.sequence_position == kd.first_record) {
          d.position_flags |= kPosAtBeginning;
        }
      }
    }
    std::memcpy(k.descriptor.saved_value.data(), values[i].data(),
                k.key_length);
  }
  d.saved_values_pending = false;  // every key's value is the new record's
  d.position_flags |= kPosCurrent;
  FlushKeys(f);
  EndChange(f);
  return 0;
}

namespace {

// PUT and DELETE need an open file with a current record that is neither
// deleted nor held.
bool HasCurrentRecord(const DataFile& d) {
  return d.open_state != kOpenClosed && (d.position_flags & kPosCurrent) &&
         !(d.record_status & (kStatusDeleted | kStatusHeld));
}

}  // namespace

uint16_t Put(FileDeclaration& f) {
  core::ClearError();
  DataFile& d = f.data;
  if (!HasCurrentRecord(d)) return Soft(core::kErrRecordNotAvailable);
  if (!f.record_is_group) {
    core::FatalError(FileName(d.handle, "ERROR IN PUT"),
                     core::kErrInvalidRecordDeclaration);
  }
  d.operation = kOpPut;
  if (!f.keys.empty()) OpenKeys(f, "ERROR IN PUT");
  SettleSavedValues(f);
  std::vector<std::array<uint8_t, kMaxKeyLength>> values(f.keys.size());
  std::vector<bool> changed(f.keys.size(), false);
  bool any = false;
  for (size_t i = 0; i < f.keys.size(); ++i) {
    KeyDeclaration& k = f.keys[i];
    if (k.is_index) continue;
    BuildKeyValue(k, values[i].data());
    if (std::memcmp(values[i].data(), k.descriptor.saved_value.data(),
                    k.key_length) == 0) {
      continue;
    }
    changed[i] = any = true;
    if (Forbidden(k, values[i].data())) return Soft(core::kErrDuplicateKey);
  }
  BeginChange(f);
  d.record_status &= Not(kStatusHeld);
  if (f.memo) detail::MemoRewrite(f);
  const RecordNumber n = d.current_record;
  (void)WriteRecord(f, n);
  if (any) {
    Stamp(f);
    WriteHeader(f);
  }
  FlushData(f);
  for (size_t i = 0; i < f.keys.size(); ++i) {
    if (!changed[i]) continue;
    KeyDeclaration& k = f.keys[i];
    RaiseIf(RemoveEntry(k, k.descriptor.saved_value.data(), n), k,
            "ERROR IN PUT");
    RaiseIf(AddEntry(k, n), k, "ERROR IN PUT");
    if (detail::IsSequenceKey(k)) {
      const KeyDescriptor& kd = k.descriptor;
      const bool empty = kd.entry_count == 0;
      d.position_flags &= Not(kPosAtEnd | kPosAtBeginning);
      if (empty || (d.sequence_position == kd.last_record &&
                    !(d.position_flags & kPosNextHere))) {
        d.position_flags |= kPosAtEnd;
      }
      if (empty || (d.sequence_position == kd.first_record &&
                    !(d.position_flags & kPosPreviousHere))) {
        d.position_flags |= kPosAtBeginning;
      }
    }
    std::memcpy(k.descriptor.saved_value.data(), values[i].data(),
                k.key_length);
  }
  FlushKeys(f);
  EndChange(f);
  return 0;
}

uint16_t Delete(FileDeclaration& f) {
  core::ClearError();
  DataFile& d = f.data;
  if (!HasCurrentRecord(d)) return Soft(core::kErrRecordNotAvailable);
  d.operation = kOpDelete;
  SettleSavedValues(f);
  BeginChange(f);
  const RecordNumber n = d.current_record;
  d.record_status =
      static_cast<uint8_t>((d.record_status | kStatusDeleted) & ~kStatusHeld);
  const uint32_t memo_chain = f.memo ? d.record_link : 0;
  d.record_link = d.first_free;
  uint8_t prefix[kPrefixSize];
  prefix[0] = d.record_status;
  values::Put32(prefix + 1, d.record_link);
  detail::WriteAt(d.handle, RecordOffset(d, n), prefix, kPrefixSize);
  d.first_free = n;
  ++d.deleted_count;
  if (n == d.last_live) {
    RecordNumber s = n - 1;
    d.last_live = 0;
    for (; s != 0; --s) {
      const uint8_t status = ReadStatus(f, s);
      if (s == d.sequence_position) d.position_flags |= kPosAtEnd;
      if (!(status & kStatusDeleted)) {
        d.last_live = s;
        break;
      }
    }
  }
  if (n == d.first_live) {
    d.first_live = 0;
    for (RecordNumber s = n + 1; s <= d.record_count; ++s) {
      const uint8_t status = ReadStatus(f, s);
      if (s == d.sequence_position) d.position_flags |= kPosAtBeginning;
      if (!(status & kStatusDeleted)) {
        d.first_live = s;
        break;
      }
    }
  }
  Stamp(f);
  WriteHeader(f);
  if (Caches().wrote_slot != nullptr) {
    Caches().wrote_slot(f, n, prefix, kPrefixSize);
  }
  if (memo_chain != 0) detail::MemoFree(f, memo_chain);
  FlushData(f);
  if (!f.keys.empty() && OpenKeyFiles(f, kOpDelete) == 0) {
    for (KeyDeclaration& k : f.keys) {
      if (k.is_index) continue;
      RaiseIf(RemoveEntry(k, k.descriptor.saved_value.data(), n), k,
              "ERROR IN DELETE");
    }
  }
  d.position_flags &= Not(kPosCurrent);
  FlushKeys(f);
  EndChange(f);
  return 0;
}

int Duplicate(KeyDeclaration& k) {
  core::ClearError();
  FileDeclaration& f = *k.file;
  if (f.data.open_state == kOpenClosed) {
    (void)OpenForOperation(f, kOpImplicit, "ERROR IN DUPLICATE");
    core::ClearError();
  }
  if (!k.descriptor.open) OpenKeys(f, "ERROR IN DUPLICATE");
  uint8_t value[kMaxKeyLength];
  BuildKeyValue(k, value);
  if ((f.data.position_flags & kPosCurrent) &&
      std::memcmp(value, SavedValue(k), k.key_length) == 0) {
    return 0;
  }
  return Forbidden(k, value) ? 1 : 0;
}

int Duplicate(FileDeclaration& f) {
  for (KeyDeclaration& k : f.keys) {
    if (k.is_index) continue;
    if (Duplicate(k) == 1) return 1;
  }
  return 0;
}

}  // namespace korvel::files
