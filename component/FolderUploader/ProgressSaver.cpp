#include "component/FolderUploader/ProgressSaver.h"

#include "component/FolderData/FolderData.h"
#include "component/FolderData/FolderStore.h"
#include "component/FolderUploader/FdUploader.h"
#include "component/UploadHost.h"
#include "component/UploadSettings.h"
#include "platform/Clock.h"

void ProgressSaver::tick() {
  int32_t period = 0;
  {
    const std::shared_ptr<UploadHost> owned = host.lock();
    if (!owned || owner == nullptr) return;
    period = owned->uploadSettings().ProcSaveTm;
  }
  const uint32_t periodMs = static_cast<uint32_t>(period) * 1000u;
  if (platform::tickCount() - lastSaveTick < periodMs) return;
  save();
  lastSaveTick = platform::tickCount();
}

void ProgressSaver::save() {
  std::lock_guard<std::mutex> guard(*saveLock);
  FolderStore::Connection connection;
  FolderStore::openExisting(connection, owner->folder()->dbPath);
  if (connection) write(connection);
}

void ProgressSaver::write(const FolderStore::Connection& connection) {
  {
    std::lock_guard<std::mutex> lock(owner->completedIds.lock);
    // A database held by another connection past the wait: the byte counts
    // would wait and fail the same way, holding up the page loader; the map
    // keeps them for the next save.
    if (!FolderStore::saveCompleted(connection, owner->completedIds)) return;
    owner->completedIds.count.store(0);
  }
  std::lock_guard<std::mutex> lock(owner->progressMap.lock);
  FolderStore::saveProgress(connection, owner->progressMap);
}
