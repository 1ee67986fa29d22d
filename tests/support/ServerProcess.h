// brd6.svr as a child process of a test: started with the arguments a test
// gives, on a free loopback port, with its standard output and error
// captured in files. Each server gets its own runtime directory
// (XDG_RUNTIME_DIR) unless a test shares one, so parallel servers never
// take each other's single-instance lock. The child inherits this
// process's environment (DISPLAY of a VirtualDisplay included) plus the
// variables set with setEnv().
// One object per child; not thread-safe. The destructor stops the child.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace support {

class ServerProcess {
 public:
  ServerProcess();
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // The built program.
  static std::string binaryPath();
  // A port nobody listens on right now.
  static uint16_t freePort();

  // Before start: a variable for the child, or the runtime directory that
  // holds its lock file (to make two servers meet).
  void setEnv(const std::string& name, const std::string& value);
  void setRuntimeDir(const std::string& dir);
  const std::string& runtimeDir() const { return runtimeDir_; }

  // Starts the server on a free port ("ws://localhost:<port>/", then
  // `extraArgs`) and waits until it listens. False (with the reason in
  // failure()) when it exits or does not listen within `timeoutMs`.
  bool start(const std::vector<std::string>& extraArgs = {}, int timeoutMs = 15000);
  // Starts the program with exactly these arguments and does not wait.
  bool spawn(const std::vector<std::string>& args);

  // Waits for the child to end: its exit code, 128 + signal when a signal
  // ended it, -1 when it still runs after `timeoutMs`.
  int waitExit(int timeoutMs = 15000);
  // SIGTERM, then SIGKILL when it does not end within a few seconds.
  void stop();
  // SIGKILL at once, as a crash would.
  void kill();
  bool running() const { return pid_ > 0; }

  pid_t pid() const { return pid_; }
  uint16_t port() const { return port_; }
  // Everything the child wrote so far.
  std::string output() const;
  std::string errors() const;
  // The lines of errors() that AddressSanitizer, UndefinedBehaviorSanitizer
  // or ThreadSanitizer wrote; empty when they found nothing.
  std::string sanitizerReports() const;
  const std::string& failure() const { return failure_; }
  // Waits until the standard output holds `text`; false after `timeoutMs`.
  bool waitForOutput(const std::string& text, int timeoutMs = 5000) const;
  // The threads the child runs now; 0 when it runs none.
  size_t threadCount() const;
  // Waits until the child runs at most `count` threads. With the count of
  // the idle server, every job thread has ended: all a job sent is then on
  // its way to the page, ahead of the reply to anything sent later.
  bool waitForThreads(size_t count, int timeoutMs = 10000) const;

 private:
  // Collects the child without waiting when it has ended: pid_ becomes -1
  // and exitCode_ its code.
  bool reaped();

  TempDir files_;
  std::unique_ptr<TempDir> ownRuntime_;
  std::string runtimeDir_;
  std::map<std::string, std::string> env_;
  pid_t pid_ = -1;
  int exitCode_ = -1;
  uint16_t port_ = 0;
  std::string failure_;
};

}  // namespace support
