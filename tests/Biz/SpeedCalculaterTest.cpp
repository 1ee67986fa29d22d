/*
 * Checks a transfer speed meter against a test clock that moves only when a step advances it. A
 * call at least 1000 ms after the last sample stores the growth of the byte count in one of three
 * slots and returns the sum divided by three; earlier calls return the cached value. restart()
 * sets the starting count and time, so it comes before the calls it should affect.
 */
#include "Biz/SpeedCalculater.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace {

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kGiB = 1024 * kMiB;

struct Step {
  uint32_t advanceMs;  // clock moves this far before the call
  int64_t bytesDone;
  int64_t expected;
};

// restartBytes has an effect only when restart is true.
struct Scenario {
  std::string name;
  uint32_t clockStart;
  bool restart;
  int64_t restartBytes;
  std::vector<Step> steps;
};

// In the first scenario the growths 3000 and 6000 give 9000 / 3 = 3000, and empty samples then
// replace them one by one: 6000 / 3 = 2000, then 0. In the scenario that goes back, the last sum
// is 0 + 3000 - 1500, which gives 500.
TEST(SpeedCalculaterTest, SamplesAtMostOncePerSecondAndAveragesThreeDeltas) {
  const Scenario scenarios[] = {
      {"cached between samples, three empty samples bring it to 0",
       5000,
       true,
       0,
       {{200, 500, 0},
        {800, 3000, 1000},
        {500, 9000, 1000},
        {500, 9000, 3000},
        {1000, 9000, 3000},
        {1000, 9000, 2000},
        {1000, 9000, 0}}},
      {"slots are reused in the order 0, 1, 2, 0",
       5000,
       true,
       0,
       {{1000, 300, 100}, {1000, 900, 300}, {1000, 1800, 600}, {1000, 3000, 900}}},
      {"bytes the server already held do not count",
       5000,
       true,
       2 * kGiB,
       {{1000, 2 * kGiB + 3 * kMiB, kMiB}}},
      {"the mean divides by three also after a long gap",
       5000,
       true,
       0,
       {{5000, 3000, 1000}}},
      {"the mean is truncated toward zero", 5000, true, 0, {{1000, 1000, 333}, {1000, 1001, 333}}},
      {"a count that goes back lowers the mean, a sum at or below 0 gives 0",
       5000,
       true,
       0,
       {{1000, 3000, 1000}, {1000, 1500, 500}, {1000, 0, 0}, {1000, 0, 0}, {1000, 3000, 500}}},
      {"the wrap of the tick counter between calls",
       0xFFFFFE00u,
       true,
       0,
       {{999, 3000, 0}, {1, 3000, 1000}, {999, 6000, 1000}, {1, 6000, 2000}}},
      {"a meter never restarted measures from tick 0", 500, false, 0, {{0, 300, 0}, {500, 300, 100}}},
  };
  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    // The meter is not handed this clock, so the clock has to be in place before the meter is
    // made.
    platform::TestClock clock(scenario.clockStart);
    SpeedCalculater meter;
    if (scenario.restart) meter.restart(scenario.restartBytes);
    for (size_t i = 0; i < scenario.steps.size(); ++i) {
      const Step& step = scenario.steps[i];
      clock.advance(step.advanceMs);
      EXPECT_EQ(meter.calc(step.bytesDone), step.expected) << "step " << i;
    }
  }
}

// The call right after the restart returns 0 and must not become a new baseline: the next sample
// is 3100 - 100 = 3000, which gives 1000.
TEST(SpeedCalculaterTest, RestartClearsSamplesAndCachedSpeed) {
  platform::TestClock clock(0);
  SpeedCalculater meter;
  meter.restart(0);
  clock.advance(1000);
  ASSERT_EQ(meter.calc(30000), 10000);
  clock.advance(10);
  meter.restart(100);
  EXPECT_EQ(meter.calc(100000), 0) << "within 1000 ms of the restart";
  clock.advance(1000);
  EXPECT_EQ(meter.calc(3100), 1000) << "old samples are gone";
}

}  // namespace
