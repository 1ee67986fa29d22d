/*
 * Asks a command-line tool first for the types on the clipboard, then for a file-list type it can
 * parse, and turns the URIs in the answer into local paths. readFileList drives this through
 * readTarget, which has toolCommand pick the command anew for each request. Both parsers split the
 * text into lines and hand them to pathsOf, where pathFromUri decides line by line what is kept.
 */
#include "platform/Clipboard.h"

#include <cstdlib>
#include <strings.h>

#include "platform/ChildProcess.h"
#include "platform/Encoding.h"

namespace platform {
namespace {

constexpr int kToolTimeoutMs = 5000;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A variable that is set but empty counts as missing.
bool hasEnv(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// A final newline adds no empty last line, while blank lines in between are kept; pathsOf skips
// those.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    result.push_back(line);
    start = end + 1;
  }
  return result;
}

std::vector<std::wstring> pathsOf(const std::vector<std::string>& uris) {
  std::vector<std::wstring> paths;
  for (const std::string& uri : uris) {
    std::wstring path;
    if (!uri.empty() && uri[0] != '#' && Clipboard::pathFromUri(uri, &path)) paths.push_back(path);
  }
  return paths;
}

// The command that prints the clipboard in `target`, or its list of
// targets when `target` is empty; empty when no tool serves this session.
std::vector<std::string> toolCommand(const std::string& target) {
  // A Wayland session without wl-paste falls through to xclip when DISPLAY is set too.
  if (hasEnv("WAYLAND_DISPLAY")) {
    std::string wlPaste = ChildProcess::findOnPath("wl-paste");
    if (!wlPaste.empty()) {
      if (target.empty()) return {wlPaste, "--list-types"};
      return {wlPaste, "--no-newline", "--type", target};
    }
  }
  if (hasEnv("DISPLAY")) {
    std::string xclip = ChildProcess::findOnPath("xclip");
    if (!xclip.empty()) {
      return {xclip, "-selection", "clipboard", "-o", "-t", target.empty() ? "TARGETS" : target};
    }
  }
  return {};
}

bool readTarget(const std::string& target, std::string* text) {
  std::vector<std::string> command = toolCommand(target);
  if (command.empty()) return false;
  ChildProcess::Result result = ChildProcess::run(command, kToolTimeoutMs);
  if (!result.succeeded()) return false;
  *text = std::move(result.output);
  return true;
}

}  // namespace

const char Clipboard::kUriListTarget[] = "text/uri-list";
const char Clipboard::kGnomeCopiedFilesTarget[] = "x-special/gnome-copied-files";

bool Clipboard::readFileList(std::vector<std::wstring>* paths) {
  paths->clear();
  std::string targets;
  if (!readTarget("", &targets)) return false;
  bool uriList = false;
  bool gnome = false;
  for (const std::string& line : lines(targets)) {
    uriList = uriList || line == kUriListTarget;
    gnome = gnome || line == kGnomeCopiedFilesTarget;
  }
  std::string text;
  // The second format is tried when the first is not offered or cannot be read, not when it was
  // read but held no local path.
  if (uriList && readTarget(kUriListTarget, &text)) {
    *paths = parseUriList(text);
  } else if (gnome && readTarget(kGnomeCopiedFilesTarget, &text)) {
    *paths = parseGnomeCopiedFiles(text);
  }
  return !paths->empty();
}

std::vector<std::wstring> Clipboard::parseUriList(const std::string& text) {
  return pathsOf(lines(text));
}

std::vector<std::wstring> Clipboard::parseGnomeCopiedFiles(const std::string& text) {
  std::vector<std::string> all = lines(text);
  if (!all.empty() && (all.front() == "copy" || all.front() == "cut")) all.erase(all.begin());
  return pathsOf(all);
}

bool Clipboard::pathFromUri(const std::string& uri, std::wstring* path) {
  if (uri.size() < 5 || strncasecmp(uri.c_str(), "file:", 5) != 0) return false;
  std::string rest = uri.substr(5);
  if (rest.compare(0, 2, "//") == 0) {
    size_t slash = rest.find('/', 2);
    if (slash == std::string::npos) return false;
    std::string host = rest.substr(2, slash - 2);
    if (!host.empty() && strcasecmp(host.c_str(), "localhost") != 0) return false;
    rest = rest.substr(slash);
  }
  // Checked before decoding, so a raw "#" is refused as a fragment while "%23" still yields a "#"
  // in the name.
  if (rest.empty() || rest[0] != '/' || rest.find('#') != std::string::npos) return false;
  std::string bytes;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      bytes += rest[i];
      continue;
    }
    // Both hex digits must be there: in "/a%4" i is 2 and the size is 4, so the URI is refused.
    if (i + 2 >= rest.size()) return false;
    int high = hexValue(rest[i + 1]);
    int low = hexValue(rest[i + 2]);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
    // "%C3%A9" gives the bytes 195 and 169; they are gathered first because decodeUtf8 needs both
    // to form one character.
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  while (bytes.size() > 1 && bytes.back() == '/') bytes.pop_back();
  return decodeUtf8(bytes, *path);
}

}  // namespace platform
