// One host instance's delivery operation as the process-wide registry's
// event sink holds it, with the instance's liveness: the instance closes its
// binding when it is torn down, and a delivery that had taken the binding
// before then finds it closed and drops its event.
//
// Closing never waits for a delivery that is already inside `deliver`. So
// the callable must reach the instance only through state it shares (held
// by shared reference, as the instance's event queue), never through a raw
// pointer to the instance: a call that began just before the close may
// still run into that state, never into the torn-down instance.
// The instance takes every event as its compact JSON text (writeJson's
// form), which is what a page gets: events too large to build as a tree
// arrive already written.
// Thread-safety: deliver() from any thread, concurrently; close() from any.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <json/value.h>

class SinkBinding {
 public:
  using TextDelivery = std::function<void(const std::string& text)>;

  static std::shared_ptr<SinkBinding> make(TextDelivery deliver) {
    return std::shared_ptr<SinkBinding>(new SinkBinding(std::move(deliver)));
  }
  SinkBinding(const SinkBinding&) = delete;
  SinkBinding& operator=(const SinkBinding&) = delete;

  // Hands the event, written as text, to the instance unless the binding is
  // closed; false when dropped. Exceptions of the delivery drop the event.
  bool deliver(Json::Value& event) const noexcept;
  // The same for an event already written as text.
  bool deliverText(const std::string& text) const noexcept;
  void close() { open_.store(false); }
  bool isOpen() const { return open_.load(); }

 private:
  explicit SinkBinding(TextDelivery deliver) : deliver_(std::move(deliver)) {}

  const TextDelivery deliver_;
  std::atomic<bool> open_{true};
};
