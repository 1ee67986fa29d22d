/*
 * Runs a file job's two passes, checksum and upload, on detached threads that hold the job and its
 * record by shared pointer. Settings and limits are tested before a pass begins, and `running`
 * marks one in progress. The upload thread posts block after block while the speeder's sampler
 * sends progress from its own thread, and failures gather in stopState until the loop ends.
 * Messages go through a weak reference to the host, so a job whose host is gone sends nothing.
 */
#include "component/Uploader/Uploader.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <system_error>

#include <json/value.h>

#include "Biz/CryptoCalculator.h"
#include "Biz/Helpers.h"
#include "Biz/JobThreads.h"
#include "Biz/Log/Log.h"
#include "Biz/MapFile.h"
#include "component/FileData/FileData.h"
#include "component/UploadHost.h"
#include "component/Uploader/BlockPoster.h"
#include "component/Uploader/EngineEvents.h"
#include "component/UploadSettings.h"
#include "platform/FileMapping.h"

namespace {

std::string addressText(const void* object) {
  std::ostringstream text;
  text << object;
  return text.str();
}

}  // namespace

Uploader::Uploader() : stopState(std::make_shared<StopState>()) {}

Uploader::~Uploader() = default;

bool Uploader::validate() {
  if (file && file->lenLoc > 0) return true;
  postError(EngineEvents::kEmptyFile);
  return false;
}

void Uploader::scan() {}

bool Uploader::readSettings(UploadSettings& out) const {
  // The local shared pointer keeps the host alive until the copy is done, even if its last other
  // owner lets go meanwhile.
  const std::shared_ptr<UploadHost> owner = host.lock();
  if (!owner) return false;
  owner->copySettings(out);
  return true;
}

void Uploader::sendEvent(Json::Value& event) const {
  const std::shared_ptr<UploadHost> owner = host.lock();
  if (owner) owner->sendJson(event);
}

void Uploader::sendEventText(std::string text) const {
  const std::shared_ptr<UploadHost> owner = host.lock();
  if (owner) owner->sendText(std::move(text));
}

void Uploader::removeFromRegistry() {
  const std::shared_ptr<UploadHost> owner = host.lock();
  // shared_from_this() needs a job already held by a shared pointer, so this cannot run from a
  // constructor or destructor.
  if (owner) owner->removeJob(file ? file->id : std::string(), shared_from_this());
}

bool Uploader::checkLimits(UploadSettings& settings) {
  // A missing host fails without a message, as there is nobody to tell. The later tests send their
  // own error, so a caller only has to clean up.
  if (!readSettings(settings)) return false;
  if (!settings.postReady) {
    postError(EngineEvents::kNoUploadUrl);
    return false;
  }
  if (!validate()) return false;
  // A limit of 0 or less means no limit, and a file of exactly the limit passes.
  if (settings.FileSizeLimit > 0 && file->lenLoc > settings.FileSizeLimit) {
    postError(EngineEvents::kTooLarge);
    return false;
  }
  return true;
}

bool Uploader::isStopped() const {
  traceValue("指针地址", addressText(this));
  return stopState->stopped();
}

void Uploader::check() {
  UploadSettings settings;
  if (!checkLimits(settings)) {
    removeFromRegistry();
    return;
  }
  if (settings.maxFileSize > 0 && file->lenLoc > settings.maxFileSize) {
    postError(EngineEvents::kTooLarge);
    removeFromRegistry();
    return;
  }
  traceValue("working", running.load());
  // The pass in progress removes the registry entry at its own end, so this return leaves it
  // alone.
  if (running.load()) return;
  // Clears the stop of an earlier pass, which would end the new one at once. It must come before
  // the thread starts, or it could erase a stop meant for this pass.
  stopState->resume();
  if (!fileMissing(file->pathLoc)) {
    traceValue("当前对象指针", addressText(this));
    traceValue("当前对象ptr指针", addressText(shared_from_this().get()));
    running.store(true);
    std::shared_ptr<Uploader> job = shared_from_this();
    if (Tavrel::Threading::startDetached([job, record = file] { md5Thread(job, record); })) return;
    running.store(false);
    md5Error(EngineEvents::kBlockFailed);
    removeFromRegistry();
    return;
  }
  TVRL_LOG_DEBUG("component\\Uploader", 61, L"本地文件不存在");
  traceValue("check error", wideToAnsi(file->pathLoc));
  md5Error(EngineEvents::kFileMissing);
  removeFromRegistry();
  running.store(false);
}

