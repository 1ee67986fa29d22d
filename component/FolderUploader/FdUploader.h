// The job of one folder. Three passes, each on a thread of its own: the scan
// walks the folder tree into the folder's database, the checksum pass hashes
// every file row with a bounded pool of workers and writes the checksums
// back, and the upload pass sends the pending files through a pool of
// upload workers, resuming from what the database records.
//
// Ownership: always made with std::make_shared; every pass thread holds a
// shared reference to the job and its record, so neither goes while a pass
// runs. The destructor neither stops nor waits for a thread.
// Thread-safety: scan(), check() and stop() run on the command thread; the
// base's stop state is shared with every worker. Each pass keeps its
// working state in a struct of its own (ChecksumPass, UploadPass) on its
// thread; the upload pass's locks nest only in the order dispatchLock,
// storeLock, then one of its CompletedIds' and ProgressMap's locks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Biz/JobThreads.h"
#include "Biz/timer_prc.h"
#include "component/Uploader/Uploader.h"
#include "component/UploadSettings.h"

class ChildMd5;
class FileData;
class FolderData;
struct PostChannel;

class FdUploader : public Uploader {
 public:
  FdUploader();
  ~FdUploader() override;

  // A folder record needs no size test.
  bool validate() override;
  // Starts the upload pass on a thread of its own and returns.
  void post() override;
  // The folder's post_process: the speeder's texts, "fileIndex" and
  // "fileCount"; nothing once the transfer is stopped.
  void postProcess() override;
  // Copies the settings, clears the transfer's stop and starts the scan
  // thread.
  void scan() override;
  // The limit checks on this thread, then the checksum pass on its own.
  void check() override;
  // Requests the stop with its tip and returns at once. When an upload pass
  // has started, a thread of the job's waits up to 2 seconds for the pass
  // to end and then interrupts it; the caller (the command thread of every
  // page of the server) never waits. The scan and the checksum pass end by
  // themselves at their next stop test.
  void stop(bool tip) override;
  // post_error with the code, also while a stop is requested.
  void postError(int32_t code) override;
  // md5_error with the folder's id and no value.
  void md5Error(int32_t code) override;
  // post_complete with "completes" and "fileCount", then the database goes.
  virtual void postFolderComplete();
  // md5_complete with the folder's full JSON form as "data".
  virtual void md5FolderComplete();

  // After a complete scan: the folder exists (else md5_error), is within
  // FdSizeLimit (else post_error 8) and FdChildLimit (else 7) and holds no
  // pending file above maxFileSize (else 9). Each failure sends its event.
  bool checkFolderLimits(const UploadSettings& settings);
  // True when a pending row of the database is larger than maxFileSize
  // (when that is above 0).
  bool hasOversizedFile(const UploadSettings& settings);
  // scan_process with the counts, at most once per 1000 ms of `throttle`.
  void scanProcess(int32_t count, int64_t size, Tavrel::System::timer_prc& throttle);
  // scan_complete: the folder's full JSON form, unless stopped.
  void scanComplete();

  // The folder record (the base's record, as a folder).
  std::shared_ptr<FolderData> folder() const;
  // Starts the upload pass's thread and keeps it, so that stop() can wait
  // for it; an earlier pass's thread, which has ended or is ending, is
  // joined first. False when no thread could be made.
  bool startPassThread(std::function<void()> work);
  // True once a stop has given up waiting for the pass: the pass then
  // starts no further file.
  bool interrupted() const { return stopState->interrupted(); }

 private:
  struct UploadPass;

  static void beginPost(std::shared_ptr<FdUploader> job, std::shared_ptr<FolderData> record);
  static void uploadThread(std::shared_ptr<FdUploader> job, std::shared_ptr<FolderData> record);
  // Runs the pass's files on FolderThread threads kept for the pass, each
  // taking its next file itself, and returns once every slot has ended.
  void runSlots(UploadPass& pass);
  // One slot: file after file until none is left or the pass stops.
  void runSlot(UploadPass& pass);
  // The next pending row, counted as started; null when every file was
  // started, the pass stopped or was given up on, or the rows ran out
  // (code 16).
  std::shared_ptr<FileData> takeNextRow(UploadPass& pass);
  // The row's file through a worker on this thread, with the slot's channel.
  void uploadRow(UploadPass& pass, const std::shared_ptr<FileData>& row, const std::shared_ptr<PostChannel>& channel);
  // A worker's file is on the server: counted, queued for the next save and
  // no longer among the files in progress. On the worker's thread.
  void onChildComplete(UploadPass& pass, const FileData& row);
  // A block of a worker's file was confirmed: the folder's bytes and the
  // row's progress. On the worker's thread.
  void onChildBlock(UploadPass& pass, const FileData& row, uint32_t bytes);
  // The end of the pass: the event its outcome calls for, if any.
  void reportPassEnd(bool complete);
  // The first non-zero failure code of the pass stops it.
  void failPass(int32_t code);

  // Files the upload pass has started, those complete before it included;
  // read by postProcess() on the sampler thread.
  std::atomic<int32_t> fileIndex_{0};
  // The progress saver's last save, kept from one upload pass to the next.
  uint32_t lastSaveTick_ = 0;
  struct ChecksumPass;

  static void scanThread(std::shared_ptr<FdUploader> job, std::shared_ptr<FolderData> record, UploadSettings settings);
  static void md5Thread(std::shared_ptr<FdUploader> job, std::shared_ptr<FolderData> record, UploadSettings settings);
  // One slot of the checksum pass: file after file until none is left, the
  // pass stops or a file went missing.
  void runMd5Slot(ChecksumPass& pass);
  // The next pending row; null once the rows ran out or the pass stopped.
  std::shared_ptr<FileData> takeNextMd5Row(ChecksumPass& pass);
  // A worker for the row, wired to the pass.
  std::unique_ptr<ChildMd5> md5Worker(ChecksumPass& pass, const std::shared_ptr<FileData>& row);
  // FdSizeLimit, FdChildLimit and maxFileSize in that order; false after
  // sending the failure's event.
  bool withinSizeLimits(const UploadSettings& settings);

  // The end of one upload pass, shared by its thread and the stops that
  // wait for it: the pass may drop the job's last reference before it ends.
  struct PassEnd {
    // Marks the end and wakes the waiters.
    void mark();
    // Waits up to `timeout` for the end; true when it came.
    bool waitFor(std::chrono::milliseconds timeout);

    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;  // guarded by lock
  };

  // The current pass's end, null before the first pass; guarded by
  // passEndLock_.
  std::mutex passEndLock_;
  std::shared_ptr<PassEnd> passEnd_;
  // passThread is set on the upload pass's start thread and joined by the
  // next pass's start or by the job's destruction.
  std::mutex passThreadLock_;
  Tavrel::Threading::JoinableThread passThread_;
};
