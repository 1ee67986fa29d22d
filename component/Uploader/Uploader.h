// The job of one local file: check() computes its checksum and post()
// uploads it block by block from the first block the server lacks, each on a
// worker thread of its own. It owns the job's stop state, its speed source and the
// event methods through which every state change reaches the page. Base of
// the folder jobs, which replace its virtual operations.
//
// Threads are job threads (Biz/JobThreads.h), counted until they end.
// Ownership: always made with std::make_shared; the registry and every
// thread of the job hold shared references, so the job and its record
// outlive each thread that uses them. The host is held weakly and locked only
// while a setting is read, an event sent or the registry entry dropped: a job
// whose host is gone sends nothing more and skips its removal.
// Thread-safety: check(), post() and stop() run on the command thread; stop()
// may overlap any thread of the job, which sees its stop state at the next
// test.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "component/Uploader/StopState.h"
#include "component/Uploader/UperSpeeder.h"

namespace Json {
class Value;
}
class FileData;
class UploadHost;
class UploadSettings;

class Uploader : public std::enable_shared_from_this<Uploader> {
 public:
  Uploader();
  virtual ~Uploader();
  Uploader(const Uploader&) = delete;
  Uploader& operator=(const Uploader&) = delete;

  // True when the record's size is above 0; else post_error 5 and false.
  virtual bool validate();
  // Nothing for a single file.
  virtual void scan();
  // Checksum job: limit tests on this thread, then the pass on its own.
  virtual void check();
  // Upload job: starts its thread and returns. Throws std::system_error
  // when no thread can be made.
  virtual void post();
  // Requests the stop with its tip; the threads end by themselves.
  virtual void stop(bool tip);
  // post_error with the code, unless a stop was requested and the host
  // silences errors after a stop (UploadHost::postsErrorsAfterStop).
  virtual void postError(int32_t code);
  virtual void postComplete();
  // post_process from the speeder, unless the transfer is stopped.
  virtual void postProcess();
  virtual void postStoped();
  // md5_process, unless the transfer is stopped.
  virtual void md5Process(int32_t percent);
  // md5_error with the code as decimal text.
  virtual void md5Error(int32_t code);
  virtual void md5Complete(const std::string& checksum);

  void setFileData(std::shared_ptr<FileData> record) { file = std::move(record); }
  // Reads the host's settings into `settings`, then: post_error 3 without an
  // upload URL, validate(), post_error 4 above FileSizeLimit. False when a
  // test failed or the host is gone.
  bool checkLimits(UploadSettings& settings);
  bool isStopped() const;

  // Copies the host's settings into `out`; false when the host is gone.
  bool readSettings(UploadSettings& out) const;
  // Hands the event to the host; dropped when the host is gone.
  void sendEvent(Json::Value& event) const;
  // The same for an event already written as text (UploadHost::sendText).
  void sendEventText(std::string text) const;
  // Drops this job's registry entry (under the record's id) through the host.
  void removeFromRegistry();

  std::shared_ptr<FileData> file;
  // Shared with the job's workers and requests; a folder's workers are
  // handed the folder job's.
  std::shared_ptr<StopState> stopState;
  std::atomic<bool> running{false};
  UperSpeeder speeder;
  std::weak_ptr<UploadHost> host;

 private:
  static void md5Thread(std::shared_ptr<Uploader> job, std::shared_ptr<FileData> record);
  static void beginPost(std::shared_ptr<Uploader> job, std::shared_ptr<FileData> record);
  static void uploadThread(std::shared_ptr<Uploader> job, std::shared_ptr<FileData> record);
  // The end of a transfer that could not start: the error, then the job
  // leaves the registry.
  void endAtStart(int32_t code);
  // The end of a transfer that left blocks unsent: state file, then the
  // event the stop state selects.
  void endUnfinished(FileData& record);
};
