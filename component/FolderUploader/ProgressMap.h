// The bytes the server holds of each file row of a folder upload that is in
// progress, written into the folder's database by every progress save.
//
// Workers set and erase rows from their own threads under `lock`; the
// writer walks `rows` while it holds `lock`. A save never clears the map:
// a row leaves it only when its file completes.
#pragma once

#include <cstdint>
#include <mutex>

#include <boost/unordered_map.hpp>

class ProgressMap {
 public:
  // Empty, 11 buckets, maximum load factor 1.0.
  ProgressMap();
  ProgressMap(const ProgressMap&) = delete;
  ProgressMap& operator=(const ProgressMap&) = delete;

  // Inserts the row or replaces its bytes.
  void set(int32_t rowId, int64_t bytes);
  // Removes the row when it is there.
  void erase(int32_t rowId);

  std::mutex lock;
  boost::unordered_map<int32_t, int64_t> rows;
};
