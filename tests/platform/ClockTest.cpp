/*
 * Checks the tick source that the whole process shares and the sleep that goes with it. tickCount
 * reads whichever source is installed, the monotonic clock by default; setTickSource swaps it and
 * hands back the previous one. TestClock installs itself for its lifetime and makes sleepMs
 * advance its ticks instead of waiting. Since the source is shared, each test has to leave the
 * default in place for the next.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

TEST(ClockTest, MonotonicClockAdvancesInMilliseconds) {
  const uint32_t before = platform::tickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const uint32_t after = platform::tickCount();
  // Unsigned subtraction gives the right distance even if the counter wraps between the readings.
  // The bound leaves 1 ms of slack.
  EXPECT_GE(static_cast<uint32_t>(after - before), 19u);
  EXPECT_LT(static_cast<uint32_t>(after - before), 5000u);
}

TEST(ClockTest, InjectedSourceIsReadAndReplacedSourceComesBack) {
  uint32_t fixed = 0xFFFFFF00u;
  // The lambda holds a reference, so changing the variable moves the clock without installing it
  // again.
  platform::TickSource previous = platform::setTickSource([&fixed] { return fixed; });
  EXPECT_FALSE(previous) << "the default is the monotonic clock";
  EXPECT_EQ(platform::tickCount(), 0xFFFFFF00u);
  // 0xFFFFFF00 + 0x200 is 0x100000100, of which 32 bits keep 0x100.
  fixed += 0x200;  // wraps
  EXPECT_EQ(platform::tickCount(), 0x100u);

  // The previous source is an empty function; installing it again selects the monotonic clock and
  // returns the injected one.
  platform::TickSource mine = platform::setTickSource(std::move(previous));
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine(), 0x100u);
  const uint32_t real = platform::tickCount();
  EXPECT_NE(real, 0x100u) << "the monotonic clock is back";
}

TEST(ClockTest, TestClockAdvancesOnSleepInsteadOfSleeping) {
  // Starts 16 ticks before the wrap, so the 60000 ms sleep ends at 59984 and advancing by 16 more
  // gives 60000.
  platform::TestClock clock(0xFFFFFFF0u);
  EXPECT_EQ(platform::tickCount(), 0xFFFFFFF0u);
  const auto start = std::chrono::steady_clock::now();
  platform::sleepMs(60000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(platform::tickCount(), static_cast<uint32_t>(0xFFFFFFF0u + 60000u));
  clock.advance(16);
  EXPECT_EQ(platform::tickCount(), static_cast<uint32_t>(0xFFFFFFF0u + 60016u));
  clock.set(7);
  EXPECT_EQ(clock.now(), 7u);
}

TEST(ClockTest, TestClockRestoresWhatWasInstalledBefore) {
  platform::setTickSource([] { return 42u; });
  {
    platform::TestClock clock(5);
    EXPECT_EQ(platform::tickCount(), 5u);
  }
  EXPECT_EQ(platform::tickCount(), 42u);
  // Needed for the real sleep below and for later tests, as the source of 42 would otherwise stay
  // installed.
  platform::setTickSource(nullptr);
  const auto start = std::chrono::steady_clock::now();
  platform::sleepMs(30);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29))
      << "without a test clock a sleep is real";
}

TEST(ClockTest, SourceMayBeSwappedWhileOtherThreadsReadAndSleep) {
  // Test clocks 0..199, each advanced by one sleep: their readings lie in
  // 0..200. Anything else must come from the monotonic clock.
  constexpr uint32_t kLastTestTick = 200;
  const uint32_t realBefore = platform::tickCount();
  // Sized before the threads start, so the references they hold stay valid. Each thread writes
  // only its own list, and the lists are read after the joins.
  std::vector<std::vector<uint32_t>> seen(4);
  std::vector<std::thread> readers;
  std::atomic<bool> done{false};
  for (auto& values : seen) {
    readers.emplace_back([&done, &values] {
      while (!done) {
        // The cap bounds memory at 4 lists of 100000 values, about 1.6 MB.
        if (values.size() < 100000) values.push_back(platform::tickCount());
        // Sleeping 0 ms goes through the sleep path without advancing the test clock; any other
        // amount would upset the i + 1 check below.
        platform::sleepMs(0);
      }
    });
  }
  for (uint32_t i = 0; i < 200; ++i) {
    platform::TestClock clock(i);
    platform::sleepMs(1);
    EXPECT_EQ(platform::tickCount(), i + 1);
  }
  done = true;
  for (auto& reader : readers) reader.join();
  const uint32_t realAfter = platform::tickCount();
  EXPECT_GT(realAfter, kLastTestTick) << "the monotonic clock is back";

  for (const auto& values : seen) {
    for (uint32_t value : values) {
      const bool fromTestClock = value <= kLastTestTick;
      // Measured as a distance from the first reading, so a wrap does no harm: from 0xFFFFFFF0 to
      // 0x200 the span is 0x210, and a value of 0x100 lies at 0x110, inside it.
      const bool fromRealClock = static_cast<uint32_t>(value - realBefore) <= realAfter - realBefore;
      ASSERT_TRUE(fromTestClock || fromRealClock) << "a reading from neither clock: " << value;
    }
  }
}

}  // namespace
