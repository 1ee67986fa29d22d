#include "component/FolderUploader/FdUploader.h"

#include <json/value.h>

#include "Biz/Helpers.h"
#include "Biz/JobThreads.h"
#include "Biz/Log/Log.h"
#include "Biz/event_group.h"
#include "component/FileData/FileData.h"
#include "component/FolderData/FolderData.h"
#include "component/FolderData/FolderScanner.h"
#include "component/FolderUploader/ChildMd5.h"
#include "component/Uploader/EngineEvents.h"
#include "platform/File.h"

// The working state of one checksum pass, on the pass's thread. Workers
// reach only the checksum list (under its lock) and the two flags.
struct FdUploader::ChecksumPass {
  std::string cryptoType;
  FolderStore::PendingCursor cursor;
  std::mutex checksumsLock;
  FolderStore::ChecksumList checksums;
  std::shared_ptr<std::atomic<int64_t>> hashedBytes = std::make_shared<std::atomic<int64_t>>(0);
  std::atomic<bool> noMoreRows{false};
  std::atomic<bool> workerFailed{false};
  event_group pool;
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

  if (!job->stopFlag->load()) {
    if (job->checkFolderLimits(settings)) job->scanComplete();
  } else {
    // A stopped scan tells the page whatever tip says, unless its limit
    // error already did.
    if (!errorReported) job->postStoped();
    platform::File::remove(record->dbPath);
  }
  job->removeFromRegistry();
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
  pass.cursor.finish();
  {
    std::lock_guard<std::mutex> guard(pass.checksumsLock);
    if (!pass.checksums.empty()) FolderStore::saveMd5(connection, pass.checksums);
  }
  connection.reset();

  if (!pass.workerFailed.load()) {
    if (!job->stopFlag->load()) {
      job->md5FolderComplete();
    } else if (job->tip.load()) {
      job->postStoped();
    }
  }
  job->running.store(false);
  job->removeFromRegistry();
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
  return passThread_.start(std::move(work));
}

void FdUploader::stop(bool tipWanted) {
  stopRequested->store(true);
  stopFlag->store(true);
  tip.store(tipWanted);
  std::lock_guard<std::mutex> guard(passThreadLock_);
  if (!passThread_.joinable()) return;
  passThread_.joinFor(std::chrono::milliseconds(2000));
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
