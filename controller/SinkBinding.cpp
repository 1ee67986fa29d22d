#include "controller/SinkBinding.h"

#include "Biz/JsonWriter.h"

bool SinkBinding::deliver(Json::Value& event) const noexcept {
  // A closed binding is not worth writing the event for.
  if (!open_.load()) return false;
  try {
    return deliverText(writeJson(event));
  } catch (...) {
    return false;
  }
}

bool SinkBinding::deliverText(const std::string& text) const noexcept {
  if (!open_.load() || !deliver_) return false;
  try {
    deliver_(text);
  } catch (...) {
    return false;
  }
  return true;
}