void Uploader::md5Thread(std::shared_ptr<Uploader> job, std::shared_ptr<FileData> record) {
  // The code for a pass that yields no checksum, chosen up front: an empty record skips the
  // calculation below and ends with kEmptyFile, while a failed calculation ends with kBlockFailed.
  const int32_t code = record->lenLoc < 1 ? EngineEvents::kEmptyFile : EngineEvents::kBlockFailed;
  bool completed = false;
  std::string checksum;
  if (record->lenLoc > 0) {
    UploadSettings settings;
    if (!job->readSettings(settings)) {
      job->running.store(false);
      return;
    }
    CryptoCalculator calculator;
    calculator.complete.connect([&](const std::string& text) {
      completed = true;
      checksum = text;
    });
    calculator.progress.connect([&](int32_t percent, int32_t, int64_t) { job->md5Process(percent); });
    calculator.setStopFlag(job->stopState->flag());
    calculator.calc(record->pathLoc, settings.CryptoType);
  }
  job->running.store(false);
  // The entry goes before the last event: a page that answers md5_complete
  // with post_file at once must find the id free, or its upload is dropped.
  job->removeFromRegistry();
  if (completed) {
    job->md5Complete(checksum);
  } else if (!job->stopState->stopped()) {
    // A pass that ends without a checksum and without a stop (a read
    // failure inside it) must still tell the page it failed.
    job->md5Error(code);
  }
  if (job->stopState->stopped() && job->stopState->tip()) job->postStoped();
}

void Uploader::post() {
  std::shared_ptr<Uploader> job = shared_from_this();
  // The caller holds the registry's lock, so the job cannot drop its entry
  // here: the registry does when this throws.
  if (!Tavrel::Threading::startDetached([job, record = file] { beginPost(job, record); }))
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "upload thread");
}

void Uploader::beginPost(std::shared_ptr<Uploader> job, std::shared_ptr<FileData> record) {
  UploadSettings settings;
  if (!job->checkLimits(settings)) {
    job->removeFromRegistry();
    return;
  }
  // The exchange lets one of several simultaneous starts through; the others see true and leave
  // without touching the running pass or its entry.
  if (job->running.exchange(true)) return;
  // Done only after `running` is claimed, so a rejected start cannot wipe the failure of the
  // upload under way.
  job->stopState->clearFailure();
  if (!Tavrel::Threading::startDetached([job, record] { uploadThread(job, record); }))
    job->endAtStart(EngineEvents::kBlockFailed);
}

