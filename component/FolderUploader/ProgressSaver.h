// Writes a running folder upload's progress (its CompletedIds and
// ProgressMap) into the folder's database every ProcSaveTm seconds, on the
// ticks of the job's speed source.
//
// Part of one upload pass's state, which owns the containers, the store
// lock and the settings it refers to; all of them outlive the saver. It
// runs on the sampler thread only, and the pass's own end-of-pass write
// calls write() once the sampler has stopped.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "component/FolderData/FolderStore.h"

class CompletedIds;
class ProgressMap;
class UploadHost;
class UploadSettings;

class ProgressSaver {
 public:
  // `settings` is the pass's own copy; nothing else writes it while the
  // pass runs. `saveLock` is the pass's store lock, held for a whole save.
  ProgressSaver(const UploadSettings& settings, std::mutex& saveLock, CompletedIds& completed,
                ProgressMap& progress, std::wstring dbPath, std::weak_ptr<UploadHost> host);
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

  // Tick count of the last save; the job carries it from one pass to the
  // next.
  uint32_t lastSaveTick = 0;

 private:
  const UploadSettings& settings_;
  std::mutex& saveLock_;
  CompletedIds& completed_;
  ProgressMap& progress_;
  const std::wstring dbPath_;
  const std::weak_ptr<UploadHost> host_;
};
