// The engine's life in a process: libcurl's global state and the job threads
// that use it. Every host holds one EngineLife for as long as it may start
// jobs (the local server for its whole run, each control or plug-in instance
// from its creation to its teardown), and its end calls end().
//
// libcurl counts its initialisations: each object initialises once and
// cleans up once, so the last one to go ends the global state. That last
// clean-up must not run while a job thread may still use libcurl (jobs
// outlive the instances that started them; Biz/JobThreads.h counts them),
// and a page's thread must not wait for job threads (a job thread may itself
// wait for a delivery on that thread). A clean-up while job threads run is
// therefore put off and done by the first settle() that finds none running,
// or by end(), which waits for them a bounded time.
//
// Thread-safety: objects are made and destroyed on a host's command thread;
// settle() and end() may be called from any thread.
#pragma once

#include <chrono>

class EngineLife {
 public:
  // How long the end of a process or module waits for running job threads.
  static constexpr std::chrono::seconds kEndWait{10};

  // curl_global_init for this object.
  EngineLife();
  // curl_global_cleanup for this object, now or once no job thread runs.
  ~EngineLife();
  EngineLife(const EngineLife&) = delete;
  EngineLife& operator=(const EngineLife&) = delete;

  // False when libcurl refused to initialise.
  bool ready() const { return ready_; }

  // Runs the put-off clean-ups when no job thread runs; never waits. True
  // when no job thread runs (so nothing is left over).
  static bool settle();
  // The process or module ends: waits up to `wait` for the job threads,
  // then runs the put-off clean-ups. False when job threads still run, and
  // then libcurl's global state stays.
  static bool end(std::chrono::milliseconds wait = kEndWait);

 private:
  bool ready_;
};