void Uploader::uploadThread(std::shared_ptr<Uploader> job, std::shared_ptr<FileData> record) {
  const int32_t blockSize = record->blockSize;
  // A block size from a foreign or damaged state file: no offset or count
  // can be computed with it.
  const int64_t lenLoc = std::max<int64_t>(0, record->lenLoc);
  // Block offsets are multiples of the block size, and a mapped view must start on the allocation
  // granularity: with a granularity of 65536, a size of 131072 passes and 100000 does not. Testing
  // for 0 first protects the divisions, and the last test leaves room for the extra partial block
  // in an int32_t count.
  if (blockSize <= 0 || blockSize % static_cast<int32_t>(platform::kAllocationGranularity) != 0 ||
      lenLoc / blockSize >= std::numeric_limits<int32_t>::max()) {
    job->endAtStart(EngineEvents::kBadReply);
    return;
  }
  Tavrel::IO::MapFile map;
  if (!map.open(record->pathLoc)) {
    job->endAtStart(EngineEvents::kFileMissing);
    return;
  }
  // Rounded up for a partial last block: 100000 bytes in blocks of 65536 make 1 + 1 = 2, while
  // 131072 bytes make exactly 2.
  const int32_t blockCount = static_cast<int32_t>(lenLoc / blockSize + (lenLoc % blockSize != 0 ? 1 : 0));
  // An upload resumes from what the server holds: 131072 bytes in blocks of 65536 start it at
  // index 2. If that equals the block count, the loop is skipped and the job completes without a
  // request.
  const int64_t held = record->lenSvr.load();
  // A server that holds more than the file's size has nothing left to get.
  const int64_t first = std::min<int64_t>(held > 0 ? held / blockSize : 0, blockCount);

  Uploader* self = job.get();
  UperSpeeder& speeder = job->speeder;
  speeder.total = lenLoc;
  // The total and the starting count must be in place before start(), whose first tick already
  // sends a progress event from them.
  speeder.reset(held);
  // Raw pointers: the slots live in members of the job, and this thread
  // holds the job until the sampler is joined.
  boost::signals2::scoped_connection ticks = speeder.tick.connect([self] { self->postProcess(); });
  speeder.start();

  BlockPoster poster;
  poster.file = record;
  poster.owner = job;
  poster.fields = &record->fields;
  poster.stopFlag = job->stopState->flag();
  poster.blockSize = blockSize;
  // A libcurl failure arrives twice, first as 0 and then with the block's code. fail(0) marks the
  // failure but leaves the stored code at 0, so the second call can still set it.
  poster.error.connect([self](uint32_t code) { self->stopState->fail(static_cast<int32_t>(code)); });
  poster.progress.connect([self](uint32_t, uint32_t, uint32_t fileBytes) { self->speeder.addSent(fileBytes); });

  int32_t index = static_cast<int32_t>(first);
  while (index < blockCount) {
    const bool confirmed = poster.postBlock(map, blockCount, index);
    // The stop is tested before the index moves on, so a stop seen right after the last confirmed
    // block still ends the job as unfinished.
    if (job->stopState->stopped() || !confirmed) break;
    ++index;
  }
  map.close();
  // Joined before any final event, so no post_process can follow post_complete or post_stoped.
  speeder.stop();
  ticks.disconnect();

  if (index == blockCount) {
    job->postComplete();
    record->removeState();
  } else {
    job->endUnfinished(*record);
  }
  job->running.store(false);
  job->removeFromRegistry();
}

// Undoes beginPost()'s claim on `running` for an upload that fails before its first block.
void Uploader::endAtStart(int32_t code) {
  postError(code);
  running.store(false);
  removeFromRegistry();
}

void Uploader::endUnfinished(FileData& record) {
  // Saved before the tip is looked at, so the position for a later resume is kept even when the
  // page wants no message.
  record.save();
  if (!stopState->tip()) return;
  // A request outranks a failure, because stopping a post midway can itself make the block fail.
  // The last branch covers a stop set by halt(). If none applies, as when the host vanished
  // between blocks, nothing is sent.
  if (stopState->requested()) {
    postStoped();
  } else if (stopState->failed()) {
    postError(stopState->code());
  } else if (stopState->stopped()) {
    postStoped();
  }
}

void Uploader::stop(bool tip) { stopState->request(tip); }

void Uploader::postError(int32_t code) {
  const std::shared_ptr<UploadHost> owner = host.lock();
  // After a requested stop the host decides whether errors still reach the page.
  if (!owner || (stopState->requested() && !owner->postsErrorsAfterStop())) return;
  Json::Value event = EngineEvents::postError(file->id, code);
  owner->sendJson(event);
}

void Uploader::postComplete() {
  Json::Value event = EngineEvents::postComplete(file->id);
  sendEvent(event);
}

void Uploader::postProcess() {
  Json::Value event = EngineEvents::postProcess(file->id, speeder.percentText(), speeder.timeText(),
                                                speeder.sent.load(), speeder.sentText(), speeder.speedText());
  // Tested after the texts are built, as close to the send as possible, because this runs on the
  // sampler thread while a stop may come from another.
  if (stopState->stopped()) return;
  sendEvent(event);
}

void Uploader::postStoped() {
  Json::Value event = EngineEvents::postStoped(file->id);
  sendEvent(event);
}

void Uploader::md5Process(int32_t percent) {
  TVRL_LOG_DEBUG("component\\Uploader", 280, L"停止状态：" << (stopState->stopped() ? 1 : 0));
  Json::Value event = EngineEvents::md5Process(file->id, percent);
  if (stopState->stopped()) return;
  sendEvent(event);
}

// Sends whatever the stop state is; md5Thread() therefore tests for a stop before calling it.
void Uploader::md5Error(int32_t code) {
  Json::Value event = EngineEvents::md5Error(file->id, code);
  sendEvent(event);
}

void Uploader::md5Complete(const std::string& checksum) {
  Json::Value event = EngineEvents::md5Complete(file->id, checksum);
  sendEvent(event);
}
