// The ids of the file rows of a folder upload whose file completed since the
// progress was last written into the folder's database.
//
// Workers append from their own threads under `lock`; the writer reads the
// first `count` ids and clears the count while it holds `lock`. reset() takes
// no lock: the upload pass calls it before any worker runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class CompletedIds {
 public:
  CompletedIds() = default;
  CompletedIds(const CompletedIds&) = delete;
  CompletedIds& operator=(const CompletedIds&) = delete;

  // A new array of room for n ids (the old one goes with its last user) and
  // a count of 0.
  void reset(int32_t n);
  // Stores the id after the ones held. A database whose rows do not match
  // the count the array was sized for (a foreign or damaged file) may bring
  // more completions than room: the array then grows instead of being
  // written past its end.
  void append(int32_t rowId);
  // Room in the current array.
  int32_t capacity() const { return capacity_; }

  std::shared_ptr<int32_t[]> ids;
  std::atomic<int32_t> count{0};
  std::mutex lock;

 private:
  int32_t capacity_ = 0;
};
