#include "component/FolderUploader/FdUploader.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <json/value.h>

#include "Biz/Helpers.h"
#include "Biz/JobPool.h"
#include "Biz/JobThreads.h"
#include "Biz/Log/Log.h"
#include "Biz/event_group.h"
#include "Biz/event_item.h"
#include "component/FileData/FileData.h"
#include "component/FolderData/FolderData.h"
#include "component/FolderData/FolderScanner.h"
#include "component/FolderUploader/ChildMd5.h"
#include "component/FolderUploader/ChildUploader.h"
#include "component/Uploader/EngineEvents.h"
#include "component/Uploader/PostChannel.h"
#include "component/UploadSettings.h"
#include "platform/File.h"

// The working state of one checksum pass, on the pass's thread. Workers
// reach only the checksum list (under its lock) and the two flags.
struct FdUploader::ChecksumPass {
  std::string cryptoType;
  FolderStore::PendingCursor cursor;
  std::mutex checksumsLock;
  FolderStore::ChecksumList checksums;
  std::shared_ptr<HashedBytes> hashedBytes = std::make_shared<HashedBytes>();
  std::atomic<bool> noMoreRows{false};
  std::atomic<bool> workerFailed{false};
  event_group pool;
  // The workers' threads, one per slot in use; joined once every slot is free.
  std::unique_ptr<Tavrel::Threading::JobPool> threads;
};

FdUploader::FdUploader() : storeAccess(storeLock) {}

FdUploader::~FdUploader() = default;

bool FdUploader::validate() { return true; }

void FdUploader::scan() {
  UploadSettings settings;
  if (!readSettings(settings)) return;
  // The record's path and database path are settled here, on the command
  // thread, where update_folder and del_folder read them.
  const std::shared_ptr<FolderData> record = folder();
  record->pathLoc = FolderScanner::rootOf(record->pathLoc);
  record->dbPath = FolderData::databasePath(record->pathLoc, record->id);
  stopFlag->store(false);
  auto job = std::static_pointer_cast<FdUploader>(shared_from_this());
  if (Tavrel::Threading::startDetached([job, record, settings] { scanThread(job, record, settings); })) return;
  postError(EngineEvents::kBlockFailed);
  removeFromRegistry();
}

void FdUploader::scanThread(std::shared_ptr<FdUploader> job, std::shared_ptr<FolderData> record,
                            UploadSettings settings) {
  Tavrel::System::timer_prc throttle;
  FolderScanner scanner;
  scanner.settings = settings;
  scanner.folder = record;
  scanner.stopFlag = job->stopFlag;
  bool errorReported = false;
  scanner.progress.connect([&](int32_t count, int64_t size) { job->scanProcess(count, size, throttle); });
  scanner.error.connect([&](uint32_t code) { job->postError(static_cast<int32_t>(code)); });
  scanner.error.connect([&](uint32_t) { errorReported = true; });
  scanner.scan(record->pathLoc);

  bool complete = false;
  if (!job->stopFlag->load()) {
    complete = job->checkFolderLimits(settings);
  } else {
    // A stopped scan tells the page whatever tip says, unless its limit
    // error already did.
    if (!errorReported) job->postStoped();
    platform::File::remove(record->dbPath);
  }
  // The entry goes before the last event: a page that answers scan_complete
  // with check_folder or post_folder at once must find the id free.
  job->removeFromRegistry();
  if (complete) job->scanComplete();
}

void FdUploader::scanProcess(int32_t count, int64_t size, Tavrel::System::timer_prc& throttle) {
  if (!throttle.passed(1000)) return;
  Json::Value event = EngineEvents::event("scan_process", file->id);
  event["count"] = count;
  event["size"] = wideToUtf8(formatSize(size));
  if (!stopFlag->load()) sendEvent(event);
  throttle.restart();
}

