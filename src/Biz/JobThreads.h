// The threads of upload jobs. Every thread started here is counted from its
// start until its function (and everything the function object holds) is
// gone, so that a host living inside another program can wait for all of
// them before its module is unloaded or libcurl's global state is cleaned
// up. A job thread's last instructions after the count drops are the return
// from the wrapper below; a host waits for the count, then for nothing more.
//
// Thread-safety: every function may be called from any thread. A
// JoinableThread object itself belongs to one thread (its owner), like
// std::thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include <boost/thread/thread.hpp>

namespace Tavrel {
namespace Threading {

// Runs `work` on a new detached thread. False (and `work` dropped on the
// calling thread) when no thread could be made.
bool startDetached(std::function<void()> work);

// Job threads that have been started and have not ended yet.
size_t runningJobThreads();

// Waits until no job thread runs; false when some still run after `timeout`.
bool waitForJobThreads(std::chrono::milliseconds timeout);

// A counted job thread that its owner keeps and joins: a stop may wait a
// bounded time for it, then interrupt it (boost::thread interruption: the
// thread sees it at its next interruption point) and join it for good.
class JoinableThread {
 public:
  JoinableThread() = default;
  // Joins a thread still running: the owner must have stopped it. On the
  // held thread itself (whose work dropped the owner's last reference) the
  // thread is let go instead.
  ~JoinableThread();
  JoinableThread(const JoinableThread&) = delete;
  JoinableThread& operator=(const JoinableThread&) = delete;

  // Starts `work`; false when a thread is still held or none could be made.
  bool start(std::function<void()> work);
  // True while a started thread has not been joined.
  bool joinable() const { return thread_.joinable(); }
  // Waits up to `timeout` for the thread to end; true when it ended (and was
  // joined) or none was started.
  bool joinFor(std::chrono::milliseconds timeout);
  // Asks the thread to stop at its next interruption point.
  void interrupt() { thread_.interrupt(); }
  // Waits for the thread to end, however long it takes; on the held thread
  // itself it lets the thread go.
  void join();

 private:
  boost::thread thread_;
};

}  // namespace Threading
}  // namespace Tavrel
