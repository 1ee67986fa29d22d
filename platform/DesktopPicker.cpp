#include "platform/DesktopPicker.h"

#include <cstdlib>

#include "platform/ChildProcess.h"
#include "platform/Clipboard.h"
#include "platform/DialogTool.h"
#include "platform/Encoding.h"
#include "platform/FileDialog.h"
#include "platform/FolderDialog.h"

namespace platform {
namespace {

// The output of a dialog the user confirmed; false for cancel, a closed
// window or a picker that could not run.
bool confirmed(const std::vector<std::string>& command, std::string* output) {
  ChildProcess::Result result = ChildProcess::run(command);
  if (!result.succeeded()) return false;
  *output = std::move(result.output);
  return true;
}

}  // namespace

bool DesktopPicker::showOpenFile(const OpenFileOptions& options, std::vector<std::wstring>* paths) {
  std::string program;
  DialogTool::Kind kind = DialogTool::find(&program);
  std::string output;
  if (kind == DialogTool::kNone || !confirmed(FileDialog::commandLine(kind, program, options), &output)) {
    return false;
  }
  *paths = FileDialog::parseOutput(kind, output);
  return true;
}

bool DesktopPicker::showFolder(const FolderOptions& options, std::wstring* path) {
  std::string program;
  DialogTool::Kind kind = DialogTool::find(&program);
  // With no folder of its own the browser starts in the home folder, the
  // top of the user's files, rather than in a list of recent files where a
  // folder cannot be chosen.
  FolderOptions start = options;
  const char* home = std::getenv("HOME");
  if (start.initialDir.empty() && home && *home) start.initialDir = fromUtf8(home);
  std::string output;
  if (kind == DialogTool::kNone || !confirmed(FolderDialog::commandLine(kind, program, start), &output)) {
    return false;
  }
  *path = FolderDialog::parseOutput(output);
  return true;
}

bool DesktopPicker::readClipboardFiles(std::vector<std::wstring>* paths) {
  return Clipboard::readFileList(paths);
}

}  // namespace platform
