#include "component/FolderUploader/FdUploader.h"

#include <json/value.h>

#include "component/FolderData/FolderData.h"
#include "component/Uploader/EngineEvents.h"
#include "platform/PathInfo.h"

FdUploader::FdUploader() : storeAccess(storeLock) {}

FdUploader::~FdUploader() {
  std::lock_guard<std::mutex> guard(passThreadLock_);
  if (passThread_.joinable()) passThread_.detach();
}

bool FdUploader::validate() { return true; }

std::shared_ptr<FolderData> FdUploader::folder() const { return std::static_pointer_cast<FolderData>(file); }

void FdUploader::setPassThread(boost::thread thread) {
  std::lock_guard<std::mutex> guard(passThreadLock_);
  if (passThread_.joinable()) passThread_.detach();
  passThread_ = std::move(thread);
}

void FdUploader::stop(bool tipWanted) {
  stopRequested->store(true);
  stopFlag->store(true);
  tip.store(tipWanted);
  std::lock_guard<std::mutex> guard(passThreadLock_);
  if (!passThread_.joinable()) return;
  passThread_.try_join_for(boost::chrono::microseconds(2000000));
  passThread_.interrupt();
}

void FdUploader::postError(int32_t code) {
  Json::Value event = EngineEvents::postError(file->id, code);
  sendEvent(event);
}

void FdUploader::md5Error(int32_t) {
  Json::Value event = EngineEvents::event("md5_error", file->id);
  sendEvent(event);
}

void FdUploader::postFolderComplete() {
  const std::shared_ptr<FolderData> record = folder();
  Json::Value event = EngineEvents::postComplete(record->id);
  event["completes"] = record->completes.load();
  event["fileCount"] = record->fileCount;
  sendEvent(event);
  platform::removeFile(record->dbPath);
}

void FdUploader::postFileError(const std::shared_ptr<FileData>& failed) {
  Json::Value event = EngineEvents::postError(file->id, EngineEvents::kFolderFileMissing);
  failed->toJson(event);
  sendEvent(event);
}

void FdUploader::md5FolderComplete() {
  Json::Value event = EngineEvents::event("md5_complete", file->id);
  Json::Value data(Json::objectValue);
  file->toJson(data);
  event["data"] = data;
  sendEvent(event);
}
