/*
 * Drives event_group, a pool of numbered slots that are free, held by a worker or signalled. A
 * worker takes an item with acquire() and signals it when done; waitAny() collects a signalled
 * slot, puts it at the back of the free list and raises slotFreed, whose handler can start the
 * next worker. prime() signals slots in advance to set this cycle going, and waitAll() gathers the
 * remaining slots without raising slotFreed. The last test runs whole batches of jobs through the
 * cycle with real threads.
 */
#include "Biz/event_group.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Indices of the signalled slots, in index order.
std::vector<int> signalledSlots(const event_group& group) {
  std::vector<int> signalled;
  for (size_t i = 0; i < group.handles().size(); ++i) {
    if (group.handles()[i]->isSet()) signalled.push_back(static_cast<int>(i));
  }
  return signalled;
}

// Indices of the free list, front first; empties the list.
std::vector<int> drainFreeList(event_group& group) {
  std::vector<int> order;
  while (auto item = group.acquire()) order.push_back(item->index);
  return order;
}

TEST(EventGroupTest, OperationsLeaveTheExpectedSlots) {
  // One row is a sequence of calls and the state it must leave. freeOrder is the free list from
  // front to back, so it pins the order in which later acquire() calls hand out slots.
  struct Case {
    std::string name;
    std::function<void(event_group&, std::vector<int>& acquiredBySlot)> steps;
    int32_t capacity;
    std::vector<int> signalled;
    std::vector<int> acquiredBySlot;  // items that slotFreed handlers acquired
    std::vector<int> freeOrder;
  };
  const Case cases[] = {
      {"new group", [](event_group&, std::vector<int>&) {}, 5, {}, {}, {0, 1, 2, 3, 4}},
      {"prime 3", [](event_group& g, std::vector<int>&) { g.prime(3); }, 5, {0, 1, 2}, {}, {3, 4}},
      {"first waitAny after prime 3",
       [](event_group& g, std::vector<int>& acquired) {
         g.prime(3);
         // After prime(3) the free list is 3, 4. Collecting slot 0 appends it, giving 3, 4, 0, and
         // the handler takes 3 from the front, which leaves 4, 0 and the signals of 1 and 2.
         g.slotFreed.connect([&g, &acquired] { acquired.push_back(g.acquire()->index); });
         EXPECT_EQ(g.waitAny(platform::kInfinite), 0);
       },
       5, {1, 2}, {3}, {4, 0}},
      {"prime beyond capacity grows the group",
       [](event_group& g, std::vector<int>&) { g.prime(10); }, 10,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, {}},
      {"release of unknown indices",
       [](event_group& g, std::vector<int>&) {
         // A new group has slots 0 to 4, so 5 is the first index past the end.
         g.release(5);
         g.release(-1);
         g.release(1000);
       },
       5, {}, {}, {0, 1, 2, 3, 4}},
      {"release of a slot that is already free is not listed twice",
       [](event_group& g, std::vector<int>&) {
         g.release(2);
         g.release(2);
       },
       5, {}, {}, {0, 1, 2, 3, 4}},
      {"released slots go to the back in release order",
       [](event_group& g, std::vector<int>&) {
         // prime(4) leaves slot 4 as the one free slot, so 2 and 0 line up behind it. release()
         // also clears the signal: 1 and 3 stay signalled.
         g.prime(4);
         g.release(2);
         g.release(0);
       },
       5, {1, 3}, {}, {4, 2, 0}},
      {"reset after prime frees every slot",
       [](event_group& g, std::vector<int>&) {
         g.prime(5);
         g.reset(3);
       },
       3, {}, {}, {0, 1, 2}},
      {"negative reset gives an empty group",
       [](event_group& g, std::vector<int>&) { g.reset(-4); }, 0, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    event_group group;
    std::vector<int> acquired;
    c.steps(group, acquired);
    EXPECT_EQ(group.capacity(), c.capacity);
    EXPECT_EQ(static_cast<int32_t>(group.handles().size()), c.capacity);
    EXPECT_EQ(signalledSlots(group), c.signalled);
    EXPECT_EQ(acquired, c.acquiredBySlot);
    // Has to come before the drain below, which takes the items that allFree() counts.
    EXPECT_EQ(group.allFree(), static_cast<int32_t>(c.freeOrder.size()) == c.capacity);
    EXPECT_EQ(drainFreeList(group), c.freeOrder);
  }
}

TEST(EventGroupTest, ItemsHoldTheGroupsOwnHandles) {
  event_group group;
  for (int i = 0; i < group.capacity(); ++i) {
    auto item = group.acquire();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->index, i);
    EXPECT_EQ(item->event, group.handles()[i]);
  }
  EXPECT_FALSE(group.acquire()) << "an empty free list gives no item";
}

