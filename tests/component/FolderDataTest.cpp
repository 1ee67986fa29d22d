// The folder record: its short JSON form, its database path rule, and the
// state-file operations that do nothing for a folder.
#include "component/FolderData/FolderData.h"

#include <fstream>
#include <map>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "Biz/JsonWriter.h"
#include "support/TempDir.h"

namespace {

TEST(FolderDataTest, StartsWithANewIdAndNoTotals) {
  FolderData a;
  FolderData b;
  EXPECT_TRUE(std::regex_match(a.id, std::regex("[0-9a-f]{32}")));
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.fileCount, 0);
  EXPECT_EQ(a.folderCount, 0);
  EXPECT_EQ(a.completes.load(), 0);
  EXPECT_TRUE(a.dbPath.empty());
  EXPECT_TRUE(a.pathSvrRoot.empty());
  EXPECT_TRUE(a.cfgPath.empty());
}

TEST(FolderDataTest, ShortFormHoldsIdNamePathAndFields) {
  struct Case {
    std::wstring pathLoc;
    std::map<std::string, std::string> fields;
    std::string expectedTail;  // after the id
  };
  const Case cases[] = {
      {L"/data/photos", {}, R"(","nameLoc":"photos","pathLoc":"/data/photos"})"},
      {L"C:/data/photos", {{"album", "2024"}, {"by", "me"}},
       R"(","nameLoc":"photos","pathLoc":"C:/data/photos"})"},
      // A backslash is an ordinary character of a Linux name.
      {L"C:\\data\\photos", {}, R"(","nameLoc":"C:\\data\\photos","pathLoc":"C:\\data\\photos"})"},
      {L"/data/\u4e2d\u6587", {}, "\",\"nameLoc\":\"\xe4\xb8\xad\xe6\x96\x87\",\"pathLoc\":\"/data/\xe4\xb8\xad\xe6\x96\x87\"}"},
  };
  for (const auto& c : cases) {
    auto folder = std::make_shared<FolderData>();
    folder->pathLoc = c.pathLoc;
    folder->fields = c.fields;
    Json::Value out(Json::objectValue);
    folder->toShortJson(out);
    std::string fields = "null";
    if (!c.fields.empty()) {
      Json::Value object(Json::objectValue);
      for (const auto& [key, value] : c.fields) object[key] = value;
      fields = writeJson(object);
      fields.pop_back();
    }
    EXPECT_EQ(writeJson(out), "{\"fields\":" + fields + ",\"id\":\"" + folder->id + c.expectedTail + "\n");
  }
}

TEST(FolderDataTest, DatabaseLivesBesideTheFolderNamedAfterIt) {
  EXPECT_EQ(FolderData::databasePath(L"/data/photos", "X"), L"/data/photos.X.db");
  EXPECT_EQ(FolderData::databasePath(L"C:\\data\\photos", "X"), L"C:\\data\\photos.X.db");
  EXPECT_EQ(FolderData::databasePath(L"/data/photos", "\xe4\xb8\xad"), L"/data/photos.\u4e2d.db");
}

TEST(FolderDataTest, SaveAndLoadLeaveDiskAndRecordAlone) {
  support::TempDir dir;
  auto folder = std::make_shared<FolderData>();
  folder->pathLoc = dir.wpath();
  folder->cfgPath = dir.wfile("state.cfg");
  folder->lenSvr = 42;
  folder->save();
  folder->load();
  EXPECT_EQ(folder->lenSvr.load(), 42);
  EXPECT_FALSE(std::ifstream(dir.file("state.cfg")).good());
}

}  // namespace
