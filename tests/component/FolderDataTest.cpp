// The folder record: its short JSON form, its database path rule, and the
// state-file operations that do nothing for a folder.
#include "component/FolderData/FolderData.h"

#include <fstream>
#include <map>
#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "Biz/JsonWriter.h"
#include "component/FolderData/FolderStore.h"
#include "platform/Encoding.h"
#include "support/SqliteFile.h"
#include "support/TempDir.h"

namespace {

TEST(FolderDataTest, StartsWithANewIdAndNoTotals) {
  FolderData a;
  FolderData b;
  // regex_match must cover the whole id: 32 lowercase hexadecimal digits and nothing around them.
  EXPECT_TRUE(std::regex_match(a.id, std::regex("[0-9a-f]{32}")));
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.fileCount, 0);
  EXPECT_EQ(a.folderCount, 0);
  EXPECT_EQ(a.completes.load(), 0);
  EXPECT_TRUE(a.dbPath.empty());
  EXPECT_TRUE(a.pathSvrRoot.empty());
  EXPECT_TRUE(a.cfgPath.empty());
}

// Compares the whole text, so an added member, another member order or a changed escape fails the
// test.
TEST(FolderDataTest, ShortFormHoldsIdNamePathAndFields) {
  struct Case {
    std::wstring pathLoc;
    std::map<std::string, std::string> fields;
    // Begins with the quote that closes the id, because the id is new for each record and has to
    // be spliced in.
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
    // A record without fields is written with null, not with an empty object.
    std::string fields = "null";
    if (!c.fields.empty()) {
      Json::Value object(Json::objectValue);
      for (const auto& [key, value] : c.fields) object[key] = value;
      fields = writeJson(object);
      // writeJson ends its text with a newline, which has to go before the object is put inside
      // another one.
      fields.pop_back();
    }
    EXPECT_EQ(writeJson(out), "{\"fields\":" + fields + ",\"id\":\"" + folder->id + c.expectedTail + "\n");
  }
}

// The path is the folder's path, a dot, the id and ".db", so the file is a sibling of the folder
// and a scan of the folder does not meet it. The id is UTF-8 and is converted to wide characters;
// backslashes stay as they are.
TEST(FolderDataTest, DatabaseLivesBesideTheFolderNamedAfterIt) {
  EXPECT_EQ(FolderData::databasePath(L"/data/photos", "X"), L"/data/photos.X.db");
  EXPECT_EQ(FolderData::databasePath(L"C:\\data\\photos", "X"), L"C:\\data\\photos.X.db");
  EXPECT_EQ(FolderData::databasePath(L"/data/photos", "\xe4\xb8\xad"), L"/data/photos.\u4e2d.db");
}

TEST(FolderDataTest, SaveAndLoadLeaveDiskAndRecordAlone) {
  support::TempDir dir;
  auto folder = std::make_shared<FolderData>();
  folder->pathLoc = dir.wpath();
  // The path is in a writable directory, so a save() that wrote its state would leave a file to be
  // found below. The 42 would likewise reveal a load() that reset the record.
  folder->cfgPath = dir.wfile("state.cfg");
  folder->lenSvr = 42;
  folder->save();
  folder->load();
  EXPECT_EQ(folder->lenSvr.load(), 42);
  EXPECT_FALSE(std::ifstream(dir.file("state.cfg")).good());
}

TEST(FolderDataTest, FromJsonLoadsTotalsFromTheDatabase) {
  support::TempDir dir;
  const std::string folderPath = dir.file("photos");
  {
    // The tables come from the store's own code, and the block closes its connection before the
    // rows are added through a second one. The folder itself is not created: loading needs just
    // the database beside it.
    FolderStore::Connection connection;
    FolderStore::open(connection, platform::fromUtf8(folderPath + ".F1.db"));
    FolderStore::createTables(connection);
  }
  {
    support::SqliteFile db(folderPath + ".F1.db");
    db.exec("insert into root(f_id,lenLoc,fileCount,folderCount,blockSize) values('F1',900,3,1,131072)");
    // lenSvr is the sum over these rows, 300 + 50 = 350, and one row is complete. The root row
    // says 3 files where there are 2 here, which shows that fileCount is read from root and not
    // counted.
    db.exec("insert into files(f_id,lenLoc,lenSvr,complete) values('a',300,300,1),('b',600,50,0)");
  }
  struct Case {
    const char* label;
    std::string message;
    std::string dbPath;  // empty: none formed
    // In the first case the message says lenLoc 5 and the root row 900: the database wins.
    int64_t lenLoc, lenSvr;
    int32_t fileCount, completes, blockSize;
    std::map<std::string, std::string> fields;
  } cases[] = {
      {"a scanned folder", R"({"id":"F1","pathLoc":")" + folderPath + R"(","fields":{"k":"v"},"lenLoc":5})",
       folderPath + ".F1.db", 900, 350, 3, 1, 131072, {{"k", "v"}}},
      {"no database", R"({"id":"F2","pathLoc":")" + folderPath + R"("})", folderPath + ".F2.db", 0, 0, 0, 0, 0, {}},
      // The error stops the loading; what came before it stays.
      {"fields of the wrong kind", R"({"id":"F1","pathLoc":")" + folderPath + R"(","fields":"text"})",
       folderPath + ".F1.db", 0, 0, 0, 0, 0, {}},
      // An id that could lead the database path elsewhere gets none.
      {"an id with a slash", R"({"id":"../F1","pathLoc":")" + folderPath + R"("})", "", 0, 0, 0, 0, 0, {}},
      {"an id with a NUL", R"({"id":"F1\u0000x","pathLoc":")" + folderPath + R"("})", "", 0, 0, 0, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Json::Value message;
    ASSERT_TRUE(Json::Reader().parse(c.message, message));
    FolderData folder;
    // Must not throw, even for fields of the wrong kind. The path is set in all five cases, also
    // where the id is refused.
    folder.fromJson(message);
    EXPECT_EQ(platform::toUtf8(folder.pathLoc), folderPath);
    EXPECT_EQ(platform::toUtf8(folder.dbPath), c.dbPath);
    EXPECT_EQ(folder.lenLoc, c.lenLoc);
    EXPECT_EQ(folder.lenSvr.load(), c.lenSvr);
    EXPECT_EQ(folder.fileCount, c.fileCount);
    EXPECT_EQ(folder.completes.load(), c.completes);
    EXPECT_EQ(folder.blockSize, c.blockSize);
    EXPECT_EQ(folder.fields, c.fields);
  }
  // SQLite creates a missing file when it opens one by default, so loading a folder without a
  // database must not leave an empty one behind.
  EXPECT_FALSE(std::ifstream(folderPath + ".F2.db").good());
}

}  // namespace
