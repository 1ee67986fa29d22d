// The desktop's own picker program, zenity (GNOME and most desktops) or
// kdialog (KDE), and the rules its output follows. Stateless; thread-safe.
#pragma once

#include <string>
#include <vector>

namespace platform {

class DialogTool {
 public:
  enum Kind { kNone, kZenity, kKdialog };

  // The picker to run, and its path in `program`: kdialog in a KDE session
  // when it is installed, else zenity, else kdialog. kNone when neither is
  // on PATH or the session has no display.
  static Kind find(std::string* program);

  // Zenity joins the chosen paths with this separator. The paths it prints
  // are absolute and canonical, so "//" never occurs inside one, while any
  // character but NUL may occur in a name (newlines included): the joined
  // text splits unambiguously at each "//", the "/" after it starting the
  // next path.
  static const char kZenitySeparator[];

  // The paths in a picker's output: its one trailing newline removed, then
  // split at every `separator`. A path that is not valid UTF-8 cannot be
  // named in a wide string and is dropped, as are empty pieces.
  static std::vector<std::wstring> splitPaths(std::string output, const std::string& separator);

  // A folder as kdialog's positional start argument: a relative path that
  // begins with "-" gets "./" in front, so it is never read as an option;
  // no folder gives ".".
  static std::string startArgument(const std::wstring& folder);
  // A folder as zenity's start argument: "--filename=" and the folder with
  // a trailing "/", which makes zenity open it rather than select it.
  static std::string zenityStartArgument(const std::wstring& folder);
};

}  // namespace platform
