#include "component/FolderData/FolderData.h"

#include "Biz/Helpers.h"

FolderData::FolderData() = default;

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
