/*
 * Records the calls that change files in one folder, then works out which folder contents a power
 * cut after a given number of those calls could leave behind. Recorder puts its own functions into
 * the platform table; they pass the call on to the table below and append what took effect to a
 * Record. Model replays that Record up to a point, keeping what syncs have made durable apart from
 * data and name changes still pending. Choices proposes which pending calls survive, Materialise
 * builds the resulting folder and Signature hashes the choice so that equal outcomes can be
 * matched. Files are followed by id, not by name, because names can be removed, reused and
 * renamed.
 */
#include "powercut.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

namespace korvel::files::powercut {

namespace fs = std::filesystem;
using platform::Handle;

// ---------------------------------------------------------------------------
// Calls and records.

std::string Describe(const Call& c) {
  switch (c.kind) {
    case Call::kMake:
      return "create " + c.name + " (new)";
    case Call::kTruncate:
      return "create " + c.name + " (truncates)";
    case Call::kWrite:
      return "write " + c.name + " " + std::to_string(c.bytes.size()) +
             " bytes at " + std::to_string(c.offset);
    case Call::kCut:
      return "cut " + c.name + " at " + std::to_string(c.offset);
    case Call::kReserve:
      return "reserve " + c.name + " " + std::to_string(c.length) +
             " bytes at " + std::to_string(c.offset);
    case Call::kSync:
      return "sync " + c.name;
    case Call::kRemove:
      return "remove " + c.name;
    case Call::kRename:
      return "rename " + c.name + " to " + c.to;
    case Call::kSyncFolder:
      return "sync the folder";
  }
  return "?";
}

// Gives the progress acknowledged once the first k calls have been made, 0 before the first
// acknowledgement. The loop may stop early because acks are appended as calls grows, so their
// positions never go down. With acks at 3 (done 1) and 5 (done 2), k = 4 gives 1 and k = 5 gives
// 2.
int Record::AcknowledgedAt(size_t k) const {
  int done = 0;
  for (const Ack& a : acks) {
    if (a.at > k) break;
    done = a.done;
  }
  return done;
}

// Gives the name the file started with or was created under; later renames are not followed.
// NoteSync and Model::Describe use it to label files, including ones that no longer have a name.
std::string Record::NameOf(FileId id) const {
  for (const auto& [name, file] : start_ids) {
    if (file == id) return name;
  }
  for (const Call& c : calls) {
    if (c.kind == Call::kMake && c.file == id) return c.name;
  }
  return "file " + std::to_string(id);
}

// ---------------------------------------------------------------------------
// The recorder's table. The services are plain functions, so the one
// recorder in force is reached through globals.

struct Recorder::Live {
  // Kept in the form NameIn compares against: normalised and without a trailing slash.
  std::string folder;
  std::map<std::string, FileId> names;
  // Ids start at 1 because FileOf returns 0 for a handle it does not know.
  FileId next_id = 1;
  // Entries outlive the file's name, so writes through a handle still open after a remove are
  // recorded under the same id.
  std::map<Handle, FileId> handles;
  // Duplicates share a group; closing one of several handles of a group
  // makes the file durable.
  std::map<Handle, int> group_of;
  std::map<int, int> group_size;
  int next_group = 1;
};

namespace {

// These are set by the Recorder constructor and cleared by its destructor; they own nothing. The
// Rec functions dereference them without a check, so they must be set before the table is
// installed and stay set until it is replaced.
Record* g_record = nullptr;
Recorder::Live* g_live = nullptr;
const platform::FileOps* g_below = nullptr;

// The name of a path in the recorded folder, or false for a path outside.
bool NameIn(const char* path, std::string* name) {
  // Only direct children match: the parent of the normalised path must equal the folder, so a file
  // in a subfolder counts as outside. The comparison is on text, and symbolic links are not
  // resolved.
  fs::path p(path);
  if (p.is_relative()) p = fs::current_path() / p;
  p = p.lexically_normal();
  if (p.parent_path().string() != g_live->folder) return false;
  *name = p.filename().string();
  return true;
}

// Appends a call, filling in the file's current name when the caller gave only the id. The name
// stays empty if the file has been removed in the meantime.
void Note(Call c) {
  if (c.name.empty() && c.file != 0) {
    for (const auto& [name, id] : g_live->names) {
      if (id == c.file) c.name = name;
    }
  }
  g_record->calls.push_back(std::move(c));
}

// The file of a handle; 0 (and counted) when it is not known.
FileId FileOf(Handle h) {
  auto it = g_live->handles.find(h);
  if (it != g_live->handles.end()) return it->second;
  return 0;
}

// Ties a handle to its file and group. RecOpen and RecCreate pass a fresh group number, while
// RecDuplicate passes the group of the handle it copied, which is what makes the group size exceed
// 1.
void Track(Handle h, FileId id, int group) {
  g_live->handles[h] = id;
  g_live->group_of[h] = group;
  ++g_live->group_size[group];
}

uint16_t RecOpen(const char* path, platform::Access access,
                 platform::Share share, Handle* out) {
  const uint16_t e = g_below->open(path, access, share, out);
  std::string name;
  if (e != 0 || !NameIn(path, &name)) return e;
  auto it = g_live->names.find(name);
  FileId id = 0;
  if (it != g_live->names.end()) {
    id = it->second;
  } else {
    // A file that came into the folder behind the recorder's back.
    id = g_live->next_id++;
    g_live->names[name] = id;
    // The file gets an id so that later calls can be followed, but the record holds neither its
    // making nor its starting bytes, hence the count.
    ++g_record->unplaced;
  }
  Track(*out, id, g_live->next_group++);
  return e;
}

uint16_t RecCreate(const char* path, platform::Share share, Handle* out) {
  const uint16_t e = g_below->create(path, share, out);
  std::string name;
  if (e != 0) return e;
  if (!NameIn(path, &name)) {
    ++g_record->outside;
    return e;
  }
  Call c;
  c.name = name;
  auto it = g_live->names.find(name);
  if (it != g_live->names.end()) {
    // Creating over an existing name keeps the file's id and is a data change. A name not in use
    // gets a new id even if it was used before, which lets ApplyName tell the old file from the
    // new one.
    c.kind = Call::kTruncate;
    c.file = it->second;
  } else {
    c.kind = Call::kMake;
    c.file = g_live->next_id++;
    g_live->names[name] = c.file;
  }
  Track(*out, c.file, g_live->next_group++);
  Note(std::move(c));
  return e;
}

uint16_t RecClose(Handle h) {
  const FileId id = FileOf(h);
  auto g = g_live->group_of.find(h);
  // Has to be worked out before the bookkeeping below lowers the group size. With two handles in a
  // group, closing the first sees a size of 2 and notes a sync; closing the second sees 1 and
  // notes none.
  const bool shared =
      g != g_live->group_of.end() && g_live->group_size[g->second] > 1;
  const uint16_t e = g_below->close(h);
  if (g != g_live->group_of.end()) {
    --g_live->group_size[g->second];
    g_live->group_of.erase(g);
  }
  // The handle is forgotten even when the close failed, so that a later handle with the same value
  // does not inherit this file.
  g_live->handles.erase(h);
  if (e == 0 && shared && id != 0) {
    Call c;
    c.kind = Call::kSync;
    c.file = id;
    c.synced = {id};
    Note(std::move(c));
  }
  return e;
}

uint16_t RecRemove(const char* path) {
  const uint16_t e = g_below->remove(path);
  std::string name;
  if (e != 0) return e;
  if (!NameIn(path, &name)) {
    ++g_record->outside;
    return e;
  }
  auto it = g_live->names.find(name);
  if (it == g_live->names.end()) {
    ++g_record->unplaced;
    return e;
  }
  Call c;
  c.kind = Call::kRemove;
  c.name = name;
  c.file = it->second;
  // Just the name goes; handles to the file keep their id. The call carries the id so that a
  // replay removes this file and not a later one of the same name.
  g_live->names.erase(it);
  Note(std::move(c));
  return e;
}

void NoteWrite(Handle h, uint64_t offset, const void* buf, uint32_t put) {
  const FileId id = FileOf(h);
  if (id == 0) {
    ++g_record->outside;
    return;
  }
  Call c;
  c.kind = Call::kWrite;
  c.file = id;
  c.offset = offset;
  const uint8_t* b = static_cast<const uint8_t*>(buf);
  // Copies the bytes, since the caller may reuse its buffer long before the model replays the
  // call. Only the part reported as written is taken.
  c.bytes.assign(b, b + put);
  Note(std::move(c));
}

uint16_t RecWrite(Handle h, const void* buf, uint32_t n, uint32_t* put) {
  uint64_t pos = 0;
  // The position must be read before the write moves it; it is the offset recorded for the bytes
  // or for the cut.
  const bool known = g_below->seek(h, 0, platform::Whence::kCurrent, &pos) == 0;
  const uint16_t e = g_below->write(h, buf, n, put);
  if (!known || FileOf(h) == 0) {
    ++g_record->outside;
    return e;
  }
  // Writing zero bytes is recorded as setting the file's end to the current position. RecWriteAt
  // gives zero bytes no such meaning and records nothing.
  if (n == 0) {
    if (e == 0) {
      Call c;
      c.kind = Call::kCut;
      c.file = FileOf(h);
      c.offset = pos;
      Note(std::move(c));
    }
  } else if (*put > 0) {
    // Depends on the count written and not on the error, so a write that failed part way still
    // leaves its written bytes in the record.
    NoteWrite(h, pos, buf, *put);
  }
  return e;
}

uint16_t RecWriteAt(Handle h, uint64_t offset, const void* buf, uint32_t n,
                    uint32_t* put) {
  const uint16_t e = g_below->write_at(h, offset, buf, n, put);
  if (n > 0 && *put > 0) NoteWrite(h, offset, buf, *put);
  return e;
}

// Records one sync covering the files of the given handles, leaving out the handle at index skip;
// a skip equal to count leaves out none. Two handles to one file list it once, and if no handle is
// known nothing is recorded.
void NoteSync(const Handle* handles, size_t count, size_t skip) {
  Call c;
  c.kind = Call::kSync;
  for (size_t i = 0; i < count; ++i) {
    if (i == skip) continue;
    const FileId id = FileOf(handles[i]);
    if (id != 0 &&
        std::find(c.synced.begin(), c.synced.end(), id) == c.synced.end()) {
      c.synced.push_back(id);
    }
  }
  if (c.synced.empty()) return;
  for (FileId id : c.synced) {
    // Starts from the name of the record, then prefers the name the file has now, so a renamed
    // file shows its new name and a removed one still shows something.
    std::string name = g_record->NameOf(id);
    for (const auto& [n, f] : g_live->names) {
      if (f == id) name = n;
    }
    c.name += (c.name.empty() ? "" : ", ") + name;
  }
  g_record->calls.push_back(std::move(c));
}

uint16_t RecFlush(Handle h) {
  const uint16_t e = g_below->flush(h);
  if (e == 0) NoteSync(&h, 1, 1);
  return e;
}

uint16_t RecFlushMany(const Handle* handles, size_t count, size_t* failed) {
  // A local index is passed down so that the failed handle is known here even when the caller
  // passes null for failed.
  size_t where = count;
  const uint16_t e = g_below->flush_many(handles, count, &where);
  if (failed != nullptr) *failed = where;
  // Every handle but the failed one is flushed all the same.
  NoteSync(handles, count, e == 0 ? count : where);
  return e;
}

uint16_t RecDuplicate(Handle h, Handle* out) {
  const uint16_t e = g_below->duplicate(h, out);
  if (e == 0 && g_live->handles.count(h)) {
    Track(*out, g_live->handles[h], g_live->group_of[h]);
  }
  return e;
}

uint16_t RecRename(const char* from, const char* to) {
  const uint16_t e = g_below->rename(from, to);
  std::string a, b;
  if (e != 0) return e;
  const bool in_a = NameIn(from, &a), in_b = NameIn(to, &b);
  if (!in_a || !in_b) {
    ++g_record->outside;
    return e;
  }
  auto it = g_live->names.find(a);
  // Renaming a file to its own name changes nothing and is not recorded.
  if (it == g_live->names.end() || a == b) return e;
  Call c;
  c.kind = Call::kRename;
  c.name = a;
  c.to = b;
  c.file = it->second;
  g_live->names.erase(it);
  // If the target name was in use, this replaces its entry, and the file that had it loses its
  // name while keeping its id.
  g_live->names[b] = c.file;
  Note(std::move(c));
  return e;
}

uint16_t RecSyncFolder(const char* path) {
  const uint16_t e = g_below->sync_folder(path);
  std::string name;
  // NameIn looks at the parent of the path, so the sync is recorded when the path names an entry
  // of the recorded folder. The entry's own name is not used.
  if (e == 0 && NameIn(path, &name)) {
    Call c;
    c.kind = Call::kSyncFolder;
    g_record->calls.push_back(std::move(c));
  }
  return e;
}

uint16_t RecReserve(Handle h, uint64_t offset, uint64_t length) {
  const uint16_t e = g_below->reserve(h, offset, length);
  const FileId id = FileOf(h);
  if (e == 0 && id != 0) {
    Call c;
    c.kind = Call::kReserve;
    c.file = id;
    c.offset = offset;
    c.length = length;
    Note(std::move(c));
  }
  return e;
}

}  // namespace

Recorder::Recorder(const std::string& folder)
    : live_(std::make_unique<Live>()),
      previous_(&platform::Current()),
      table_(*previous_) {
  // A second recorder would overwrite the globals the first one depends on.
  if (g_record != nullptr) std::abort();  // one recorder at a time
  // The folder should be given as an absolute path: NameIn makes relative paths absolute before
  // comparing, but this one is stored as given apart from normalising.
  live_->folder = fs::path(folder).lexically_normal().string();
  while (live_->folder.size() > 1 && live_->folder.back() == '/') {
    live_->folder.pop_back();
  }
  // The starting contents are read before the table is installed, and Model takes them as already
  // durable.
  record_.start = ReadFolder(live_->folder);
  for (const auto& [name, bytes] : record_.start) {
    record_.start_ids[name] = live_->next_id;
    live_->names[name] = live_->next_id++;
  }
  g_record = &record_;
  g_live = live_.get();
  // Points into the previous table, which must therefore outlive the recorder. Services not
  // replaced below, such as seek, were copied from that table and go straight through.
  g_below = &previous_->file;
  platform::FileOps& f = table_.file;
  f.open = RecOpen;
  f.create = RecCreate;
  f.close = RecClose;
  f.remove = RecRemove;
  f.write = RecWrite;
  f.write_at = RecWriteAt;
  f.flush = RecFlush;
  f.flush_many = RecFlushMany;
  f.duplicate = RecDuplicate;
  f.rename = RecRename;
  f.sync_folder = RecSyncFolder;
  f.reserve = RecReserve;
  platform::Install(&table_);
}

Recorder::~Recorder() {
  // The previous table goes back first, so that no call can reach the Rec functions once the
  // globals are null.
  platform::Install(previous_);
  g_record = nullptr;
  g_live = nullptr;
  g_below = nullptr;
}

void Recorder::Acknowledge(int done) {
  // Stores the number of calls made so far, meaning that the progress holds for a cut at that
  // point or later.
  record_.acks.push_back({record_.calls.size(), done});
}

// ---------------------------------------------------------------------------
// The model.

void ApplyData(const Call& c, std::vector<uint8_t>* bytes) {
  switch (c.kind) {
    case Call::kTruncate:
      bytes->clear();
      break;
    case Call::kWrite:
      // Grows the file when the write ends past it and fills the gap with zeros. A 2-byte write at
      // 6 to a 4-byte file gives 8 bytes, with bytes 4 and 5 zero. Such gaps arise when an earlier
      // write is among the lost calls.
      if (bytes->size() < c.offset + c.bytes.size()) {
        bytes->resize(c.offset + c.bytes.size(), 0);
      }
      std::copy(c.bytes.begin(), c.bytes.end(), bytes->begin() + c.offset);
      break;
    case Call::kCut:
      // This can lengthen the file as well as shorten it, because the writes that had brought it
      // up to this offset may be lost.
      bytes->resize(c.offset, 0);
      break;
    case Call::kReserve:
      // Reserving never shrinks the file; it only extends it with zeros.
      if (bytes->size() < c.offset + c.length) {
        bytes->resize(c.offset + c.length, 0);
      }
      break;
    default:
      break;
  }
}

namespace {

// A name change applied to a namespace. Removals and renames act on the
// file they acted on when recorded: a name that by then names another file
// (its own making lost) is left alone.
void ApplyName(const Call& c, std::map<std::string, FileId>* names) {
  switch (c.kind) {
    case Call::kMake:
      (*names)[c.name] = c.file;
      break;
    case Call::kRemove: {
      auto it = names->find(c.name);
      if (it != names->end() && it->second == c.file) names->erase(it);
      break;
    }
    case Call::kRename: {
      auto it = names->find(c.name);
      // The old name goes only if it still means this file, but the new name is set in any case.
      // If the making of the file was lost and its rename kept, the file appears under the new
      // name.
      if (it != names->end() && it->second == c.file) names->erase(it);
      (*names)[c.to] = c.file;
      break;
    }
    default:
      break;
  }
}

bool Kept(const std::vector<bool>& keep, size_t i) {
  // Calls beyond the end of the selection count as kept, so an empty selection keeps everything.
  return i >= keep.size() || keep[i];
}

// Folds v into h. The result depends on the order of the calls, so callers must feed values in a
// fixed order.
uint64_t Mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h;
}

// Up to `n` prefix lengths of 0..count-1, evenly spread, 0 always.
std::vector<size_t> PrefixLengths(size_t count, int n) {
  std::set<size_t> out;
  if (count == 0 || n <= 0) return {};
  // The full length count is left out because the choice that keeps everything already covers it.
  // For count 5 and n 3 the lengths are 0, 2 and 4; for count 2 and n 3 they are 0 and 1.
  if (count <= static_cast<size_t>(n)) {
    for (size_t p = 0; p < count; ++p) out.insert(p);
  } else {
    for (int i = 0; i < n; ++i) {
      out.insert(static_cast<size_t>(uint64_t{count - 1} * i /
                                     (n - 1 > 0 ? n - 1 : 1)));
    }
    out.insert(count - 1);
  }
  return {out.begin(), out.end()};
}

std::vector<bool> Prefix(size_t count, size_t kept) {
  std::vector<bool> v(count, false);
  for (size_t i = 0; i < kept && i < count; ++i) v[i] = true;
  return v;
}

// Words a selection as briefly as it allows, with positions counted from 1: keeping two of five
// gives "first 2 of 5" if they lead, or "2 of 5 (1,3)" if they do not.
std::string Selection(const std::vector<bool>& keep) {
  const size_t n = keep.size();
  const size_t kept = std::count(keep.begin(), keep.end(), true);
  if (kept == n) return "all " + std::to_string(n);
  if (kept == 0) return "none of " + std::to_string(n);
  size_t prefix = 0;
  while (prefix < n && keep[prefix]) ++prefix;
  if (prefix == kept) {
    return "first " + std::to_string(kept) + " of " + std::to_string(n);
  }
  std::string s = std::to_string(kept) + " of " + std::to_string(n) + " (";
  bool first = true;
  for (size_t i = 0; i < n; ++i) {
    if (!keep[i]) continue;
    s += (first ? "" : ",") + std::to_string(i + 1);
    first = false;
  }
  return s + ")";
}

}  // namespace

