/*
 * Reads time and sleeps through two replaceable hooks, falling back to the steady clock and a real
 * sleep when a hook is empty. Readers take a shared reference under one mutex, so a replaced hook
 * survives until its last caller returns. TestClock installs both hooks over shared counters and
 * puts the previous ones back on destruction.
 */
#include "platform/Clock.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {
namespace {

// The hooks are copied out under the lock and called outside it, so a hook
// may itself read the clock and a replacement never waits for a caller.
std::mutex hooksLock;
std::shared_ptr<const TickSource> tickSource;
std::shared_ptr<const Sleeper> sleeper;

// Takes the global by reference so that the copy happens under the lock, not at the call.
template <typename Hook>
std::shared_ptr<const Hook> current(const std::shared_ptr<const Hook>& hook) {
  std::lock_guard<std::mutex> guard(hooksLock);
  return hook;
}

template <typename Hook>
Hook replace(std::shared_ptr<const Hook>& hook, Hook next) {
  auto installed = next ? std::make_shared<const Hook>(std::move(next)) : nullptr;
  // Declared after `installed`, so the lock is released before the old hook can be destroyed.
  std::lock_guard<std::mutex> guard(hooksLock);
  std::swap(hook, installed);
  return installed ? *installed : Hook();
}

}  // namespace

uint32_t tickCount() {
  if (auto source = current(tickSource)) return (*source)();
  auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
  // Truncation to 32 bits is the wrap callers expect.
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count());
}

void sleepMs(uint32_t ms) {
  if (auto hook = current(sleeper)) {
    (*hook)(ms);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TickSource setTickSource(TickSource source) { return replace(tickSource, std::move(source)); }

Sleeper setSleeper(Sleeper next) { return replace(sleeper, std::move(next)); }

TestClock::TestClock(uint32_t start)
    : now_(std::make_shared<std::atomic<uint32_t>>(start)), reads_(std::make_shared<std::atomic<uint64_t>>(0)) {
  auto now = now_;
  auto reads = reads_;
  previousSource_ = setTickSource([now, reads] {
    const uint32_t ticks = now->load();
    // Counted after the load, so a counted read has already taken its value.
    reads->fetch_add(1);
    return ticks;
  });
  previousSleeper_ = setSleeper([now](uint32_t ms) {
    now->fetch_add(ms);
    std::this_thread::yield();
  });
}

bool TestClock::waitForReads(uint64_t since, uint64_t count, int timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // With since 10 and count 3, this waits for 13 reads.
  while (reads_->load() < since + count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TestClock::~TestClock() {
  setSleeper(std::move(previousSleeper_));
  setTickSource(std::move(previousSource_));
}

}  // namespace platform
