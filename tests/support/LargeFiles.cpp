/*
 * Makes test files and reads them back. The pattern writer fills one 1 MiB buffer at a time from
 * hashed offsets and passes it to writeAll, while the sparse writer only sets a length. Both
 * replace an existing file and close their descriptor before returning.
 */
#include "support/LargeFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

namespace support {
namespace {

// splitmix64: cheap, and every output word differs with its input.
uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// A write may take fewer bytes than asked, so the loop goes on from where the last call stopped.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool writePatternFile(const std::string& path, int64_t size, uint64_t seed) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  constexpr size_t kChunk = 1 << 20;
  std::vector<char> buffer(kChunk);
  bool ok = true;
  for (int64_t offset = 0; ok && offset < size; offset += kChunk) {
    size_t n = static_cast<size_t>(std::min<int64_t>(kChunk, size - offset));
    // The chunk size is a multiple of 8, so words keep their alignment across chunks. A size of 10
    // copies 8 bytes at i = 0 and the first 2 bytes of the next word at i = 8.
    for (size_t i = 0; i < n; i += 8) {
      uint64_t word = mix(seed * 0x100000001b3ULL + static_cast<uint64_t>(offset + i));
      std::memcpy(buffer.data() + i, &word, std::min<size_t>(8, n - i));
    }
    ok = writeAll(fd, buffer.data(), n);
  }
  // Closing comes first in the condition, so the descriptor is released even after a failed write.
  return ::close(fd) == 0 && ok;
}

bool makeSparseFile(const std::string& path, int64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, size) == 0;
  return ::close(fd) == 0 && ok;
}

std::string readWholeFile(const std::string& path) {
  // One read of the whole file: a character-wise copy is very slow under the
  // thread sanitizer.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

}  // namespace support
