// Millisecond tick counter and sleeps of the process.
//
// tickCount() is a 32-bit count of milliseconds from a monotonic clock; it
// wraps every 2^32 ms (about 49.7 days), so callers measure intervals as
// 32-bit unsigned differences. Tests replace the tick source to drive the
// wrap and the once-a-second throttles without waiting.
//
// sleepMs() goes through a replaceable sleeper too. By default it sleeps for
// real, also while a tick source is injected. A TestClock installs both: its
// tick source reads its own counter and its sleeper advances that counter by
// the requested time (and yields) instead of sleeping. Waits on events
// (platform/Event.h) always use real time: they wait for other threads.
//
// Thread-safety: every function may be called from any thread; a source or
// sleeper may be replaced while other threads read the clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

using TickSource = std::function<uint32_t()>;
using Sleeper = std::function<void(uint32_t ms)>;

// Current tick count in milliseconds, wrapping at 2^32.
uint32_t tickCount();

// Waits about ms milliseconds (or lets the installed sleeper advance time).
void sleepMs(uint32_t ms);

// Installs a tick source (an empty function restores the monotonic clock)
// and returns the previous one (empty when it was the monotonic clock).
TickSource setTickSource(TickSource source);

// Installs a sleeper (an empty function restores real sleeping) and returns
// the previous one.
Sleeper setSleeper(Sleeper sleeper);

// A manual clock for tests: while it lives, tickCount() reads its counter
// and sleepMs(ms) advances it by ms. The destructor restores what was
// installed before. Not nestable out of order; one per test at a time.
class TestClock {
 public:
  explicit TestClock(uint32_t start = 0);
  ~TestClock();
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  uint32_t now() const { return now_->load(); }
  void set(uint32_t ticks) { now_->store(ticks); }
  // Moves the clock forward, wrapping at 2^32.
  void advance(uint32_t ms) { now_->fetch_add(ms); }
  // How often tickCount() has read this clock, from any thread.
  uint64_t reads() const { return reads_->load(); }
  // Waits (in real time, up to timeoutMs) until the clock has been read
  // `count` more times than `reads()` gave as `since`: a test that wants to
  // see that a reader acted on a time, or did not, waits for its reads.
  bool waitForReads(uint64_t since, uint64_t count, int timeoutMs = 5000) const;

 private:
  // Shared with the installed hooks, which a thread may still be running
  // when the clock goes away.
  std::shared_ptr<std::atomic<uint32_t>> now_;
  std::shared_ptr<std::atomic<uint64_t>> reads_;
  TickSource previousSource_;
  Sleeper previousSleeper_;
};

}  // namespace platform
