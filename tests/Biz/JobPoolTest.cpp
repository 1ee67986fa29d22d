#include "Biz/JobPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Biz/JobThreads.h"

namespace {

using Tavrel::Threading::JobPool;

constexpr std::chrono::milliseconds kLong(20000);

// Tasks of n threads: never more than n at once, all n at once when n wait
// for each other, every task run exactly once before the pool is gone, and
// the pool's threads no longer counted afterwards.
TEST(JobPoolTest, RunsEveryTaskOnAtMostItsThreadsAndJoinsThem) {
  ASSERT_TRUE(Tavrel::Threading::waitForJobThreads(kLong)) << "no job thread before the test";
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    constexpr int kTasks = 60;
    std::mutex lock;
    std::condition_variable changed;
    int running = 0;
    int most = 0;
    std::vector<int> ran(kTasks, 0);
    {
      JobPool pool(threads);
      ASSERT_EQ(pool.threads(), threads);
      EXPECT_EQ(Tavrel::Threading::runningJobThreads(), static_cast<size_t>(threads));
      for (int i = 0; i < kTasks; ++i) {
        ASSERT_TRUE(pool.post([&, i] {
          std::unique_lock<std::mutex> guard(lock);
          ++running;
          most = std::max(most, running);
          changed.notify_all();
          // The first `threads` tasks meet: each waits until all run.
          if (i < threads) changed.wait_for(guard, kLong, [&] { return most >= threads; });
          ++ran[static_cast<size_t>(i)];
          --running;
        }));
      }
    }
    EXPECT_EQ(most, threads);
    EXPECT_EQ(std::count(ran.begin(), ran.end(), 1), kTasks);
    EXPECT_EQ(Tavrel::Threading::runningJobThreads(), 0u);
  }
}

// One thread runs its tasks in the order they were posted, and what a task
// holds is gone once it has run, while the pool still waits for more.
TEST(JobPoolTest, OneThreadRunsTasksInOrderAndDropsWhatTheyHold) {
  std::vector<int> order;
  JobPool pool(1);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.post([&order, i] { order.push_back(i); }));
  auto held = std::make_shared<int>(7);
  const std::weak_ptr<int> watch = held;
  std::mutex lock;
  std::condition_variable ran;
  bool done = false;
  ASSERT_TRUE(pool.post([held = std::move(held), &lock, &ran, &done] {
    std::lock_guard<std::mutex> guard(lock);
    done = true;
    ran.notify_all();
  }));
  {
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(ran.wait_for(guard, kLong, [&] { return done; }));
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  const auto deadline = std::chrono::steady_clock::now() + kLong;
  while (!watch.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(watch.expired()) << "the idle thread still holds its last task";
}

TEST(JobPoolTest, APoolWithoutThreadsRefusesTasks) {
  JobPool pool(0);
  EXPECT_EQ(pool.threads(), 0);
  EXPECT_FALSE(pool.post([] {}));
  bool ran = false;
  EXPECT_EQ(JobPool::runOnEach(0, [&] { ran = true; }), 0);
  EXPECT_FALSE(ran);
}

// A pass's slots: one run per thread, all at once (each waits until every
// one has started), and back only once every run has ended.
TEST(JobPoolTest, RunOnEachRunsTheSlotOnEveryThreadAtOnceAndWaitsForAll) {
  constexpr int kSlots = 3;
  std::mutex lock;
  std::condition_variable changed;
  int started = 0;
  int ended = 0;
  const int ranOn = JobPool::runOnEach(kSlots, [&] {
    std::unique_lock<std::mutex> guard(lock);
    ++started;
    changed.notify_all();
    changed.wait_for(guard, kLong, [&] { return started == kSlots; });
    if (started == kSlots) ++ended;
  });
  EXPECT_EQ(ranOn, kSlots);
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(ended, kSlots);
}

}  // namespace
