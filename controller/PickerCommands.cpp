// Handlers of the pickers and of the clipboard's file list. The dialogs are
// modal and have no owner: they run on the command thread, the server's
// network thread, which waits until the user closes them.
#include "controller/PageController.h"

#include "component/FileData/FileData.h"
#include "component/FolderData/FolderData.h"
#include "controller/UploadRegistry.h"
#include "platform/File.h"
#include "platform/HostPaths.h"
#include "platform/Picker.h"

namespace {

const wchar_t kFolderDialogTitle[] = L"\u9009\u62e9\u6587\u4ef6\u5939";  // "选择文件夹"

std::shared_ptr<FolderData> folderRecord(const std::wstring& path) {
  auto folder = std::make_shared<FolderData>();
  folder->pathLoc = path;
  return folder;
}

// The path without its last component, as Boost.Filesystem's parent_path
// gives it: /data/photos -> /data, /data -> /, / -> empty; with Windows
// paths also C:\data\photos -> C:\data, C:\data -> C:\.
std::wstring parentPath(const std::wstring& path) {
  size_t slash = std::wstring::npos;
  for (size_t i = 0; i < path.size(); ++i)
    if (platform::isPathSeparator(path[i])) slash = i;
  if (slash == std::wstring::npos) return std::wstring();
  if (slash == 0) return path.size() > 1 ? path.substr(0, 1) : L"";
  std::wstring parent = path.substr(0, slash);
  while (parent.size() > 1 && platform::isPathSeparator(parent.back())) parent.pop_back();
  // A drive keeps its root: the folder is C:\, not C:'s current one.
  if (platform::isPathSeparator(L'\\') && parent.size() == 2 && parent[1] == L':') parent += path[slash];
  return parent;
}

// A file-system root, which holds no folder to upload: "/" here.
bool isRoot(const std::wstring& path) {
  return !path.empty() && path.find_first_not_of(L'/') == std::wstring::npos;
}

}  // namespace

void PageController::onOpenFiles(Json::Value&) {
  std::shared_ptr<platform::Picker> picker = platform::Picker::current();
  std::vector<std::wstring> paths;
  if (!picker || !picker->openFiles({initDir_, dialogFilter_, allowMultiSelect_}, &paths)) return;

  std::vector<std::shared_ptr<FileData>> files;
  for (const std::wstring& path : paths) {
    files.push_back(fileRecord(path));
    if (allowMultiSelect_ && filesLimit_ > 0 && files.size() >= static_cast<size_t>(filesLimit_)) break;
  }
  sendOpenFiles(files);
}

void PageController::onOpenFolders(Json::Value& message) {
  initFirst(message);
  std::shared_ptr<platform::Picker> picker = platform::Picker::current();
  std::wstring path;
  if (!picker || !picker->browseFolder({lastFolder_, kFolderDialogTitle}, &path)) return;

  // The next browser starts in the folder that holds this one.
  lastFolder_ = parentPath(path);
  std::shared_ptr<FolderData> folder = folderRecord(path);
  registry_.addFolder(folder);
  sendOpenFolders({folder});
}

void PageController::onPasteFiles(Json::Value& message) {
  initFirst(message);
  std::shared_ptr<platform::Picker> picker = platform::Picker::current();
  std::vector<std::wstring> paths;
  if (!picker || !picker->clipboardFiles(&paths)) return;

  std::vector<std::shared_ptr<FileData>> files;
  std::vector<std::shared_ptr<FolderData>> folders;
  for (const std::wstring& path : paths) {
    if (isRoot(path)) continue;
    if (platform::File::isDirectory(path)) {
      std::shared_ptr<FolderData> folder = folderRecord(path);
      registry_.addFolder(folder);
      folders.push_back(folder);
    } else {
      files.push_back(fileRecord(path));
    }
  }
  sendOpenFiles(files);
  sendOpenFolders(folders);
}
