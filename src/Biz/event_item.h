// One slot of an event_group: the slot's event and its index in the group.
// A worker holds its item by shared pointer and signals the event once when
// it ends; the event stays alive as long as any holder keeps the item.
//
// Thread-safety: the fields are fixed at creation; signal() may be called
// from any thread.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/Event.h"

struct event_item {
  event_item(platform::EventHandle ev, int32_t idx) : event(std::move(ev)), index(idx) {}

  // Marks the slot's work as finished.
  void signal() const { event->set(); }

  const platform::EventHandle event;
  const int32_t index;
};
