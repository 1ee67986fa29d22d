#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

InstanceLock::InstanceLock(const std::string& name) : path_(lockPath(name)) {}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string InstanceLock::lockPath(const std::string& name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/" + name;
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  return dir + "/" + name + "-" + std::to_string(::getuid());
}

InstanceLock::Status InstanceLock::acquire() {
  if (fd_ < 0) {
    // No symlinks: in a shared temporary directory another user could plant
    // one to make us create or lock a file of their choosing.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd_ < 0) {
      error_ = path_ + ": " + std::strerror(errno);
      return Status::kUnavailable;
    }
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return Status::kAcquired;
  if (errno == EWOULDBLOCK) return Status::kHeldElsewhere;
  error_ = path_ + ": " + std::strerror(errno);
  return Status::kUnavailable;
}

}  // namespace platform
