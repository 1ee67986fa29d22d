// Manual-reset events and a wait on several of them at once, over standard
// mutexes and condition variables.
//
// An event stays signalled from set() until reset(); any number of threads
// may wait on it. Events are held by shared pointer (EventHandle), so an
// owner and the threads that signal it can each keep the event alive.
//
// Thread-safety: every operation may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// Timeout that never expires.
constexpr uint32_t kInfinite = 0xFFFFFFFFu;
// Results of waitAny() besides a slot index.
constexpr int kWaitTimeout = -1;
constexpr int kWaitFailed = -2;

class Event;
using EventHandle = std::shared_ptr<Event>;

class Event {
 public:
  explicit Event(bool signalled = false) : signalled_(signalled) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Signals the event and wakes every waiter.
  void set();
  void reset();
  bool isSet() const;
  // True when the event was or became signalled within timeoutMs.
  bool wait(uint32_t timeoutMs);

 private:
  struct Waiter;
  friend int waitAny(const std::vector<EventHandle>& events, uint32_t timeoutMs);
  // The wait of waitAny() over events that the caller keeps alive.
  static int waitFor(Event* const* events, size_t count, uint32_t timeoutMs);

  void attach(Waiter* waiter);
  void detach(Waiter* waiter);

  mutable std::mutex lock_;
  bool signalled_;
  std::vector<Waiter*> waiters_;
};

// A new unsignalled manual-reset event.
EventHandle makeEvent();

// Waits until at least one of the events is signalled and returns the lowest
// index that is; kWaitTimeout when timeoutMs passed first; kWaitFailed for an
// empty list or a null handle. Signalled events stay signalled.
int waitAny(const std::vector<EventHandle>& events, uint32_t timeoutMs);

}  // namespace platform