// The record is held by pointer and read again by later methods, so it must outlive the model.
Model::Model(const Record* record) : record_(record) {
  for (const auto& [name, id] : record->start_ids) {
    durable_[id] = record->start.at(name);
    durable_names_[name] = id;
  }
}

// Moves the cut to just after the first k calls. It only goes forward: a k at or below the current
// point does nothing, so points have to be visited in rising order.
void Model::Advance(size_t k) {
  const std::vector<Call>& calls = record_->calls;
  for (; point_ < k && point_ < calls.size(); ++point_) {
    const Call& c = calls[point_];
    if (c.ChangesData()) {
      pending_data_[c.file].push_back(point_);
    } else if (c.ChangesName()) {
      pending_names_.push_back(point_);
    } else if (c.kind == Call::kSync) {
      // A file sync settles the data of the listed files, not their names: a new file can have
      // durable bytes while its name can still be lost.
      for (FileId id : c.synced) {
        auto it = pending_data_.find(id);
        if (it == pending_data_.end()) continue;
        std::vector<uint8_t>& bytes = durable_[id];
        for (size_t i : it->second) ApplyData(calls[i], &bytes);
        // One past the last call applied, the form Signature uses for an unbroken run. The list
        // cannot be empty here, as an entry is made only when a call is added to it.
        synced_at_[id] = it->second.back() + 1;
        pending_data_.erase(it);
      }
    } else if (c.kind == Call::kSyncFolder) {
      for (size_t i : pending_names_) ApplyName(calls[i], &durable_names_);
      // The mark moves only when there were changes to settle; back() on an empty list would be
      // undefined.
      if (!pending_names_.empty()) names_synced_at_ = pending_names_.back() + 1;
      pending_names_.clear();
    }
  }
}

