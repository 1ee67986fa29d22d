// Handlers of the single-file commands. Only add_file replies itself; the
// jobs that check_file and post_file start answer with their own events.
#include "controller/PageController.h"

#include <json/value.h>

#include "Biz/Helpers.h"
#include "component/FileData/FileData.h"
#include "component/FolderData/FolderData.h"
#include "component/UploadSettings.h"
#include "controller/UploadRegistry.h"
#include "platform/File.h"
#include "platform/Trace.h"

namespace {

// A member of the wrong kind drops the command, as jsoncpp's own conversions
// do: the host catches the error and the command counts as not handled.
void dropCommand(const char* why) { Json::throwLogicError(why); }

// {"name":name, key:[the form of each record, in order]}.
template <typename Record, typename FillForm>
Json::Value recordList(const char* name, const char* key, const std::vector<std::shared_ptr<Record>>& records,
                       FillForm fillForm) {
  Json::Value message(Json::objectValue);
  message["name"] = name;
  Json::Value& list = message[key] = Json::Value(Json::arrayValue);
  for (const auto& record : records) {
    Json::Value form(Json::objectValue);
    fillForm(*record, form);
    list.append(form);
  }
  return message;
}

}  // namespace

void PageController::sendOpenFiles(const std::vector<std::shared_ptr<FileData>>& files) {
  if (files.empty()) return;
  Json::Value message =
      recordList("open_files", "files", files, [](FileData& file, Json::Value& form) { file.toJson(form); });
  reply(message);
}

void PageController::sendOpenFolders(const std::vector<std::shared_ptr<FolderData>>& folders) {
  if (folders.empty()) return;
  Json::Value message = recordList("open_folders", "folders", folders,
                                   [](FolderData& folder, Json::Value& form) { folder.toShortJson(form); });
  reply(message);
}

void PageController::onAddFile(Json::Value& message) {
  initFirst(message);
  const std::wstring path = utf8ToWide(message.get("pathLoc", "").asString());
  if (path.empty() || !platform::File::exists(path)) return;
  std::shared_ptr<FileData> file = fileRecord(path);
  if (!file->setFields(message.get("fields", Json::Value()))) dropCommand("add_file: \"fields\" is no object");
  sendOpenFiles({file});
}

void PageController::onCheckFile(Json::Value& message) {
  const std::string pathText = message.get("pathLoc", "").asString();
  auto file = std::make_shared<FileData>();
  // No path is formed from the id here, so any id is accepted.
  file->id = message.get("id", "").asString();
  file->pathLoc = utf8ToWide(pathText);
  file->lenLoc = fileSize(file->pathLoc);
  if (policy_.traceCheckFile) {
    platform::trace(std::string("开始检查文件"));
    platform::trace(std::string("\n"));
  }
  registry_.checkFile(file);
}

void PageController::onPostFile(Json::Value& message) {
  auto file = std::make_shared<FileData>();
  file->blockSize = settings_.RangeSize;
  if (!file->fromJson(message)) dropCommand("post_file: a member of the wrong kind");
  // An unsafe id got no state-file path, so nothing was read; the state
  // file may also have brought one.
  if (!file->hasSafeId()) return;
  registry_.postFile(file);
}

void PageController::onStopFile(Json::Value& message) {
  const std::string id = message.get("id", "").asString();
  const bool tip = message.get("tip", true).asBool();
  registry_.stop(tip, id);
}

void PageController::onStopQueue(Json::Value&) {}

void PageController::onDelFile(Json::Value& message) {
  const std::string id = message.get("id", "").asString();
  if (id.empty()) return;
  auto record = registry_.findFolder(id);
  // A failed deletion is not reported.
  if (record && !record->cfgPath.empty()) platform::File::remove(record->cfgPath);
}
