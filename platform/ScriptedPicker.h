// A picker that answers from a script instead of showing dialogs, so that
// tests drive the page commands deterministically. The script is UTF-8
// text, one entry a line, fields separated by tabs:
//
//   files  <path> <path> ...   the next open-file dialog's selection
//   folder <path>              the next folder browser's choice
//   clipboard <path> ...       the clipboard's file list at the next read
//   log <path>                 a file that gets one line per call
//
// An entry without paths is a cancel (an empty clipboard). Entries of one
// kind answer the calls of that kind in order; once they are used up every
// call is a cancel. Each call is recorded as one tab-separated line:
// "files", 1 or 0 for multiple selection, the start folder and the filter
// (its NULs written as "|"); "folder", the start folder and the title;
// "clipboard". Thread-safe.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Picker.h"

namespace platform {

class ScriptedPicker : public Picker {
 public:
  // Reads the script file; a file that cannot be read gives no answers.
  explicit ScriptedPicker(const std::wstring& scriptPath);
  static std::shared_ptr<ScriptedPicker> fromText(const std::string& script);

  // The calls so far, one line each.
  std::vector<std::string> calls() const;

 protected:
  bool showOpenFile(const OpenFileOptions& options, std::vector<std::wstring>* paths) override;
  bool showFolder(const FolderOptions& options, std::wstring* path) override;
  bool readClipboardFiles(std::vector<std::wstring>* paths) override;

 private:
  ScriptedPicker() = default;
  void load(const std::string& script);
  // Records the call and takes the next answer of `queue`.
  std::vector<std::wstring> answer(const std::string& call, std::deque<std::vector<std::wstring>>& queue);

  mutable std::mutex lock_;
  std::deque<std::vector<std::wstring>> files_;
  std::deque<std::vector<std::wstring>> folders_;
  std::deque<std::vector<std::wstring>> clipboard_;
  std::string logPath_;
  std::vector<std::string> calls_;
};

}  // namespace platform
