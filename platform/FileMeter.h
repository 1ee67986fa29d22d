// Measures files one after another without opening them: the size of each
// regular file that File::openRead would open, -1 for any path it would
// refuse (missing, no regular file, not readable, a NUL in the path). The
// folder of the last path stays open, so files of one folder, which the
// callers measure in a row, cost a lookup of their own name only, where
// opening and closing each would cost more than the rest of the work. (A
// folder renamed while its files are measured is measured where it went.)
// Not thread-safe: one object per pass.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace platform {

class FileMeter {
 public:
  FileMeter();
  ~FileMeter();
  FileMeter(const FileMeter&) = delete;
  FileMeter& operator=(const FileMeter&) = delete;

  // `utf8Path` is the UTF-8 text of a path (osPathOfUtf8()).
  int64_t readableSize(const std::string& utf8Path);

 private:
  const uid_t owner_;  // this process's effective user id
  std::string folder_;
  int folderFd_ = -1;  // open on folder_, or -1
};

}  // namespace platform
