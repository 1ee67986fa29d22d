#include "FirefoxPlugin/plugin/InstanceLink.h"

#include <utility>

#include "FirefoxPlugin/plugin/BrowserFuncs.h"
#include "FirefoxPlugin/plugin/MsgQueue.h"

InstanceLink::InstanceLink(NPP npp, uint64_t serial, std::shared_ptr<MsgQueue> queue, NPN_AsyncCallFunc flush)
    : npp_(npp), serial_(serial), queue_(std::move(queue)), flush_(flush) {}

bool InstanceLink::post(const std::string& text) {
  // Pushed outside lock_: the push may wait for a delivery on the browser's
  // thread, and that delivery may destroy the instance, whose close() takes
  // lock_. A text pushed after the close stays unread and goes with the queue.
  queue_->push(text);
  std::lock_guard<std::mutex> guard(lock_);
  if (!open_) return false;
  // The serial, not the instance's address: a call that runs after the
  // instance is gone finds nothing under it, even when a new instance took
  // the same memory.
  return npn::pluginThreadAsyncCall(npp_, flush_, reinterpret_cast<void*>(static_cast<uintptr_t>(serial_)));
}

void InstanceLink::close() {
  std::lock_guard<std::mutex> guard(lock_);
  open_ = false;
}
