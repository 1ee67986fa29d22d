// Handlers of the folder commands. None replies itself except add_folder;
// the folder jobs that scan_folder and check_folder start answer with their
// own events, as does the upload pass that post_folder starts. Commands that
// form a path from a folder's id refuse an id that could lead it elsewhere.
#include "controller/PageController.h"

#include <json/value.h>

#include "Biz/Helpers.h"
#include "component/FolderData/FolderData.h"
#include "component/FolderData/FolderStore.h"
#include "component/FolderUploader/FdUploader.h"
#include "component/UploadSettings.h"
#include "controller/UploadRegistry.h"
#include "platform/File.h"

namespace {

// The opened folder a command names by its "id", or null.
std::shared_ptr<FolderData> namedFolder(UploadRegistry& registry, const Json::Value& message) {
  const std::string id = message.get("id", "").asString();
  if (id.empty()) return nullptr;
  std::shared_ptr<FolderData> folder = registry.findFolder(id);
  return folder && folder->hasSafeId() ? folder : nullptr;
}

// A folder job for the record, registered unless a job of its id runs: a
// second pass over one database would write it twice at once, and nothing
// could stop it. Null when another job holds the id.
std::shared_ptr<FdUploader> registerJob(UploadRegistry& registry, const std::shared_ptr<FolderData>& folder) {
  std::shared_ptr<FdUploader> job = registry.makeJob<FdUploader>();
  job->setFileData(folder);
  return registry.add(job) ? job : nullptr;
}

}  // namespace

void PageController::onAddFolder(Json::Value& message) {
  initFirst(message);
  const std::string pathText = message.get("pathLoc", "").asString();
  if (pathText.empty()) return;
  const std::wstring path = utf8ToWide(pathText);
  // A NUL would cut the path short at the OS: the folder's database would
  // be formed, and deleted, under another name.
  if (path.find(L'\0') != std::wstring::npos || !platform::File::exists(path)) {
    Json::Value error(Json::objectValue);
    error["name"] = "add_folder_error";
    error["path"] = pathText;
    reply(error);
    return;
  }
  auto folder = std::make_shared<FolderData>();
  folder->pathLoc = path;
  if (!folder->setFields(message.get("fields", Json::Value()))) {
    Json::throwLogicError("add_folder: \"fields\" is no object");
  }
  registry_.addFolder(folder);
  sendOpenFolders({folder});
}

void PageController::onScanFolder(Json::Value& message) {
  const std::shared_ptr<FolderData> folder = namedFolder(registry_, message);
  if (!folder) return;
  const std::shared_ptr<FdUploader> job = registerJob(registry_, folder);
  if (!job) return;
  // Set only once no other pass of the folder runs: a scan stores it.
  folder->blockSize = settings_.RangeSize;
  job->scan();
}

void PageController::onCheckFolder(Json::Value& message) {
  const std::shared_ptr<FolderData> folder = namedFolder(registry_, message);
  if (!folder) return;
  const std::shared_ptr<FdUploader> job = registerJob(registry_, folder);
  if (job) job->check();
}

void PageController::onPostFolder(Json::Value& message) {
  auto folder = std::make_shared<FolderData>();
  if (!folder->fromJson(message)) Json::throwLogicError("post_folder: a member of the wrong kind");
  if (!folder->hasSafeId()) return;
  registry_.postFolder(folder);
}

void PageController::onUpdateFolder(Json::Value& message) {
  const std::string serverPath = message.get("pathSvr", "").asString();
  if (serverPath.empty()) return;
  const std::shared_ptr<FolderData> folder = namedFolder(registry_, message);
  if (!folder) return;
  folder->pathSvrRoot = utf8ToWide(serverPath);
  FolderStore::updatePathSvr(*folder);
}

void PageController::onDelFolder(Json::Value& message) {
  const std::shared_ptr<FolderData> folder = namedFolder(registry_, message);
  // The folder stays opened; a failed deletion, or another program's file
  // left at the name, is not reported.
  if (folder && !folder->dbPath.empty()) FolderStore::removeOwn(folder->dbPath);
}
