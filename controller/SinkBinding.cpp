/*
 * Forwards an event while the binding is open and turns an exception into false.
 */
#include "controller/SinkBinding.h"

bool SinkBinding::deliver(Json::Value& event) const noexcept {
  if (!open_.load() || !deliver_) return false;
  try {
    deliver_(event);
  } catch (...) {
    return false;
  }
  return true;
}
