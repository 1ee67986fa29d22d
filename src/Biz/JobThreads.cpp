#include "Biz/JobThreads.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace Tavrel {
namespace Threading {
namespace {

// Never destroyed: a detached thread may end after static destruction began.
struct Counter {
  std::mutex lock;
  std::condition_variable ended;
  size_t running = 0;
};

Counter& counter() {
  static Counter* const instance = new Counter;
  return *instance;
}

void enter() {
  Counter& c = counter();
  std::lock_guard<std::mutex> guard(c.lock);
  ++c.running;
}

void leave() {
  Counter& c = counter();
  std::lock_guard<std::mutex> guard(c.lock);
  if (--c.running == 0) c.ended.notify_all();
}

// Counts a job thread from its creation until its work, and everything the
// work holds (the job's references), has been dropped on that thread. A
// thread that could not be made stops counting when the wrapper goes.
class Counted {
 public:
  explicit Counted(std::function<void()> work) : work_(std::move(work)) { enter(); }
  Counted(Counted&& other) noexcept : work_(std::move(other.work_)), counting_(other.counting_) {
    other.counting_ = false;
  }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  Counted& operator=(Counted&&) = delete;
  ~Counted() { finish(); }

  void operator()() {
    // Also when the work ends by an interruption.
    struct Finish {
      Counted& self;
      ~Finish() { self.finish(); }
    } finish{*this};
    work_();
  }

 private:
  void finish() {
    work_ = nullptr;
    if (counting_) leave();
    counting_ = false;
  }

  std::function<void()> work_;
  bool counting_ = true;
};

}  // namespace

bool startDetached(std::function<void()> work) {
  try {
    std::thread(Counted(std::move(work))).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

size_t runningJobThreads() {
  Counter& c = counter();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.running;
}

bool waitForJobThreads(std::chrono::milliseconds timeout) {
  Counter& c = counter();
  std::unique_lock<std::mutex> guard(c.lock);
  return c.ended.wait_for(guard, timeout, [&c] { return c.running == 0; });
}

JoinableThread::~JoinableThread() { join(); }

bool JoinableThread::start(std::function<void()> work) {
  if (thread_.joinable()) return false;
  try {
    thread_ = boost::thread(Counted(std::move(work)));
    return true;
  } catch (const boost::thread_resource_error&) {
    return false;
  }
}

bool JoinableThread::joinFor(std::chrono::milliseconds timeout) {
  if (!thread_.joinable()) return true;
  return thread_.try_join_for(boost::chrono::milliseconds(timeout.count()));
}

void JoinableThread::join() {
  if (!thread_.joinable()) return;
  // An owner that the thread itself releases last goes on that thread,
  // which cannot wait for itself: it is let go and ends right after.
  if (thread_.get_id() == boost::this_thread::get_id()) {
    thread_.detach();
    return;
  }
  thread_.join();
}

}  // namespace Threading
}  // namespace Tavrel