void FdUploader::scanComplete() {
  Json::Value event(Json::objectValue);
  file->toJson(event);
  event["name"] = "scan_complete";
  if (!stopFlag->load()) sendEvent(event);
}

bool FdUploader::checkFolderLimits(const UploadSettings& settings) {
  // The scan calls this only with the stop flag clear; clearing it here
  // would lose a stop that came meanwhile.
  if (!platform::File::exists(file->pathLoc)) {
    md5Error(EngineEvents::kFileMissing);
    return false;
  }
  return withinSizeLimits(settings);
}

bool FdUploader::withinSizeLimits(const UploadSettings& settings) {
  const std::shared_ptr<FolderData> record = folder();
  if (settings.FdSizeLimit > 0 && record->lenLoc > settings.FdSizeLimit) {
    postError(EngineEvents::kFolderTooLarge);
    return false;
  }
  // In 64 bits: two large counts must not add up to a negative one.
  const int64_t children = static_cast<int64_t>(record->fileCount) + record->folderCount;
  if (settings.FdChildLimit > 0 && children > settings.FdChildLimit) {
    postError(EngineEvents::kTooManyChildren);
    return false;
  }
  if (hasOversizedFile(settings)) {
    postError(EngineEvents::kFolderFileTooLarge);
    return false;
  }
  return true;
}

bool FdUploader::hasOversizedFile(const UploadSettings& settings) {
  if (settings.maxFileSize <= 0) return false;
  FolderStore::Connection connection;
  FolderStore::open(connection, folder()->dbPath);
  FolderStore::PendingCursor cursor = FolderStore::selectPending(connection);
  bool found = false;
  while (!found) {
    const std::shared_ptr<FileData> row = FolderStore::nextFile(cursor);
    if (!row) break;
    found = row->lenLoc > settings.maxFileSize;
  }
  cursor.finish();
  return found;
}

void FdUploader::check() {
  TVRL_LOG_DEBUG("component\\FdUploader", 54, L"开始计算文件夹");
  stopFlag->store(false);
  UploadSettings settings;
  if (!checkLimits(settings)) {
    removeFromRegistry();
    return;
  }
  const std::shared_ptr<FolderData> record = folder();
  if (!platform::File::exists(record->pathLoc)) {
    md5Error(EngineEvents::kFileMissing);
    removeFromRegistry();
    return;
  }
  if (!withinSizeLimits(settings)) {
    removeFromRegistry();
    return;
  }
  auto job = std::static_pointer_cast<FdUploader>(shared_from_this());
  if (Tavrel::Threading::startDetached([job, record, settings] { md5Thread(job, record, settings); })) return;
  md5Error(EngineEvents::kBlockFailed);
  removeFromRegistry();
}

void FdUploader::md5Thread(std::shared_ptr<FdUploader> job, std::shared_ptr<FolderData> record,
                           UploadSettings settings) {
  const int32_t workers = UploadSettings::clampThreads(settings.Md5Thread);
  FolderStore::Connection connection;
  FolderStore::open(connection, record->dbPath);
  ChecksumPass pass;
  pass.cryptoType = settings.CryptoType;
  pass.cursor = FolderStore::selectPending(connection);
  event_group& pool = pass.pool;
  pass.threads = std::make_unique<Tavrel::Threading::JobPool>(workers);
  boost::signals2::scoped_connection freed = pool.slotFreed.connect([&] { job->startNextMd5(pass); });
  pool.prime(workers);
  for (;;) {
    if (job->stopFlag->load()) {
      pool.waitAll(platform::kInfinite);
      break;
    }
    pool.waitAny(platform::kInfinite);
    if (pool.allFree()) break;
    if (job->stopFlag->load() || pass.noMoreRows.load()) {
      pool.waitAll(platform::kInfinite);
      break;
    }
  }
  pass.threads.reset();
  pass.cursor.finish();
  {
    std::lock_guard<std::mutex> guard(pass.checksumsLock);
    if (!pass.checksums.empty()) FolderStore::saveMd5(connection, pass.checksums);
  }
  connection.reset();

  job->running.store(false);
  // The entry goes before the last event: a page that answers md5_complete
  // with post_folder at once must find the id free.
  job->removeFromRegistry();
  if (!pass.workerFailed.load()) {
    if (!job->stopFlag->load()) {
      job->md5FolderComplete();
    } else if (job->tip.load()) {
      job->postStoped();
    }
  }
}

