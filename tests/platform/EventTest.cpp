/*
 * Tests the manual-reset event and waitAny, which waits on a list of events and returns an index,
 * kWaitTimeout or kWaitFailed. The first tests run on one thread and fix the rules: a wait leaves
 * the signal set, the lowest signalled index wins, a bad list fails at once. The later ones set
 * events from other threads while waitAny blocks, and each joins its threads before it reads their
 * results or lets the events go.
 */
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

// Calls makeEvent once per slot, so each entry can be set without touching the others.
std::vector<platform::EventHandle> makeEvents(int count) {
  std::vector<platform::EventHandle> events;
  for (int i = 0; i < count; ++i) events.push_back(platform::makeEvent());
  return events;
}

TEST(EventTest, ManualResetStaysSignalledUntilReset) {
  platform::Event event;
  EXPECT_FALSE(event.isSet());
  EXPECT_FALSE(event.wait(0));
  event.set();
  EXPECT_TRUE(event.wait(0));
  EXPECT_TRUE(event.wait(platform::kInfinite)) << "a wait does not consume the signal";
  event.reset();
  EXPECT_FALSE(event.wait(10));
}

TEST(EventTest, WaitAnyGivesLowestSignalledIndex) {
  // The order of setting must not matter: with {3, 1} event 3 is set first, yet 1 is the answer.
  // The empty case sets nothing and times out.
  struct Case {
    std::vector<int> signalled;
    int expected;
  };
  const Case cases[] = {
      {{0}, 0}, {{4}, 4}, {{3, 1}, 1}, {{2, 0, 4}, 0}, {{4, 3, 2, 1, 0}, 0}, {{}, platform::kWaitTimeout},
  };
  for (const auto& c : cases) {
    auto events = makeEvents(5);
    for (int index : c.signalled) events[index]->set();
    EXPECT_EQ(platform::waitAny(events, 0), c.expected);
    for (int index : c.signalled) EXPECT_TRUE(events[index]->isSet());
  }
}

TEST(EventTest, WaitAnyOnBadListFails) {
  // With an infinite timeout, a wait that did not refuse the list would hang the test.
  EXPECT_EQ(platform::waitAny({}, platform::kInfinite), platform::kWaitFailed);
  auto events = makeEvents(2);
  events.push_back(nullptr);
  EXPECT_EQ(platform::waitAny(events, platform::kInfinite), platform::kWaitFailed);
}

TEST(EventTest, WaitAnyTimesOutAfterTheTimeout) {
  auto events = makeEvents(3);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::waitAny(events, 50), platform::kWaitTimeout);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(50));
  // The upper bound is loose so that a busy machine does not fail the test; only the lower one is
  // exact.
  EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST(EventTest, WaitAnyWakesWhenAnotherThreadSets) {
  for (int target = 0; target < 4; ++target) {
    auto events = makeEvents(4);
    std::thread setter([&events, target] {
      // The pause gives waitAny time to block first. The expected index is the same if it does
      // not.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      events[target]->set();
    });
    EXPECT_EQ(platform::waitAny(events, platform::kInfinite), target);
    setter.join();
  }
}

TEST(EventTest, EverySetOfManyThreadsIsSeenByWaitersOnOverlappingLists) {
  // Two waiters share some events; each must see all of its events set.
  auto events = makeEvents(8);
  // low holds events 0 to 4 and high 3 to 7, so both waiters watch events 3 and 4.
  const std::vector<platform::EventHandle> low(events.begin(), events.begin() + 5);
  const std::vector<platform::EventHandle> high(events.begin() + 3, events.end());
  // The list is taken by value because each event seen is erased from it. Events stay signalled,
  // so without the erase waitAny would return the same index again and one event would be counted
  // several times.
  auto collect = [](std::vector<platform::EventHandle> list) {
    const int total = static_cast<int>(list.size());
    int seen = 0;
    while (seen < total) {
      const int index = platform::waitAny(list, 5000);
      // The -1 can't equal the expected 5, so a wait that ends without an event shows up as a
      // failed count.
      if (index < 0) return -1;
      list.erase(list.begin() + index);
      ++seen;
    }
    return seen;
  };
  int lowSeen = 0;
  int highSeen = 0;
  std::thread lowWaiter([&] { lowSeen = collect(low); });
  std::thread highWaiter([&] { highSeen = collect(high); });
  std::vector<std::thread> setters;
  for (auto& event : events) setters.emplace_back([event] { event->set(); });
  for (auto& setter : setters) setter.join();
  lowWaiter.join();
  highWaiter.join();
  EXPECT_EQ(lowSeen, 5);
  EXPECT_EQ(highSeen, 5);
}

}  // namespace
