#include "Biz/CryptoCalculator.h"

#include <algorithm>
#include <memory>
#include <new>

#include "Biz/DataCrypto.h"
#include "Biz/MapFile.h"

bool CryptoCalculator::calc(const std::wstring& path, const std::string& algorithm) {
  Tavrel::IO::MapFile file;
  file.open(path);
  return calc(file, algorithm);
}

bool CryptoCalculator::calc(Tavrel::IO::MapFile& file, const std::string& algorithm) {
  // One open serves both the size and the reads: the size is the one the
  // reads are cut to. A file that could not be opened or is empty gives
  // size 0.
  const int64_t size = file.fileSize();
  if (size <= 0) return false;

  const uint32_t granularity = file.allocationGranularity();
  const uint32_t blockSize = std::max(16 * granularity, minBlockSize_);
  const uint32_t windowSize = std::max(160 * granularity, minWindowSize_);
  // Each block is read in chunks small enough to stay in the processor's
  // cache between the copy from the file and the hash that reads it back:
  // a buffer of a whole window would be written out to memory and read in
  // again, which costs as much as hashing it. At 64 KiB the kernel's copy
  // into it costs a quarter of the system time it takes at 256 KiB. The
  // chunk is the pass's only sizeable memory; a file smaller than one needs
  // no more than its size.
  const uint32_t chunkSize = std::min(blockSize, kChunkSize);
  const auto bufferSize = static_cast<uint32_t>(std::min<int64_t>(chunkSize, size));
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[bufferSize]);
  if (!buffer) return false;
  const int64_t windows = size / windowSize + (size % windowSize != 0 ? 1 : 0);
  std::unique_ptr<DataCrypto> crypto = DataCrypto::create(algorithm);

  int64_t done = 0;
  bool whole = true;
  for (int64_t w = 0; w < windows && whole && !stopped(); ++w) {
    const int64_t windowLength = std::min<int64_t>(windowSize, size - w * windowSize);
    const auto blocks = static_cast<uint32_t>(windowLength / blockSize + (windowLength % blockSize != 0 ? 1 : 0));
    for (uint32_t b = 0; b < blocks && whole && !stopped(); ++b) {
      const auto wanted = static_cast<uint32_t>(std::min<int64_t>(blockSize, windowLength - int64_t{b} * blockSize));
      uint32_t length = 0;
      while (length < wanted && !stopped()) {
        const uint32_t ask = std::min(bufferSize, wanted - length);
        const auto n = static_cast<uint32_t>(file.read(buffer.get(), static_cast<int32_t>(ask)));
        crypto->update(buffer.get(), n);
        length += n;
        // A file cut short since it was opened: what was read still counts.
        if (n < ask) {
          whole = false;
          break;
        }
      }
      if (length == 0) break;
      done += length;
      const auto percent = static_cast<int32_t>(static_cast<double>(done) / static_cast<double>(size) * 100.0);
      if (!stopped()) progress(percent, static_cast<int32_t>(length), done);
    }
  }
  file.close();

  if (!stopped() && done == size) complete(crypto->finish());
  return true;
}
