// Positional reads served from a read-only shared mapping of the file, so
// that a read of a record or a node costs a copy instead of a system call.
//
// The mapping is of the same pages the writes go to (MAP_SHARED over the
// page cache), so every write, this program's or another's, is seen by the
// next read at once. What the mapping cannot tell is the file's length, so
// each descriptor keeps the length it knows:
//   unknown -> known:  the first read past the first page maps the file
//                      (reads within it go to pread until then) and takes
//                      its length (fstat); the view is made larger than the
//                      file so that appends do not remap at once;
//   known   -> known:  a write through this layer raises the length to its
//                      end; a read that would pass the known length asks
//                      the system again (another program may have
//                      appended) and reads the tail with pread;
//   any     -> unknown: a cut or a truncating create anywhere forgets every
//                      length (a duplicate handle shares the file);
//   any     -> gone:    close unmaps.
// A read is copied from the view only when the page after its last byte is
// within the known length; the copy then touches that page too. A file cut
// short by another program behind this one's back, anywhere up to the end
// of the bytes read, leaves that page wholly beyond the end: the SIGBUS
// that raises is caught (the copy is abandoned) and the read is done again
// with pread, which gives the short count the caller reports. Reads from
// the file's last page always go to pread. Signals not raised inside a
// guarded copy go to the disposition that was there before.
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"

namespace korvel::platform::detail {
namespace {

struct View {
  bool tried = false;  // a mapping was attempted for this descriptor
  bool known = false;  // `length` is the file's length as far as known
  unsigned char* base = nullptr;
  uint64_t mapped = 0;  // bytes of address space in the view
  uint64_t length = 0;  // the file's length as this program knows it
};

std::vector<View>& Views() {
  static std::vector<View> views;
  return views;
}

View* ViewOf(int fd) {
  std::vector<View>& views = Views();
  if (fd < 0) return nullptr;
  if (static_cast<size_t>(fd) >= views.size()) views.resize(fd + 1);
  return &views[fd];
}

// The view is at least this large and twice the file when it is mapped,
// so that a growing file is remapped rarely.
constexpr uint64_t kMinimumView = uint64_t{1} << 24;

// ---------------------------------------------------------------------------
// The SIGBUS guard.

// volatile, and fenced below: the compiler must neither drop the store
// before the copy nor move the copy out from between the two stores.
thread_local sigjmp_buf* volatile t_guard = nullptr;
struct sigaction g_previous;
bool g_installed = false;

void OnBus(int sig, siginfo_t* info, void* context) {
  sigjmp_buf* guard = t_guard;
  if (guard != nullptr) {
    t_guard = nullptr;
    siglongjmp(*guard, 1);
  }
  // Not a guarded copy: hand it to whoever had the signal before.
  if (g_previous.sa_flags & SA_SIGINFO) {
    if (g_previous.sa_sigaction != nullptr) {
      g_previous.sa_sigaction(sig, info, context);
      return;
    }
  } else if (g_previous.sa_handler != SIG_DFL &&
             g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(sig);
    return;
  }
  signal(SIGBUS, SIG_DFL);
  raise(SIGBUS);
}

bool InstallGuard() {
  if (g_installed) return true;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = OnBus;
  // SA_NODEFER: leaving the handler by siglongjmp must not leave SIGBUS
  // blocked.
  sa.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  g_installed = sigaction(SIGBUS, &sa, &g_previous) == 0;
  return g_installed;
}

// Copies n bytes from the view and touches the first byte of `probe`, the
// page after the last one copied; false when a page was gone (the file was
// cut short meanwhile). A page the file's end lies in reads as zeros past
// the end without a signal, so the page after is what proves the copied
// bytes are all still in the file.
bool GuardedCopy(void* to, const unsigned char* from, size_t n,
                 const unsigned char* probe) {
  sigjmp_buf guard;
  if (sigsetjmp(guard, 0) != 0) return false;
  t_guard = &guard;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(to, from, n);
  const volatile unsigned char* touch = probe;
  (void)*touch;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_guard = nullptr;
  return true;
}

uint64_t PageSize() {
  static const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

void Unmap(View& v) {
  if (v.base != nullptr) ::munmap(v.base, v.mapped);
  v = View{};
}

// Maps the file behind fd so that the view covers at least `need` bytes.
bool MapCovering(int fd, View& v, uint64_t need) {
  if (v.base != nullptr && v.mapped >= need) return true;
  if (!InstallGuard()) return false;
  uint64_t size = kMinimumView;
  while (size < 2 * need) size *= 2;
  if (size > static_cast<uint64_t>(SIZE_MAX / 2)) return false;
  // The view maps its own open file description of the same file, not the
  // handle's: the sharing locks live on the handle's description, and a
  // mapping keeps its description alive until the address space is torn
  // down, which at the end of a process can come after the parent has been
  // told the process ended. A mapping of the handle's own description would
  // leave the locks standing in that gap.
  const std::string own = "/proc/self/fd/" + std::to_string(fd);
  const int view_fd = ::open(own.c_str(), O_RDONLY | O_CLOEXEC);
  if (view_fd < 0) return false;
  void* p = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED,
                   view_fd, 0);
  ::close(view_fd);
  if (p == MAP_FAILED) return false;
  if (v.base != nullptr) ::munmap(v.base, v.mapped);
  v.base = static_cast<unsigned char*>(p);
  v.mapped = size;
  return true;
}

// The file's length from the system; false for anything but a regular file.
bool AskLength(int fd, View& v) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  v.length = static_cast<uint64_t>(st.st_size);
  v.known = true;
  return true;
}

}  // namespace

