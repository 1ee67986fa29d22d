// Files in transfer at once, as a receiving test HTTP server sees them: a
// file (by its "id" header) is in transfer from its first block's arrival
// until its last block ("complete: true") is answered. Used as the server's
// handler; it answers as a correct server does, each block after a short
// pause. When asked to, it holds the first block until a second file
// arrives, so that a pool of several workers must show two files at once
// (bounded: it gives up after 20 seconds).
// Thread-safe: the server calls it from its connection threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>

#include "support/TestHttpServer.h"

namespace support {

class TransferWatch {
 public:
  explicit TransferWatch(bool waitForSecond) : waitForSecond_(waitForSecond) {}

  ScriptedReply answer(const RecordedRequest& request);
  // The most files seen in transfer at once.
  size_t peak();

 private:
  const bool waitForSecond_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> active_;
  std::set<std::string> seen_;
  size_t peak_ = 0;
};

}  // namespace support