void FdUploader::startNextMd5(ChecksumPass& pass) {
  std::shared_ptr<FileData> row = FolderStore::nextFile(pass.cursor);
  if (!row) {
    pass.noMoreRows.store(true);
    return;
  }
  if (stopFlag->load() || pass.workerFailed.load()) return;
  std::shared_ptr<event_item> slot = pass.pool.acquire();
  if (!slot) return;
  auto worker = std::make_shared<ChildMd5>();
  worker->threads = pass.threads.get();
  worker->host = host;
  worker->slotEvent = std::move(slot);
  worker->file = row;
  worker->folder = folder();
  worker->stopFlag = stopFlag;
  worker->hashedBytes = pass.hashedBytes;
  worker->cryptoType = pass.cryptoType;
  const std::string fileId = row->id;
  worker->hashReady.connect([&pass, fileId](const std::string& checksum) {
    std::lock_guard<std::mutex> guard(pass.checksumsLock);
    pass.checksums.emplace_back(fileId, checksum);
  });
  worker->aborted.connect([&pass] { pass.workerFailed.store(true); });
  worker->start();
}

std::shared_ptr<FolderData> FdUploader::folder() const { return std::static_pointer_cast<FolderData>(file); }

bool FdUploader::startPassThread(std::function<void()> work) {
  std::lock_guard<std::mutex> guard(passThreadLock_);
  passThread_.join();
  auto end = std::make_shared<PassEnd>();
  {
    std::lock_guard<std::mutex> state(passEndLock_);
    passEnd_ = end;
  }
  const bool started = passThread_.start([end, work = std::move(work)] {
    work();
    end->mark();
  });
  if (!started) end->mark();
  return started;
}

void FdUploader::PassEnd::mark() {
  std::lock_guard<std::mutex> guard(lock);
  ended = true;
  changed.notify_all();
}

bool FdUploader::PassEnd::waitFor(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock);
  return changed.wait_for(guard, timeout, [this] { return ended; });
}

void FdUploader::post() {
  std::shared_ptr<FdUploader> job = std::static_pointer_cast<FdUploader>(shared_from_this());
  // The caller holds the registry's lock, so the job cannot drop its entry
  // here: the registry does when this throws.
  if (!Tavrel::Threading::startDetached([job, record = folder()] { beginPost(job, record); })) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "folder upload thread");
  }
}

void FdUploader::beginPost(std::shared_ptr<FdUploader> job, std::shared_ptr<FolderData> record) {
  UploadSettings settings;
  if (!job->checkLimits(settings)) {
    job->removeFromRegistry();
    return;
  }
  if (job->running.load()) return;
  // The flags are left as construction made them: a stop_file that came
  // before this thread has already dropped the registry entry, so clearing
  // it would leave a pass that nothing can stop.
  if (job->stopRequested->load()) {
    if (job->tip.load()) job->postStoped();
    job->removeFromRegistry();
    return;
  }
  if (!platform::File::exists(record->pathLoc)) {
    job->postError(EngineEvents::kFileMissing);
    job->running.store(false);
    job->removeFromRegistry();
    return;
  }
  job->running.store(true);
  job->errorFlag.store(false);
  job->errorCode.store(0);
  // The thread drops what it holds when its work ends (JoinableThread), so
  // the handle the job keeps does not keep the job alive.
  const bool started = job->startPassThread([job, record] { uploadThread(job, record); });
  if (started) return;
  job->running.store(false);
  job->postError(EngineEvents::kBlockFailed);
  job->removeFromRegistry();
}

