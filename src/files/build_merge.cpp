// BUILD's run merger: the sorted runs of the work file merged by a tree of
// losers into one sequence of entries.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "files/files.h"
#include "files/internal.h"

namespace korvel::files::build {

namespace {

constexpr uint16_t kErrInvalidData = 13;  // "INVALID DATA"
constexpr size_t kRunBytes = 32 * 1024;   // buffer of one run when merging
constexpr size_t kMergeBytes = 8u << 20;  // all run buffers together

}  // namespace

RunMerger::RunMerger(size_t key_length, platform::Handle work,
                     std::vector<SortedRun> runs, size_t common,
                     Failure& failure)
    : shape_(key_length),
      work_(work),
      runs_(std::move(runs)),
      common_(common),
      failure_(failure) {}

// Loads the next part of a run into its buffer when the buffer is used up,
// and takes the first words of the run's next entry.
bool RunMerger::LoadRun(size_t run) {
  const size_t es = shape_.entry_size;
  SortedRun& r = runs_[run];
  if (r.at == r.end) {
    const size_t n = std::min<size_t>(r.unread, r.size / es);
    uint32_t got = 0;
    if (!ReadPlain(work_, r.offset, r.buffer, n * es, &got, failure_)) {
      return false;
    }
    if (n == 0 || got != n * es) return failure_.Fail(kErrInvalidData);
    r.offset += got;
    r.unread -= static_cast<uint32_t>(n);
    r.at = 0;
    r.end = got;
  }
  const uint8_t* e = r.buffer + r.at;
  front_hi_[run] = shape_.WordAt(e, common_);
  front_lo_[run] = shape_.WordAt(e, common_ + 8);
  return true;
}

// Before, for runs with the same first word: a run with no entry left
// comes after every run with one; else by the rest of the key value, then
// by run, as each run holds smaller record numbers than the runs after it.
bool RunMerger::BeforePastFirstWord(size_t a, size_t b) const {
  const SortedRun& x = runs_[a];
  const SortedRun& y = runs_[b];
  if (x.left == 0 || y.left == 0) return y.left == 0 && (x.left != 0 || a < b);
  if (front_lo_[a] != front_lo_[b]) return front_lo_[a] < front_lo_[b];
  if (rest_ > 0) {
    const size_t from = 4 + common_ + 16;
    const int c =
        std::memcmp(x.buffer + x.at + from, y.buffer + y.at + from, rest_);
    if (c != 0) return c < 0;
  }
  return a < b;
}

// The run that wins the matches below a node of the tree; each node keeps
// the run that lost its match.
size_t RunMerger::WinnerBelow(size_t node) {
  const size_t k = runs_.size();
  if (node >= k) return node - k;
  const size_t a = WinnerBelow(2 * node), b = WinnerBelow(2 * node + 1);
  if (Before(a, b)) {
    tree_[node] = b;
    return a;
  }
  tree_[node] = a;
  return b;
}

// Every run's first entry is loaded and the tree played. No two entries
// are equal, so the order taken is the one a pass over every run for the
// smallest front entry gives.
bool RunMerger::Start(uint8_t* spare, size_t spare_bytes) {
  const size_t es = shape_.entry_size;
  const size_t share =
      std::max(es, kMergeBytes / std::max<size_t>(runs_.size(), 1));
  const size_t bytes = std::max(es, std::min(kRunBytes, share) / es * es);
  const size_t k = runs_.size();
  uint8_t* memory = spare;
  if (memory == nullptr || k * bytes > spare_bytes) {
    memory_.resize(k * bytes);
    memory = memory_.data();
  }
  front_hi_.assign(k, UINT64_MAX);
  front_lo_.assign(k, 0);
  for (size_t i = 0; i < k; ++i) {
    runs_[i].buffer = memory + i * bytes;
    runs_[i].size = bytes;
    if (runs_[i].left > 0 && !LoadRun(i)) return false;
  }
  rest_ = shape_.key_length - std::min(shape_.key_length, common_ + 16);
  tree_.assign(std::max<size_t>(k, 1), 0);
  if (k > 1) tree_[0] = WinnerBelow(1);
  taken_ = kNoRun;
  return true;
}

bool RunMerger::Next(const uint8_t** entry) {
  if (taken_ != kNoRun) {
    if (runs_[taken_].left > 0) {
      if (!LoadRun(taken_)) return false;
    } else {
      front_hi_[taken_] = UINT64_MAX;
    }
    size_t winner = taken_;
    for (size_t node = (taken_ + runs_.size()) / 2; node > 0; node /= 2) {
      const size_t other = tree_[node];
      const bool lost = Before(other, winner);
      tree_[node] = lost ? winner : other;
      winner = lost ? other : winner;
    }
    tree_[0] = winner;
    taken_ = kNoRun;
  }
  if (runs_.empty() || runs_[tree_[0]].left == 0) {
    return failure_.Fail(kErrInvalidData);
  }
  taken_ = tree_[0];
  SortedRun& best = runs_[taken_];
  *entry = best.buffer + best.at;
  best.at += shape_.entry_size;
  --best.left;
  return true;
}

}  // namespace korvel::files::build