// Lists candidate outcomes for the current point: all kept, none kept, cut-off prefixes per file
// and for the names, then random mixes. A choice equal to one already listed is dropped, so fewer
// than randoms may be added.
std::vector<Choice> Model::Choices(uint64_t seed, int prefixes,
                                   int randoms) const {
  std::vector<Choice> out;
  auto add = [&out](Choice c) {
    for (const Choice& o : out) {
      if (o == c) return;
    }
    out.push_back(std::move(c));
  };
  Choice all, none;
  all.how = "all";
  none.how = "none";
  for (const auto& [id, calls] : pending_data_) {
    all.data[id] = std::vector<bool>(calls.size(), true);
    none.data[id] = std::vector<bool>(calls.size(), false);
  }
  all.names.assign(pending_names_.size(), true);
  none.names.assign(pending_names_.size(), false);
  add(all);
  add(none);
  // Each file's writes cut short, everything else kept.
  for (const auto& [id, calls] : pending_data_) {
    for (size_t p : PrefixLengths(calls.size(), prefixes)) {
      Choice c = all;
      c.how = "prefix";
      c.data[id] = Prefix(calls.size(), p);
      add(std::move(c));
    }
  }
  // The name changes cut short, with every write kept and with none.
  for (size_t p : PrefixLengths(pending_names_.size(), prefixes)) {
    Choice c = all;
    c.how = "prefix";
    c.names = Prefix(pending_names_.size(), p);
    // Passed as a copy because c is used again below with its data selection replaced.
    add(c);
    c.data = none.data;
    add(std::move(c));
  }
  // Mixing in the point gives different points different random streams, while the same seed and
  // point repeat the same choices.
  std::mt19937_64 rng(Mix(seed, point_));
  auto pick = [&rng](size_t n) {
    std::vector<bool> v(n, false);
    if (n == 0) return v;
    // About half the selections are prefixes, possibly empty or complete; the others keep or lose
    // each call by its own coin toss.
    if (rng() & 1) {
      const size_t p = rng() % (n + 1);
      for (size_t i = 0; i < p; ++i) v[i] = true;
    } else {
      for (size_t i = 0; i < n; ++i) v[i] = rng() & 1;
    }
    return v;
  };
  for (int r = 0; r < randoms; ++r) {
    Choice c;
    c.how = "random";
    for (const auto& [id, calls] : pending_data_)
      c.data[id] = pick(calls.size());
    c.names = pick(pending_names_.size());
    add(std::move(c));
  }
  return out;
}

