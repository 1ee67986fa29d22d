#include "platform/LargeBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace platform {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

size_t roundUp(size_t value, size_t unit) { return (value + unit - 1) / unit * unit; }

}  // namespace

LargeBuffer::LargeBuffer(size_t size) {
  if (size == 0) return;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  if (size > SIZE_MAX - 2 * kHugePage) return;
  const size_t wanted = roundUp(size, page);
  // Map a huge page more than needed, then give back the ends around the
  // first 2 MiB boundary.
  void* area = ::mmap(nullptr, wanted + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return;
  const auto start = reinterpret_cast<uintptr_t>(area);
  const uintptr_t aligned = roundUp(start, kHugePage);
  if (aligned > start) ::munmap(area, aligned - start);
  const size_t tail = start + wanted + kHugePage - (aligned + wanted);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + wanted), tail);
  data_ = reinterpret_cast<char*>(aligned);
  size_ = size;
  mapped_ = wanted;
  // Only advice: without huge pages the buffer works the same, just slower.
  ::madvise(data_, mapped_, MADV_HUGEPAGE);
}

LargeBuffer::~LargeBuffer() {
  if (data_ != nullptr) ::munmap(data_, mapped_);
}

}  // namespace platform
