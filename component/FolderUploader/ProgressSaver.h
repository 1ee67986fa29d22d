// Writes a running folder upload's progress (its CompletedIds and
// ProgressMap) into the folder's database every ProcSaveTm seconds, on the
// ticks of the job's speed source.
//
// A member of the folder job, which owns it: `owner` does not keep the job
// alive. The upload pass arms it (owner, host, saveLock) before its sampler
// starts; it then runs on the sampler thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "component/FolderData/FolderStore.h"

class FdUploader;
class UploadHost;

class ProgressSaver {
 public:
  ProgressSaver() = default;
  ProgressSaver(const ProgressSaver&) = delete;
  ProgressSaver& operator=(const ProgressSaver&) = delete;

  // On each tick of the job's speed source: save() when ProcSaveTm seconds
  // (as unsigned milliseconds, so a negative period is about 49 days) have
  // passed since the last save. Nothing once the host is gone.
  void tick();
  // Holding saveLock, on a connection of its own to the existing database:
  // the completed rows (their ids are cleared only when the write
  // committed, so a failed save loses none), then, when that succeeded,
  // every row's byte count (the map keeps its rows). A database that was
  // deleted is not brought back.
  void save();
  // The two writes of a save on `connection`; the caller holds saveLock.
  // The upload pass's end-of-pass write runs it on the pass's connection.
  void write(const FolderStore::Connection& connection);

  FdUploader* owner = nullptr;
  // Tick count of the last save; kept between two passes of one job.
  uint32_t lastSaveTick = 0;
  std::weak_ptr<UploadHost> host;
  // The job's storeLock, held for the whole of a save.
  std::mutex* saveLock = nullptr;
};
