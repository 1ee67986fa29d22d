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

class FdUploader;
class UploadHost;

class ProgressSaver {
 public:
  ProgressSaver() = default;
  ProgressSaver(const ProgressSaver&) = delete;
  ProgressSaver& operator=(const ProgressSaver&) = delete;

  FdUploader* owner = nullptr;
  // Tick count of the last save; kept between two passes of one job.
  uint32_t lastSaveTick = 0;
  std::weak_ptr<UploadHost> host;
  // The job's storeLock, held for the whole of a save.
  std::mutex* saveLock = nullptr;
};
