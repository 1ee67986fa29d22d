// The list of files and folders that a file manager puts on the clipboard
// when the user copies them: the text/uri-list target (most file managers)
// or x-special/gnome-copied-files ("copy" or "cut", then one URI a line).
// Read with wl-paste in a Wayland session and with xclip under X11; a
// clipboard tool that hangs is given up after a few seconds.
// Stateless; thread-safe.
#pragma once

#include <string>
#include <vector>

namespace platform {

class Clipboard {
 public:
  static const char kUriListTarget[];
  static const char kGnomeCopiedFilesTarget[];

  // The local paths on the session's clipboard, in their order. False, with
  // `paths` empty, when the clipboard holds no file list, no clipboard tool
  // is installed, or the session has no display.
  static bool readFileList(std::vector<std::wstring>* paths);

  // The local paths of a text/uri-list: one URI a line (CRLF or LF), lines
  // starting with "#" ignored. URIs that name no local path are dropped.
  static std::vector<std::wstring> parseUriList(const std::string& text);
  // The local paths of an x-special/gnome-copied-files text.
  static std::vector<std::wstring> parseGnomeCopiedFiles(const std::string& text);
  // The path of a file URI whose host is empty or "localhost" (also the
  // host-less "file:/path"), percent-decoded, trailing "/" removed (but for
  // "/" itself). False for another scheme or host, a fragment, a malformed
  // escape, an escaped NUL, or bytes that are not UTF-8.
  static bool pathFromUri(const std::string& uri, std::wstring* path);
};

}  // namespace platform
