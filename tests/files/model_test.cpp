// Randomized model test: random ADD, PUT, DELETE, GET, SET, NEXT, PREVIOUS
// and SKIP on the directory file, compared after every step with an
// in-memory model, and every key tree checked after every step.
//
// The model keeps the live records, the chain of free slots, the record
// buffer, the current record and the sequence. A sequence in key order
// stands at a point (value, record) of the key: NEXT returns the first entry
// after it (or at it, when flagged), PREVIOUS the last entry before it (or
// at it); a fresh start returns the first or the last entry.
//
// Several fixed seeds run in the suite. A longer run:
//   KORVEL_MODEL_SEEDS=50 KORVEL_MODEL_STEPS=20000
//   build-files/tests/korvel_files_tests --gtest_filter='Model*'
// (the variables set on the same command line; KORVEL_MODEL_FIRST_SEED
// picks the first seed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "directory_fixture.h"
#include "files/files.h"
#include "values/values.h"
#include "vm/vm.h"

namespace korvel::files {
namespace {

using testing::Directory;
using testing::Entry;
using testing::TempFolder;

// An unset variable gives the fallback; text that does not start with a number counts as 0.
int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : fallback;
}

// Changes ASCII letters only, then pads with blanks or cuts to n characters, so that values
// compare as the key's fixed-length strings do.
std::string Upper(std::string s, size_t n) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  s.resize(n, ' ');
  return s;
}

// A key entry of the model: comparable value and record number.
struct Point {
  // The order of the members matters: the default comparison looks at the value first and at the
  // record number second, which orders entries with equal values by record.
  std::string value;
  RecordNumber record = 0;
  auto operator<=>(const Point&) const = default;
};

struct ModelKey {
  bool unique;
  std::optional<std::string> (*value)(const Entry&);  // nullopt: no entry
};

// Leading zeros up to 20 digits make text order equal to numeric order, so 5550007 gets 13 zeros
// in front. This holds for numbers that are not negative, and the test makes no others.
std::string NumberText(int64_t n) {
  std::string s = std::to_string(n);
  return std::string(20 - s.size(), '0') + s;
}

// The order matches Directory::key: name, number, type, description. An empty name, a zero number
// and an empty description have no entry, but an empty type has one made of 12 blanks. Names and
// numbers must be unique. Since the values are upper case, "FIDO" and "fido" are the same type.
const ModelKey kKeys[4] = {
    {true,
     [](const Entry& e) -> std::optional<std::string> {
       if (e.name.empty()) return std::nullopt;
       return Upper(e.name, 23);
     }},
    {true,
     [](const Entry& e) -> std::optional<std::string> {
       if (e.number == 0) return std::nullopt;
       return NumberText(e.number);
     }},
    {false,
     [](const Entry& e) -> std::optional<std::string> {
       return Upper(e.type, 12);
     }},
    {false,
     [](const Entry& e) -> std::optional<std::string> {
       if (e.desc.empty()) return std::nullopt;
       return Upper(e.desc, 27);
     }},
};

// Holds the expected state in plain containers. ModelRun changes it next to the engine's calls,
// and nothing here reads the engine, so a mistake there cannot hide itself.
class Model {
 public:
  std::map<RecordNumber, Entry> live;
  std::vector<RecordNumber> free_chain;  // front first
  RecordNumber record_count = 0;
  Entry buffer;
  std::optional<RecordNumber> current;

  // Sequence.
  int mode = 0;  // 0 none, 1 record order, 2 key order
  int key = 0;
  // While start is set, the point and the position do not count: NEXT begins at the first entry
  // and PREVIOUS at the last.
  bool start = false;
  Point point;           // key order
  RecordNumber pos = 0;  // record order
  // These tell whether the next step in that direction may return the entry at the position itself
  // or must go beyond it.
  bool next_here = false, previous_here = false;

