#include "component/FolderUploader/FdUploader.h"

#include <algorithm>
#include <chrono>
#include <list>
#include <system_error>
#include <vector>

#include <json/value.h>

#include "Biz/Helpers.h"
#include "Biz/JobPool.h"
#include "Biz/JobThreads.h"
#include "Biz/Log/Log.h"
#include "component/FileData/FileData.h"
#include "component/FolderData/FolderData.h"
#include "component/FolderData/FolderScanner.h"
#include "component/FolderData/FolderStore.h"
#include "component/FolderUploader/ChildMd5.h"
#include "component/FolderUploader/ChildUploader.h"
#include "component/FolderUploader/CompletedIds.h"
#include "component/FolderUploader/ProgressMap.h"
#include "component/FolderUploader/ProgressSaver.h"
#include "component/Uploader/EngineEvents.h"
#include "component/Uploader/PostChannel.h"
#include "component/UploadSettings.h"
#include "platform/File.h"

// The working state of one checksum pass, on the pass's thread, shared by
// reference with its slot threads. The slots take their rows and hand
// their checksums over under storeLock, which keeps the pass's connection
// to one thread at a time; they reach only the byte counter besides.
struct FdUploader::ChecksumPass {
  // Checksums held before they go to the database: what a pass of any size
  // keeps of them at once.
  static constexpr size_t kChecksumBatch = 1000;

  std::string cryptoType;
  std::mutex storeLock;
  FolderStore::Connection connection;  // guarded by storeLock while slots run
  FolderStore::PendingCursor cursor;   // guarded by storeLock
  // Checksums not yet handed to the save; guarded by storeLock.
  FolderStore::ChecksumList checksums;
  // Declared after the connection, which it must go before.
  FolderStore::ChecksumSave save;  // guarded by storeLock
  std::shared_ptr<HashedBytes> hashedBytes = std::make_shared<HashedBytes>();
  std::atomic<bool> workerFailed{false};
};

// The working state of one upload pass, on the pass's thread, shared by
// reference with its slot threads and the sampler's saver. The slots take
// their rows and their channels under dispatchLock; the page loader, the
// saver and the end-of-pass write keep apart under storeLock.
struct FdUploader::UploadPass {
  UploadPass(const UploadSettings& passSettings, const FolderData& record, std::weak_ptr<UploadHost> host)
      : settings(passSettings),
        fileCount(record.fileCount),
        saver(settings, storeLock, completedIds, progressMap, record.dbPath, std::move(host)) {}

  // The pass's copy of the settings; read-only while it runs.
  const UploadSettings settings;
  const int32_t fileCount;
  std::mutex dispatchLock;
  // Rows read by the page loader and not yet started; guarded by dispatchLock.
  std::list<std::shared_ptr<FileData>> pendingRows;
  // Whether a file was started after the pass saw its stop; guarded by
  // dispatchLock.
  bool startedAfterStop = false;
  // One channel per slot, made at the slot's start and freed with the pass,
  // after its last event: freed as each slot ended, the libcurl handles and
  // block buffers held post_complete back by a millisecond or two; guarded
  // by dispatchLock.
  std::vector<std::shared_ptr<PostChannel>> channels;
  std::mutex storeLock;
  // The pass's connection and the last row id read; under storeLock.
  FolderStore::UploadAccess storeAccess{storeLock};
  CompletedIds completedIds;
  ProgressMap progressMap;
  ProgressSaver saver;

  // A new channel for a slot, kept by the pass.
  std::shared_ptr<PostChannel> newChannel() {
    auto channel = std::make_shared<PostChannel>();
    std::lock_guard<std::mutex> guard(dispatchLock);
    channels.push_back(channel);
    return channel;
  }
};

