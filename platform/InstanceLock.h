// One running instance per user session: a lock file named after the
// instance, held with flock() in the user's runtime directory
// ($XDG_RUNTIME_DIR, else the temporary directory with the user id in the
// name). The kernel drops the lock when the process ends, however it ends.
// Children never inherit it. Not thread-safe; one object per process.
#pragma once

#include <string>

namespace platform {

class InstanceLock {
 public:
  enum class Status {
    kAcquired,      // this process is the instance
    kHeldElsewhere, // another process holds the lock
    kUnavailable,   // the lock file cannot be opened; error() says why
  };

  explicit InstanceLock(const std::string& name);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Tries once, without waiting.
  Status acquire();
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

  // Where the lock file of `name` lives for this user.
  static std::string lockPath(const std::string& name);

 private:
  std::string path_;
  std::string error_;
  int fd_ = -1;
};

}  // namespace platform