  // Builds a key's entries anew from the live records whenever they are needed. That is slow but
  // leaves no second index that could drift away from the records.
  std::vector<Point> Entries(int k) const {
    std::vector<Point> out;
    for (const auto& [n, e] : live) {
      if (auto v = kKeys[k].value(e)) out.push_back({*v, n});
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Says whether storing e would break a unique key. Values without an entry never clash, so many
  // records may have an empty name or the number 0. Passing self leaves one record out of the
  // comparison.
  bool Duplicate(const Entry& e, std::optional<RecordNumber> self) const {
    for (int k = 0; k < 4; ++k) {
      if (!kKeys[k].unique) continue;
      const auto v = kKeys[k].value(e);
      if (!v) continue;
      for (const auto& [n, other] : live) {
        if (self && n == *self) continue;
        if (kKeys[k].value(other) == v) return true;
      }
    }
    return false;
  }
  // The form for PUT: a key whose value stays the same is skipped, as its entry is already in
  // place. Changing "Board 7" to "board 7" is no change for the key.
  bool DuplicateChanged(const Entry& e, RecordNumber self,
                        const Entry& old) const {
    for (int k = 0; k < 4; ++k) {
      if (!kKeys[k].unique) continue;
      const auto v = kKeys[k].value(e);
      if (!v || v == kKeys[k].value(old)) continue;
      for (const auto& [n, other] : live) {
        if (n != self && kKeys[k].value(other) == v) return true;
      }
    }
    return false;
  }
};

class ModelRun {
 public:
  // With caching, CACHE and RELEASECACHE of the file and its keys, and
  // memory pressure that makes the release hook take cached memory back,
  // are mixed into the operations.
  explicit ModelRun(uint32_t seed, bool caching = false)
      : rng_(seed), caching_(caching) {}

  // Creates the file, then in each step picks an operation, applies it to the engine and the
  // model, and compares the two. ASSERT leaves just the method it stands in, so the run checks for
  // failures itself and stops at the first, where the history still shows what led to it.
  void Run(int steps) {
    dir_.CreateOpen();
    for (step_ = 0; step_ < steps; ++step_) {
      const int live = static_cast<int>(m_.live.size());
      // Below 250 live records adding outweighs deleting, so the file grows; from there on 8
      // stands against 12 and it shrinks again. Below 60, deletes are rare, so that the key trees
      // get some size.
      const int add_weight = live < 250 ? 30 : 8;
      // The position in this list is the operation's number and must match both the names and the
      // switch. Without caching, CACHE and PRESSURE have weight 0 and cannot be picked.
      const int op = Pick({add_weight, 14, live < 60 ? 4 : 12, 10, 12, 18, 12,
                           5, caching_ ? 4 : 0, caching_ ? 2 : 0, 1});
      static const char* names[] = {"ADD",   "PUT",      "DELETE",   "GET",
                                    "SET",   "NEXT",     "PREVIOUS", "SKIP",
                                    "CACHE", "PRESSURE", "BUILD"};
      // Keeps about the last 1500 characters, enough to see the recent steps in a failure message
      // without growing over a long run.
      history_ =
          history_.substr(history_.size() > 1500 ? history_.size() - 1500 : 0) +
          "\n " + names[op] + " [" + StateText() + "]";
      switch (op) {
        case 0:
          DoAdd();
          break;
        case 1:
          DoPut();
          break;
        case 2:
          DoDelete();
          break;
        case 3:
          DoGet();
          break;
        case 4:
          DoSet();
          break;
        case 5:
          DoStep(true);
          break;
        case 6:
          DoStep(false);
          break;
        case 7:
          DoSkip();
          break;
        case 8:
          DoCache();
          break;
        case 9:
          DoPressure();
          break;
        case 10:
          DoBuild();
          break;
      }
      if (::testing::Test::HasFailure()) return;
      Compare();
      if (::testing::Test::HasFailure()) return;
    }
  }

 private:
  // Returns an index with a chance in proportion to its weight. With weights 4 and 2 the draw is 0
  // to 5: a 5 is not below 4, becomes 1, and is below 2, so index 1 is picked.
  int Pick(std::initializer_list<int> weights) {
    int total = 0;
    for (int w : weights) total += w;
    int r = Rand(total);
    int i = 0;
    for (int w : weights) {
      if (r < w) return i;
      r -= w;
      ++i;
    }
    return 0;
  }
  // Uses the generator's raw output instead of a library distribution: the standard fixes
  // mt19937's numbers but not those of its distributions, so a seed gives the same run elsewhere.
  // n must be above 0.
  int Rand(int n) {
    return static_cast<int>(rng_() % static_cast<uint32_t>(n));
  }

  // With 500 different names, repeats occur and exercise the duplicate error. A third of the names
  // are lower case, which must not make them different for the key.
  std::string RandomName() {
    if (Rand(12) == 0) return "";
    std::string s = "Board " + std::to_string(Rand(500));
    if (Rand(3) == 0) {
      for (char& c : s) c = static_cast<char>(std::tolower(c));
    }
    return s;
  }
  int64_t RandomNumber() {
    if (Rand(15) == 0) return 0;
    return 5550000 + Rand(600);
  }
  // Eight types over hundreds of records give long runs of equal key values, where only the record
  // number decides the order.
  std::string RandomType() {
    static const char* types[] = {"",     "FIDO", "fido", "WWIV",
                                  "RBBS", "PCB",  "Opus", "WILDCAT"};
    return types[Rand(8)];
  }
  std::string RandomDesc() {
    if (Rand(8) == 0) return "";
    return "about " + std::to_string(Rand(70));
  }
  // The fields are drawn from left to right, as a braced list guarantees, so the same seed gives
  // the same entries.
  Entry RandomEntry() {
    return {RandomName(), RandomNumber(), RandomType(), RandomDesc()};
  }

  std::string Where() const {
    return "step " + std::to_string(step_) + " after " + history_;
  }

  // --- operations ---------------------------------------------------------

  // CACHE or RELEASECACHE of the file or a key: the model does not change.
  void DoCache() {
    static const double amounts[] = {0.25, 1.0, 2, 3, 50, 2000, 0};
    const double amount = amounts[Rand(7)];
    // Key numbers are shifted by one here, so 1 stands for dir_.key(0).
    const int which = Rand(5);  // 0 the file, 1..4 a key
    const bool release = Rand(4) == 0;
    // Added before the call, so that a failure message already shows the arguments.
    history_ += release ? " release " : " amount " + std::to_string(amount);
    history_ += " of " + std::to_string(which);
    uint16_t got;
    if (which == 0) {
      got = release ? ReleaseCache(dir_.file()) : Cache(dir_.file(), amount);
    } else {
      KeyDeclaration& k = dir_.key(which - 1);
      got = release ? ReleaseCache(k) : Cache(k, amount);
    }
    ASSERT_EQ(got, 0) << Where();
  }

  // An allocation with no memory free: the release hook gives cached
  // records and nodes back.
  void DoPressure() {
    const uint32_t limit = vm::ConventionalLimit();
    // Lowers the limit by exactly what is still available, so the next allocation finds no free
    // memory and has to take some back.
    vm::SetConventionalLimit(limit - vm::AvailableForData());
    const uint32_t wanted = 512 + static_cast<uint32_t>(Rand(40000));
    history_ += " of " + std::to_string(wanted);
    vm::Handle h = vm::Allocate(wanted, vm::kQuiet);
    vm::Free(h);
    // Restores the limit at once; the shortage lasts for this one allocation.
    vm::SetConventionalLimit(limit);
  }

  // The buffer changes even when the ADD fails, because Fill has already written it. The model's
  // records and current record change after a success only.
  void DoAdd() {
    const Entry e = RandomEntry();
    dir_.Fill(e);
    m_.buffer = e;
    const uint16_t got = Add(dir_.file());
    if (m_.Duplicate(e, std::nullopt)) {
      ASSERT_EQ(got, 40) << Where();
      return;
    }
    ASSERT_EQ(got, 0) << Where();
    RecordNumber n;
    // Freed slots are reused from the front of the chain before the file grows. With a chain of 7
    // and 3, the next ADD gets record 7, and 3 becomes the front.
    if (!m_.free_chain.empty()) {
      n = m_.free_chain.front();
      m_.free_chain.erase(m_.free_chain.begin());
    } else {
      n = ++m_.record_count;
    }
    m_.live[n] = e;
    m_.current = n;
    ASSERT_EQ(Pointer(dir_.file()), n) << Where();
  }

  void DoPut() {
    // Starts from the buffer, which need not hold the current record: a failed ADD or a SET by
    // value may have left another entry there. The PUT may then replace several fields at once.
    Entry e = m_.buffer;
    switch (Rand(4)) {
      case 0:
        e.name = RandomName();
        break;
      case 1:
        e.number = RandomNumber();
        break;
      case 2:
        e.type = RandomType();
        break;
      case 3:
        e.desc = RandomDesc();
        break;
    }
    if (Rand(3) == 0) e.desc = RandomDesc();
    dir_.Fill(e);
    m_.buffer = e;
    const uint16_t got = Put(dir_.file());
    // Without a current record PUT gives 33, and the changed buffer stays.
    if (!m_.current) {
      ASSERT_EQ(got, 33) << Where();
      return;
    }
    const Entry& old = m_.live.at(*m_.current);
    // A refused PUT leaves the stored entry and the current record as they were, so the model
    // changes nothing here.
    if (m_.DuplicateChanged(e, *m_.current, old)) {
      ASSERT_EQ(got, 40) << Where();
      return;
    }
    ASSERT_EQ(got, 0) << Where();
    m_.live[*m_.current] = e;
  }

  void DoDelete() {
    const uint16_t got = Delete(dir_.file());
    if (!m_.current) {
      ASSERT_EQ(got, 33) << Where();
      return;
    }
    ASSERT_EQ(got, 0) << Where();
    m_.live.erase(*m_.current);
    // The slot just freed becomes the front of the chain and is the first to be reused. The
    // current record is cleared last, since both lines before need its number.
    m_.free_chain.insert(m_.free_chain.begin(), *m_.current);
    m_.current.reset();
  }

  // Expects the engine to have read record n into the buffer and made it current, and brings the
  // model to the same state.
  void ExpectRead(RecordNumber n) {
    const Entry& e = m_.live.at(n);
    m_.buffer = e;
    m_.current = n;
    ASSERT_EQ(dir_.Read(), e) << Where() << " record " << n;
    ASSERT_EQ(Pointer(dir_.file()), n) << Where();
  }

  void DoGet() {
    if (Rand(3) == 0 && !m_.live.empty()) {
      // GET(file, key) by name.
      const Entry probe{RandomName(), 0, "", ""};
      dir_.Fill(probe);
      m_.buffer = probe;
      const uint16_t got = Get(dir_.file(), dir_.by_name());
      // Cleared before the result is known: a GET that finds nothing leaves no current record, and
      // ExpectRead sets it again after a success. The buffer keeps the probe when nothing is
      // found.
      m_.current.reset();
      std::optional<RecordNumber> want;
      // An empty name has no entry, so nothing is wanted and the error 35 is expected.
      if (auto v = kKeys[0].value(probe)) {
        for (const auto& [n, e] : m_.live) {
          if (kKeys[0].value(e) == v) want = n;
        }
      }
      if (!want) {
        ASSERT_EQ(got, 35) << Where();
        return;
      }
      ASSERT_EQ(got, 0) << Where();
      ExpectRead(*want);
      return;
    }
    // Draws from 0 to one past the last record, so that it also asks for numbers outside the file
    // and for deleted slots.
    const RecordNumber n = static_cast<RecordNumber>(Rand(m_.record_count + 2));
    const uint16_t got = Get(dir_.file(), n);
    m_.current.reset();
    if (!m_.live.count(n)) {
      ASSERT_EQ(got, 35) << Where() << " GET " << n;
      return;
    }
    ASSERT_EQ(got, 0) << Where();
    ExpectRead(n);
  }

  void DoSet() {
    m_.next_here = m_.previous_here = false;
    m_.start = false;
    // Form 0 sets record order, 1 to 3 a key from its start, 4 to 8 a key by value, with a record
    // number from 7 on, and 9 a key by ordinal.
    const int form = Rand(10);
    if (form == 0) {
      ASSERT_EQ(Set(dir_.file()), 0);
      m_.mode = 1;
      // A file without live records gets no start flag but position 0. Records added later are
      // then found by NEXT, while PREVIOUS has nothing before 0.
      m_.start = !m_.live.empty();
      m_.pos = m_.live.empty() ? 0 : 1;
      m_.next_here = m_.previous_here = !m_.live.empty();
      if (m_.live.empty()) m_.start = false;
      return;
    }
    const int k = Rand(4);
    m_.mode = 2;
    m_.key = k;
    history_ +=
        "(form " + std::to_string(form) + " key " + std::to_string(k) + ")";
    const std::vector<Point> entries = m_.Entries(k);
    if (form <= 3) {
      ASSERT_EQ(Set(dir_.key(k)), 0);
      m_.start = true;
      return;
    }
    // Half of the probes are copies of live entries, so that exact matches occur as well as values
    // between two entries.
    if (form <= 8) {
      // SET(key, key [, number]) from a buffer value.
      Entry probe =
          Rand(2) == 0 && !m_.live.empty()
              ? std::next(m_.live.begin(), Rand(m_.live.size()))->second
              : RandomEntry();
      dir_.Fill(probe);
      m_.buffer = probe;
      std::optional<RecordNumber> number;
      if (form >= 7)
        number = static_cast<RecordNumber>(Rand(m_.record_count + 2));
      ASSERT_EQ(Set(dir_.key(k), dir_.key(k), number), 0);
      const auto pv = kKeys[k].value(probe);
      // A value the key leaves out still positions: build it as the engine
      // compares it (blank strings, a zero number).
      std::string v =
          pv ? *pv
             : (k == 1 ? NumberText(0) : std::string(k == 0 ? 23 : 27, ' '));
      // Record numbers start at 1, so a 0 sorts before the entries with the same value and the
      // search finds the first of them.
      const Point target{v, number.value_or(0)};
      auto f = std::lower_bound(entries.begin(), entries.end(), target);
      m_.next_here = true;
      if (entries.empty()) {
        m_.point = target;
        m_.previous_here = true;
        return;
      }
      // Beyond the last entry the sequence rests on that entry: NEXT finds nothing and PREVIOUS
      // returns it.
      if (f == entries.end()) {
        m_.point = entries.back();
        m_.next_here = false;
        m_.previous_here = true;
        return;
      }
      // Take entries A/2, A/5 and C/1. SET to A rests on A/2, and both directions return it first.
      // SET to B stands between entries: NEXT returns C/1 and PREVIOUS A/5. SET to A with number 3
      // is not exact either: NEXT returns A/5 and PREVIOUS A/2.
      const bool exact = number ? (*f == target) : (f->value == v);
      ASSERT_EQ(dir_.file().data.sequence_position, f->record)
          << Where() << " SET by value " << v << "/" << number.value_or(0)
          << " found " << f->value << "/" << f->record;
      m_.point = exact ? *f : target;
      m_.previous_here = exact;
      return;
    }
    // SET(key, ordinal).
    uint32_t n =
        static_cast<uint32_t>(Rand(static_cast<int>(entries.size()) + 2));
    ASSERT_EQ(Set(dir_.key(k), n), 0);
    if (entries.empty()) {
      m_.start = true;
      return;
    }
    // An ordinal outside the key is moved to its nearest end: with five entries, 0 becomes 1 and 6
    // becomes 5.
    n = std::clamp<uint32_t>(n, 1, static_cast<uint32_t>(entries.size()));
    m_.point = entries[n - 1];
    m_.next_here = m_.previous_here = true;
  }

  std::string StateText() {
    return "mode " + std::to_string(m_.mode) + " key " +
           std::to_string(m_.key) + " start " + std::to_string(m_.start) +
           " point " + m_.point.value + "/" + std::to_string(m_.point.record) +
           " pos " + std::to_string(m_.pos) + " n " +
           std::to_string(m_.next_here) + " p " +
           std::to_string(m_.previous_here) + " current " +
           std::to_string(m_.current.value_or(0)) + " engine flags " +
           std::to_string(dir_.file().data.position_flags) + " more " +
           std::to_string(dir_.file().data.more_flags) + " seq " +
           std::to_string(dir_.file().data.sequence_position);
  }

  void DoStep(bool forward) {
    // Taken before the step, because NEXT and PREVIOUS change the engine's flags that a failure
    // message should show.
    const std::string state =
        " mode " + std::to_string(m_.mode) + " key " + std::to_string(m_.key) +
        " start " + std::to_string(m_.start) + " point " + m_.point.value +
        "/" + std::to_string(m_.point.record) + " pos " +
        std::to_string(m_.pos) + " n " + std::to_string(m_.next_here) + " p " +
        std::to_string(m_.previous_here) + " engine flags " +
        std::to_string(dir_.file().data.position_flags) + " more " +
        std::to_string(dir_.file().data.more_flags);
    const uint16_t got = forward ? Next(dir_.file()) : Previous(dir_.file());
    std::optional<RecordNumber> want;
    if (m_.mode == 2) {
      const std::vector<Point> entries = m_.Entries(m_.key);
      std::optional<Point> r;
      if (m_.start) {
        if (!entries.empty()) r = forward ? entries.front() : entries.back();
      } else if (forward) {
        // The point need not be an entry any more, since its record may have been deleted or
        // changed; the search then finds its neighbour. lower_bound includes the point itself,
        // upper_bound passes over it.
        auto it =
            m_.next_here
                ? std::lower_bound(entries.begin(), entries.end(), m_.point)
                : std::upper_bound(entries.begin(), entries.end(), m_.point);
        if (it != entries.end()) r = *it;
      } else {
        // The mirror image: the wanted entry is the one before the bound, so here upper_bound is
        // the search that includes the point.
        auto it =
            m_.previous_here
                ? std::upper_bound(entries.begin(), entries.end(), m_.point)
                : std::lower_bound(entries.begin(), entries.end(), m_.point);
        if (it != entries.begin()) r = *std::prev(it);
      }
      m_.current.reset();
      if (!r) {
        ASSERT_EQ(got, 33) << Where() << (forward ? " NEXT" : " PREVIOUS")
                           << " key " << m_.key << " start " << m_.start
                           << " point " << m_.point.value << "/"
                           << m_.point.record << " n " << m_.next_here << " p "
                           << m_.previous_here << " got " << dir_.Read().name
                           << "/" << Pointer(dir_.file()) << " entries "
                           << entries.size() << " first "
                           << (entries.empty() ? "" : entries[0].value) << "/"
                           << (entries.empty() ? 0 : entries[0].record);
        // After running out, the opposite step returns the end entry once more: with the last
        // entry read, NEXT gives 33 and PREVIOUS then reads that entry again. In a key without
        // entries the sequence begins afresh.
        if (entries.empty()) {
          m_.start = true;
        } else if (forward) {
          m_.previous_here = true;
        } else {
          m_.next_here = true;
        }
        ASSERT_EQ(forward ? Eof(dir_.file()) : Bof(dir_.file()), 1);
        return;
      }
      ASSERT_EQ(got, 0) << Where() << (forward ? " NEXT" : " PREVIOUS") << state
                        << " want " << r->value << "/" << r->record;
      m_.start = false;
      m_.point = *r;
      m_.next_here = m_.previous_here = false;
      ExpectRead(r->record);
      // Eof is already 1 when the last entry has been read, not just after a NEXT that fails; Bof
      // does the same at the first entry.
      if (forward) {
        ASSERT_EQ(Eof(dir_.file()), *r == entries.back() ? 1 : 0) << Where();
      } else {
        ASSERT_EQ(Bof(dir_.file()), *r == entries.front() ? 1 : 0) << Where();
      }
      return;
    }
    m_.current.reset();
    // Mode 0, before the first SET, falls through with nothing wanted, so both directions must
    // give 33.
    if (m_.mode == 1 && !m_.live.empty()) {
      if (m_.start) {
        want = forward ? m_.live.begin()->first : m_.live.rbegin()->first;
      } else if (forward) {
        auto it = m_.next_here ? m_.live.lower_bound(m_.pos)
                               : m_.live.upper_bound(m_.pos);
        if (it != m_.live.end()) want = it->first;
      } else {
        auto it = m_.previous_here ? m_.live.upper_bound(m_.pos)
                                   : m_.live.lower_bound(m_.pos);
        if (it != m_.live.begin()) want = std::prev(it)->first;
      }
    }
    if (!want) {
      ASSERT_EQ(got, 33) << Where() << (forward ? " NEXT" : " PREVIOUS");
      // Depends on the slots in the file, not on live records: the flag also changes when all
      // records have been deleted.
      if (m_.mode == 1 && m_.record_count > 0) {
        if (forward) {
          m_.previous_here = true;
        } else {
          m_.next_here = true;
        }
        m_.start = false;
      }
      return;
    }
    ASSERT_EQ(got, 0) << Where() << (forward ? " NEXT" : " PREVIOUS");
    m_.start = false;
    m_.pos = *want;
    m_.next_here = m_.previous_here = false;
    ExpectRead(*want);
  }

  void DoSkip() {
    // Gives -4 to 4, with 0 turned into 1. The current record and the buffer are left alone, since
    // SKIP only moves the sequence.
    int count = Rand(9) - 4;
    if (count == 0) count = 1;
    history_ += "(" + std::to_string(count) + ")";
    ASSERT_EQ(Skip(dir_.file(), count), 0);
    if (m_.live.empty()) return;
    m_.next_here = m_.previous_here = false;
    if (m_.mode == 2) {
      const std::vector<Point> entries = m_.Entries(m_.key);
      if (entries.empty()) {
        m_.start = true;
        return;
      }
      const int len = static_cast<int>(entries.size());
      int j;  // the entry reached, before it is held within the key
      if (m_.start) {
        // From a fresh start, going forward counts the first entry as one step, but going backward
        // starts on the last entry. With five entries, 1 reaches index 0 and -1 reaches index 3.
        j = count > 0 ? count - 1 : len - 1 + count;
      } else {
        const int from = static_cast<int>(
            std::lower_bound(entries.begin(), entries.end(), m_.point) -
            entries.begin());
        j = from + count;
      }
      // A skip that runs out stands beyond that end: the read back from
      // there returns the end entry.
      const int i = std::clamp(j, 0, len - 1);
      // With five entries, j = 5 is held at index 4 and only PREVIOUS may return that entry; j =
      // -1 is held at index 0 and only NEXT may. A skip that lands exactly on an end entry sets
      // neither flag.
      m_.next_here = j < 0;
      m_.previous_here = j > len - 1;
      m_.start = false;
      m_.point = entries[i];
      return;
    }
    if (m_.mode != 1) return;
    // Record order: live slots counted, bounded by the first and last live.
    const RecordNumber first = m_.live.begin()->first;
    const RecordNumber last = m_.live.rbegin()->first;
    RecordNumber pos = m_.pos;
    int steps = count > 0 ? count : -count;
    // Going forward, slot 1 uses up one step whether it is live or not; going backward, the last
    // live record uses up none.
    if (m_.start) {
      m_.start = false;
      if (count > 0) {
        pos = 1;
        --steps;
      } else {
        pos = last;
      }
    }
    if (count > 0) {
      // Moves slot by slot but counts live ones only. With live records 2, 3 and 6, a skip of 2
      // from record 2 passes 3, 4 and 5 and stops at 6.
      while (steps > 0 && pos < last) {
        ++pos;
        if (m_.live.count(pos)) --steps;
      }
      if (pos >= last) {
        pos = last;
        // Steps left over at the end set the start flag, so from there PREVIOUS returns the last
        // live record and NEXT begins again with the first.
        if (steps > 0) m_.start = true;
      }
    } else {
      while (steps > 0 && pos > first) {
        if (pos > m_.record_count) pos = m_.record_count + 1;
        --pos;
        if (m_.live.count(pos)) --steps;
      }
      if (pos <= first) {
        pos = first;
        if (steps > 0) m_.start = true;
      }
    }
    m_.pos = pos;
  }

  // BUILD of every key, or of one: the rebuilt trees hold exactly the
  // entries the incrementally maintained ones held (their shapes differ).
  void DoBuild() {
    std::vector<std::vector<LeafEntry>> before;
    for (int k = 0; k < 4; ++k) before.push_back(KeyEntries(dir_.key(k)));
    // 0 to 3 rebuild one key and 4 rebuilds the whole file; in both cases the entries of all four
    // keys must be unchanged.
    const int which = Rand(5);
    const uint16_t got =
        which == 4 ? Build(dir_.file()) : Build(dir_.key(which));
    ASSERT_EQ(got, 0) << Where();
    for (int k = 0; k < 4; ++k) {
      const std::vector<LeafEntry> after = KeyEntries(dir_.key(k));
      ASSERT_EQ(after.size(), before[k].size()) << Where() << " key " << k + 1;
      for (size_t i = 0; i < after.size(); ++i) {
        ASSERT_EQ(after[i].record, before[k][i].record)
            << Where() << " key " << k + 1 << " entry " << i;
        ASSERT_EQ(after[i].value, before[k][i].value)
            << Where() << " key " << k + 1 << " entry " << i;
      }
    }
    // The file has no current record afterwards; the sequence goes on.
    m_.current.reset();
  }

  // --- comparison ---------------------------------------------------------

  void Compare() {
    DataFile& d = dir_.file().data;
    ASSERT_EQ(d.record_count, m_.record_count) << Where();
    ASSERT_EQ(d.deleted_count, m_.free_chain.size()) << Where();
    ASSERT_EQ(d.first_free, m_.free_chain.empty() ? 0 : m_.free_chain[0])
        << Where();
    ASSERT_EQ(d.first_live, m_.live.empty() ? 0 : m_.live.begin()->first)
        << Where();
    ASSERT_EQ(d.last_live, m_.live.empty() ? 0 : m_.live.rbegin()->first)
        << Where();
    ASSERT_EQ(Pointer(dir_.file()), m_.current.value_or(0)) << Where();
    for (int k = 0; k < 4; ++k) {
      KeyDeclaration& key = dir_.key(k);
      // The tree's structure is checked before its entries are listed, so that a damaged tree is
      // reported as such and not as a wrong entry.
      const std::vector<std::string> problems = CheckKeyTree(key);
      ASSERT_TRUE(problems.empty())
          << Where() << " key " << k + 1 << ": " << problems[0];
      const std::vector<Point> want = m_.Entries(k);
      const std::vector<LeafEntry> got = KeyEntries(key);
      ASSERT_EQ(got.size(), want.size()) << Where() << " key " << k + 1;
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].record, want[i].record)
            << Where() << " key " << k + 1 << " entry " << i;
        // The number key does not hold its values in the model's text form, so for it the order of
        // the record numbers is compared and not the values.
        if (k != 1) {
          ASSERT_EQ(std::string(got[i].value.begin(), got[i].value.end()),
                    want[i].value)
              << Where() << " key " << k + 1 << " entry " << i;
        }
      }
    }
    // Reading the whole data file is costly, so it happens at step 0 and then at every 25th step.
    if (step_ % 25 == 0) CompareRecords();
  }

  // Compares the file on disk with the model. The records start at byte 293 and a slot takes 74
  // bytes, so record 3 starts at 293 + 2 * 74 = 441. Behind the 5-byte prefix come 23 characters
  // of name and then the 13-digit number.
  void CompareRecords() {
    const std::vector<uint8_t> bytes = testing::FileBytes("BBS.DAT");
    ASSERT_EQ(bytes.size(), 293u + 74u * m_.record_count) << Where();
    for (const auto& [n, e] : m_.live) {
      const uint8_t* slot = bytes.data() + 293 + (n - 1) * 74;
      ASSERT_FALSE(slot[0] & kStatusDeleted) << Where() << " slot " << n;
      std::string name(reinterpret_cast<const char*>(slot + 5), 23);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      ASSERT_EQ(name, e.name) << Where() << " slot " << n;
      ASSERT_EQ(testing::UnpackDecimal(slot + 5 + 23, 13), e.number)
          << Where() << " slot " << n;
    }
    // Free slots are linked through the four bytes after the status byte: for a chain of 7 and 3,
    // slot 7 holds 3 and slot 3 holds 0.
    for (size_t i = 0; i < m_.free_chain.size(); ++i) {
      const uint8_t* slot = bytes.data() + 293 + (m_.free_chain[i] - 1) * 74;
      ASSERT_TRUE(slot[0] & kStatusDeleted) << Where();
      const RecordNumber next =
          i + 1 < m_.free_chain.size() ? m_.free_chain[i + 1] : 0;
      ASSERT_EQ(values::Get32(slot + 1), next) << Where();
    }
  }

  std::mt19937 rng_;
  bool caching_ = false;
  Directory dir_;
  Model m_;
  int step_ = 0;
  std::string history_;
};

