// The virtual terminal: a scripted keyboard and a screen of cells, for
// tests. Pauses in the script pass on the clock in force, so a fake clock
// sees the time a program waits.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"
#include "testing/platform_doubles.h"

namespace korvel::platform::virtualterm {
namespace {

// Only the field matching kind is used. For a pause, ms is what remains of it, since ReadKey
// counts it down as it sleeps.
struct Item {
  enum Kind { kKey, kBytes, kPause } kind = kKey;
  uint16_t code = 0;
  std::string bytes;
  uint32_t ms = 0;
};

void Stuck() {
  std::fputs(
      "virtual terminal: the script ran out while the program waits for a "
      "key\n",
      stderr);
  std::abort();
}

// Input moves from script through decoder and decoded into keys; codes pushed with PushKey skip
// the decoder. A break never enters keys, only break_pending.
struct Virtual {
  std::deque<Item> script;
  std::deque<uint16_t> keys;
  KeyDecoder decoder;
  std::vector<uint16_t> decoded;
  Cell cells[kScreenCells];
  int cursor_row = 0, cursor_column = 0;
  CursorStyle cursor = CursorStyle::kHidden;
  int frames = 0, bells = 0;
  bool break_pending = false;
  void (*on_exhausted)() = Stuck;
};

Virtual& VirtualTerminalState() {
  static Virtual v;
  return v;
}

// Sorts decoded codes: a break sets the flag, a suspend request is dropped, the rest queue as
// keys. Clearing decoded keeps the next call from queuing them twice.
void Take(Virtual& v) {
  for (uint16_t code : v.decoded) {
    if (code == kBreakRequest) {
      v.break_pending = true;
    } else if (code != kSuspendRequest) {
      v.keys.push_back(code);
    }
  }
  v.decoded.clear();
}

// Ends a pending Esc as if its delay had passed. A negative PendingMs means nothing is pending.
void Expire(Virtual& v) {
  if (v.decoder.PendingMs() < 0) return;
  v.decoder.Expire(&v.decoded);
  Take(v);
}

// Takes the items that need no time: keys and bytes at the front.
void TakeTyped(Virtual& v) {
  // Stops at the first pause, so input scripted behind it stays unseen until ReadKey has slept the
  // pause away.
  while (!v.script.empty() && v.script.front().kind != Item::kPause) {
    Item& item = v.script.front();
    if (item.kind == Item::kKey) {
      Expire(v);  // a key pushed as a code comes after any pending Esc
      v.keys.push_back(item.code);
    } else {
      v.decoder.Feed(item.bytes, &v.decoded);
      Take(v);
    }
    v.script.pop_front();
  }
}

bool Open() { return true; }
void Close() {}

void Present(const Frame& frame) {
  Virtual& v = VirtualTerminalState();
  CopyDamagedCells(frame, v.cells);
  v.cursor_row = frame.cursor_row;
  v.cursor_column = frame.cursor_column;
  v.cursor = frame.cursor;
  ++v.frames;
}

// Returns the next key, or 0 on timeout, on a break arriving during the call, or once an exhausted
// script's handler returns. With wait_ms 100 and a pause of 250, it sleeps 100, leaves 150 in the
// script and returns 0.
uint16_t ReadKey(uint32_t wait_ms) {
  Virtual& v = VirtualTerminalState();
  // A break already pending at entry does not cut the wait short; only one that arrives during
  // this call does.
  bool break_before = v.break_pending;
  uint32_t budget = wait_ms;
  for (;;) {
    TakeTyped(v);
    if (!v.keys.empty()) {
      uint16_t code = v.keys.front();
      v.keys.pop_front();
      return code;
    }
    if (!break_before && v.break_pending) return 0;
    if (v.script.empty()) {
      // With no script left, nothing can complete a pending Esc, so it is expired without sleeping
      // and the loop looks for the resulting key.
      if (v.decoder.PendingMs() >= 0) {
        Expire(v);
        continue;
      }
      // A call with wait_ms 0 is only a poll, so an empty script is no error then.
      if (wait_ms > 0) v.on_exhausted();
      return 0;
    }
    Item& pause = v.script.front();  // a pause
    if (budget == 0) return 0;
    uint32_t take = pause.ms < budget ? pause.ms : budget;
    Current().clock.sleep_ms(take);
    pause.ms -= take;
    budget -= take;
    int pending = v.decoder.PendingMs();
    if (pending >= 0 && take >= static_cast<uint32_t>(pending)) Expire(v);
    if (pause.ms == 0) v.script.pop_front();
  }
}

// Neither sleeps nor expires a pending Esc, so this can give 0 where ReadKey would deliver the
// Esc.
uint16_t PeekKey() {
  Virtual& v = VirtualTerminalState();
  TakeTyped(v);
  return v.keys.empty() ? 0 : v.keys.front();
}

// Drops input only up to the first pause; later items stay scripted. A break decoded on the way
// remains pending.
void DiscardKeys() {
  Virtual& v = VirtualTerminalState();
  TakeTyped(v);
  v.keys.clear();
  v.decoder.Reset();
}

void Bell() { ++VirtualTerminalState().bells; }

bool TakeBreak() {
  bool pending = VirtualTerminalState().break_pending;
  VirtualTerminalState().break_pending = false;
  return pending;
}

// The initializers are positional and must follow the member order of TerminalOps.
constexpr TerminalOps kVirtualOps = {Open,    Close,       Present, ReadKey,
                                     PeekKey, DiscardKeys, Bell,    TakeBreak};

}  // namespace

void Install() {
  Virtual& v = VirtualTerminalState();
  v.script.clear();
  v.keys.clear();
  v.decoded.clear();
  v.decoder = KeyDecoder(DecoderOptions{});
  for (Cell& c : v.cells) c = Cell{' ', 0x07};
  v.cursor_row = v.cursor_column = 0;
  v.cursor = CursorStyle::kHidden;
  v.frames = v.bells = 0;
  v.break_pending = false;
  v.on_exhausted = Stuck;
  InstallTerminal(&kVirtualOps);
}

// The recorded state is kept, so cells and counts can still be read until the next Install clears
// them.
void Uninstall() { InstallTerminal(nullptr); }

void PushKey(uint16_t code) {
  Item item;
  item.kind = Item::kKey;
  item.code = code;
  VirtualTerminalState().script.push_back(item);
}

void PushKeys(std::initializer_list<uint16_t> codes) {
  for (uint16_t code : codes) PushKey(code);
}

void PushBytes(std::string_view bytes) {
  Item item;
  item.kind = Item::kBytes;
  item.bytes = std::string(bytes);
  VirtualTerminalState().script.push_back(item);
}

void PushPause(uint32_t ms) {
  Item item;
  item.kind = Item::kPause;
  item.ms = ms;
  VirtualTerminalState().script.push_back(item);
}

// A pause not fully slept away still counts as script.
bool ScriptDone() {
  const Virtual& v = VirtualTerminalState();
  return v.script.empty() && v.keys.empty();
}

void SetOnExhausted(void (*handler)()) {
  VirtualTerminalState().on_exhausted = handler != nullptr ? handler : Stuck;
}

Cell CellAt(int row, int column) {
  if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns) {
    return Cell{0, 0};
  }
  // Positions are 1-based, cells row by row from 0: with 80 columns, row 2 column 1 is index 80.
  return VirtualTerminalState().cells[(row - 1) * kScreenColumns + column - 1];
}

std::string RowText(int row) {
  std::string text;
  for (int c = 1; c <= kScreenColumns; ++c) {
    text.push_back(static_cast<char>(CellAt(row, c).ch));
  }
  return text;
}

int CursorRow() { return VirtualTerminalState().cursor_row + 1; }
int CursorColumn() { return VirtualTerminalState().cursor_column + 1; }
CursorStyle Cursor() { return VirtualTerminalState().cursor; }
int Frames() { return VirtualTerminalState().frames; }
int Bells() { return VirtualTerminalState().bells; }
void PressBreak() { VirtualTerminalState().break_pending = true; }

}  // namespace korvel::platform::virtualterm
