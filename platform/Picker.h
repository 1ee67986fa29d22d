// The desktop's file and folder pickers and the clipboard's file list, as
// the page commands see them. The dialogs are modal: each call returns once
// the user has closed the dialog.
//
// current() is the desktop implementation, unless the process was started
// with TVRL_PICKER_SCRIPT naming a file of canned answers (read once, at the
// first use), or a test installed its own. The page cannot select one.
//
// The rules of the open-file dialog's selection buffer live here, so that
// every implementation keeps them. An implementation serves one call at a
// time; current() and install() are thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct OpenFileOptions {
  // Folder the dialog starts in; empty lets the dialog choose.
  std::wstring initialDir;
  // Pairs of a name and its patterns, each followed by a NUL, the list
  // closed by one more NUL: "All Files", NUL, "*.*", NUL, NUL. Patterns are
  // separated by ";" (empty pieces are ignored) and match ignoring case.
  std::wstring filter;
  bool multiSelect = true;
};

struct FolderOptions {
  std::wstring initialDir;  // empty lets the dialog choose
  std::wstring title;
};

class Picker {
 public:
  // Length of the open-file dialog's selection buffer, in UTF-16 units.
  static constexpr size_t kSelectionBufferUnits = 10400;

  virtual ~Picker() = default;

  // Shows the open-file dialog. True with the chosen paths in the dialog's
  // order; false when the user cancelled, when no dialog can be shown, or
  // when the selection does not fit the selection buffer.
  bool openFiles(const OpenFileOptions& options, std::vector<std::wstring>* paths);
  // Shows the folder browser. True with the chosen folder; false otherwise.
  bool browseFolder(const FolderOptions& options, std::wstring* path);
  // The files and folders that the user copied in a file manager. True
  // with at least one path; false when the clipboard holds no file list.
  bool clipboardFiles(std::vector<std::wstring>* paths);

  // UTF-16 units that the selection takes in the dialog's buffer: with
  // multiple selection the folder, a NUL, each name and a NUL, and a closing
  // NUL (one file: its full path and two NULs); without, the path and a NUL.
  // Names are relative to the first path's folder; a path outside it counts
  // whole.
  static size_t selectionUnits(const std::vector<std::wstring>& paths, bool multiSelect);

  static std::shared_ptr<Picker> current();
  // Replaces current() for this process; returns the previous one. For tests.
  static std::shared_ptr<Picker> install(std::shared_ptr<Picker> picker);

 protected:
  virtual bool showOpenFile(const OpenFileOptions& options, std::vector<std::wstring>* paths) = 0;
  virtual bool showFolder(const FolderOptions& options, std::wstring* path) = 0;
  virtual bool readClipboardFiles(std::vector<std::wstring>* paths) = 0;
};

}  // namespace platform
