#include "platform/DirectoryList.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/Encoding.h"

namespace platform {

namespace {

DirectoryEntry::Kind kindOf(int directoryFd, const char* name, unsigned char type) {
  struct stat info;
  // Plain files and directories are known from the listing itself; links
  // and unknown types need a look at their target.
  if (type == DT_REG) return DirectoryEntry::Kind::File;
  if (type == DT_DIR) return DirectoryEntry::Kind::Directory;
  if (type != DT_LNK && type != DT_UNKNOWN) return DirectoryEntry::Kind::Other;
  if (::fstatat(directoryFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return DirectoryEntry::Kind::Other;
  if (S_ISDIR(info.st_mode)) return DirectoryEntry::Kind::Directory;
  if (S_ISLNK(info.st_mode) && ::fstatat(directoryFd, name, &info, 0) != 0) return DirectoryEntry::Kind::Other;
  return S_ISREG(info.st_mode) ? DirectoryEntry::Kind::File : DirectoryEntry::Kind::Other;
}

}  // namespace

std::wstring childPath(const std::wstring& directory, const std::wstring& name) {
  if (!directory.empty() && directory.back() == L'/') return directory + name;
  return directory + L"/" + name;
}

bool listDirectory(const std::wstring& directory, std::vector<DirectoryEntry>& entries) {
  entries.clear();
  if (directory.empty() || directory.find(L'\0') != std::wstring::npos) return false;
  const std::string path = toUtf8(directory);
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
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    DirectoryEntry found;
    found.hidden = entry->d_name[0] == '.';
    // A name that is no UTF-8 has no wide form that leads back to it.
    const bool nameable = decodeUtf8(entry->d_name, found.name) && std::strlen(entry->d_name) <= room;
    if (!nameable) found.name = fromUtf8(entry->d_name);
    found.kind = nameable ? kindOf(fd, entry->d_name, entry->d_type) : DirectoryEntry::Kind::Other;
    entries.push_back(std::move(found));
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return true;
}

}  // namespace platform
