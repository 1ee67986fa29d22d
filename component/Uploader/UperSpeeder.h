// Progress block of one transfer: counts the bytes sent, keeps the speed,
// ticks about once a second on a sampler thread of its own and gives the
// texts of the post_process event.
//
// Ownership: a member of its job; the sampler thread borrows the object and
// never outlives it (stop() and the destructor join it).
// Thread-safety: reset(), addSent(), start() and stop() run on the transfer
// thread; the text getters on any thread. The sampler reads the platform
// tick counter, so a test clock drives its ticks. `tick` is raised on the sampler
// thread; connect its slots before start(). stop() joins the sampler, so no
// tick runs once it returns: the owner may then send its final event and
// drop whatever the slots use.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/signals2/signal.hpp>

class SpeedCalculater;

class UperSpeeder {
 public:
  UperSpeeder();
  // Stops and joins a sampler that still runs. Like stop(), must not run
  // from a tick slot.
  ~UperSpeeder();
  UperSpeeder(const UperSpeeder&) = delete;
  UperSpeeder& operator=(const UperSpeeder&) = delete;

  // Raised by the sampler: at once on start(), then about once a second.
  boost::signals2::signal<void()> tick;

  // Total bytes of the transfer; set before start().
  int64_t total = 0;
  std::atomic<int64_t> sent{0};
  std::atomic<int64_t> speed{0};

  // sent = sent0; the meter restarts from sent0.
  void reset(int64_t sent0);
  // sent += n; speed = the meter's speed for the new count.
  void addSent(int64_t n);
  // Starts a new sampler thread (stopping an earlier one first) and returns
  // once its first tick has run.
  void start();
  // Ends the sampler and waits for it; a tick in progress completes first.
  // Must not be called from a tick slot.
  void stop();

  std::string percentText() const;
  std::string timeText() const;
  std::string speedText() const;
  std::string sentText() const;

 private:
  static void samplerThread(UperSpeeder* self, std::shared_ptr<std::atomic<bool>> stop);
  int64_t measure(int64_t bytes);
  void markFirstTick();

  std::unique_ptr<SpeedCalculater> meter_;
  std::mutex meterLock_;
  std::thread sampler_;
  std::shared_ptr<std::atomic<bool>> samplerStop_;
  // Wakes the sampler's poll when stop() is called, and start() when the
  // first tick is done.
  std::mutex wakeLock_;
  std::condition_variable wake_;
  bool firstTickDone_ = false;
  std::atomic<uint32_t> lastTick_{0};
};
