#include "Biz/JobThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <boost/thread/thread.hpp>

namespace {

using std::chrono::milliseconds;
using Tavrel::Threading::JoinableThread;

constexpr milliseconds kLong(20000);
constexpr milliseconds kShort(50);

// A gate job threads wait at until the test opens it.
class Gate {
 public:
  void wait() {
    std::unique_lock<std::mutex> lock(lock_);
    opened_.wait(lock, [this] { return open_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(lock_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Held by a thread's work; says whether it was destroyed, as a job the
// thread held would be.
struct Held {
  explicit Held(std::atomic<int>& destroyed) : destroyed(destroyed) {}
  ~Held() { destroyed.fetch_add(1); }
  std::atomic<int>& destroyed;
};

TEST(JobThreadsTest, DetachedThreadsCountUntilWhatTheyHoldIsGone) {
  ASSERT_TRUE(Tavrel::Threading::waitForJobThreads(kLong)) << "no job thread before the test";
  for (int threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    Gate gate;
    std::atomic<int> destroyed{0};
    for (int i = 0; i < threads; ++i) {
      auto held = std::make_shared<Held>(destroyed);
      ASSERT_TRUE(Tavrel::Threading::startDetached([held, &gate] { gate.wait(); }));
    }
    EXPECT_EQ(Tavrel::Threading::runningJobThreads(), static_cast<size_t>(threads));
    EXPECT_FALSE(Tavrel::Threading::waitForJobThreads(kShort)) << "the threads wait at the gate";
    gate.open();
    ASSERT_TRUE(Tavrel::Threading::waitForJobThreads(kLong));
    EXPECT_EQ(destroyed.load(), threads) << "a thread stopped counting while it still held its job";
    EXPECT_EQ(Tavrel::Threading::runningJobThreads(), 0u);
  }
}

TEST(JobThreadsTest, JoinableThreadIsCountedJoinedAndInterrupted) {
  ASSERT_TRUE(Tavrel::Threading::waitForJobThreads(kLong));
  std::atomic<int> destroyed{0};
  std::atomic<bool> interrupted{false};
  {
    JoinableThread thread;
    EXPECT_TRUE(thread.joinFor(kShort)) << "nothing started: nothing to wait for";
    auto held = std::make_shared<Held>(destroyed);
    ASSERT_TRUE(thread.start([held, &interrupted] {
      try {
        boost::this_thread::sleep_for(boost::chrono::seconds(600));
      } catch (const boost::thread_interrupted&) {
        interrupted = true;
        throw;
      }
    }));
    held.reset();
    EXPECT_FALSE(thread.start([] {})) << "a second thread while one is held";
    EXPECT_EQ(Tavrel::Threading::runningJobThreads(), 1u);
    EXPECT_FALSE(thread.joinFor(kShort)) << "the thread sleeps";
    EXPECT_TRUE(thread.joinable());
    thread.interrupt();
    ASSERT_TRUE(thread.joinFor(kLong));
    EXPECT_FALSE(thread.joinable());
    EXPECT_TRUE(interrupted.load());
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_EQ(Tavrel::Threading::runningJobThreads(), 0u);

    // The same object runs a next thread; its destructor joins it.
    Gate gate;
    ASSERT_TRUE(thread.start([&gate] { gate.wait(); }));
    gate.open();
  }
  EXPECT_EQ(Tavrel::Threading::runningJobThreads(), 0u);
}

// The owner of a kept thread may be released last by that very thread (a
// job whose pass holds it): the thread is let go, not joined by itself.
TEST(JobThreadsTest, AnOwnerReleasedOnItsOwnThreadLetsItGo) {
  struct Owner {
    JoinableThread thread;
  };
  auto owner = std::make_shared<Owner>();
  Gate go;
  Gate released;
  ASSERT_TRUE(owner->thread.start([held = owner, &go, &released]() mutable {
    go.wait();
    held.reset();
    released.open();
  }));
  owner.reset();
  go.open();
  released.wait();
  EXPECT_TRUE(Tavrel::Threading::waitForJobThreads(kLong));
}

}  // namespace
