#include "component/Uploader/UperSpeeder.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Clock.h"

namespace {

// The time left is (total - sent) / speed: (3000 - 1000) / 500 gives 4 s, and 9 GB at 1 MB/s gives
// 9216 s, or 02:33:36. A remainder under one second, or a sent count past the total, shows 1 s,
// while zero speed or zero total shows 00:00:00. Decimals are cut, not rounded: 4000 / 1024 =
// 3.906 reads 3.90 KB.
TEST(UperSpeederTexts, FromCounters) {
  struct Case {
    int64_t total, sent, speed;
    const char *percent, *time, *lenPost, *speedText;
  } cases[] = {
      {2000, 0, 0, "0%", "00:00:00", "0bytes", "0byte/s"},
      {2000, 2000, 100, "100%", "00:00:00", "1.95 KB", "100bytes/s"},
      {3000, 1000, 500, "33.33%", "00:00:04", "1000bytes", "500bytes/s"},
      {3000, 1000, 5000, "33.33%", "00:00:01", "1000bytes", "4.88 KB/s"},
      {3000, 4000, 100, "133.33%", "00:00:01", "3.90 KB", "100bytes/s"},
      {5000, 1023, 0, "20.46%", "00:00:00", "1023bytes", "0byte/s"},
      {0, 10, 10, "0%", "00:00:00", "10bytes", "10bytes/s"},
      {int64_t{10} << 30, int64_t{1} << 30, int64_t{1} << 20, "10.00%", "02:33:36", "1.00 GB", "1.00 MB/s"},
  };
  for (const auto& c : cases) {
    UperSpeeder speeder;
    speeder.total = c.total;
    speeder.sent = c.sent;
    speeder.speed = c.speed;
    EXPECT_EQ(speeder.percentText(), c.percent) << c.total << "/" << c.sent;
    EXPECT_EQ(speeder.timeText(), c.time) << c.total << "/" << c.sent;
    EXPECT_EQ(speeder.sentText(), c.lenPost) << c.sent;
    EXPECT_EQ(speeder.speedText(), c.speedText) << c.speed;
  }
}

// Waits (in real time) until the count reaches `n`.
bool reaches(const std::atomic<int>& count, int n) {
  // Gives up after 500 rounds of 10 ms, about five seconds, so a missing tick fails the test
  // instead of hanging it.
  for (int i = 0; i < 500; ++i) {
    if (count.load() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(UperSpeederSampler, TicksAtOnceThenEverySecondOfTheClock) {
  platform::TestClock clock(0xFFFFFC00u);  // wraps during the test
  UperSpeeder speeder;
  std::atomic<int> ticks{0};
  speeder.tick.connect([&] { ++ticks; });
  speeder.total = 100;
  speeder.reset(0);
  speeder.start();
  // start() returns after the first tick.
  EXPECT_EQ(ticks.load(), 1);
  clock.advance(999);
  // Three reads: the sampler looked at 999 and, had it ticked, measured and
  // ticked before its next look.
  ASSERT_TRUE(clock.waitForReads(clock.reads(), 3));
  EXPECT_EQ(ticks.load(), 1);
  clock.advance(1);
  EXPECT_TRUE(reaches(ticks, 2));
  clock.advance(1000);
  EXPECT_TRUE(reaches(ticks, 3));
  speeder.stop();
  const int stopped = ticks.load();
  // A stopped sampler has been joined: nothing of it reads the clock again.
  const uint64_t readsAtStop = clock.reads();
  clock.advance(5000);
  EXPECT_EQ(ticks.load(), stopped);
  EXPECT_EQ(clock.reads(), readsAtStop);
  // A second transfer of the same object ticks again at once.
  speeder.start();
  EXPECT_EQ(ticks.load(), stopped + 1);
}

// Bytes held from an earlier run go in through reset() and count towards sent but not speed. The 3
// MB added later, averaged over three slots, give 1 MB/s; had the held 10 MB counted, the speed
// would be higher.
TEST(UperSpeederSampler, ResumedTransferMeasuresOnlyNewBytes) {
  platform::TestClock clock(1000);
  UperSpeeder speeder;
  std::atomic<int> ticks{0};
  speeder.tick.connect([&] { ++ticks; });
  const int64_t held = int64_t{10} << 20;
  speeder.total = int64_t{20} << 20;
  speeder.reset(held);
  speeder.start();
  EXPECT_EQ(speeder.sent.load(), held);
  EXPECT_EQ(speeder.speed.load(), 0);
  clock.advance(1000);
  speeder.addSent(int64_t{3} << 20);
  // The mean of three slots, only one of them filled.
  EXPECT_EQ(speeder.speed.load(), int64_t{1} << 20);
  EXPECT_EQ(speeder.sent.load(), held + (int64_t{3} << 20));
  speeder.stop();
}

TEST(UperSpeederSampler, StopWithoutStartAndDestructionWhileRunning) {
  UperSpeeder idle;
  idle.stop();
  // Declared outside the inner scope so that the counter outlives the speeder whose handler writes
  // to it.
  std::atomic<int> ticks{0};
  {
    UperSpeeder running;
    running.tick.connect([&] { ++ticks; });
    running.start();
  }
  EXPECT_EQ(ticks.load(), 1);
}

}  // namespace
