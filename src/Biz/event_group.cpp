#include "Biz/event_group.h"

#include <algorithm>

event_group::event_group() { reset(5); }

void event_group::reset(int32_t count) {
  // Items that running workers hold keep their events alive through their
  // shared handles; only the group forgets them.
  count = std::max<int32_t>(count, 0);
  items_.clear();
  freeList_.clear();
  handles_.clear();
  handles_.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    handles_.push_back(platform::makeEvent());
    auto item = std::make_shared<event_item>(handles_.back(), i);
    items_.emplace(i, item);
    freeList_.push_back(std::move(item));
  }
}

void event_group::prime(int32_t count) {
  if (capacity() < count) reset(count);
  for (int32_t i = 0; i < count; ++i) {
    auto item = acquire();
    if (!item) return;
    item->signal();
  }
}

std::shared_ptr<event_item> event_group::acquire() {
  if (freeList_.empty()) return nullptr;
  auto item = std::move(freeList_.front());
  freeList_.pop_front();
  return item;
}

void event_group::release(int32_t index) {
  auto found = items_.find(index);
  if (found == items_.end()) return;
  const auto& item = found->second;
  item->event->reset();
  // A slot released twice must not sit in the list twice: two workers
  // would share it.
  if (std::find(freeList_.begin(), freeList_.end(), item) == freeList_.end()) {
    freeList_.push_back(item);
  }
}

int event_group::waitAny(uint32_t timeoutMs) {
  const int result = platform::waitAny(handles_, timeoutMs);
  if (result < 0) return result;
  release(result);
  slotFreed();
  return result;
}

bool event_group::waitAll(uint32_t timeoutMs) {
  while (!allFree()) {
    const int result = platform::waitAny(handles_, timeoutMs);
    // Waiting again after a failure would spin for ever.
    if (result == platform::kWaitFailed) return false;
    if (result >= 0) release(result);
  }
  return true;
}

bool event_group::allFree() const { return freeList_.size() == handles_.size(); }
