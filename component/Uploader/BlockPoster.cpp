/*
 * Posts a block through steps that share one Block record: the file bytes are read straight into
 * the request body, the headers are filled from what was read, and the reply is checked against
 * the offset and digest. The order matters, since the length, percentage and digest exist only
 * once the body is built. postBlock() turns the resulting code into the outcome signal. A libcurl
 * failure takes a side path: the client's error slot stores the mapped code in curlCode_, where
 * send() picks it up.
 */
#include "component/Uploader/BlockPoster.h"

#include <algorithm>
#include <exception>
#include <locale>
#include <numeric>
#include <stdexcept>

#include <boost/algorithm/string/predicate.hpp>
#include <json/reader.h>
#include <json/value.h>

#include "Biz/Helpers.h"
#include "Biz/HttpHeader.h"
#include "Biz/MapFile.h"
#include "Biz/Md5Crypto.h"
#include "component/FileData/FileData.h"
#include "component/Uploader/EngineEvents.h"
#include "component/Uploader/Uploader.h"
#include "component/UploadSettings.h"

namespace {

// Letter case is ignored for ASCII only, whatever the process locale.
bool equalsIgnoringAsciiCase(const std::string& a, const std::string& b) {
  return boost::algorithm::iequals(a, b, std::locale::classic());
}

// Libcurl result codes the engine maps to codes of its own.
enum : uint32_t {
  kCurlCouldntResolveHost = 6,
  kCurlCouldntConnect = 7,
  kCurlSendError = 55,
  kCurlRecvError = 56,
  kCurlRemoteFileNotFound = 78,
};

}  // namespace

// An unlisted result keeps `current`, so it cannot blur a more specific code already found: 7
// followed by 42 stays kCannotConnect.
int32_t BlockPoster::mapCurlError(uint32_t curlCode, int32_t current) {
  switch (curlCode) {
    case kCurlCouldntResolveHost:
    case kCurlCouldntConnect:
      return EngineEvents::kCannotConnect;
    case kCurlSendError:
      return EngineEvents::kBlockFailed;
    case kCurlRecvError:
      return EngineEvents::kReceiveError;
    case kCurlRemoteFileNotFound:
      return EngineEvents::kRemoteNotFound;
    default:
      return current;
  }
}

bool BlockPoster::confirmsOffset(const Json::Value& reply, int64_t offset) {
  // The const lookup yields null for a missing member, and null is not numeric. Testing isInt64()
  // before asInt64() keeps a number outside the range from throwing.
  const Json::Value& member = reply["offset"];
  // isInt64() also takes an integral real inside the range (65536.0).
  return member.isNumeric() && member.isInt64() && member.asInt64() == offset;
}

// With held 65536, n 65536 and lenLoc 196608 the fraction reduces to 2/3 and gives 66. The first
// block of a fresh upload has held 0 and so reports 0, whatever its own length.
int64_t BlockPoster::percentHeld(int64_t held, int64_t n, int64_t lenLoc) {
  if (held <= 0) return 0;
  if (lenLoc == 0) throw std::domain_error("percent of an empty file");
  int64_t numerator = held + n;
  int64_t denominator = lenLoc;
  const int64_t divisor = std::gcd(numerator, denominator);
  if (divisor != 0) {
    numerator /= divisor;
    denominator /= divisor;
  }
  return static_cast<int64_t>(static_cast<double>(numerator) / static_cast<double>(denominator) * 100.0);
}

BlockPoster::BlockPoster() : BlockPoster(nullptr) {}

BlockPoster::BlockPoster(std::shared_ptr<PostChannel> channel)
    : channel_(channel ? std::move(channel) : std::make_shared<PostChannel>()) {
  // A libcurl failure: code 0 at once, and the block's code mapped from it.
  clientError_ = channel_->client.error.connect([this](uint32_t curlCode) {
    error(EngineEvents::kBlockFailed);
    curlCode_ = mapCurlError(curlCode, curlCode_);
  });
  // Both slots capture `this`, and a lent channel can outlive this object; the scoped connections
  // cut them when it is destroyed.
  clientProgress_ = channel_->client.progress.connect(
      [this](uint32_t total, uint32_t piece, uint32_t payload) { progress(total, piece, payload); });
}

bool BlockPoster::postBlock(Tavrel::IO::MapFile& map, int32_t blockCount, int32_t blockIndex) {
  if (!owner || !owner->readSettings(settings_)) return false;

  Block block;
  block.index = blockIndex;
  block.count = blockCount;
  int32_t code;
  // Only allocation failures and jsoncpp's type errors throw in the steps.
  try {
    code = buildBody(map, block);
    if (code == kOk) code = send(block);
  } catch (const std::exception&) {
    code = EngineEvents::kBadReply;
  }
  // kShortRead is negative and no engine code, so it is translated here, before the cast to
  // uint32_t below could turn it into a huge number.
  if (code == kShortRead) {
    error(EngineEvents::kFileMissing);
    return false;
  }
  if (code != kOk) {
    error(static_cast<uint32_t>(code));
    return false;
  }
  // Only a confirmed block moves lenSvr. It grows before `sent` is raised, so a slot already sees
  // the new total, and the next block loads it as its `held`.
  file->lenSvr.fetch_add(block.length);
  sent(static_cast<uint32_t>(block.length));
  return true;
}

