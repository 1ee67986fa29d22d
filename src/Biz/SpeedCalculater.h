// Transfer speed in bytes per second from a growing byte count: samples at
// most once per 1000 ms of the platform tick counter and gives the mean of
// the last three deltas, divided by three even before three samples exist;
// between samples it gives the cached value.
//
// Thread-safety: none; calls must not overlap.
#pragma once

#include <cstdint>

class SpeedCalculater {
 public:
  SpeedCalculater() = default;
  virtual ~SpeedCalculater() = default;

  // Clears the samples and measures from startBytes at the current tick.
  void restart(int64_t startBytes);
  // Speed for bytesDone, sampling when 1000 ms passed since the last sample.
  int64_t calc(const int64_t& bytesDone);

 private:
  int32_t count_ = 0;
  int64_t lastBytes_ = 0;
  int64_t speed_ = 0;
  int64_t samples_[3] = {0, 0, 0};
  uint32_t lastTick_ = 0;
};