TEST(Model, RandomOperationsMatchTheModelAndKeepEveryTreeWellFormed) {
  const int seeds = EnvInt("KORVEL_MODEL_SEEDS", 4);
  const int steps = EnvInt("KORVEL_MODEL_STEPS", 2500);
  const int first = EnvInt("KORVEL_MODEL_FIRST_SEED", 1);
  // Lives outside the loop, so the flushes are skipped for the whole test and the earlier platform
  // table returns at its end.
  testing::NoSync fast;
  for (int seed = first; seed < first + seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Declared before the run, so the file is created in this folder and the run is destroyed
    // before the folder is removed. Each seed gets an empty folder.
    TempFolder folder;
    ModelRun run(static_cast<uint32_t>(seed));
    run.Run(steps);
    CloseAll();
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(Model, RandomOperationsWithCachesMatchTheModel) {
  const int seeds = EnvInt("KORVEL_MODEL_SEEDS", 2);
  const int steps = EnvInt("KORVEL_MODEL_STEPS", 2500);
  // Starts at another seed than the test above, so by default the two use different random
  // sequences. The environment variables apply to both tests.
  const int first = EnvInt("KORVEL_MODEL_FIRST_SEED", 101);
  testing::NoSync fast;
  // DoPressure depends on these hooks: through them an allocation that finds no memory can take
  // cached records and nodes back.
  InstallCacheHooks();  // the program's start installs them
  for (int seed = first; seed < first + seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempFolder folder;
    ModelRun run(static_cast<uint32_t>(seed), true);
    run.Run(steps);
    CloseAll();
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace korvel::files
