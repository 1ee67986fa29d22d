/*
 * Keeps the ids of files in transfer in a set whose largest size is the peak.
 */
#include "support/TransferWatch.h"

#include <algorithm>
#include <chrono>

namespace support {

ScriptedReply TransferWatch::answer(const RecordedRequest& request) {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::string id = request.header("id");
  active_.insert(id);
  seen_.insert(id);
  peak_ = std::max(peak_, active_.size());
  changed_.notify_all();
  // wait_for gives up the mutex, so another connection thread can enter, add its id and wake this
  // one.
  if (waitForSecond_ && seen_.size() == 1) {
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return seen_.size() >= 2; });
  }
  if (request.header("complete") == "true") active_.erase(id);
  ScriptedReply reply = TestHttpServer::defaultReply(request);
  reply.stallMs = 5;
  return reply;
}

size_t TransferWatch::peak() {
  std::lock_guard<std::mutex> lock(mutex_);
  return peak_;
}

}  // namespace support