void FdUploader::uploadThread(std::shared_ptr<FdUploader> job, std::shared_ptr<FolderData> record) {
  UploadSettings settings;
  if (!job->readSettings(settings)) {
    job->running.store(false);
    return;
  }
  ProgressSaver& saver = job->progressSaver;
  saver.owner = job.get();
  saver.host = job->host;
  saver.saveLock = &job->storeLock;
  FolderStore::open(job->storeAccess.connection, record->dbPath);
  job->storeAccess.lastRowId = -1;
  job->pendingRows.clear();

  const int32_t completes = record->completes.load();
  const int32_t fileCount = record->fileCount;
  // Counts no pass can follow: a foreign or damaged database. Nothing is
  // sent and nothing written, so the file stays as it was found.
  const bool consistent = completes >= 0 && fileCount >= 0 && completes <= fileCount;
  if (consistent) {
    job->fileIndex.store(completes);
    job->completedIds.reset(fileCount - completes);
    UperSpeeder& speeder = job->speeder;
    speeder.total = record->lenLoc;
    speeder.reset(record->lenSvr.load());
    FdUploader* self = job.get();
    // Raw pointers: this thread holds the job until the sampler is joined.
    boost::signals2::scoped_connection progress = speeder.tick.connect([self] { self->postProcess(); });
    boost::signals2::scoped_connection saves = speeder.tick.connect([self] { self->progressSaver.tick(); });
    speeder.start();
    {
      event_group pool;
      pool.slotFreed.connect([self, &job, &pool] { self->startNextChild(job, pool); });
      pool.prime(std::clamp(settings.FolderThread, UploadSettings::kMinThreads, UploadSettings::kMaxThreads));
      job->dispatch(pool, fileCount);
    }
    job->slotChannels_.clear();
    speeder.stop();
  } else {
    job->failPass(EngineEvents::kRowsExhausted);
  }
  job->running.store(false);

  const bool complete = consistent && record->completes.load() == fileCount;
  const bool tip = job->tip.load();
  // Whatever keeps the database gets the progress not saved yet; a folder
  // that completed silently keeps it too, with its last files marked.
  if (consistent && !(complete && tip)) job->saveRemaining();
  job->storeAccess.connection.reset();

  if (!tip) {
  } else if (complete) {
    job->postFolderComplete();
  } else if (job->stopRequested->load()) {
    job->postStoped();
  } else if (job->errorFlag.load()) {
    job->postError(job->errorCode.load());
  } else if (job->stopFlag->load()) {
    job->postStoped();
  }
  job->removeFromRegistry();
}

void FdUploader::dispatch(event_group& pool, int32_t fileCount) {
  try {
    for (;;) {
      interruptionPoint();
      pool.waitAny(platform::kInfinite);
      interruptionPoint();
      if (pool.allFree()) return;
      if (fileIndex.load() == fileCount || stopFlag->load()) break;
    }
  } catch (const Interrupted&) {
    // stop() gave up waiting: no further file, but the running ones are
    // collected before the pass ends, as a stopped pass.
    stopFlag->store(true);
  } catch (...) {
    failPass(EngineEvents::kBlockFailed);
  }
  pool.waitAll(platform::kInfinite);
}

