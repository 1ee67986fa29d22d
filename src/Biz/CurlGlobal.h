// libcurl's global state as the instances of an in-process host share it.
// libcurl counts its initialisations: each instance that needs it acquires
// once and releases once, so the last release ends the global state. That
// last clean-up must not run while a job thread may still use libcurl (jobs
// outlive the instances that started them, Biz/JobThreads.h counts them),
// and the page's thread must not wait for job threads (a job thread may
// itself wait for a delivery on that thread). A release while job threads
// run is therefore put off and done by the first settle() that finds none
// running, or at unload.
//
// Thread-safety: acquire(), release() and settle() on the host's page
// thread; atUnload() from the module's exit handling.
#pragma once

#include <chrono>

class CurlGlobal {
 public:
  // curl_global_init; false when libcurl refused.
  static bool acquire();
  // curl_global_cleanup now, or later when job threads still run.
  static void release();
  // Runs the put-off clean-ups once no job thread runs.
  static void settle();
  // Waits up to `timeout` for the job threads, then runs what was put off.
  static void atUnload(std::chrono::milliseconds timeout);
};
