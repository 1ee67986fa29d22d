// Sends one block of a local file as one multipart/form-data POST, checks
// the server's reply and reports through three signals what became of it.
//
// One object serves one transfer and belongs to its thread: postBlock() and
// every signal run on the caller's thread (the signals from inside the HTTP
// client). The owner fills the public references and connects its slots
// before the first block. Only the stop flag is written by other threads.
//
// Each block is read once, straight into the request body, which the object
// keeps and refills for the next block; one HTTP client (one libcurl handle)
// serves every block of the transfer. Both come from a PostChannel, the
// sender's own or one lent for the transfer. Every block is still one
// request on a connection of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "component/Uploader/PostChannel.h"
#include "component/UploadSettings.h"

namespace Json {
class Value;
}
namespace Tavrel {
namespace IO {
class MapFile;
}
}  // namespace Tavrel
class FileData;
class HttpHeader;
class Uploader;

class BlockPoster {
 public:
  // With a channel of its own.
  BlockPoster();
  // With `channel`, which no other sender uses while this one lives; null:
  // a channel of its own.
  explicit BlockPoster(std::shared_ptr<PostChannel> channel);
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
  // The job's transfer stop (StopState::flag()), handed to the HTTP client.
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
  // True when the reply's "offset" is a number equal to `offset`. A reply
  // without one (`{}`, null, an error object) or with a text confirms
  // nothing: the server may not have stored the block.
  static bool confirmsOffset(const Json::Value& reply, int64_t offset);
  // perSvr: (held + n) / lenLoc * 100, truncated; 0 when held is 0 or less.
  // Throws std::domain_error for lenLoc 0 with held above 0 (postBlock
  // tests for that first and gives the block code 11).
  static int64_t percentHeld(int64_t held, int64_t n, int64_t lenLoc);

 private:
  // What the steps of one block know about it.
  struct Block {
    int32_t index = 0;
    int32_t count = 0;
    int64_t offset = 0;
    int32_t length = 0;     // file bytes read
    int32_t dataStart = 0;  // where they begin in the body
    int64_t held = 0;       // the record's lenSvr before the block
    int64_t perSvr = 0;
    std::string md5;        // of the file bytes, when BlockMd5 is set
  };
  // Step results besides the engine codes: the step went well; the file
  // gave fewer bytes than the record promises (raised as kFileMissing at
  // once, without the status rule of a sent block).
  enum : int32_t { kOk = -1, kShortRead = -2 };

  // Each step gives kOk, kShortRead or the block's engine code.
  int32_t buildBody(Tavrel::IO::MapFile& map, Block& block);
  int32_t readBlock(Tavrel::IO::MapFile& map, Block& block);
  void fillHeader(const Block& block, HttpHeader& header) const;
  int32_t send(const Block& block);
  int32_t checkReply(const Block& block) const;
  // The file bytes of the block, inside the body.
  const char* blockBytes(const Block& block) const { return channel_->body.data() + block.dataStart; }

  UploadSettings settings_;  // the host's, copied for each block
  std::shared_ptr<PostChannel> channel_;
  // To the channel's client; dropped before the channel reference.
  boost::signals2::scoped_connection clientError_;
  boost::signals2::scoped_connection clientProgress_;
  int32_t curlCode_ = 0;     // the block's code as libcurl's failure maps it
};