Folder Model::Materialise(const Choice& choice) const {
  const std::vector<Call>& calls = record_->calls;
  // Works on a copy, so the model is unchanged and any number of choices can be built at one
  // point. Kept changes are applied in recorded order.
  std::map<std::string, FileId> names = durable_names_;
  for (size_t i = 0; i < pending_names_.size(); ++i) {
    if (Kept(choice.names, i)) ApplyName(calls[pending_names_[i]], &names);
  }
  Folder out;
  // Goes by name, so a file whose making was lost is absent from the result even if its bytes are
  // durable.
  for (const auto& [name, id] : names) {
    std::vector<uint8_t> bytes;
    auto d = durable_.find(id);
    if (d != durable_.end()) bytes = d->second;
    auto p = pending_data_.find(id);
    if (p != pending_data_.end()) {
      auto k = choice.data.find(id);
      for (size_t i = 0; i < p->second.size(); ++i) {
        if (k == choice.data.end() || Kept(k->second, i)) {
          ApplyData(calls[p->second[i]], &bytes);
        }
      }
    }
    out[name] = std::move(bytes);
  }
  return out;
}

uint64_t Model::Signature(const Choice& choice) const {
  // The calls applied, written canonically: per file the last call of an
  // unbroken run from its start (durable ones and a kept prefix of the
  // pending ones), then the other kept calls; the same for the names.
  uint64_t h = 0x5EED;
  std::set<FileId> ids;
  for (const auto& [id, at] : synced_at_) ids.insert(id);
  for (const auto& [id, calls] : pending_data_) ids.insert(id);
  for (FileId id : ids) {
    auto s = synced_at_.find(id);
    // With pending calls 4, 7 and 9 and the first two kept, run becomes 8, the same as after a
    // sync that settled call 7. Keeping 4 and 9 instead gives run 5 and leaves 9 in rest.
    uint64_t run = s == synced_at_.end() ? 0 : s->second;
    std::vector<size_t> rest;
    auto p = pending_data_.find(id);
    if (p != pending_data_.end()) {
      auto k = choice.data.find(id);
      bool unbroken = true;
      for (size_t i = 0; i < p->second.size(); ++i) {
        const bool kept = k == choice.data.end() || Kept(k->second, i);
        if (!kept) {
          unbroken = false;
        } else if (unbroken) {
          run = p->second[i] + 1;
        } else {
          rest.push_back(p->second[i]);
        }
      }
    }
    h = Mix(Mix(h, id), run);
    for (size_t i : rest) h = Mix(h, i + 1);
    // Closes the file's list; the entries above are index plus one and so never 0.
    h = Mix(h, 0);
  }
  uint64_t run = names_synced_at_;
  bool unbroken = true;
  for (size_t i = 0; i < pending_names_.size(); ++i) {
    if (!Kept(choice.names, i)) {
      unbroken = false;
    } else if (unbroken) {
      run = pending_names_[i] + 1;
    } else {
      h = Mix(h, pending_names_[i] + 1);
    }
  }
  return Mix(h, run);
}

