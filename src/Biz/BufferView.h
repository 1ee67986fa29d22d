// One whole file read into memory. Owns its bytes through a shared array, so
// copies of a view share them. Not thread-safe; copies may live on any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

template <typename T>
class BufferView {
 public:
  // Takes ownership of a freshly allocated array of `size` elements and
  // zero-fills it.
  BufferView(T* data, int32_t size) : data_(data, std::default_delete<T[]>()), size_(size) {
    if (size_ > 0) std::memset(data_.get(), 0, sizeof(T) * static_cast<size_t>(size_));
  }
  virtual ~BufferView() = default;

  T* data() const { return data_.get(); }
  int32_t size() const { return size_; }
  int32_t position() const { return position_; }
  void setPosition(int32_t position) { position_ = position; }

 private:
  std::shared_ptr<T> data_;
  int32_t size_;
  int32_t position_ = 0;
};
