#include "Biz/EngineLife.h"

#include <curl/curl.h>

#include <mutex>

#include "Biz/JobThreads.h"

namespace {

std::mutex lock;
int putOff = 0;  // clean-ups waiting for the job threads; guarded by lock

void runPutOff() {
  std::lock_guard<std::mutex> guard(lock);
  for (; putOff > 0; --putOff) curl_global_cleanup();
}

}  // namespace

EngineLife::EngineLife() : ready_(curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK) {}

EngineLife::~EngineLife() {
  if (!ready_) return;
  {
    std::lock_guard<std::mutex> guard(lock);
    ++putOff;
  }
  settle();
}

bool EngineLife::settle() {
  if (Tavrel::Threading::runningJobThreads() != 0) return false;
  runPutOff();
  return true;
}

bool EngineLife::end(std::chrono::milliseconds wait) {
  if (!Tavrel::Threading::waitForJobThreads(wait)) return false;
  runPutOff();
  return true;
}