std::string Model::Describe(const Choice& choice) const {
  const std::vector<Call>& calls = record_->calls;
  std::string s;
  for (const auto& [id, pending] : pending_data_) {
    auto k = choice.data.find(id);
    const std::vector<bool> keep = k == choice.data.end()
                                       ? std::vector<bool>(pending.size(), true)
                                       : k->second;
    s += (s.empty() ? "" : "; ") + record_->NameOf(id) + ": " +
         Selection(keep) + " writes";
  }
  if (!pending_names_.empty()) {
    // Padded with true to match Kept, which treats missing entries as kept.
    std::vector<bool> keep = choice.names;
    keep.resize(pending_names_.size(), true);
    s += (s.empty() ? "" : "; ") + std::string("names: ") + Selection(keep) +
         " (";
    for (size_t i = 0; i < pending_names_.size(); ++i) {
      // The qualifier is needed because the member function Describe hides the free function that
      // words a single call.
      s += (i ? ", " : "") + powercut::Describe(calls[pending_names_[i]]) +
           (keep[i] ? " kept" : " lost");
    }
    s += ")";
  }
  return s.empty() ? "everything durable" : s;
}

// ---------------------------------------------------------------------------
// Folders on disk.

void WriteFolder(const Folder& folder, const std::string& path) {
  for (const auto& [name, bytes] : folder) {
    const std::string file = path + "/" + name;
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) std::abort();
    size_t at = 0;
    // write may accept fewer bytes than asked, so the loop carries on from where it stopped.
    while (at < bytes.size()) {
      const ssize_t put = write(fd, bytes.data() + at, bytes.size() - at);
      if (put <= 0) std::abort();
      at += static_cast<size_t>(put);
    }
    close(fd);
  }
}

Folder ReadFolder(const std::string& path) {
  Folder out;
  for (const fs::directory_entry& e : fs::directory_iterator(path)) {
    // Subfolders are passed over, in keeping with NameIn, which accepts direct children only.
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out[e.path().filename().string()] =
        std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

}  // namespace korvel::files::powercut
