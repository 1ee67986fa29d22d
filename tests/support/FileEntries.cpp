/*
 * Creates one kind of directory entry at a path with the matching POSIX call and reports whether
 * it worked, and gives each kind a name for test messages.
 */
#include "support/FileEntries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace support {

bool makeEntry(const std::string& path, Entry entry) {
  switch (entry) {
    case Entry::kMissing:
      // Nothing is made for this kind; the result only tells whether the path is free.
      return ::access(path.c_str(), F_OK) != 0;
    case Entry::kEmpty: {
      // O_EXCL makes the call fail on an existing file, which might not be empty.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      return fd >= 0 && ::close(fd) == 0;
    }
    case Entry::kDirectory:
      return ::mkdir(path.c_str(), 0755) == 0;
    case Entry::kFifo:
      return ::mkfifo(path.c_str(), 0644) == 0;
    case Entry::kDanglingLink:
      // The target is the path plus ".nowhere", which is not created here.
      return ::symlink((path + ".nowhere").c_str(), path.c_str()) == 0;
  }
  return false;
}

const char* entryName(Entry entry) {
  switch (entry) {
    case Entry::kMissing:
      return "Missing";
    case Entry::kEmpty:
      return "Empty";
    case Entry::kDirectory:
      return "Directory";
    case Entry::kFifo:
      return "Fifo";
    case Entry::kDanglingLink:
      return "DanglingLink";
  }
  return "Unknown";
}

}  // namespace support
