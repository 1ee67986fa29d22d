#include "Biz/timer_prc.h"

#include "platform/Clock.h"

namespace Tavrel {
namespace System {

timer_prc::timer_prc() : start(platform::tickCount()) {}

bool timer_prc::passed(uint32_t ms) {
  // Unsigned subtraction: right across the wrap of the tick counter.
  elapsed = platform::tickCount() - start;
  return elapsed >= ms;
}

void timer_prc::restart() { start = platform::tickCount(); }

}  // namespace System
}  // namespace Tavrel
