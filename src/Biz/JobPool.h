// A fixed set of job threads that run posted tasks in the order they were
// posted, for passes that hand out many short pieces of work: a file of a
// folder pass costs a thread start and a cold stack per file when each gets
// a thread of its own, and the pool keeps that cost to one per thread (the
// upload pass posts one long task per slot, which takes file after file).
//
// The threads are counted job threads (JobThreads.h). The destructor lets
// the threads finish every task posted so far, then joins them, so nothing
// a task holds outlives the pool's owner. Thread-safety: post() may be
// called from any thread; the pool itself belongs to one owner.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Biz/JobThreads.h"

namespace Tavrel {
namespace Threading {

class JobPool {
 public:
  // Starts up to `threads` threads; fewer when the system gives no more.
  explicit JobPool(int threads);
  ~JobPool();
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;

  // Queues `task` for the next free thread; false (and `task` dropped on the
  // calling thread) when the pool has no thread at all.
  bool post(std::function<void()> task);
  int threads() const { return static_cast<int>(threads_.size()); }

  // Runs `slot` once on each of up to `threads` threads at once, as a pass's
  // slots that each take their next piece of work themselves, and returns
  // once every run has ended: the number of threads it ran on, 0 when none
  // could be started. Each run is posted as soon as its thread is made, so
  // the first slot works while the others start.
  static int runOnEach(int threads, const std::function<void()>& slot);

 private:
  // One more thread; false when the system gives none.
  bool startThread();
  void run();

  std::mutex lock_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;  // guarded by lock_
  bool closing_ = false;                     // guarded by lock_
  std::vector<std::unique_ptr<JoinableThread>> threads_;
};

}  // namespace Threading
}  // namespace Tavrel
