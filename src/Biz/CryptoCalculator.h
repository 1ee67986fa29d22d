// Checksum of one whole local file: reads it through MapFile in windows of at
// least 10 MiB, hashes each window in blocks of at least 1 MiB and raises
// `progress` after every block; a complete pass raises `complete` with the
// checksum text. A shared stop flag, polled before every window, block, read
// and progress signal, ends the pass early without `complete`.
//
// Blocks are read in chunks of 256 KiB just before they are hashed, so
// memory per pass is one chunk at most, whatever the file size, and a file
// cut short is noticed at the next read.
// Not thread-safe: one object runs one pass at a time, and its slots run
// synchronously on the thread that runs calc(). Only the stop flag is shared
// with other threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/signals2/signal.hpp>

namespace Tavrel {
namespace IO {
class MapFile;
}  // namespace IO
}  // namespace Tavrel

class CryptoCalculator {
 public:
  // (percent 0..100 truncated, bytes of this block, bytes hashed so far)
  boost::signals2::signal<void(int32_t, int32_t, int64_t)> progress;
  // The checksum text in the form of the chosen algorithm.
  boost::signals2::signal<void(const std::string&)> complete;

  CryptoCalculator() = default;
  virtual ~CryptoCalculator() = default;
  CryptoCalculator(const CryptoCalculator&) = delete;
  CryptoCalculator& operator=(const CryptoCalculator&) = delete;

  // Keeps a shared reference; set before calc(). Without one the pass
  // cannot be stopped.
  void setStopFlag(std::shared_ptr<std::atomic<bool>> stop) { stop_ = std::move(stop); }

  // False, with no signal, when the file's size is 0 or cannot be read, or
  // no window buffer can be had; true otherwise, whether the pass completed,
  // was stopped or ran short: only `complete` tells a finished pass.
  // `algorithm` as for DataCrypto::create.
  virtual bool calc(const std::wstring& path, const std::string& algorithm);
  // The same over a file the caller has just opened (and may have asked why
  // the open failed); the file is closed afterwards.
  bool calc(Tavrel::IO::MapFile& file, const std::string& algorithm);

 private:
  bool stopped() const { return stop_ && stop_->load(); }

  std::shared_ptr<std::atomic<bool>> stop_;
  const uint32_t minBlockSize_ = 0x100000;
  const uint32_t minWindowSize_ = 0xA00000;
  static constexpr uint32_t kChunkSize = 0x10000;
};
