#include "activex/WinePath.h"

#include <windows.h>

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <array>
#include <mutex>
#include <string>
#include <utility>

#include "platform/Encoding.h"
#include "platform/HostPaths.h"

namespace {

// The native folder of each drive letter A to Z; empty: not mapped.
using DriveTable = std::array<std::string, 26>;

std::string driveRoot(char16_t letter) {
  const char16_t dos[] = {letter, u':', u'\\', 0};
  char* native = wine_get_unix_file_name(dos);
  if (!native) return std::string();
  std::string root = native;
  HeapFree(GetProcessHeap(), 0, native);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// `name` in `folder`: itself when it exists (or nothing matches), else the
// entry whose name differs from it only in ASCII case.
std::string entryIgnoringCase(const std::string& folder, const std::string& name) {
  struct stat info;
  if (::lstat(joined(folder, name).c_str(), &info) == 0) return name;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return name;
  std::string found = name;
  while (const dirent* entry = ::readdir(dir)) {
    if (::strcasecmp(entry->d_name, name.c_str()) == 0) {
      found = entry->d_name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The native form of the drive path `path`, component by component.
std::string resolve(const std::string& root, const std::wstring& path) {
  std::string native = root;
  size_t start = 2;
  while (start < path.size()) {
    while (start < path.size() && isSeparator(path[start])) ++start;
    size_t end = start;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    const std::wstring component = path.substr(start, end - start);
    start = end;
    if (component.empty() || component == L".") continue;
    if (component == L"..") {
      // Never above the drive's own folder.
      if (native.size() > root.size()) native.erase(native.rfind('/') == 0 ? 1 : native.rfind('/'));
      continue;
    }
    native = joined(native, entryIgnoringCase(native, platform::toUtf8(component)));
  }
  return native;
}

bool toNative(const DriveTable& drives, const std::wstring& path, std::string* out) {
  const wchar_t letter = path.size() >= 2 && path[1] == L':' ? (path[0] & ~0x20) : 0;
  const bool drive = letter >= L'A' && letter <= L'Z' && (path.size() == 2 || isSeparator(path[2]));
  if (!drive) {
    *out = platform::toUtf8(path);
    return true;
  }
  const std::string& root = drives[letter - L'A'];
  if (root.empty()) return false;
  // Most paths name their entries exactly: one look before the walk.
  std::string direct = root;
  std::string rest = platform::toUtf8(path.substr(2));
  for (char& c : rest)
    if (c == '\\') c = '/';
  if (rest.find("/.") == std::string::npos) {
    direct += rest;
    struct stat info;
    if (::lstat(direct.c_str(), &info) == 0) {
      *out = std::move(direct);
      return true;
    }
  }
  *out = resolve(root, path);
  return true;
}

}  // namespace

void installWinePaths() {
  static std::once_flag once;
  std::call_once(once, [] {
    DriveTable drives;
    for (int i = 0; i < 26; ++i) drives[i] = driveRoot(static_cast<char16_t>(u'A' + i));
    platform::setHostPaths(
        [drives](const std::wstring& path, std::string* native) { return toNative(drives, path, native); }, true);
  });
}
