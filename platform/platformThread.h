// Worker threads: how many a job may use, starting one without ever ending
// the process when none can be had, and an ordered pool that runs tasks on
// them.
//
// Every threaded job goes through here, so one rule sets the count and one
// place decides what happens when the system refuses a thread (a process
// limit, no memory): the job goes on with the threads it got, down to the
// calling thread alone. Results never depend on the number.
//
//   PlatformPool pool(platformThreadCount() - 1, 16 << 20, 64);
//   pool.put(std::make_unique<MyTask>(...)); // in the order results are wanted
//   while (auto t = pool.take(true))
//     use(static_cast<MyTask &>(*t));
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <vector>

// The most threads any job uses: each may hold a few MiB of work.
inline constexpr int kPlatformThreadMax = 8;

// Threads a job may use, the calling one included: the count set with
// platformThreadSetCount, else YOZ_THREADS (a whole number from 1), else the
// processors this process may run on; never more than kPlatformThreadMax.
int platformThreadCount();
// Sets the count for the whole process; 0 returns to the default.
void platformThreadSetCount(int count);

struct PlatformThread {
  pthread_t id{};
  bool started = false;
};
// Runs fn(context) on a new thread that receives no signals (stop signals
// are for the thread that steps the jobs). False when the system gives no
// thread: the caller then does the work itself.
[[nodiscard]] bool platformThreadStart(PlatformThread *thread, void (*fn)(void *), void *context);
// Waits for a started thread to end; nothing for one that never started.
void platformThreadJoin(PlatformThread *thread);

// Byte buffers that a job's tasks take and give back, on any thread, kept
// for the next ones rather than freed: fresh memory costs a page fault every
// 4 KiB. No more buffers exist than were in use at once.
class PlatformBuffers {
public:
  // Bytes not cleared when made: every one is written before it is read.
  struct Free {
    void operator()(unsigned char *p) const;
  };
  struct Buffer {
    std::unique_ptr<unsigned char[], Free> data;
    size_t size = 0;
  };
  // Keeps at most maxKept bytes of buffers given back.
  explicit PlatformBuffers(size_t maxKept) : maxKept_(maxKept) {}
  // A buffer of at least size bytes: a kept one that fits, or one made anew
  // in place of the largest kept.
  Buffer get(size_t size);
  void give(Buffer buffer);

private:
  std::mutex mu_;
  std::vector<Buffer> kept_;
  size_t keptBytes_ = 0;
  size_t maxKept_;
};

// A piece of work for a PlatformPool. run() is called once, on a worker or
// on the owner's thread; what it leaves in the task is read after take().
class PlatformTask {
public:
  virtual ~PlatformTask() = default;
  virtual void run() = 0;

  size_t bytes = 0;     // memory the task holds until it has run, against the bound
  bool chained = false; // runs only once the task put before it has run

private:
  friend class PlatformPool;
  bool claimed_ = false;
  bool done_ = false;
};

// Tasks run on worker threads and are taken back in the order they were put.
// A pool without workers (none asked for, or none the system would start)
// runs every task in put() and behaves like a plain loop; with workers, the
// owner's thread (the one that puts and takes) waits in put() only while too
// much waits, and runs tasks itself rather than idle in take().
class PlatformPool {
public:
  // Starts up to workers threads. maxBytes and maxTasks bound what is put
  // and has not run yet.
  PlatformPool(int workers, size_t maxBytes, size_t maxTasks);
  // Workers finish the task in hand and end; tasks not taken are destroyed,
  // run or not.
  ~PlatformPool();
  PlatformPool(const PlatformPool &) = delete;
  PlatformPool &operator=(const PlatformPool &) = delete;

  // Worker threads running (0: the owner's thread does everything).
  int workers() const { return static_cast<int>(threads_.size()); }
  // Adds a task; beyond the bounds waits for earlier ones first.
  void put(std::unique_ptr<PlatformTask> task);
  // The oldest task once it has run. Null when none is left, or, without
  // wait, when the oldest has not run yet.
  std::unique_ptr<PlatformTask> take(bool wait);
  bool empty() const { return queue_.empty(); }

private:
  static void work(void *pool);
  // The first task that may run now, claimed; null when none.
  PlatformTask *claim();
  void runClaimed(std::unique_lock<std::mutex> &lock, PlatformTask *task);

  std::mutex mu_;
  std::condition_variable wake_;  // a task to run, or stop
  std::condition_variable ready_; // a task has run
  std::deque<std::unique_ptr<PlatformTask>> queue_;
  size_t unclaimedFrom_ = 0; // every task before this index is claimed
  size_t pendingBytes_ = 0;  // of tasks that have not run
  size_t pendingTasks_ = 0;
  size_t maxBytes_;
  size_t maxTasks_;
  bool stop_ = false;
  std::vector<PlatformThread> threads_;
};
