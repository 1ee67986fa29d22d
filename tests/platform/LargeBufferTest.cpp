#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/LargeBuffer.h"

namespace {

// Sizes on and off page and huge-page boundaries: every byte must be there,
// zeroed and writable, and the start on a 2 MiB boundary.
TEST(LargeBufferTest, GivesZeroedAlignedMemoryOfTheSize) {
  for (const size_t size : {size_t{1}, size_t{4095}, size_t{10} << 20, (size_t{10} << 20) + 1, size_t{3} << 21}) {
    platform::LargeBuffer buffer(size);
    ASSERT_NE(buffer.data(), nullptr) << size;
    EXPECT_EQ(buffer.size(), size);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % (uintptr_t{2} << 20), 0u) << size;
    size_t nonZero = 0;
    for (size_t i = 0; i < size; ++i) nonZero += buffer.data()[i] != 0;
    EXPECT_EQ(nonZero, 0u) << size;
    buffer.data()[0] = 1;
    buffer.data()[size - 1] = 1;
  }
}

TEST(LargeBufferTest, ImpossibleSizesGiveNoMemory) {
  // Impossible at any width: the whole address space, and all of it but
  // 64 KiB (page-aligned, so rounding cannot wrap); half of it only where
  // pointers have 64 bits.
  std::vector<size_t> sizes = {0, SIZE_MAX, SIZE_MAX - 65535};
  if (sizeof(void*) == 8) sizes.push_back(SIZE_MAX / 2);
  for (const size_t size : sizes) {
    platform::LargeBuffer buffer(size);
    EXPECT_EQ(buffer.data(), nullptr) << size;
    EXPECT_EQ(buffer.size(), 0u);
  }
}

}  // namespace
