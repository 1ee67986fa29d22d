// A zero-filled block of memory for bulk reads, placed on a 2 MiB boundary
// and offered to transparent huge pages: the kernel then copies file data
// into a block of several MiB with far fewer page-table walks, which is a
// large share of a checksum pass's time. Memory is taken as it is first
// touched, a whole huge page at a time, so a small read wants a small block.
// Not thread-safe; neither copyable nor movable.
#pragma once

#include <cstddef>

namespace platform {

class LargeBuffer {
 public:
  // data() is null when the memory cannot be had.
  explicit LargeBuffer(size_t size);
  ~LargeBuffer();
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;

  char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;  // bytes mapped from data_, a whole number of pages
};

}  // namespace platform