void FdUploader::startNextChild(const std::shared_ptr<FdUploader>& self, event_group& pool) {
  std::lock_guard<std::mutex> guard(dispatchLock);
  const std::shared_ptr<FolderData> record = folder();
  if (fileIndex.load() >= record->fileCount) return;
  if (pendingRows.empty()) FolderStore::loadPage(storeAccess, pendingRows);
  interruptionPoint();
  if (pendingRows.empty()) {
    // The root promised more files than the table holds: this code replaces
    // any earlier one.
    stopFlag->store(true);
    errorFlag.store(true);
    errorCode.store(EngineEvents::kRowsExhausted);
    return;
  }
  std::shared_ptr<FileData> row = std::move(pendingRows.front());
  pendingRows.pop_front();
  fileIndex.fetch_add(1);

  auto worker = std::make_shared<ChildUploader>();
  worker->host = host;
  worker->setFileData(row);
  worker->folder = record;
  worker->stopFlag = stopFlag;
  worker->stopRequested = stopRequested;
  worker->complete.connect([self, row] { self->onChildComplete(*row); });
  worker->sent.connect([self, row](uint32_t n) { self->onChildBlock(*row, n); });
  worker->progress.connect([self](uint32_t, uint32_t, uint32_t fileBytes) { self->speeder.addSent(fileBytes); });
  worker->error.connect([self](uint32_t code) {
    self->stopFlag->store(true);
    self->errorFlag.store(true);
    int32_t none = 0;
    self->errorCode.compare_exchange_strong(none, static_cast<int32_t>(code));
  });
  worker->slot = pool.acquire();
  if (!worker->slot) {
    // No free slot to run it in: the pass stops rather than run a worker
    // that nothing waits for.
    failPass(EngineEvents::kBlockFailed);
    return;
  }
  const size_t index = static_cast<size_t>(worker->slot->index);
  if (slotChannels_.size() <= index) slotChannels_.resize(index + 1);
  if (!slotChannels_[index]) slotChannels_[index] = std::make_shared<PostChannel>();
  worker->channel = slotChannels_[index];
  try {
    worker->post();
  } catch (...) {
    // A worker that never runs must still give its slot back.
    worker->slot->signal();
    failPass(EngineEvents::kBlockFailed);
  }
}

void FdUploader::onChildComplete(const FileData& row) {
  folder()->completes.fetch_add(1);
  completedIds.append(row.rowId);
  progressMap.erase(row.rowId);
}

void FdUploader::onChildBlock(const FileData& row, uint32_t bytes) {
  folder()->lenSvr.fetch_add(bytes);
  progressMap.set(row.rowId, row.lenSvr.load());
}

void FdUploader::postProcess() {
  const std::shared_ptr<FolderData> record = folder();
  Json::Value event = EngineEvents::postProcess(record->id, speeder.percentText(), speeder.timeText(),
                                                speeder.sent.load(), speeder.sentText(), speeder.speedText());
  event["fileIndex"] = fileIndex.load();
  event["fileCount"] = record->fileCount;
  if (stopFlag->load()) return;
  sendEvent(event);
}

void FdUploader::saveRemaining() {
  std::lock_guard<std::mutex> guard(storeLock);
  progressSaver.write(storeAccess.connection);
}

void FdUploader::failPass(int32_t code) {
  stopFlag->store(true);
  errorFlag.store(true);
  int32_t none = 0;
  errorCode.compare_exchange_strong(none, code);
}

void FdUploader::interruptionPoint() const {
  if (passInterrupted_.load()) throw Interrupted();
}

void FdUploader::stop(bool tipWanted) {
  // tip first: a pass that sees the stop must also see whether the page
  // wants to hear about it.
  tip.store(tipWanted);
  stopRequested->store(true);
  stopFlag->store(true);
  std::shared_ptr<PassEnd> end;
  {
    std::lock_guard<std::mutex> state(passEndLock_);
    end = passEnd_;
  }
  if (!end) return;
  std::shared_ptr<FdUploader> job = std::static_pointer_cast<FdUploader>(shared_from_this());
  const bool waiting = Tavrel::Threading::startDetached([job, end] {
    if (!end->waitFor(std::chrono::milliseconds(2000))) job->passInterrupted_.store(true);
  });
  // No thread to wait on: the pass starts no further file at once.
  if (!waiting) passInterrupted_.store(true);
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
  platform::File::remove(record->dbPath);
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
