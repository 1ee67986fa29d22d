/*
 * Converts wide paths to UTF-8 and hands them to single system calls, reporting each outcome as a
 * plain bool. The operations put osPath() first in an && chain, so a refused path never reaches
 * the kernel.
 */
#include "platform/FileSystem.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/Encoding.h"

namespace platform {

bool osPath(const std::wstring& path, std::string* out) {
  if (path.empty() || path.find(L'\0') != std::wstring::npos) return false;
  *out = toUtf8(path);
  return true;
}

bool pathExists(const std::wstring& path) {
  std::string name;
  struct stat info;
  return osPath(path, &name) && ::stat(name.c_str(), &info) == 0;
}

bool isDirectory(const std::wstring& path) {
  std::string name;
  struct stat info;
  return osPath(path, &name) && ::stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool removeFile(const std::wstring& path) {
  std::string name;
  return osPath(path, &name) && ::unlink(name.c_str()) == 0;
}

bool renamePath(const std::wstring& from, const std::wstring& to) {
  std::string source, target;
  // Both names are converted before the rename, so a bad target leaves the source in place.
  return osPath(from, &source) && osPath(to, &target) && std::rename(source.c_str(), target.c_str()) == 0;
}

}  // namespace platform
