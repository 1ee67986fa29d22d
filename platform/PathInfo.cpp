/*
 * Answers existence and removal requests with one stat() or unlink() call each, behind a shared
 * check of the path.
 */
#include "platform/PathInfo.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/Encoding.h"

namespace platform {

namespace {

// Tested first in each && chain, so a refused path makes no system call.
bool nameable(const std::wstring& path) { return !path.empty() && path.find(L'\0') == std::wstring::npos; }

}  // namespace

bool pathExists(const std::wstring& path) {
  struct stat info;
  return nameable(path) && ::stat(toUtf8(path).c_str(), &info) == 0;
}

bool removeFile(const std::wstring& path) { return nameable(path) && ::unlink(toUtf8(path).c_str()) == 0; }

}  // namespace platform
