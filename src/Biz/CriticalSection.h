// A re-entrant lock: the thread that holds it may enter it again, and must
// leave it as often as it entered.
//
// Thread-safety: enter()/leave() from any thread. lock()/unlock() make it
// usable with std::lock_guard and std::unique_lock.
#pragma once

#include <mutex>

namespace Tavrel {
namespace Threading {

class CriticalSection {
 public:
  CriticalSection() = default;
  virtual ~CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void enter();
  void leave();
  // Tries without waiting; true when the caller now holds the lock.
  bool tryEnter();

  void lock() { enter(); }
  void unlock() { leave(); }
  bool try_lock() { return tryEnter(); }

 private:
  std::recursive_mutex mutex_;
};

}  // namespace Threading
}  // namespace Tavrel
