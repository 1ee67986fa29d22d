#include "platform/FileMeter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Encoding.h"

namespace platform {

FileMeter::FileMeter() : owner_(::geteuid()) {}

FileMeter::~FileMeter() {
  if (folderFd_ >= 0) ::close(folderFd_);
}

int64_t FileMeter::readableSize(const std::string& utf8Path) {
  std::string name;
  if (!osPathOfUtf8(utf8Path, &name)) return -1;
  int folder = AT_FDCWD;
  const char* leaf = name.c_str();
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) {
    // The folder's text is compared in place: this runs for every file.
    const size_t parentSize = slash == 0 ? 1 : slash;
    if (folderFd_ < 0 || name.compare(0, parentSize, folder_) != 0) {
      if (folderFd_ >= 0) ::close(folderFd_);
      folder_.assign(name, 0, parentSize);
      // A handle for lookups only: the folder's own read access is not
      // needed, as it is not for looking a path up.
      folderFd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (folderFd_ < 0) return -1;
    }
    folder = folderFd_;
    leaf = name.c_str() + slash + 1;
  }
  struct stat info;
  if (::fstatat(folder, leaf, &info, 0) != 0 || !S_ISREG(info.st_mode)) return -1;
  // The owner's read bit decides for the owner (no access list narrows it);
  // anyone else's access is asked as an open would check it, with the
  // effective ids.
  const bool ownReadable = info.st_uid == owner_ && (info.st_mode & S_IRUSR) != 0;
  if (!ownReadable && ::faccessat(folder, leaf, R_OK, AT_EACCESS) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

}  // namespace platform
