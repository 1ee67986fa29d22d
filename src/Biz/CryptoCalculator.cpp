#include "Biz/CryptoCalculator.h"

#include <algorithm>
#include <memory>
#include <new>

#include "Biz/DataCrypto.h"
#include "Biz/MapFile.h"
#include "platform/LargeBuffer.h"

bool CryptoCalculator::calc(const std::wstring& path, const std::string& algorithm) {
  // One open serves both the size and the reads: the size is the one the
  // reads are cut to. A file that cannot be opened or is empty gives size 0.
  Tavrel::IO::MapFile file;
  file.open(path);
  const int64_t size = file.fileSize();
  if (size <= 0) return false;

  const uint32_t granularity = file.allocationGranularity();
  const uint32_t blockSize = std::max(16 * granularity, minBlockSize_);
  const uint32_t windowSize = std::max(160 * granularity, minWindowSize_);
  // The pass's only sizeable memory. A file smaller than a window needs no
  // more than its own size, which spares small files a whole window.
  const auto bufferSize = static_cast<uint32_t>(std::min<int64_t>(windowSize, size));
  // A buffer below a huge page gains nothing from its own mapping, and
  // mapping and unmapping one per file serialises the parallel workers of a
  // folder pass on the process's address-space lock: small files read into
  // heap memory, which the allocator reuses.
  const bool mapped = bufferSize >= kHugePageSize;
  platform::LargeBuffer large(mapped ? bufferSize : 0);
  std::unique_ptr<char[]> heap(mapped ? nullptr : new (std::nothrow) char[bufferSize]);
  char* const data = mapped ? large.data() : heap.get();
  if (data == nullptr) return false;
  const int64_t windows = size / windowSize + (size % windowSize != 0 ? 1 : 0);
  std::unique_ptr<DataCrypto> crypto = DataCrypto::create(algorithm);

  int64_t done = 0;
  for (int64_t w = 0; w < windows && !stopped(); ++w) {
    const uint32_t n = static_cast<uint32_t>(file.read(data, static_cast<int32_t>(bufferSize)));
    const uint32_t blocks = n / blockSize + (n % blockSize != 0 ? 1 : 0);
    for (uint32_t b = 0; b < blocks && !stopped(); ++b) {
      const uint32_t length = std::min(blockSize, n - b * blockSize);
      crypto->update(data + static_cast<size_t>(b) * blockSize, length);
      done += length;
      const auto percent = static_cast<int32_t>(static_cast<double>(done) / static_cast<double>(size) * 100.0);
      if (!stopped()) progress(percent, static_cast<int32_t>(length), done);
    }
  }
  file.close();

  if (!stopped() && done == size) complete(crypto->finish());
  return true;
}
