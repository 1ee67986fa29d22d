#include "component/FolderUploader/ProgressSaver.h"

#include <utility>

#include "component/FolderData/FolderStore.h"
#include "component/FolderUploader/CompletedIds.h"
#include "component/FolderUploader/ProgressMap.h"
#include "component/UploadSettings.h"
#include "platform/Clock.h"

ProgressSaver::ProgressSaver(const UploadSettings& settings, std::mutex& saveLock, CompletedIds& completed,
                             ProgressMap& progress, std::wstring dbPath, std::weak_ptr<UploadHost> host)
    : settings_(settings),
      saveLock_(saveLock),
      completed_(completed),
      progress_(progress),
      dbPath_(std::move(dbPath)),
      host_(std::move(host)) {}

void ProgressSaver::tick() {
  if (host_.expired()) return;
  const uint32_t periodMs = static_cast<uint32_t>(settings_.ProcSaveTm) * 1000u;
  if (platform::tickCount() - lastSaveTick < periodMs) return;
  save();
  lastSaveTick = platform::tickCount();
}

void ProgressSaver::save() {
  std::lock_guard<std::mutex> guard(saveLock_);
  FolderStore::Connection connection;
  FolderStore::openExisting(connection, dbPath_);
  if (connection) write(connection);
}

void ProgressSaver::write(const FolderStore::Connection& connection) {
  {
    std::lock_guard<std::mutex> lock(completed_.lock);
    // A database held by another connection past the wait: the byte counts
    // would wait and fail the same way, holding up the page loader; the map
    // keeps them for the next save.
    if (!FolderStore::saveCompleted(connection, completed_)) return;
    completed_.count.store(0);
  }
  std::lock_guard<std::mutex> lock(progress_.lock);
  FolderStore::saveProgress(connection, progress_);
}
