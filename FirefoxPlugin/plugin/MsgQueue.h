// The outgoing messages of one plug-in instance: complete JSON texts in the
// order they were pushed, waiting for the browser's thread to hand them to
// the page one at a time.
//
// Held by its instance through a shared_ptr; a flush keeps its own
// reference while it delivers, so a page that destroys the instance from
// inside a delivery cannot free the queue under it. Thread-safety: push()
// from any thread; popOne() on the browser's thread. The lock is re-entrant
// and held for a whole delivery: a push from the delivering thread (the page
// answers with a command) enters at once, a push from a worker waits until
// the page function has returned.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "Biz/CriticalSection.h"

class MsgQueue {
 public:
  MsgQueue() = default;
  MsgQueue(const MsgQueue&) = delete;
  MsgQueue& operator=(const MsgQueue&) = delete;

  void push(const std::string& text);

  // Unlinks the oldest message and calls deliver(const std::string&) with it
  // under the lock; nothing when the queue is empty. A nested popOne() from
  // inside the delivery takes the next message.
  template <typename Deliver>
  void popOne(Deliver&& deliver) {
    std::lock_guard<Tavrel::Threading::CriticalSection> guard(lock_);
    if (messages_.empty()) return;
    std::shared_ptr<std::string> message = std::move(messages_.front());
    messages_.pop_front();
    deliver(static_cast<const std::string&>(*message));
  }

 private:
  std::list<std::shared_ptr<std::string>> messages_;
  Tavrel::Threading::CriticalSection lock_;
};
