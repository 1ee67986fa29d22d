#include "component/FolderUploader/ChildMd5.h"

#include <cstdio>

#include <json/value.h>

#include "Biz/CryptoCalculator.h"
#include "Biz/MapFile.h"
#include "component/FolderData/FolderData.h"
#include "component/UploadHost.h"
#include "component/Uploader/EngineEvents.h"

void ChildMd5::run() {
  // One open tells a missing file and serves the reads: a file that cannot
  // be opened (gone, no rights, no regular file) is missing, while one that
  // opens but is empty by now fails in the calculator like a short one.
  Tavrel::IO::MapFile map;
  if (!map.open(file->pathLoc) && map.code() == Tavrel::IO::MapFile::kOpenFailed) {
    stopPass();
    return;
  }
  if (file->lenLoc <= 0 || host.expired()) return;
  bool hashed = false;
  CryptoCalculator calculator;
  calculator.complete.connect([&](const std::string& checksum) {
    hashed = true;
    hashReady(checksum);
  });
  calculator.progress.connect([&](int32_t percent, int32_t block, int64_t done) { md5Process(percent, block, done); });
  calculator.setStopFlag(stopFlag);
  calculator.calc(map, cryptoType);
  // A pass that ends without its checksum and without a stop read less
  // than the file (it shrank, a read failed): the file gets no checksum,
  // never one of part of it, and the page hears of it; the other files
  // are hashed all the same.
  if (!hashed && !stopFlag->load()) postError();
}

void ChildMd5::stopPass() {
  stopFlag->store(true);
  aborted();
  postError();
}

void ChildMd5::md5Process(int32_t, int32_t blockBytes, int64_t) {
  std::lock_guard<std::mutex> guard(hashedBytes->lock);
  hashedBytes->total += blockBytes;
  const float total = static_cast<float>(folder->lenLoc);
  // A folder whose size was 0 at the scan has no share to show.
  const float percent = total > 0 ? static_cast<float>(hashedBytes->total) / total * 100.0f : 100.0f;
  char text[32];
  std::snprintf(text, sizeof text, "%.2f%%", static_cast<double>(percent));
  if (stopFlag->load()) return;
  Json::Value event = EngineEvents::folderMd5Process(folder->id, text);
  send(event);
}

void ChildMd5::postError() {
  Json::Value event = EngineEvents::folderFileError(folder->id, EngineEvents::kFolderFileMissing, file.get());
  send(event);
}

void ChildMd5::send(Json::Value& event) const {
  const std::shared_ptr<UploadHost> owner = host.lock();
  if (owner) owner->sendJson(event);
}
