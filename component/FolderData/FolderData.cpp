#include "component/FolderData/FolderData.h"

#include <exception>
#include <stdexcept>

#include "Biz/Helpers.h"
#include "Biz/Log/Log.h"
#include "component/FolderData/FolderStore.h"
#include "platform/Encoding.h"

FolderData::FolderData() = default;

void FolderData::save() {}

bool FolderData::load() { return true; }

void FolderData::toShortJson(Json::Value& out) const {
  out["id"] = id;
  // Derived from pathLoc because fromJson fills that and leaves the nameLoc member unset.
  out["nameLoc"] = wideToUtf8(nameOf(pathLoc));
  out["pathLoc"] = wideToUtf8(pathLoc);
  out["fields"] = fieldsToJson();
}

// Folder "/data/a" with id "7" gives "/data/a.7.db". FolderScanner::scan builds its path here too,
// so a change of the pattern moves both together.
std::wstring FolderData::databasePath(const std::wstring& pathLoc, const std::string& id) {
  return pathLoc + L"." + utf8ToWide(id) + L".db";
}

bool FolderData::fromJson(const Json::Value& message) {
  TVRL_LOG_DEBUG("component\\FolderData", __LINE__, L"加载文件夹JSON开始");
  try {
    id = message["id"].asString();
    pathLoc = utf8ToWide(message["pathLoc"].asString());
    // The database's name comes from the page's id and path: one that
    // would lead it into another folder, or be cut short at a NUL, gets
    // none.
    if (hasSafeId() && pathLoc.find(L'\0') == std::wstring::npos) dbPath = databasePath(pathLoc, id);
    if (!setFields(message["fields"])) throw std::invalid_argument("fields is not an object of texts");
  } catch (const std::exception& error) {
    TVRL_LOG_DEBUG("component\\FolderData", __LINE__, L"加载文件夹json异常：" << platform::fromUtf8(error.what()));
    return false;
  }
  try {
    FolderStore::loadRoot(*this);
  } catch (const std::exception& error) {
    // Totals that could not be read must not pass for an empty folder: the
    // record gets no database, so no pass reads, writes or deletes one.
    dbPath.clear();
    TVRL_LOG_DEBUG("component\\FolderData", __LINE__, L"加载文件夹json异常：" << platform::fromUtf8(error.what()));
  }
  TVRL_LOG_DEBUG("component\\FolderData", __LINE__, L"加载文件夹JSON结束\n");
  return true;
}
