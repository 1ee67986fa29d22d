#include "platform/DirectoryList.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/Encoding.h"
#include "platform/HostPaths.h"

namespace platform {

namespace {

// What the entry is, and a file's size. Directories are known from the
// listing itself; anything else needs a look at its target, which also
// measures a file.
void classify(int directoryFd, const char* name, unsigned char type, DirectoryEntry& entry) {
  struct stat info;
  entry.kind = DirectoryEntry::Kind::Other;
  if (type == DT_DIR) {
    entry.kind = DirectoryEntry::Kind::Directory;
    return;
  }
  if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN) return;
  if (type != DT_REG) {
    if (::fstatat(directoryFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISDIR(info.st_mode)) {
      entry.kind = DirectoryEntry::Kind::Directory;
      return;
    }
  }
  if (::fstatat(directoryFd, name, &info, 0) != 0 || !S_ISREG(info.st_mode)) return;
  entry.kind = DirectoryEntry::Kind::File;
  entry.size = static_cast<int64_t>(info.st_size);
}

}  // namespace

std::wstring childPath(const std::wstring& directory, const std::wstring& name) {
  if (!directory.empty() && isPathSeparator(directory.back())) return directory + name;
  return directory + joiningSeparator() + name;
}

bool listDirectory(const std::wstring& directory, std::vector<DirectoryEntry>& entries) {
  entries.clear();
  std::string path;
  if (!osPath(directory, &path)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  // Later passes open the entries by their full path: one the OS cannot take
  // must not be cut short into another file's name.
  const size_t room = PATH_MAX - 1 > path.size() + 1 ? PATH_MAX - 1 - path.size() - 1 : 0;
  // Sorted by their bytes, which for UTF-8 is code point order.
  std::vector<std::pair<std::string, unsigned char>> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name, entry->d_type);
  }
  std::sort(names.begin(), names.end());
  entries.reserve(names.size());
  for (const auto& [name, type] : names) {
    DirectoryEntry found;
    found.hidden = name[0] == '.';
    // A name that is no UTF-8 has no wide form that leads back to it.
    const bool nameable = decodeUtf8(name, found.name) && name.size() <= room;
    if (!nameable) found.name = fromUtf8(name);
    if (nameable) classify(fd, name.c_str(), type, found);
    entries.push_back(std::move(found));
  }
  ::closedir(dir);
  return true;
}

}  // namespace platform
