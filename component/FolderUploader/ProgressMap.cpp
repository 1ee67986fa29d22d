/*
 * Applies single-row changes to the byte map under its lock.
 */
#include "component/FolderUploader/ProgressMap.h"

ProgressMap::ProgressMap() : rows(11) { rows.max_load_factor(1.0f); }

void ProgressMap::set(int32_t rowId, int64_t bytes) {
  std::lock_guard<std::mutex> guard(lock);
  // Overwrites rather than adds, so callers pass the row's running total.
  rows[rowId] = bytes;
}

void ProgressMap::erase(int32_t rowId) {
  std::lock_guard<std::mutex> guard(lock);
  rows.erase(rowId);
}