bool MappedRead(int fd, uint64_t offset, void* buf, uint32_t n) {
  View* v = ViewOf(fd);
  if (v == nullptr || n == 0) return false;
  if (!v->tried) {
    // Reads within the first page (the headers OPEN reads) go to pread
    // until a read reaches further: a run that only opens the files never
    // pays for mapping them.
    if (offset < PageSize() && n <= PageSize() - offset) return false;
    v->tried = true;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    v->length = static_cast<uint64_t>(st.st_size);
    v->known = true;
    if (!MapCovering(fd, *v, v->length)) return false;
  }
  if (v->base == nullptr) return false;
  const uint64_t end = offset + n;
  if (end < offset) return false;
  if (!v->known || end > v->length) {
    if (!AskLength(fd, *v) || end > v->length) return false;
  }
  // The page after the last one read must be in the file as known; reads
  // from the file's last page go to pread.
  const uint64_t page = PageSize();
  const uint64_t after = ((end - 1) / page + 1) * page;
  if (after >= v->length) return false;
  if (!MapCovering(fd, *v, after + 1)) return false;
  if (GuardedCopy(buf, v->base + offset, n, v->base + after)) return true;
  // A page was gone: the file is shorter than this program knew.
  v->known = false;
  return false;
}

void MappedPrefetch(int fd, const uint64_t* offsets, size_t count, uint32_t n) {
  std::vector<View>& views = Views();
  if (fd < 0 || static_cast<size_t>(fd) >= views.size() || n == 0) return;
  const View& v = views[fd];
  if (v.base == nullptr || !v.known) return;
  constexpr uint64_t kLine = 64;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t from = offsets[i];
    if (from >= v.length || n > v.length - from || from + n > v.mapped) {
      continue;
    }
    // A prefetch never faults, even on a page that has gone.
    for (uint64_t at = from & ~(kLine - 1); at < from + n; at += kLine) {
      __builtin_prefetch(v.base + at);
    }
  }
}

void MappedRelease(int fd) {
  std::vector<View>& views = Views();
  if (fd < 0 || static_cast<size_t>(fd) >= views.size()) return;
  const View& v = views[fd];
  if (v.base == nullptr || v.mapped == 0) return;
  (void)::madvise(v.base, v.mapped, MADV_DONTNEED);
}

void MappedWrote(int fd, uint64_t end) {
  std::vector<View>& views = Views();
  if (fd < 0 || static_cast<size_t>(fd) >= views.size()) return;
  View& v = views[fd];
  if (v.known && end > v.length) v.length = end;
}

void MappedLengthsChanged() {
  for (View& v : Views()) v.known = false;
}

void MappedForget(int fd) {
  std::vector<View>& views = Views();
  if (fd < 0 || static_cast<size_t>(fd) >= views.size()) return;
  Unmap(views[fd]);
}

}  // namespace korvel::platform::detail
