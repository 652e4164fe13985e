// Power cuts modelled from a recording of what the engine asked of the file
// services.
//
// Recorder: a file table installed over the table in force that forwards
// every call and notes, in order, each call that changes a file or a name
// in one folder: a file made or truncated, the bytes written and where, a
// cut, a reservation, a durable sync, a removal, a rename and a sync of the
// folder. Files are told apart by identity, not by name: a rename moves a
// name onto a file, the file keeps its content.
//
// Model: what a cut after call k may leave, by the file services' promises.
// A file's writes up to its last sync before k are on the disk; of the
// writes after it any selection may be. A name change (a file made under a
// new name, a removal, a rename) is on the disk once the folder was synced
// after it; of the later ones any selection may be, each one whole. A file
// whose making is lost is simply absent; a lost removal leaves the file
// with its content; a lost rename leaves the old name on the old file.
//
// Choices: the selections tried at a point: everything kept (what a killed
// process leaves), nothing kept (the last durable state), prefixes of each
// file's writes and of the name changes, and a few seeded random prefixes
// and subsets. The same seed and point always give the same choices.
#ifndef KORVEL_TESTS_FILES_POWERCUT_H_
#define KORVEL_TESTS_FILES_POWERCUT_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace korvel::files::powercut {

// A file's identity for the length of a record (0: none).
using FileId = uint32_t;

// One recorded call. Names are entries of the recorded folder.
struct Call {
  enum Kind : uint8_t {
    kMake,        // a new name for a new, empty file (create)
    kTruncate,    // create on an existing name: the file cut to 0
    kWrite,       // bytes at offset
    kCut,         // the length set to `offset` (a write of 0 bytes)
    kReserve,     // the length grown to cover offset + length
    kSync,        // the files' bytes and lengths durable
    kRemove,      // the name gone
    kRename,      // `name` moved onto `to`, replacing what `to` named
    kSyncFolder,  // every earlier name change of the folder durable
  };
  Kind kind = kWrite;
  FileId file = 0;             // every kind but kSync and kSyncFolder
  std::vector<FileId> synced;  // kSync
  std::string name, to;
  uint64_t offset = 0, length = 0;
  std::vector<uint8_t> bytes;  // kWrite

  bool ChangesName() const {
    return kind == kMake || kind == kRemove || kind == kRename;
  }
  bool ChangesData() const {
    return kind == kTruncate || kind == kWrite || kind == kCut ||
           kind == kReserve;
  }
};
std::string Describe(const Call& call);

// The folder's files by name, with their bytes.
using Folder = std::map<std::string, std::vector<uint8_t>>;

struct Record {
  // The folder when recording began (all of it durable), and the identity
  // each of its files got.
  Folder start;
  std::map<std::string, FileId> start_ids;
  std::vector<Call> calls;
  // Acknowledgements: after calls[0..at) the workload had seen `done`
  // changes return successfully (ascending in both).
  struct Ack {
    size_t at;
    int done;
  };
  std::vector<Ack> acks;
  // Calls on files outside the folder (forwarded, not recorded).
  uint64_t outside = 0;
  // Calls the recorder could not place (a handle it did not know).
  uint64_t unplaced = 0;

  // Changes acknowledged once calls[0..k) are done.
  int AcknowledgedAt(size_t k) const;
  // The file names every identity of the record had (for descriptions).
  std::string NameOf(FileId id) const;
};

// Records the mutating calls on files of `folder` (an absolute path) while
// it lives, forwarding every call to the table that was in force. One at a
// time; a recorder must go before the table under it does.
class Recorder {
 public:
  explicit Recorder(const std::string& folder);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // The workload has seen `done` changes acknowledged so far.
  void Acknowledge(int done);
  const Record& record() const { return record_; }

  struct Live;  // the names and handles as they are now

 private:
  Record record_;
  std::unique_ptr<Live> live_;
  const platform::Platform* previous_;
  platform::Platform table_;
};

// What a state keeps of the calls that were not yet durable at its point.
struct Choice {
  // Per file with pending data calls: which of them are kept, in order.
  std::map<FileId, std::vector<bool>> data;
  // Which pending name changes are kept, in order.
  std::vector<bool> names;
  std::string how;  // "all", "none", "prefix", "random"
  bool operator==(const Choice& o) const {
    return data == o.data && names == o.names;
  }
};

// The calls pending at a point, and what is durable there.
class Model {
 public:
  explicit Model(const Record* record);
  // Moves to point k (after calls[0..k)); k only grows.
  void Advance(size_t k);
  size_t point() const { return point_; }

  // Call indices of each file's data calls after its last sync.
  const std::map<FileId, std::vector<size_t>>& pending_data() const {
    return pending_data_;
  }
  // Call indices of the name changes after the folder's last sync.
  const std::vector<size_t>& pending_names() const { return pending_names_; }

  // The choices tried at this point: `prefixes` prefixes per file and of
  // the names at most (evenly spread), `randoms` random selections.
  std::vector<Choice> Choices(uint64_t seed, int prefixes, int randoms) const;
  // The folder a choice leaves.
  Folder Materialise(const Choice& choice) const;
  // Equal for two (point, choice) pairs that leave the same files: the
  // calls applied, as a hash.
  uint64_t Signature(const Choice& choice) const;
  // "BBS.DAT: 3 of 5 writes; BBS.K01: none of 2; names: 1 of 2 (create
  // BBS.K01 kept)".
  std::string Describe(const Choice& choice) const;

 private:
  const Record* record_;
  size_t point_ = 0;
  std::map<FileId, std::vector<uint8_t>> durable_;  // content at last sync
  std::map<FileId, size_t> synced_at_;  // calls before the last sync
  std::map<std::string, FileId> durable_names_;
  size_t names_synced_at_ = 0;
  std::map<FileId, std::vector<size_t>> pending_data_;
  std::vector<size_t> pending_names_;
};

// Applies one data call to a file's bytes.
void ApplyData(const Call& call, std::vector<uint8_t>* bytes);

// Writes a folder's files into `path` (an existing, empty folder).
void WriteFolder(const Folder& folder, const std::string& path);
// Reads every regular file of `path`.
Folder ReadFolder(const std::string& path);

}  // namespace korvel::files::powercut

#endif  // KORVEL_TESTS_FILES_POWERCUT_H_
