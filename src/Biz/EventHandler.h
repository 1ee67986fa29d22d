// Owns one manual-reset event, created unsignalled.
//
// Thread-safety: the event may be set, reset and waited on from any thread;
// handle() gives a shared copy for threads that outlive the owner.
#pragma once

#include <cstdint>

#include "platform/Event.h"

namespace Tavrel {
namespace Threading {

class EventHandler {
 public:
  EventHandler();
  virtual ~EventHandler() = default;
  EventHandler(const EventHandler&) = delete;
  EventHandler& operator=(const EventHandler&) = delete;

  const platform::EventHandle& handle() const { return event_; }
  void set();
  void reset();
  bool isSet() const;
  // True when the event was or became signalled within timeoutMs
  // (platform::kInfinite waits for ever).
  bool wait(uint32_t timeoutMs);

 private:
  platform::EventHandle event_;
};

}  // namespace Threading
}  // namespace Tavrel