FdUploader::FdUploader() = default;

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
  stopState->resume();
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
  scanner.stopFlag = job->stopState->flag();
  bool errorReported = false;
  scanner.progress.connect([&](int32_t count, int64_t size) { job->scanProcess(count, size, throttle); });
  scanner.error.connect([&](uint32_t code) { job->postError(static_cast<int32_t>(code)); });
  scanner.error.connect([&](uint32_t) { errorReported = true; });
  scanner.scan(record->pathLoc);

  bool complete = false;
  if (!job->stopState->stopped()) {
    complete = job->checkFolderLimits(settings);
  } else {
    // A stopped scan tells the page whatever tip says, unless its limit
    // error already did.
    if (!errorReported) job->postStoped();
    FolderStore::removeOwn(record->dbPath);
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
  if (!stopState->stopped()) sendEvent(event);
  throttle.restart();
}

void FdUploader::scanComplete() {
  // The form of a large folder takes a while to write: a stop before it
  // saves the work, a stop during it still silences the event.
  if (stopState->stopped()) return;
  std::string text = EngineEvents::scanCompleteText(*folder());
  if (!stopState->stopped()) sendEventText(std::move(text));
}

bool FdUploader::checkFolderLimits(const UploadSettings& settings) {
  // The scan calls this only with the transfer's stop clear; clearing it here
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
  // The sizes as stored: a record of each row, or a copy of its texts, would
  // cost more than the test.
  int64_t lenLoc = 0;
  bool found = false;
  while (!found && FolderStore::nextLenLoc(cursor, lenLoc)) found = lenLoc > settings.maxFileSize;
  cursor.finish();
  return found;
}

void FdUploader::check() {
  TVRL_LOG_DEBUG("component\\FdUploader", 54, L"开始计算文件夹");
  stopState->resume();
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
  ChecksumPass pass;
  FolderStore::open(pass.connection, record->dbPath);
  pass.cryptoType = settings.CryptoType;
  pass.cursor = FolderStore::selectPending(pass.connection);
  // Returns once every slot has run out of rows or seen the stop.
  if (Tavrel::Threading::JobPool::runOnEach(workers, [&] { job->runMd5Slot(pass); }) == 0) {
    // No thread to hash on: the first file fails as a missing one would.
    if (std::shared_ptr<FileData> row = FolderStore::nextFile(pass.cursor)) job->md5Worker(pass, row)->stopPass();
  }
  // Whatever ended the pass, the checksums computed are stored, in one
  // commit, before any event reads them.
  pass.cursor.finish();
  if (!pass.checksums.empty()) FolderStore::saveMd5(pass.save, pass.connection, pass.checksums);
  FolderStore::commitMd5(pass.save);
  pass.connection.reset();

  job->running.store(false);
  // The entry goes before the last event: a page that answers md5_complete
  // with post_folder at once must find the id free.
  job->removeFromRegistry();
  if (!pass.workerFailed.load()) {
    if (!job->stopState->stopped()) {
      job->md5FolderComplete();
    } else if (job->stopState->tip()) {
      job->postStoped();
    }
  }
}

void FdUploader::runMd5Slot(ChecksumPass& pass) {
  while (std::shared_ptr<FileData> row = takeNextMd5Row(pass)) md5Worker(pass, row)->run();
}

std::shared_ptr<FileData> FdUploader::takeNextMd5Row(ChecksumPass& pass) {
  std::lock_guard<std::mutex> guard(pass.storeLock);
  if (stopState->stopped() || pass.workerFailed.load()) return nullptr;
  return FolderStore::nextFile(pass.cursor);
}

