// Durable flush of several descriptors at once, from worker threads started
// once and kept for the life of the process.
//
// A batch goes through these states, under the pool's mutex:
//   idle     -> posted:  the caller stores the descriptors and resets the
//                        next and done counters, then wakes as many workers
//                        as there are descriptors beyond its own one, each
//                        through its own wake flag and condition, no more;
//   posted   -> running: each woken worker (and the caller itself) takes the
//                        next unclaimed descriptor and syncs it, outside the
//                        mutex, storing the errno it met in its own place;
//   running  -> idle:    when done reaches the count the caller wakes and
//                        returns; the results are read only after that.
// A worker that wakes after its batch is over finds nothing to claim and
// waits again. Workers touch nothing but the descriptors and the result
// array: no DOS error register, no handle table, no allocation.
//
// A fork copies only the thread that calls it: just before a fork the pool
// is stopped (its workers told to end and joined), so that neither process
// holds threads or locks the other lacks; the next flush of several files in
// either process starts a pool again.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"

namespace korvel::platform::detail {
namespace {

// fdatasync with interrupted calls restarted; a descriptor that cannot be
// synchronised (a device, a pipe) has nothing to make durable.
int SyncOne(int fd) {
  int r;
  do {
    r = ::fdatasync(fd);
  } while (r < 0 && errno == EINTR);
  if (r < 0 && errno == EINVAL) return 0;
  return r < 0 ? errno : 0;
}

class SyncPool {
 public:
  // Returns once every worker is waiting for work: a thread still starting
  // may hold the allocator's locks, and a fork then would leave them held
  // in the child.
  explicit SyncPool(size_t workers) {
    for (size_t i = 0; i < workers; ++i) {
      wakers_.push_back(std::make_unique<Waker>());
    }
    for (size_t i = 0; i < workers; ++i) {
      threads_.emplace_back([this, i] { Work(*wakers_[i]); });
    }
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return ready_ == workers; });
  }

  // Tells the workers to end and waits for them.
  ~SyncPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    for (auto& w : wakers_) w->cv.notify_one();
    for (std::thread& t : threads_) t.join();
  }

  // Syncs fds[0..count) and stores each errno (0 for success) in errs.
  void Run(const int* fds, int* errs, size_t count) {
    const size_t helpers = std::min(count - 1, wakers_.size());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fds_ = fds;
      errs_ = errs;
      count_ = count;
      next_ = 0;
      done_ = 0;
      for (size_t i = 0; i < helpers; ++i) wakers_[i]->go = true;
    }
    for (size_t i = 0; i < helpers; ++i) wakers_[i]->cv.notify_one();
    // The caller takes its share too, then waits for the rest.
    Drain();
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [this] { return done_ == count_; });
    fds_ = nullptr;
    errs_ = nullptr;
    count_ = 0;
  }

 private:
  // One worker's wake: set under the mutex, with the condition it waits on.
  struct Waker {
    std::condition_variable cv;
    bool go = false;
  };

  void Work(Waker& w) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++ready_;
    }
    finished_.notify_all();
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        w.cv.wait(lock, [&] { return stop_ || w.go; });
        if (stop_) return;
        w.go = false;
      }
      Drain();
    }
  }

  // Claims and syncs descriptors of the posted batch until none is left.
  void Drain() {
    for (;;) {
      size_t i;
      const int* fds;
      int* errs;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fds_ == nullptr || next_ >= count_) return;
        i = next_++;
        fds = fds_;
        errs = errs_;
      }
      const int e = SyncOne(fds[i]);
      std::lock_guard<std::mutex> lock(mutex_);
      errs[i] = e;
      if (++done_ == count_) finished_.notify_all();
    }
  }

  std::vector<std::thread> threads_;
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::vector<std::unique_ptr<Waker>> wakers_;
  const int* fds_ = nullptr;
  int* errs_ = nullptr;
  size_t count_ = 0, next_ = 0, done_ = 0, ready_ = 0;
};

// Enough workers for the largest batch the engines flush (a data file's
// keys); a larger batch is shared out among them and the caller.
constexpr size_t kWorkers = 7;

SyncPool* g_pool = nullptr;
bool g_atfork = false;

void StopPoolBeforeFork() {
  delete g_pool;
  g_pool = nullptr;
}

}  // namespace

void SyncConcurrently(const int* fds, int* errs, size_t count) {
  if (count == 0) return;
  if (count == 1) {
    errs[0] = SyncOne(fds[0]);
    return;
  }
  if (!g_atfork) {
    g_atfork = pthread_atfork(StopPoolBeforeFork, nullptr, nullptr) == 0;
  }
  if (!g_atfork) {
    // Without the fork hook a child could wait on threads it does not
    // have: sync one after another instead.
    for (size_t i = 0; i < count; ++i) errs[i] = SyncOne(fds[i]);
    return;
  }
  if (g_pool == nullptr) g_pool = new SyncPool(kWorkers);
  g_pool->Run(fds, errs, count);
}

}  // namespace korvel::platform::detail
