/*
 * Keeps ids in a shared array whose filled part is given by count, so zeroing count empties it
 * without freeing storage.
 */
#include "component/FolderUploader/CompletedIds.h"

#include <algorithm>

void CompletedIds::reset(int32_t n) {
  capacity_ = std::max<int32_t>(n, 0);
  ids = std::shared_ptr<int32_t[]>(new int32_t[static_cast<size_t>(capacity_)]);
  count.store(0);
}

void CompletedIds::append(int32_t rowId) {
  std::lock_guard<std::mutex> guard(lock);
  const int32_t held = count.load();
  if (held >= capacity_) {
    // The floor of 16 matters when capacity is 0, since doubling 0 gives 0; 20 becomes 40.
    const int32_t grown = std::max<int32_t>(16, capacity_ * 2);
    std::shared_ptr<int32_t[]> larger(new int32_t[static_cast<size_t>(grown)]);
    std::copy(ids.get(), ids.get() + held, larger.get());
    ids = std::move(larger);
    capacity_ = grown;
  }
  ids[held] = rowId;
  count.fetch_add(1);
}
