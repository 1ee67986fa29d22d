/*
 * Finds a picker program the session can use, and converts between wide-string folders and paths
 * and the text that program takes and prints. The kind that find() returns decides which start
 * argument and which separator fit, so a caller keeps it from building the command to reading the
 * output. Folders go out through osPath(), and chosen paths come back through splitPaths().
 */
#include "platform/DialogTool.h"

#include <cstdlib>
#include <cstring>

#include "platform/ChildProcess.h"
#include "platform/Encoding.h"

namespace platform {

const char DialogTool::kZenitySeparator[] = "//";

DialogTool::Kind DialogTool::find(std::string* program) {
  program->clear();
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // One display variable is enough; an empty one counts as unset.
  if ((!x11 || !*x11) && (!wayland || !*wayland)) return kNone;
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  bool kde = desktop && std::strstr(desktop, "KDE");
  std::string zenity = ChildProcess::findOnPath("zenity");
  std::string kdialog = ChildProcess::findOnPath("kdialog");
  if (!kdialog.empty() && (kde || zenity.empty())) {
    *program = kdialog;
    return kKdialog;
  }
  if (!zenity.empty()) {
    *program = zenity;
    return kZenity;
  }
  return kNone;
}

std::vector<std::wstring> DialogTool::splitPaths(std::string output, const std::string& separator) {
  std::vector<std::wstring> paths;
  if (!output.empty() && output.back() == '\n') output.pop_back();
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find(separator, start);
    if (end == std::string::npos) end = output.size();
    std::wstring path;
    // With separator "//", "/a///b" is cut at index 2 and gives "/a" and "/b".
    if (end > start && decodeUtf8(output.substr(start, end - start), path)) paths.push_back(path);
    start = end + separator.size();
  }
  return paths;
}

// A start folder holding a NUL names no folder: the dialog starts where it
// would without one.
std::string DialogTool::startArgument(const std::wstring& folder) {
  std::string text;
  if (!osPath(folder, &text)) return ".";
  if (text[0] == '-') text.insert(0, "./");
  return text;
}

std::string DialogTool::zenityStartArgument(const std::wstring& folder) {
  std::string dir;
  if (!osPath(folder, &dir)) dir = ".";
  // The root folder already ends in "/" and stays as it is.
  if (dir.back() != '/') dir += '/';
  return "--filename=" + dir;
}

}  // namespace platform
