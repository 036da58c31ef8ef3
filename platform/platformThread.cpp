// Worker threads and the ordered pool of tasks that runs on them.
#include "platformThread.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <new>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

std::atomic<int> sCount{0}; // platformThreadSetCount; 0: the default

int processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return CPU_COUNT(&set);
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(std::min<long>(n, kPlatformThreadMax)) : 1;
}

struct Start {
  void (*fn)(void *);
  void *context;
};

void *startThread(void *arg) {
  Start start = *static_cast<Start *>(arg);
  delete static_cast<Start *>(arg);
  start.fn(start.context);
  return nullptr;
}

} // namespace

int platformThreadCount() {
  int n = sCount.load();
  if (n <= 0) {
    const char *env = std::getenv("YOZ_THREADS");
    char *end = nullptr;
    long wanted = env != nullptr && *env != '\0' ? std::strtol(env, &end, 10) : 0;
    n = end != nullptr && *end == '\0' && wanted >= 1
            ? static_cast<int>(std::min<long>(wanted, kPlatformThreadMax))
            : processors();
  }
  return std::min(n, kPlatformThreadMax);
}

void platformThreadSetCount(int count) {
  sCount.store(count < 0 ? 0 : count);
}

bool platformThreadStart(PlatformThread *thread, void (*fn)(void *), void *context) {
  thread->started = false;
  Start *start = new Start{fn, context};
  // The new thread inherits the mask: a stop signal must reach the thread
  // that steps the job, not cut a worker's write short.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  int rc = pthread_create(&thread->id, nullptr, startThread, start);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (rc != 0) {
    delete start;
    return false;
  }
  thread->started = true;
  return true;
}

void platformThreadJoin(PlatformThread *thread) {
  if (!thread->started)
    return;
  pthread_join(thread->id, nullptr);
  thread->started = false;
}

namespace {

// Large buffers lie on huge-page boundaries and ask for huge pages, where
// the system gives them on request: a fresh buffer of 8 MiB then costs four
// page faults, not two thousand.
constexpr size_t kHugePage = 2u << 20;

unsigned char *fresh(size_t size) {
  void *p = nullptr;
  if (size >= kHugePage) {
    if (posix_memalign(&p, kHugePage, size) != 0)
      throw std::bad_alloc();
    madvise(p, size, MADV_HUGEPAGE); // a hint: without it, plain pages
  } else if ((p = malloc(size)) == nullptr) {
    throw std::bad_alloc();
  }
  return static_cast<unsigned char *>(p);
}

} // namespace

void PlatformBuffers::Free::operator()(unsigned char *p) const {
  free(p);
}

PlatformBuffers::Buffer PlatformBuffers::get(size_t size) {
  std::unique_lock<std::mutex> lock(mu_);
  auto fits = kept_.end(), largest = kept_.end();
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (it->size >= size && (fits == kept_.end() || it->size < fits->size))
      fits = it;
    if (largest == kept_.end() || it->size > largest->size)
      largest = it;
  }
  Buffer b;
  auto taken = fits != kept_.end() ? fits : largest;
  if (taken != kept_.end()) {
    b = std::move(*taken);
    kept_.erase(taken);
    keptBytes_ -= b.size;
  }
  lock.unlock();
  if (b.data == nullptr || b.size < size) {
    // Made in sizes of powers of two, from 64 KiB: entries of every size then
    // find a kept buffer that fits, and its pages are not faulted in again
    // (a fresh buffer costs the system a page fault every 4 KiB).
    b.size = 65536;
    while (b.size < size && b.size <= SIZE_MAX / 2)
      b.size *= 2;
    b.size = std::max(b.size, size);
    b.data.reset(fresh(b.size));
  }
  return b;
}

void PlatformBuffers::give(Buffer buffer) {
  if (buffer.data == nullptr)
    return;
  std::lock_guard<std::mutex> lock(mu_);
  if (keptBytes_ + buffer.size > maxKept_)
    return;
  keptBytes_ += buffer.size;
  kept_.push_back(std::move(buffer));
}

PlatformPool::PlatformPool(int workers, size_t maxBytes, size_t maxTasks)
    : maxBytes_(maxBytes), maxTasks_(std::max<size_t>(maxTasks, 1)) {
  for (int i = 0; i < workers; i++) {
    PlatformThread t;
    if (!platformThreadStart(&t, work, this))
      break; // the threads that did start, and the owner's, do the work
    threads_.push_back(t);
  }
}

PlatformPool::~PlatformPool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  for (PlatformThread &t : threads_)
    platformThreadJoin(&t);
}

PlatformTask *PlatformPool::claim() {
  for (size_t i = unclaimedFrom_; i < queue_.size(); i++) {
    PlatformTask *t = queue_[i].get();
    if (t->claimed_)
      continue;
    if (t->chained && i > 0 && !queue_[i - 1]->done_)
      continue;
    t->claimed_ = true;
    while (unclaimedFrom_ < queue_.size() && queue_[unclaimedFrom_]->claimed_)
      unclaimedFrom_++;
    return t;
  }
  return nullptr;
}

void PlatformPool::runClaimed(std::unique_lock<std::mutex> &lock, PlatformTask *task) {
  lock.unlock();
  task->run();
  lock.lock();
  task->done_ = true;
  pendingBytes_ -= task->bytes;
  pendingTasks_--;
  // A chained task behind this one may run now; a worker woken with nothing
  // to claim would only go back to sleep. Only the owner waits for ready
  // ones.
  if (unclaimedFrom_ < queue_.size())
    wake_.notify_one();
  ready_.notify_one();
}

void PlatformPool::work(void *arg) {
  auto *pool = static_cast<PlatformPool *>(arg);
  std::unique_lock<std::mutex> lock(pool->mu_);
  for (;;) {
    PlatformTask *t = nullptr;
    pool->wake_.wait(lock, [&] { return pool->stop_ || (t = pool->claim()) != nullptr; });
    if (t == nullptr)
      return;
    pool->runClaimed(lock, t);
  }
}

void PlatformPool::put(std::unique_ptr<PlatformTask> task) {
  std::unique_lock<std::mutex> lock(mu_);
  pendingBytes_ += task->bytes;
  pendingTasks_++;
  queue_.push_back(std::move(task));
  wake_.notify_one();
  // Without workers every task runs here, at once. With them the owner
  // waits rather than run one: it has the next tasks to make.
  if (threads_.empty()) {
    while (PlatformTask *t = claim())
      runClaimed(lock, t);
    return;
  }
  ready_.wait(lock, [&] {
    return pendingTasks_ <= maxTasks_ && (pendingBytes_ <= maxBytes_ || pendingTasks_ <= 1);
  });
}

std::unique_ptr<PlatformTask> PlatformPool::take(bool wait) {
  std::unique_lock<std::mutex> lock(mu_);
  while (!queue_.empty() && !queue_.front()->done_) {
    if (!wait)
      return nullptr;
    if (PlatformTask *t = claim())
      runClaimed(lock, t);
    else
      ready_.wait(lock);
  }
  if (queue_.empty())
    return nullptr;
  std::unique_ptr<PlatformTask> t = std::move(queue_.front());
  queue_.pop_front();
  if (unclaimedFrom_ > 0)
    unclaimedFrom_--;
  return t;
}
