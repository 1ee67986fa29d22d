/*
 * Defers libcurl's clean-up until no job thread runs: release() only adds to a count, which
 * settle() or atUnload() works off.
 */
#include "Biz/CurlGlobal.h"

#include <curl/curl.h>

#include <mutex>

#include "Biz/JobThreads.h"

namespace {

std::mutex lock;
int putOff = 0;  // releases waiting for the job threads; guarded by lock

void runPutOff() {
  std::lock_guard<std::mutex> guard(lock);
  // One clean-up per release: with putOff at 2 it runs twice, matching two acquire() calls.
  for (; putOff > 0; --putOff) curl_global_cleanup();
}

}  // namespace

bool CurlGlobal::acquire() { return curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK; }

void CurlGlobal::release() {
  {
    std::lock_guard<std::mutex> guard(lock);
    ++putOff;
  }
  settle();
}

void CurlGlobal::settle() {
  if (Tavrel::Threading::runningJobThreads() == 0) runPutOff();
}

void CurlGlobal::atUnload(std::chrono::milliseconds timeout) {
  if (Tavrel::Threading::waitForJobThreads(timeout)) runPutOff();
}
