#include "component/FolderUploader/ChildUploader.h"

#include <algorithm>
#include <limits>

#include <json/value.h>

#include "Biz/MapFile.h"
#include "component/FolderData/FolderData.h"
#include "component/Uploader/BlockPoster.h"
#include "component/Uploader/EngineEvents.h"
#include "platform/FileMapping.h"

ChildUploader::ChildUploader() = default;

ChildUploader::~ChildUploader() = default;

int32_t ChildUploader::blockCountFor(int64_t lenLoc, int32_t blockSize) {
  if (blockSize <= 0 || blockSize % static_cast<int32_t>(platform::kAllocationGranularity) != 0) return -1;
  if (lenLoc <= 0) return 1;
  const int64_t count = lenLoc / blockSize + (lenLoc % blockSize != 0 ? 1 : 0);
  return count > std::numeric_limits<int32_t>::max() ? -1 : static_cast<int32_t>(count);
}

int32_t ChildUploader::firstBlockFor(int64_t lenSvr, int32_t blockSize, int32_t blockCount) {
  // A row that records more than its file holds has nothing left to send;
  // starting past the end would end the file with neither complete nor error.
  if (lenSvr <= 0) return 0;
  return static_cast<int32_t>(std::min<int64_t>(lenSvr / blockSize, blockCount));
}

void ChildUploader::run() {
  Tavrel::IO::MapFile map;
  // One open tells a missing file and serves the blocks: an empty file
  // cannot be mapped and goes out as one block of 0 bytes.
  const bool opened = map.open(file->pathLoc);
  if (!opened && map.code() == Tavrel::IO::MapFile::kOpenFailed) {
    stopState->halt();
    postError(EngineEvents::kFolderFileMissing);
  } else if (sendBlocks(map)) {
    complete();
  }
  // Given back before the slot's next file takes it.
  channel.reset();
}

bool ChildUploader::sendBlocks(Tavrel::IO::MapFile& map) {
  const int32_t blockSize = folder->blockSize;
  const int32_t blockCount = blockCountFor(file->lenLoc, blockSize);
  if (blockCount < 0) {
    // A database written with a block size no transfer can use.
    postError(EngineEvents::kBadReply);
    return false;
  }
  // A file with bytes that cannot be read must not go out without them.
  if (map.failed() && file->lenLoc > 0) {
    postError(EngineEvents::kFileMissing);
    return false;
  }
  const int32_t first = firstBlockFor(file->lenSvr.load(), blockSize, blockCount);

  BlockPoster poster(channel);
  poster.owner = shared_from_this();
  poster.file = file;
  poster.fields = &folder->fields;
  poster.stopFlag = stopState->flag();
  poster.blockSize = blockSize;
  // Raw pointers: the poster lives on this worker's thread, which holds the
  // worker until it ends.
  ChildUploader* worker = this;
  poster.error.connect([worker](uint32_t code) { worker->postError(static_cast<int32_t>(code)); });
  poster.progress.connect([worker](uint32_t total, uint32_t piece, uint32_t fileBytes) {
    worker->progress(total, piece, fileBytes);
  });
  poster.sent.connect([worker](uint32_t n) { worker->sent(n); });

  // A worker started after the pass was stopped sends nothing at all.
  bool ok = !stopState->stopped();
  for (int32_t index = first; index < blockCount && ok; ++index) {
    ok = poster.postBlock(map, blockCount, index);
    if (stopState->stopped()) ok = false;
  }
  map.close();
  // The page's connection is gone: the block sender sent nothing and said
  // nothing, and no later file of the pass could be sent either.
  if (!ok && host.expired()) stopState->halt();
  return ok && !stopState->stopped();
}

void ChildUploader::postError(int32_t code) {
  stopState->halt();
  if (stopState->requested()) return;
  Json::Value event =
      EngineEvents::folderFileError(folder->id, code, code == EngineEvents::kFolderFileMissing ? file.get() : nullptr);
  sendEvent(event);
  error(static_cast<uint32_t>(code));
}
