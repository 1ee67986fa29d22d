#include "component/FolderData/FolderData.h"

#include "Biz/Helpers.h"

FolderData::FolderData() = default;

void FolderData::save() {}

bool FolderData::load() { return true; }

void FolderData::toShortJson(Json::Value& out) const {
  out["id"] = id;
  out["nameLoc"] = wideToUtf8(nameOf(pathLoc));
  out["pathLoc"] = wideToUtf8(pathLoc);
  Json::Value extra(Json::nullValue);
  for (const auto& field : fields) extra[field.first] = field.second;
  out["fields"] = extra;
}

std::wstring FolderData::databasePath(const std::wstring& pathLoc, const std::string& id) {
  return pathLoc + L"." + utf8ToWide(id) + L".db";
}
