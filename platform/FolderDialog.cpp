/*
 * Builds the argument list that makes kdialog or zenity show a folder chooser, then reads the one
 * chosen folder back from its output. The form of the start folder and the splitting of paths are
 * left to DialogTool.
 */
#include "platform/FolderDialog.h"

#include "platform/Encoding.h"

namespace platform {

std::vector<std::string> FolderDialog::commandLine(DialogTool::Kind kind, const std::string& program,
                                                   const FolderOptions& options) {
  std::vector<std::string> args{program};
  if (kind == DialogTool::kKdialog) {
    args.push_back("--getexistingdirectory");
    // Pushed even when initialDir is empty, unlike the zenity branch, which then omits the
    // argument.
    args.push_back(DialogTool::startArgument(options.initialDir));
    if (!options.title.empty()) {
      args.push_back("--title");
      args.push_back(toUtf8(options.title));
    }
    return args;
  }
  args.push_back("--file-selection");
  args.push_back("--directory");
  if (!options.title.empty()) args.push_back("--title=" + toUtf8(options.title));
  if (!options.initialDir.empty()) args.push_back(DialogTool::zenityStartArgument(options.initialDir));
  return args;
}

std::wstring FolderDialog::parseOutput(const std::string& output) {
  // One folder and a newline; the newline alone would split nothing.
  std::vector<std::wstring> paths = DialogTool::splitPaths(output, std::string(1, '\0'));
  // No path or several both give an empty string.
  return paths.size() == 1 ? paths.front() : std::wstring();
}

}  // namespace platform