std::unique_ptr<ChildMd5> FdUploader::md5Worker(ChecksumPass& pass, const std::shared_ptr<FileData>& row) {
  auto worker = std::make_unique<ChildMd5>();
  worker->host = host;
  worker->file = row;
  worker->folder = folder();
  worker->stopFlag = stopState->flag();
  worker->hashedBytes = pass.hashedBytes;
  worker->cryptoType = pass.cryptoType;
  // The pass by reference: the pass thread holds the job and the pass
  // until every slot has ended.
  worker->hashReady.connect([&pass, fileId = row->id](const std::string& checksum) {
    std::lock_guard<std::mutex> guard(pass.storeLock);
    pass.checksums.emplace_back(fileId, checksum);
    if (pass.checksums.size() < ChecksumPass::kChecksumBatch) return;
    FolderStore::saveMd5(pass.save, pass.connection, pass.checksums);
    pass.checksums.clear();
  });
  worker->aborted.connect([&pass] { pass.workerFailed.store(true); });
  return worker;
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
  // The stop state is left as construction made it: a stop_file that came
  // before this thread has already dropped the registry entry, so clearing
  // it would leave a pass that nothing can stop.
  if (job->stopState->requested()) {
    if (job->stopState->tip()) job->postStoped();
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
  job->stopState->clearFailure();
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
  UploadPass pass(settings, *record, job->host);
  const bool readable = FolderStore::openReadable(pass.storeAccess.connection, record->dbPath);

  const int32_t completes = record->completes.load();
  const int32_t fileCount = pass.fileCount;
  // No folder database of this component, or counts no pass can follow: a
  // foreign or damaged database. Nothing is sent and nothing written, so
  // the file stays as it was found.
  const bool consistent = readable && completes >= 0 && fileCount >= 0 && completes <= fileCount;
  if (consistent) {
    job->fileIndex_.store(completes);
    pass.completedIds.reset(fileCount - completes);
    pass.saver.lastSaveTick = job->lastSaveTick_;
    UperSpeeder& speeder = job->speeder;
    speeder.total = record->lenLoc;
    speeder.reset(record->lenSvr.load());
    FdUploader* self = job.get();
    // Raw pointers and references: this thread holds the job and the pass
    // until the sampler is joined.
    boost::signals2::scoped_connection progress = speeder.tick.connect([self] { self->postProcess(); });
    boost::signals2::scoped_connection saves = speeder.tick.connect([&pass] { pass.saver.tick(); });
    speeder.start();
    job->runSlots(pass);
    speeder.stop();
    job->lastSaveTick_ = pass.saver.lastSaveTick;
  } else {
    job->failPass(EngineEvents::kRowsExhausted);
  }
  job->running.store(false);

  const bool complete = consistent && record->completes.load() == fileCount;
  // Whatever keeps the database gets the progress not saved yet; a folder
  // that completed silently keeps it too, with its last files marked.
  if (consistent && !(complete && job->stopState->tip())) {
    std::lock_guard<std::mutex> guard(pass.storeLock);
    pass.saver.write(pass.storeAccess.connection);
  }
  pass.storeAccess.connection.reset();
  job->reportPassEnd(complete);
  job->removeFromRegistry();
}

void FdUploader::reportPassEnd(bool complete) {
  if (!stopState->tip()) return;
  if (complete) {
    postFolderComplete();
  } else if (stopState->requested()) {
    postStoped();
  } else if (stopState->failed()) {
    postError(stopState->code());
  } else if (stopState->stopped()) {
    postStoped();
  }
}

void FdUploader::runSlots(UploadPass& pass) {
  const int32_t slots =
      std::clamp(pass.settings.FolderThread, UploadSettings::kMinThreads, UploadSettings::kMaxThreads);
  // Returns once every slot has run out of files; the pass thread, which
  // holds the job and the pass, waits there.
  if (Tavrel::Threading::JobPool::runOnEach(slots, [this, &pass] { runSlot(pass); }) == 0) {
    failPass(EngineEvents::kBlockFailed);
  }
}

void FdUploader::runSlot(UploadPass& pass) {
  // The slot's files share one body buffer and one libcurl handle.
  const std::shared_ptr<PostChannel> channel = pass.newChannel();
  try {
    while (std::shared_ptr<FileData> row = takeNextRow(pass)) uploadRow(pass, row, channel);
  } catch (...) {
    failPass(EngineEvents::kBlockFailed);
  }
}

std::shared_ptr<FileData> FdUploader::takeNextRow(UploadPass& pass) {
  std::lock_guard<std::mutex> guard(pass.dispatchLock);
  // Given up on: no further file starts.
  if (stopState->interrupted()) return nullptr;
  if (stopState->stopped()) {
    // The first slot freed after a stop still starts its next file, whose
    // worker ends at its first stop test; no slot after it does.
    if (pass.startedAfterStop) return nullptr;
    pass.startedAfterStop = true;
  }
  if (fileIndex_.load() >= pass.fileCount) return nullptr;
  if (pass.pendingRows.empty()) FolderStore::loadPage(pass.storeAccess, pass.pendingRows);
  if (stopState->interrupted()) return nullptr;
  if (pass.pendingRows.empty()) {
    // The root promised more files than the table holds: this code replaces
    // any earlier one.
    stopState->abortWith(EngineEvents::kRowsExhausted);
    return nullptr;
  }
  std::shared_ptr<FileData> row = std::move(pass.pendingRows.front());
  pass.pendingRows.pop_front();
  fileIndex_.fetch_add(1);
  return row;
}

void FdUploader::uploadRow(UploadPass& pass, const std::shared_ptr<FileData>& row,
                           const std::shared_ptr<PostChannel>& channel) {
  auto worker = std::make_shared<ChildUploader>();
  worker->host = host;
  worker->setFileData(row);
  worker->folder = folder();
  worker->stopState = stopState;
  worker->channel = channel;
  // References: the worker runs on this slot's thread, and the pass thread
  // holds the job and the pass until every slot has ended.
  worker->complete.connect([this, &pass, &row] { onChildComplete(pass, *row); });
  worker->sent.connect([this, &pass, &row](uint32_t n) { onChildBlock(pass, *row, n); });
  worker->progress.connect([this](uint32_t, uint32_t, uint32_t fileBytes) { speeder.addSent(fileBytes); });
  worker->error.connect([this](uint32_t code) { failPass(static_cast<int32_t>(code)); });
  worker->run();
}

void FdUploader::onChildComplete(UploadPass& pass, const FileData& row) {
  folder()->completes.fetch_add(1);
  pass.completedIds.append(row.rowId);
  pass.progressMap.erase(row.rowId);
}

void FdUploader::onChildBlock(UploadPass& pass, const FileData& row, uint32_t bytes) {
  folder()->lenSvr.fetch_add(bytes);
  pass.progressMap.set(row.rowId, row.lenSvr.load());
}

void FdUploader::postProcess() {
  const std::shared_ptr<FolderData> record = folder();
  Json::Value event =
      EngineEvents::folderPostProcess(record->id, speeder.percentText(), speeder.timeText(), speeder.sent.load(),
                                      speeder.sentText(), speeder.speedText(), fileIndex_.load(), record->fileCount);
  if (stopState->stopped()) return;
  sendEvent(event);
}

void FdUploader::failPass(int32_t code) { stopState->abort(code); }

void FdUploader::stop(bool tip) {
  stopState->request(tip);
  std::shared_ptr<PassEnd> end;
  {
    std::lock_guard<std::mutex> state(passEndLock_);
    end = passEnd_;
  }
  if (!end) return;
  std::shared_ptr<FdUploader> job = std::static_pointer_cast<FdUploader>(shared_from_this());
  const bool waiting = Tavrel::Threading::startDetached([job, end] {
    if (!end->waitFor(std::chrono::milliseconds(2000))) job->stopState->interrupt();
  });
  // No thread to wait on: the pass starts no further file at once.
  if (!waiting) stopState->interrupt();
}

void FdUploader::postError(int32_t code) {
  Json::Value event = EngineEvents::postError(file->id, code);
  sendEvent(event);
}

void FdUploader::md5Error(int32_t) {
  Json::Value event = EngineEvents::folderMd5Error(file->id);
  sendEvent(event);
}

void FdUploader::postFolderComplete() {
  const std::shared_ptr<FolderData> record = folder();
  Json::Value event = EngineEvents::folderPostComplete(record->id, record->completes.load(), record->fileCount);
  sendEvent(event);
  FolderStore::removeOwn(record->dbPath);
}

void FdUploader::md5FolderComplete() { sendEventText(EngineEvents::md5FolderCompleteText(*folder())); }
