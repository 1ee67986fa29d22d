#include "controller/UploadRegistry.h"

#include "component/FileData/FileData.h"
#include "component/FolderData/FolderData.h"
#include "component/FolderUploader/FdUploader.h"
#include "controller/SinkBinding.h"

UploadRegistry::UploadRegistry() : jobs_(11) { jobs_.max_load_factor(1.0f); }

UploadRegistry::~UploadRegistry() = default;

UploadRegistry& UploadRegistry::instance() {
  static UploadRegistry registry;
  return registry;
}

std::shared_ptr<Uploader> UploadRegistry::makeFileJob(const std::shared_ptr<FileData>& file) {
  std::shared_ptr<Uploader> job = makeJob<Uploader>();
  job->setFileData(file);
  return job;
}

void UploadRegistry::checkFile(const std::shared_ptr<FileData>& file) {
  std::shared_ptr<Uploader> job;
  {
    // Released before check() runs, because remove() locks this same non-recursive mutex.
    std::lock_guard<std::mutex> lock(jobsLock_);
    job = makeFileJob(file);
    // emplace keeps an entry already under this id; the new job then runs unregistered, and its
    // own remove() changes nothing.
    jobs_.emplace(file->id, job);
  }
  // A check that fails at once calls remove() on this thread.
  job->check();
}

void UploadRegistry::postFile(const std::shared_ptr<FileData>& file) {
  std::shared_ptr<Uploader> job;
  // Held through post(), so two calls with one id cannot both pass the test, and a job thread that
  // ends early waits in remove() until post() has returned.
  std::lock_guard<std::mutex> lock(jobsLock_);
  if (jobs_.count(file->id) != 0) return;
  job = makeFileJob(file);
  jobs_.emplace(file->id, job);
  try {
    job->post();
  } catch (...) {
    // No thread will ever remove the entry: the id stays free for a retry.
    jobs_.erase(file->id);
    throw;
  }
}

void UploadRegistry::postFolder(const std::shared_ptr<FolderData>& folder) {
  std::shared_ptr<FdUploader> job;
  std::lock_guard<std::mutex> lock(jobsLock_);
  if (jobs_.count(folder->id) != 0) return;
  job = makeJob<FdUploader>();
  job->setFileData(folder);
  jobs_.emplace(folder->id, job);
  try {
    job->post();
  } catch (...) {
    // No thread will ever remove the entry: the id stays free for a retry.
    jobs_.erase(folder->id);
    throw;
  }
}

bool UploadRegistry::add(const std::shared_ptr<FdUploader>& job) {
  std::lock_guard<std::mutex> lock(jobsLock_);
  // The key comes from the job's record, so `file` must be set before the call.
  return jobs_.emplace(job->file->id, job).second;
}

void UploadRegistry::stop(bool tip, const std::string& id) {
  std::shared_ptr<Uploader> stopped;
  {
    std::lock_guard<std::mutex> lock(jobsLock_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return;
    stopped = std::move(it->second);
    jobs_.erase(it);
  }
  // Outside the lock: an ending job's remove() must not wait for its stop.
  stopped->stop(tip);
}

void UploadRegistry::stopAll() {
  std::vector<std::shared_ptr<Uploader>> stopped;
  {
    std::lock_guard<std::mutex> lock(jobsLock_);
    stopped.reserve(jobs_.size());
    for (auto& entry : jobs_) stopped.push_back(std::move(entry.second));
    jobs_.clear();
  }
  for (const auto& job : stopped) job->stop(true);
}

void UploadRegistry::remove(const std::string& id, const std::shared_ptr<Uploader>& self) {
  std::shared_ptr<Uploader> dropped;
  std::lock_guard<std::mutex> lock(jobsLock_);
  auto it = jobs_.find(id);
  // Compares job identity, not just the id: if A is stopped and B is posted under the same id, A's
  // late remove() finds B and leaves it.
  if (it == jobs_.end() || it->second != self) return;
  dropped = std::move(it->second);
  jobs_.erase(it);
}

std::shared_ptr<Uploader> UploadRegistry::find(const std::string& id) {
  std::lock_guard<std::mutex> lock(jobsLock_);
  auto it = jobs_.find(id);
  // The returned copy shares ownership, so the job stays valid even if its entry is dropped right
  // after the unlock.
  return it == jobs_.end() ? nullptr : it->second;
}

std::shared_ptr<FolderData> UploadRegistry::findFolder(const std::string& id) {
  std::lock_guard<std::mutex> lock(foldersLock_);
  for (const auto& folder : folders_) {
    if (folder->id == id) return folder;
  }
  return nullptr;
}

void UploadRegistry::addFolder(std::shared_ptr<FolderData> folder) {
  std::lock_guard<std::mutex> lock(foldersLock_);
  folders_.push_back(std::move(folder));
}

void UploadRegistry::bindSink(std::shared_ptr<SinkBinding> binding) {
  std::shared_ptr<SinkBinding> replaced;  // released outside the lock
  std::lock_guard<std::mutex> lock(sinkLock_);
  replaced = std::move(eventSink_);
  eventSink_ = std::move(binding);
}

void UploadRegistry::clearSink(const std::shared_ptr<SinkBinding>& binding) {
  if (!binding) return;
  // Closed even when a newer binding already holds the sink.
  binding->close();
  std::shared_ptr<SinkBinding> cleared;
  std::lock_guard<std::mutex> lock(sinkLock_);
  // Moving from the shared pointer leaves eventSink_ null, which empties the sink.
  if (eventSink_ == binding) cleared = std::move(eventSink_);
}

std::shared_ptr<SinkBinding> UploadRegistry::boundSink() {
  std::lock_guard<std::mutex> lock(sinkLock_);
  return eventSink_;
}

void UploadRegistry::send(Json::Value& event) {
  if (const std::shared_ptr<SinkBinding> sink = boundSink()) sink->deliver(event);
}

void UploadRegistry::sendText(const std::string& text) {
  if (const std::shared_ptr<SinkBinding> sink = boundSink()) sink->deliverText(text);
}