// Both primed slots are collected first, which makes all five free; one is then taken and never
// signalled, so four stay free and the wait has nothing to collect. The handler is connected after
// the two successful waits, so raised would count the timed-out one alone.
TEST(EventGroupTest, WaitAnyThatTimesOutChangesNothing) {
  event_group group;
  group.prime(2);
  ASSERT_EQ(group.waitAny(0), 0);
  ASSERT_EQ(group.waitAny(0), 1);
  auto held = group.acquire();  // a worker that has not finished
  int raised = 0;
  group.slotFreed.connect([&raised] { ++raised; });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(group.waitAny(40), platform::kWaitTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
  EXPECT_EQ(raised, 0);
  EXPECT_EQ(group.freeCount(), 4);
  EXPECT_FALSE(group.allFree());
}

// With no slot to wait for, an infinite wait would hang, so waitAny() reports failure at once. For
// the other two calls, no slots means that none is missing.
TEST(EventGroupTest, WaitAnyOnAnEmptyGroupFails) {
  event_group group;
  group.reset(0);
  EXPECT_EQ(group.waitAny(platform::kInfinite), platform::kWaitFailed);
  EXPECT_TRUE(group.allFree());
  EXPECT_TRUE(group.waitAll(platform::kInfinite));
}

TEST(EventGroupTest, WaitAllWithEverySlotFreeReturnsAtOnce) {
  event_group group;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(group.waitAll(platform::kInfinite));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(EventGroupTest, WaitAllCollectsRunningWorkersWithoutDispatching) {
  event_group group;
  int raised = 0;
  group.slotFreed.connect([&raised] { ++raised; });
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i) {
    auto item = group.acquire();
    workers.emplace_back([item, i] {
      // Sleeps of 15, 10 and 5 ms make the workers finish in the reverse of their starting order,
      // each later than the 1 ms round of waitAll().
      std::this_thread::sleep_for(std::chrono::milliseconds(5 * (3 - i)));
      item->signal();
    });
  }
  // A short round timeout: the wait goes on until every slot is back.
  EXPECT_TRUE(group.waitAll(1));
  for (auto& worker : workers) worker.join();
  EXPECT_TRUE(group.allFree());
  EXPECT_EQ(raised, 0);
  EXPECT_TRUE(signalledSlots(group).empty());
}

TEST(EventGroupTest, HeldItemOutlivesResetAndTheGroup) {
  std::shared_ptr<event_item> held;
  {
    event_group group;
    held = group.acquire();
    group.reset(5);
    // reset() gave the group new events, so this signal reaches the old event that the item still
    // shares and must not mark a slot of the new set.
    held->signal();  // a late worker
    EXPECT_TRUE(signalledSlots(group).empty());
    EXPECT_TRUE(group.allFree());
  }
  held->signal();
  EXPECT_TRUE(held->event->isSet());
}

// Workers over a pool, driven the way a folder pass drives it: every job runs
// exactly once and never more than `workers` at a time.
TEST(EventGroupTest, WorkersRotateThroughAllSlots) {
  struct Case {
    int32_t workers;
    int jobs;
  };
  // The rows cover pools with spare slots, pools with none (5 and 10 workers), one that grows past
  // the default five, and one with fewer jobs than workers.
  const Case cases[] = {{3, 200}, {1, 20}, {4, 50}, {5, 100}, {10, 150}, {4, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE("workers " + std::to_string(c.workers) + " jobs " + std::to_string(c.jobs));
    event_group group;
    std::vector<std::atomic<int>> runs(static_cast<size_t>(c.jobs));
    std::atomic<int> running{0};
    std::atomic<int> mostRunning{0};
    std::vector<std::thread> threads;
    std::set<int> slotsUsed;
    // nextJob, threads and slotsUsed are touched by the handler, which waitAny() runs on this
    // thread, and need no lock. The counters that workers change are atomic.
    int nextJob = 0;
    // The freed slot is back in the list before the handler runs; with 5 workers on 5 slots,
    // acquire() would otherwise find nothing. Once the jobs run out the handler takes no item, so
    // slots stay free.
    group.slotFreed.connect([&] {
      if (nextJob >= c.jobs) return;
      auto item = group.acquire();
      ASSERT_TRUE(item);
      slotsUsed.insert(item->index);
      const int job = nextJob++;
      // item and job are captured by value because they are locals of a handler that returns while
      // the worker still runs.
      threads.emplace_back([&, item, job] {
        const int now = ++running;
        int seen = mostRunning.load();
        // Raises the maximum without a lock. A failed exchange loads the current value into seen:
        // with now = 3, if another worker has just stored 4, the loop ends and 4 stays.
        while (now > seen && !mostRunning.compare_exchange_weak(seen, now)) {
        }
        ++runs[static_cast<size_t>(job)];
        // Long enough for the loop to collect the primed slots first: a slot
        // that finishes at once is the lowest signalled one again and again.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Has to precede signal(): the loop may start the next worker as soon as the slot is
        // signalled, and running would then exceed the limit for a moment.
        --running;
        item->signal();
      });
    });
    group.prime(c.workers);
    for (;;) {
      ASSERT_GE(group.waitAny(platform::kInfinite), 0);
      if (group.allFree()) break;
      // No job is left to hand out, so the other slots are gathered in one call. With 4 workers
      // and 2 jobs this happens after two rounds, while primed slots 2 and 3 are still signalled.
      if (nextJob >= c.jobs) {
        ASSERT_TRUE(group.waitAll(platform::kInfinite));
        break;
      }
    }
    // The workers hold references to locals of this round, so they must end before the counters
    // are read and go out of scope.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(nextJob, c.jobs);
    for (int job = 0; job < c.jobs; ++job) EXPECT_EQ(runs[static_cast<size_t>(job)].load(), 1) << job;
    EXPECT_LE(mostRunning.load(), c.workers);
    EXPECT_TRUE(group.allFree());
    const int32_t capacity = std::max<int32_t>(5, c.workers);
    EXPECT_EQ(group.capacity(), capacity);
    // With a spare slot, freed slots queue behind the spare ones, so every
    // slot gets its turn.
    if (c.workers < capacity && c.jobs >= capacity) {
      EXPECT_EQ(static_cast<int32_t>(slotsUsed.size()), capacity);
    }
  }
}

}  // namespace
