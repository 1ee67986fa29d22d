// Millisecond stopwatch over the platform tick counter, for throttling
// periodic events. Intervals are 32-bit unsigned differences, so they stay
// right across the wrap of the tick counter.
//
// Thread-safety: none; a timer belongs to one thread.
#pragma once

#include <cstdint>

namespace Tavrel {
namespace System {

struct timer_prc {
  timer_prc();

  // elapsed = now - start; true when at least ms have passed.
  bool passed(uint32_t ms);
  // start = now.
  void restart();

  uint32_t start;
  // Milliseconds measured by the last passed() call.
  uint32_t elapsed = 0;
};

}  // namespace System
}  // namespace Tavrel
