// Sends one block of a local file as one multipart/form-data POST, checks
// the server's reply and reports through three signals what became of it.
//
// One object serves one transfer and belongs to its thread: postBlock() and
// every signal run on the caller's thread (the signals from inside the HTTP
// client). The owner fills the public references and connects its slots
// before the first block. Only the stop flag is written by other threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <boost/signals2/signal.hpp>

namespace Json {
class Value;
}
namespace Tavrel {
namespace IO {
class MapFile;
}
}  // namespace Tavrel
class FileData;
class Uploader;

class BlockPoster {
 public:
  BlockPoster() = default;
  BlockPoster(const BlockPoster&) = delete;
  BlockPoster& operator=(const BlockPoster&) = delete;

  // Code of a failed block (EngineEvents::Code). A libcurl failure raises 0
  // at once and the block's own code at its end.
  boost::signals2::signal<void(uint32_t)> error;
  // Forwarded from the HTTP client: body bytes handed out so far, bytes in
  // this piece, file bytes in this piece.
  boost::signals2::signal<void(uint32_t, uint32_t, uint32_t)> progress;
  // File bytes of a block the server confirmed.
  boost::signals2::signal<void(uint32_t)> sent;

  std::shared_ptr<FileData> file;
  // The job whose host supplies the settings.
  std::shared_ptr<Uploader> owner;
  // Extra fields sent as request headers; may be null. Borrowed.
  const std::map<std::string, std::string>* fields = nullptr;
  std::shared_ptr<std::atomic<bool>> stopFlag;
  // The transfer's block size B: offsets are B * index, reads up to B bytes.
  // The caller computed the block count and the start index with it.
  int32_t blockSize = 0;

  // True when the server confirmed the block; the record's lenSvr then grew
  // by its bytes. False when the owner's host is gone (no signal) or the
  // block failed (`error` raised). Never throws.
  bool postBlock(Tavrel::IO::MapFile& map, int32_t blockCount, int32_t blockIndex);

  // The engine code for a libcurl result; `current` when there is none.
  static int32_t mapCurlError(uint32_t curlCode, int32_t current);
  // The reply's "offset" as a 64-bit integer (0 when it gives none).
  static int64_t readOffset(const Json::Value& reply);
  // perSvr: (held + n) / lenLoc * 100, truncated; 0 when held is 0 or less.
  // Throws std::domain_error for lenLoc 0 with held above 0 (postBlock
  // turns that into code 11).
  static int64_t percentHeld(int64_t held, int64_t n, int64_t lenLoc);
};
