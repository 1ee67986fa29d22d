/*
 * Averages a ring of three byte deltas; restart() sets the byte count and tick that the first
 * calc() subtracts from.
 */
#include "Biz/SpeedCalculater.h"

#include "platform/Clock.h"

void SpeedCalculater::restart(int64_t startBytes) {
  count_ = 0;
  samples_[0] = samples_[1] = samples_[2] = 0;
  speed_ = 0;
  lastBytes_ = startBytes;
  lastTick_ = platform::tickCount();
}

int64_t SpeedCalculater::calc(const int64_t& bytesDone) {
  const uint32_t now = platform::tickCount();
  // Unsigned subtraction: right across the wrap of the tick counter.
  if (static_cast<uint32_t>(now - lastTick_) < 1000) return speed_;
  lastTick_ = now;
  samples_[count_ % 3] = bytesDone - lastBytes_;
  lastBytes_ = bytesDone;
  ++count_;
  const int64_t sum = samples_[0] + samples_[1] + samples_[2];
  // Deltas 300, 0, 0 give 100; a negative sum, from a falling byte count, gives 0.
  speed_ = static_cast<double>(sum) > 0 ? static_cast<int64_t>(static_cast<double>(sum) / 3.0) : 0;
  return speed_;
}
