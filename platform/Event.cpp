/*
 * Puts a thread to sleep until one of several events is signalled. A wait hangs one Waiter from
 * its own stack on each event, scans the events, sleeps if none is set, and takes the Waiter off
 * again before returning. set() locks the event first and the waiter second; the waiting thread
 * releases the waiter's lock before it touches an event, so the two cannot deadlock.
 */
#include "platform/Event.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

namespace platform {

// One waiting thread. Events that are set while it waits flag it and wake
// it; it then rescans its events in index order.
struct Event::Waiter {
  std::mutex lock;
  std::condition_variable wake;
  // Guarded by `lock`. It remembers a set() that comes between the scan and the sleep, when a
  // notification alone would be lost.
  bool woken = false;
};

void Event::set() {
  std::lock_guard<std::mutex> guard(lock_);
  signalled_ = true;
  // lock_ is held for the whole loop, so detach() blocks until it ends and no Waiter leaves its
  // thread's stack while used here.
  for (Waiter* waiter : waiters_) {
    std::lock_guard<std::mutex> waiterGuard(waiter->lock);
    waiter->woken = true;
    waiter->wake.notify_one();
  }
}

void Event::reset() {
  std::lock_guard<std::mutex> guard(lock_);
  signalled_ = false;
}

bool Event::isSet() const {
  std::lock_guard<std::mutex> guard(lock_);
  return signalled_;
}

void Event::attach(Waiter* waiter) {
  std::lock_guard<std::mutex> guard(lock_);
  waiters_.push_back(waiter);
}

void Event::detach(Waiter* waiter) {
  std::lock_guard<std::mutex> guard(lock_);
  // Removes every entry of this waiter, so an event listed twice in one wait is cleared by the
  // first call.
  waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), waiter), waiters_.end());
}

EventHandle makeEvent() { return std::make_shared<Event>(); }

int Event::waitFor(Event* const* events, size_t count, uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  Event::Waiter waiter;
  for (size_t i = 0; i < count; ++i) events[i]->attach(&waiter);
  int result = kWaitTimeout;
  for (;;) {
    // Attached before scanning: a set() after the scan flags the waiter.
    auto found = std::find_if(events, events + count, [](Event* event) { return event->isSet(); });
    if (found != events + count) {
      result = static_cast<int>(found - events);
      break;
    }
    std::unique_lock<std::mutex> guard(waiter.lock);
    if (timeoutMs == kInfinite) {
      waiter.wake.wait(guard, [&] { return waiter.woken; });
    } else if (!waiter.wake.wait_until(guard, deadline, [&] { return waiter.woken; })) {
      break;
    }
    // Another thread may have reset the event by now; the next scan then finds nothing and the
    // thread sleeps again, still under the first deadline.
    waiter.woken = false;
  }
  for (size_t i = 0; i < count; ++i) events[i]->detach(&waiter);
  return result;
}

int waitAny(const std::vector<EventHandle>& events, uint32_t timeoutMs) {
  std::vector<Event*> raw;
  raw.reserve(events.size());
  for (const auto& event : events) {
    if (!event) return kWaitFailed;
    raw.push_back(event.get());
  }
  if (raw.empty()) return kWaitFailed;
  return Event::waitFor(raw.data(), raw.size(), timeoutMs);
}

bool Event::wait(uint32_t timeoutMs) {
  Event* self = this;
  return waitFor(&self, 1, timeoutMs) == 0;
}

}  // namespace platform
