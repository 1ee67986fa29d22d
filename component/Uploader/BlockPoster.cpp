#include "component/Uploader/BlockPoster.h"

#include <algorithm>
#include <exception>
#include <locale>
#include <numeric>
#include <stdexcept>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>
#include <json/reader.h>
#include <json/value.h>

#include "Biz/Helpers.h"
#include "Biz/HttpHeader.h"
#include "Biz/MapFile.h"
#include "Biz/Md5Crypto.h"
#include "Biz/MemFile.h"
#include "Biz/WebClient.h"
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

int64_t BlockPoster::readOffset(const Json::Value& reply) { return FileData::readInt64(reply["offset"]); }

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

bool BlockPoster::postBlock(Tavrel::IO::MapFile& map, int32_t blockCount, int32_t blockIndex) {
  UploadSettings settings;
  if (!owner || !owner->readSettings(settings)) return false;

  int32_t code = EngineEvents::kBlockFailed;
  int32_t status = 0;
  try {
    if (blockSize <= 0) throw std::invalid_argument("block size");
    const int64_t offset = static_cast<int64_t>(blockSize) * blockIndex;
    const int64_t expected = std::max<int64_t>(0, std::min<int64_t>(blockSize, file->lenLoc - offset));
    // A read delivers at most what the file holds past the offset: a small
    // file read with a large block size must not allocate the whole block.
    const int64_t readable = std::min<int64_t>(blockSize, std::max(expected, map.fileSize() - offset));
    std::vector<char> buffer(static_cast<size_t>(std::max<int64_t>(readable, 1)));
    map.setOffset(offset);
    const int32_t n = map.read(buffer.data(), static_cast<int32_t>(readable));
    // A short read would post a block of zeros or a truncated block as if it
    // were the file's: the file changed or cannot be read.
    if (n < expected) {
      error(EngineEvents::kFileMissing);
      return false;
    }

    const int64_t held = file->lenSvr.load();
    const int64_t perSvr = percentHeld(held, n, file->lenLoc);

    MemFile body;
    const std::string fileName = equalsIgnoringAsciiCase(settings.EncodeType, "utf-8") ? wideToUtf8(file->pathLoc)
                                                                                         : wideToAnsi(file->pathLoc);
    if (!body.writeField("pathSvr", urlEncode(wideToUtf8(file->pathSvr))) ||
        !body.writeFilePart(fileName, n, "file", buffer.data()) || !body.writeEnd()) {
      throw std::runtime_error("request body");
    }

    std::string blockMd5;
    if (settings.BlockMd5) {
      Md5Crypto md5;
      md5.update(buffer.data(), static_cast<uint32_t>(n));
      blockMd5 = md5.finish();
    }

    HttpHeader header;
    header.set("Cookie", settings.Cookie);
    header.set("Connection", "Close");
    if (fields != nullptr) {
      for (const auto& field : *fields) header.set(field.first, field.second);
    }
    header.set("id", file->id);
    header.set("md5", file->md5);
    header.set("blockOffset", int64ToText(offset));
    header.set("blockCount", intToText(blockCount));
    header.set("blockIndex", intToText(blockIndex + 1));
    header.set("blockSize", intToText(n));
    header.set("blockMd5", blockMd5);
    header.set("perSvr", int64ToText(perSvr) + "%");
    header.set("lenLoc", int64ToText(file->lenLoc));
    header.set("lenSvr", int64ToText(held + n));
    header.set("complete", "false");
    if (blockIndex + 1 == blockCount) header.set("complete", "true");

    WebClient client;
    client.authType = wideToUtf8(settings.Authenticate);
    client.userName = wideToUtf8(settings.AuthName);
    client.password = wideToUtf8(settings.AuthPass);
    client.setStopFlag(stopFlag);
    client.setHeader(&header);
    client.setData(body.data(), body.size(), n);
    client.error.connect([this](uint32_t) { error(EngineEvents::kBlockFailed); });
    client.progress.connect([this](uint32_t total, uint32_t piece, uint32_t payload) { progress(total, piece, payload); });
    client.error.connect([&code](uint32_t curlCode) { code = mapCurlError(curlCode, code); });

    const bool posted = client.post(settings.UrlPost);
    status = client.status();
    if (posted) {
      Json::Value reply;
      Json::Reader reader;
      if (!reader.parse(client.body(), reply, false)) {
        code = EngineEvents::kBadReply;
      } else if (readOffset(reply) == offset) {
        if (!settings.BlockMd5 || equalsIgnoringAsciiCase(reply["md5"].asString(), blockMd5)) {
          file->lenSvr.fetch_add(n);
          sent(static_cast<uint32_t>(n));
          return true;
        }
        code = EngineEvents::kBlockMd5Mismatch;
      }
    }
  } catch (const std::exception&) {
    code = EngineEvents::kBadReply;
  }
  if (status == 500) code = EngineEvents::kBadReply;
  error(static_cast<uint32_t>(code));
  return false;
}
