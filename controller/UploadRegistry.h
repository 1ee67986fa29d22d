// The running upload jobs of one page, by their record's id, and the folders
// the page has opened.
//
// Held by value in the controller of one connection, which sets the owner,
// or one per process for the in-process hosts (instance(), whose owner is
// InProcessHost::instance() and whose events go to the event sink);
// jobs share ownership with their own threads, so a job outlives its entry
// while a thread runs. A job that ends drops its entry through its host
// (remove() with itself): an entry a newer job took meanwhile stays, and a
// dropped job is destroyed only after jobsLock_ is released.
// Thread-safety: every operation may be called from any thread. The command
// thread calls all but remove(), send() and sendText(); job threads call
// those. jobsLock_, foldersLock_ and sinkLock_ are never held together, and
// no job operation that runs under jobsLock_ calls back into the registry.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/functional/hash.hpp>
#include <boost/unordered_map.hpp>
#include <json/value.h>

#include "component/Uploader/Uploader.h"

class FdUploader;
class FileData;
class FolderData;
class SinkBinding;
class UploadHost;

class UploadRegistry {
 public:
  UploadRegistry();
  // Drops the folders, then the jobs (without stopping them), then the owner.
  ~UploadRegistry();
  UploadRegistry(const UploadRegistry&) = delete;
  UploadRegistry& operator=(const UploadRegistry&) = delete;

  // The registry of the in-process hosts, built on first use (thread-safe).
  // Reach it through InProcessHost::instance(), which makes itself its owner.
  static UploadRegistry& instance();

  // The host every new job gets; set by the registry's holder once it is
  // held by a shared reference, before any job is made.
  void setOwner(std::weak_ptr<UploadHost> owner) { owner_ = std::move(owner); }
  const std::weak_ptr<UploadHost>& owner() const { return owner_; }

  // A new job of type Job (Uploader or a subclass), whose host is the owner.
  // Not registered.
  template <typename Job>
  std::shared_ptr<Job> makeJob() const {
    auto job = std::make_shared<Job>();
    job->host = owner_;
    return job;
  }

  // Starts a checksum job for the record. Always a new job; it is registered
  // only when no job holds the id. The job's first steps (limit and existence
  // tests, which may end it and call remove()) run on the calling thread.
  void checkFile(const std::shared_ptr<FileData>& file);
  // Starts an upload job for the record unless a job with its id is
  // registered, in which case nothing happens.
  void postFile(const std::shared_ptr<FileData>& file);
  // Starts the upload pass of a folder job for the record unless a job with
  // its id is registered, in which case nothing happens.
  void postFolder(const std::shared_ptr<FolderData>& folder);
  // Registers a folder job that a handler made, under its record's id, when
  // no job holds that id; starts nothing. False when another job holds it:
  // the caller then drops the new job unstarted.
  bool add(const std::shared_ptr<FdUploader>& job);
  // Drops the entry under `id` (if any), then stops its job outside
  // jobsLock_: the job's own end may need the lock meanwhile.
  void stop(bool tip, const std::string& id);
  // Empties the map, then stops every job it held with tip true.
  void stopAll();
  // Drops the entry under `id` when it still holds `self`: an ending job
  // never erases a newer job that took its id meanwhile. `self` keeps the
  // job alive through the erase.
  void remove(const std::string& id, const std::shared_ptr<Uploader>& self);
  // The job registered under `id`, or null.
  std::shared_ptr<Uploader> find(const std::string& id);

  // The first opened folder whose id equals `id` byte for byte, or null.
  std::shared_ptr<FolderData> findFolder(const std::string& id);
  // Appends to the opened folders; duplicates are kept, nothing is removed.
  void addFolder(std::shared_ptr<FolderData> folder);

  // The event sink: every event sent through the registry goes to the host
  // instance bound last. Binding replaces any earlier binding.
  void bindSink(std::shared_ptr<SinkBinding> binding);
  // Closes the binding (a delivery that took it before finds it closed)
  // and empties the sink when it still holds that binding; a newer
  // binding stays. Never waits for a delivery in progress.
  void clearSink(const std::shared_ptr<SinkBinding>& binding);
  // Delivers the event to the sink's binding on the calling thread, outside
  // sinkLock_; dropped when the sink is empty or its binding closed. Never
  // throws.
  void send(Json::Value& event);
  // The same for an event already written as text.
  void sendText(const std::string& text);

 private:
  using JobMap = boost::unordered_map<std::string, std::shared_ptr<Uploader>, boost::hash<std::string>>;

  std::shared_ptr<Uploader> makeFileJob(const std::shared_ptr<FileData>& file);
  std::shared_ptr<SinkBinding> boundSink();

  std::weak_ptr<UploadHost> owner_;
  JobMap jobs_;
  std::mutex jobsLock_;
  std::vector<std::shared_ptr<FolderData>> folders_;
  std::mutex foldersLock_;
  std::shared_ptr<SinkBinding> eventSink_;  // guarded by sinkLock_
  std::mutex sinkLock_;
};
