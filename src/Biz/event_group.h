// Pool of worker slots, each a manual-reset event: a loop thread starts one
// worker per free slot, each worker signals its slot when it ends, and the
// loop waits for any finished slot, returns it to the back of the free list
// and raises slotFreed to start the next worker from the front. So n
// running workers rotate through all slots and at most n run at once.
//
// Thread-safety: every operation, and every slotFreed slot, runs on the one
// loop thread that owns the group. Worker threads touch only their item's
// event. Items handed out stay valid after a reset or the group's end.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "Biz/event_item.h"
#include "platform/Event.h"

class event_group {
 public:
  // A group of 5 free slots.
  event_group();
  event_group(const event_group&) = delete;
  event_group& operator=(const event_group&) = delete;

  // Raised by waitAny() after it has returned a finished slot to the pool.
  boost::signals2::signal<void()> slotFreed;

  // Replaces every slot by count (at least 0) new free ones, in index order.
  void reset(int32_t count);
  // Grows the group to count slots when it is smaller, then acquires count
  // items and signals each, so a waiter finds count finished slots at once.
  void prime(int32_t count);
  // Takes the item at the front of the free list; null when none is free.
  std::shared_ptr<event_item> acquire();
  // Resets the slot's event and appends it to the free list unless it is
  // already there; an unknown index changes nothing.
  void release(int32_t index);
  // Waits for any signalled slot, releases the lowest one and raises
  // slotFreed. Returns its index, or platform::kWaitTimeout /
  // platform::kWaitFailed, when nothing changed.
  int waitAny(uint32_t timeoutMs);
  // Releases finished slots, without raising slotFreed, until every slot is
  // free; timeoutMs bounds each round, after which it simply waits again.
  // True when every slot is free; false when the wait failed.
  bool waitAll(uint32_t timeoutMs);
  bool allFree() const;

  int32_t capacity() const { return static_cast<int32_t>(handles_.size()); }
  // The slots' events in index order, as waitAny() waits on them.
  const std::vector<platform::EventHandle>& handles() const { return handles_; }
  int32_t freeCount() const { return static_cast<int32_t>(freeList_.size()); }

 private:
  std::vector<platform::EventHandle> handles_;
  std::unordered_map<int32_t, std::shared_ptr<event_item>> items_;
  std::deque<std::shared_ptr<event_item>> freeList_;
};
