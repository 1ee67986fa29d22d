/*
 * Measures a transfer from two sides. The transfer thread adds bytes through addSent(), while a
 * sampler thread measures again about once a second, so the speed is refreshed even when no bytes
 * go out, and raises `tick`. Both share atomic counts and a meter behind its own lock. The order
 * of use is total and reset(), then the slots, then start(), and stop() at the end.
 */
#include "component/Uploader/UperSpeeder.h"

#include <algorithm>
#include <chrono>

#include "Biz/Helpers.h"
#include "Biz/SpeedCalculater.h"
#include "platform/Clock.h"

namespace {

// How often the sampler looks at the tick counter: a tick is due 1000 ms
// after the last one; the short poll keeps stop() prompt.
constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr uint32_t kTickPeriodMs = 1000;

}  // namespace

UperSpeeder::UperSpeeder() : meter_(std::make_unique<SpeedCalculater>()) {}

UperSpeeder::~UperSpeeder() { stop(); }

int64_t UperSpeeder::measure(int64_t bytes) {
  std::lock_guard<std::mutex> lock(meterLock_);
  return meter_->calc(bytes);
}

void UperSpeeder::reset(int64_t sent0) {
  sent.store(sent0);
  std::lock_guard<std::mutex> lock(meterLock_);
  meter_->restart(sent0);
}

void UperSpeeder::addSent(int64_t n) { speed.store(measure(sent.fetch_add(n) + n)); }

void UperSpeeder::start() {
  stop();
  // A fresh flag for each run, because stop() leaves the earlier one true.
  samplerStop_ = std::make_shared<std::atomic<bool>>(false);
  firstTickDone_ = false;
  sampler_ = std::thread(&UperSpeeder::samplerThread, this, samplerStop_);
  // The page sees the starting count before any byte of this transfer.
  std::unique_lock<std::mutex> lock(wakeLock_);
  wake_.wait(lock, [this] { return firstTickDone_; });
}

void UperSpeeder::stop() {
  if (samplerStop_) {
    // Set under wakeLock_ so that the flag can't change between the sampler's test and its wait,
    // which would lose the wake-up. The lock is released before join(), since the sampler needs it
    // to leave its wait.
    std::lock_guard<std::mutex> lock(wakeLock_);
    samplerStop_->store(true);
  }
  wake_.notify_all();
  if (sampler_.joinable()) sampler_.join();
}

void UperSpeeder::samplerThread(UperSpeeder* self, std::shared_ptr<std::atomic<bool>> stop) {
  // The first tick comes at once, whatever the counter reads.
  bool first = true;
  while (!stop->load()) {
    const uint32_t now = platform::tickCount();
    // The unsigned subtraction survives the counter's wrap: from 0xffffff00 to 0x000002e8 it gives
    // 1000, so the tick is due.
    if (first || now - self->lastTick_.load() >= kTickPeriodMs) {
      self->speed.store(self->measure(self->sent.load()));
      self->lastTick_.store(now);
      self->tick();
      if (first) self->markFirstTick();
      if (stop->load()) break;
      first = false;
    }
    std::unique_lock<std::mutex> lock(self->wakeLock_);
    self->wake_.wait_for(lock, kPollInterval, [&] { return stop->load(); });
  }
}

void UperSpeeder::markFirstTick() {
  {
    std::lock_guard<std::mutex> lock(wakeLock_);
    firstTickDone_ = true;
  }
  wake_.notify_all();
}

std::string UperSpeeder::percentText() const {
  const int64_t done = sent.load();
  // Tested before the equality below, so 0 of 0 bytes gives 0% rather than 100%.
  if (done == 0) return "0%";
  if (done == total) return "100%";
  return formatPercent(static_cast<double>(done), static_cast<double>(total));
}

std::string UperSpeeder::timeText() const {
  const int64_t done = sent.load();
  const int64_t rate = speed.load();
  if (total == 0 || done == 0 || rate <= 0 || total - done == 0) return "00:00:00";
  // Raising the rest to at least `rate` gives a minimum of one second: 500 bytes left at 2000 a
  // second count as 1, not 0.
  const double seconds = static_cast<double>(std::max(total - done, rate)) / static_cast<double>(rate);
  return formatSeconds(static_cast<int32_t>(seconds));
}

std::string UperSpeeder::speedText() const { return wideToUtf8(formatSize(speed.load()) + L"/s"); }

std::string UperSpeeder::sentText() const {
  const int64_t done = sent.load();
  return done < 1 ? "0bytes" : wideToUtf8(formatSize(done));
}
