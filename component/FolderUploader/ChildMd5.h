// One worker of a folder's checksum pass: hashes one file row of the folder
// on the calling thread (one of the pass's slots, which takes file after
// file), reports the whole pass's progress and hands the checksum back to
// the job.
//
// Made by the job on the slot's thread for one file, which fills the
// members and connects the signals before run(); only that thread touches
// them. The stop flag and the byte counter are shared with the job
// and every other worker of the pass.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <boost/signals2/signal.hpp>

namespace Json {
class Value;
}
class FileData;
class FolderData;
class UploadHost;

// The bytes every worker of one pass has hashed. Workers add to it and send
// the percent under its lock, so the page never sees the percent go back.
struct HashedBytes {
  std::mutex lock;
  int64_t total = 0;
};

class ChildMd5 {
 public:
  ChildMd5() = default;
  ChildMd5(const ChildMd5&) = delete;
  ChildMd5& operator=(const ChildMd5&) = delete;

  // Hashes the file on the calling thread and returns when it is done,
  // failed or stopped.
  void run();
  // A missing file (or no thread to hash it on): stops the pass, tells the
  // job and the page.
  void stopPass();

  std::shared_ptr<FileData> file;
  std::shared_ptr<FolderData> folder;
  std::weak_ptr<UploadHost> host;
  std::shared_ptr<std::atomic<bool>> stopFlag;
  std::shared_ptr<HashedBytes> hashedBytes;
  // The checksum algorithm, copied from the settings when the pass started.
  std::string cryptoType;

  // The file's checksum text, once it is complete.
  boost::signals2::signal<void(const std::string&)> hashReady;
  // The file is missing: the job's stop flag is already set, and the whole
  // pass stops. A file that opens but cannot be hashed whole (unreadable,
  // shorter than its row) is only that file's post_error.
  boost::signals2::signal<void()> aborted;

  // The folder's md5_process for a block: the bytes of all workers so far
  // against the folder's size, "%.2f%%".
  void md5Process(int32_t percent, int32_t blockBytes, int64_t fileBytes);
  // post_error 6 with the file's JSON form under the folder's id.
  void postError();

 private:
  void send(Json::Value& event) const;
};