int32_t BlockPoster::buildBody(Tavrel::IO::MapFile& map, Block& block) {
  if (blockSize <= 0) return EngineEvents::kBadReply;
  // Widened before multiplying: 65536 * 40000 is 2621440000, more than an int32_t holds.
  block.offset = static_cast<int64_t>(blockSize) * block.index;
  block.held = file->lenSvr.load();

  const std::string fileName = equalsIgnoringAsciiCase(settings_.EncodeType, "utf-8") ? wideToUtf8(file->pathLoc)
                                                                                      : wideToAnsi(file->pathLoc);
  MemFile& body = channel_->body;
  body.clear();
  if (!body.writeField("pathSvr", urlEncode(wideToUtf8(file->pathSvr))) ||
      !body.writeFilePartHead(fileName, "file")) {
    return EngineEvents::kBadReply;
  }
  const int32_t code = readBlock(map, block);
  if (code != kOk) return code;
  if (block.held > 0 && file->lenLoc == 0) return EngineEvents::kBadReply;  // no percentage of nothing
  block.perSvr = percentHeld(block.held, block.length, file->lenLoc);
  if (!body.writeFilePartEnd() || !body.writeEnd()) return EngineEvents::kBadReply;

  if (settings_.BlockMd5) {
    Md5Crypto md5;
    md5.update(blockBytes(block), static_cast<uint32_t>(block.length));
    block.md5 = md5.finish();
  }
  return kOk;
}

int32_t BlockPoster::readBlock(Tavrel::IO::MapFile& map, Block& block) {
  // What the record promises for this block: with lenLoc 100000 and blocks of 65536, index 1
  // starts at 65536 and expects 34464 bytes. An offset past the end gives 0, not a negative
  // length.
  const int64_t expected = std::max<int64_t>(0, std::min<int64_t>(blockSize, file->lenLoc - block.offset));
  // A read delivers at most what the file holds past the offset: a small
  // file read with a large block size must not reserve the whole block.
  const int64_t readable = std::min<int64_t>(blockSize, std::max(expected, map.fileSize() - block.offset));
  MemFile& body = channel_->body;
  char* room = body.reserve(static_cast<int32_t>(readable));
  if (!room) return EngineEvents::kBadReply;
  // Taken before commit(), while the size still marks where the file bytes begin. It is kept as an
  // offset because `room` would go stale if the buffer moved as the closing parts are added.
  block.dataStart = body.size();
  map.setOffset(block.offset);
  block.length = map.read(room, static_cast<int32_t>(readable));
  // A short read would post a block of zeros or a truncated block as if it
  // were the file's: the file changed or cannot be read.
  if (block.length < expected) return kShortRead;
  if (!body.commit(block.length)) return EngineEvents::kBadReply;
  return kOk;
}

void BlockPoster::fillHeader(const Block& block, HttpHeader& header) const {
  header.set("Cookie", settings_.Cookie);
  header.set("Connection", "Close");
  if (fields != nullptr) {
    for (const auto& field : *fields) header.set(field.first, field.second);
  }
  header.set("id", file->id);
  header.set("md5", file->md5);
  header.set("blockOffset", int64ToText(block.offset));
  header.set("blockCount", intToText(block.count));
  // The server sees indexes from 1: with a count of 3, index 2 goes out as "3" with "complete" set
  // to "true".
  header.set("blockIndex", intToText(block.index + 1));
  header.set("blockSize", intToText(block.length));
  header.set("blockMd5", block.md5);
  header.set("perSvr", int64ToText(block.perSvr) + "%");
  header.set("lenLoc", int64ToText(file->lenLoc));
  header.set("lenSvr", int64ToText(block.held + block.length));
  header.set("complete", block.index + 1 == block.count ? "true" : "false");
}

int32_t BlockPoster::send(const Block& block) {
  HttpHeader header;
  fillHeader(block, header);
  WebClient& client = channel_->client;
  client.authType = wideToUtf8(settings_.Authenticate);
  client.userName = wideToUtf8(settings_.AuthName);
  client.password = wideToUtf8(settings_.AuthPass);
  client.setStopFlag(stopFlag);
  client.setHeader(&header);
  client.setData(channel_->body.data(), channel_->body.size(), block.length);
  // Reset for each request, so an earlier block's code cannot be reported for this one; it also
  // stands when a post fails without a mapped libcurl result.
  curlCode_ = EngineEvents::kBlockFailed;
  const bool posted = client.post(settings_.UrlPost);
  // The header is a local of this call while the client lives on in the channel, so its pointer
  // must not stay behind.
  client.setHeader(nullptr);
  if (client.status() == 500) return EngineEvents::kBadReply;
  if (!posted) return curlCode_;
  return checkReply(block);
}

int32_t BlockPoster::checkReply(const Block& block) const {
  Json::Value reply;
  Json::Reader reader;
  if (!reader.parse(channel_->client.body(), reply, false)) return EngineEvents::kBadReply;
  // A reply of the wrong shape (an array, an "md5" object) throws here.
  if (!confirmsOffset(reply, block.offset)) return EngineEvents::kBlockFailed;
  // A reply without "md5" reads as empty text and fails against the block's digest, so leaving it
  // out does not pass the check.
  if (settings_.BlockMd5 && !equalsIgnoringAsciiCase(reply["md5"].asString(), block.md5))
    return EngineEvents::kBlockMd5Mismatch;
  return kOk;
}
