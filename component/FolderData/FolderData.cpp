#include "component/FolderData/FolderData.h"

#include <exception>
#include <stdexcept>

#include "Biz/Helpers.h"
#include "Biz/Log/Log.h"
#include "component/FolderData/FolderStore.h"

FolderData::FolderData() = default;

void FolderData::fromJson(const Json::Value& message) {
  TVRL_LOG_DEBUG("component\\FolderData", 40, L"加载文件夹JSON开始");
  try {
    id = message["id"].asString();
    pathLoc = utf8ToWide(message["pathLoc"].asString());
    dbPath = databasePath(pathLoc, id);
    if (!setFields(message["fields"])) throw std::invalid_argument("\"fields\" is no object");
    FolderStore::loadRoot(*this);
  } catch (const std::exception& error) {
    TVRL_LOG_DEBUG("component\\FolderData", 58, L"加载文件夹json异常：" << utf8ToWide(error.what()));
  }
  TVRL_LOG_DEBUG("component\\FolderData", 60, L"加载文件夹JSON结束\n");
}

void FolderData::save() {}

bool FolderData::load() { return true; }

void FolderData::toShortJson(Json::Value& out) const {
  out["id"] = id;
  out["nameLoc"] = wideToUtf8(nameOf(pathLoc));
  out["pathLoc"] = wideToUtf8(pathLoc);
  out["fields"] = fieldsToJson();
}

std::wstring FolderData::databasePath(const std::wstring& pathLoc, const std::string& id) {
  return pathLoc + L"." + utf8ToWide(id) + L".db";
}
