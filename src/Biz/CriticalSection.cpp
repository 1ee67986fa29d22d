/*
 * Forwards to a std::recursive_mutex, so each successful tryEnter() also needs its own leave().
 */
#include "Biz/CriticalSection.h"

namespace Tavrel {
namespace Threading {

void CriticalSection::enter() { mutex_.lock(); }

void CriticalSection::leave() { mutex_.unlock(); }

bool CriticalSection::tryEnter() { return mutex_.try_lock(); }

}  // namespace Threading
}  // namespace Tavrel
