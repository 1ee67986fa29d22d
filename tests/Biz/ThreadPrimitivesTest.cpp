/*
 * Exercises a re-entrant lock, a manual-reset event and an interval timer. The lock and event
 * tests use real threads and join them before reading shared results. The timer tests replace the
 * tick clock with one that is advanced by hand, so they do not wait in real time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "Biz/CriticalSection.h"
#include "Biz/EventHandler.h"
#include "Biz/timer_prc.h"
#include "platform/Clock.h"

namespace {

using Tavrel::System::timer_prc;
using Tavrel::Threading::CriticalSection;
using Tavrel::Threading::EventHandler;

// The lock counts its entries: after three enters and two leaves it is still held.
TEST(CriticalSectionTest, OwnerMayEnterAgainAndOthersWaitUntilFullyLeft) {
  CriticalSection lock;
  lock.enter();
  lock.enter();
  lock.enter();
  // The attempt needs another thread, because the owner itself would get in. That thread also
  // leaves the lock again, and the join makes got readable without a race.
  auto otherGets = [&lock] {
    bool got = false;
    std::thread other([&] {
      got = lock.tryEnter();
      if (got) lock.leave();
    });
    other.join();
    return got;
  };
  EXPECT_FALSE(otherGets());
  lock.leave();
  lock.leave();
  EXPECT_FALSE(otherGets()) << "still entered once";
  lock.leave();
  EXPECT_TRUE(otherGets());
}

TEST(CriticalSectionTest, SerialisesWritersOfManyThreads) {
  CriticalSection lock;
  int64_t counter = 0;  // unguarded but for the lock: a race shows in the sum and in TSan
  int64_t inside = 0;
  bool overlapped = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        std::lock_guard<CriticalSection> outer(lock);
        // With exclusive access each thread finds 0 and makes it 1. If the inner leave() gave up
        // the lock completely, another thread could enter before the decrement and see 2.
        if (++inside != 1) overlapped = true;
        lock.enter();  // nested, as a writer that logs from inside a logged call
        ++counter;
        lock.leave();
        --inside;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 6 * 5000);
  EXPECT_FALSE(overlapped);
}

// A successful wait does not consume the signal, so the second wait(0) succeeds too; reset() is
// what clears it.
TEST(EventHandlerTest, StartsUnsignalledAndIsManualReset) {
  EventHandler handler;
  EXPECT_FALSE(handler.isSet());
  EXPECT_FALSE(handler.wait(10));
  handler.set();
  EXPECT_TRUE(handler.wait(0));
  EXPECT_TRUE(handler.wait(0));
  handler.reset();
  EXPECT_FALSE(handler.isSet());
}

// The thread holds a copy of the handle and signals through it. The order of set and wait does not
// matter, since the signal stays; the short sleep makes it likely that the waiter is already
// blocked.
TEST(EventHandlerTest, SetFromAnotherThreadWakesTheWaiter) {
  EventHandler handler;
  platform::EventHandle copy = handler.handle();
  std::thread setter([copy] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    copy->set();
  });
  EXPECT_TRUE(handler.wait(platform::kInfinite));
  setter.join();
}

// The elapsed time is now minus start in 32-bit unsigned arithmetic: 0x2E7 - 0xFFFFFF00 gives 999.
// Reaching the limit exactly counts as passed, and elapsed is updated even when the answer is
// false.
TEST(TimerPrcTest, PassedMeasuresUnsignedIntervalsAcrossTheWrap) {
  struct Case {
    uint32_t start;
    uint32_t after;
    uint32_t ms;
    bool expected;
    uint32_t elapsed;
  };
  const Case cases[] = {
      {1000, 999, 1000, false, 999},
      {1000, 1000, 1000, true, 1000},
      {1000, 0, 0, true, 0},
      {0xFFFFFF00u, 999, 1000, false, 999},  // now = 0x2E7, wrapped
      {0xFFFFFF00u, 1000, 1000, true, 1000},
      {0xFFFFFFFFu, 1, 1, true, 1},  // now = 0
      {0xFFFFFC18u, 999, 1000, false, 999},  // now = 0xFFFFFFFF, just before the wrap
      {0xFFFFFC18u, 1000, 1000, true, 1000},  // now = 0 exactly at the wrap
      {0, 0xFFFFFFFFu, 1000, true, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    // The timer takes its start from the clock when it is constructed, so the clock must exist
    // first.
    platform::TestClock clock(c.start);
    timer_prc timer;
    EXPECT_EQ(timer.start, c.start);
    clock.advance(c.after);
    EXPECT_EQ(timer.passed(c.ms), c.expected) << "start " << c.start << " after " << c.after;
    EXPECT_EQ(timer.elapsed, c.elapsed);
  }
}

// The start after the restart is 1500 - 256 = 1244, already past the wrap. The next 999 ms are
// measured from there, and the sleep adds the last one.
TEST(TimerPrcTest, RestartMeasuresFromTheNewStart) {
  platform::TestClock clock(0xFFFFFF00u);
  timer_prc timer;
  clock.advance(1500);
  ASSERT_TRUE(timer.passed(1000));
  timer.restart();
  EXPECT_EQ(timer.start, static_cast<uint32_t>(0xFFFFFF00u + 1500u));
  clock.advance(999);
  EXPECT_FALSE(timer.passed(1000));
  platform::sleepMs(1);  // the test clock advances instead of sleeping
  EXPECT_TRUE(timer.passed(1000));
  EXPECT_EQ(timer.elapsed, 1000u);
}

}  // namespace
