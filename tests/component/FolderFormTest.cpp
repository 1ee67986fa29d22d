// The full form of a folder written as text straight from its database
// rows, against the same form built as a Json::Value tree from the records
// of those rows and written by writeJson, as every event was written before:
// the bytes must be the same for awkward names, foreign rows and totals.
#include "component/FolderData/FolderForm.h"

#include <unistd.h>

#include <functional>
#include <string>

#include <json/reader.h>
#include <json/value.h>

#include "Biz/Helpers.h"
#include "Biz/JsonWriter.h"
#include "component/FolderData/FolderStore.h"
#include "component/FolderFixture.h"
#include "component/Uploader/EngineEvents.h"
#include "platform/File.h"
#include "support/SqliteFile.h"

namespace {

// The form as a tree: the folder's totals, the file form of the record of
// each pending row, and each folders row's texts as a record holds them.
Json::Value formTree(FolderData& folder) {
  try {
    FolderStore::loadRoot(folder);
  } catch (const std::exception&) {
  }
  Json::Value out(Json::objectValue);
  out["sizeLoc"] = wideToUtf8(formatSize(folder.lenLoc));
  out["filesCount"] = folder.fileCount;
  out["foldersCount"] = folder.folderCount;
  out["id"] = folder.id;
  out["lenLoc"] = Json::Int64(folder.lenLoc);
  out["nameLoc"] = wideToUtf8(FileData::nameOf(folder.pathLoc));
  out["pathLoc"] = wideToUtf8(folder.pathLoc);
  out["perSvr"] = "0%";
  FolderStore::Connection connection;
  FolderStore::open(connection, folder.dbPath);
  FolderStore::PendingCursor cursor = FolderStore::selectPending(connection);
  while (const std::shared_ptr<FileData> row = FolderStore::nextFile(cursor)) {
    Json::Value element(Json::objectValue);
    row->toJson(element);
    out["files"].append(element);
  }
  cursor.finish();
  connection.reset();
  Json::Value folders(Json::arrayValue);
  support::SqliteFile db(platform::toUtf8(folder.dbPath));
  if (db.one("select count(*) from sqlite_master where name='folders'") == "1(integer)") {
    const char* const texts[] = {"nameLoc", "pathLoc", "pathRel"};
    const char* const ids[] = {"id", "pid", "pidRoot"};
    // A NULL text reads as the empty text.
    for (const auto& row : db.rows("select ifnull(nameLoc,''),ifnull(pathLoc,''),ifnull(pathRel,''),"
                                   "ifnull(f_id,''),ifnull(f_pid,''),ifnull(f_pidRoot,'') from folders")) {
      Json::Value element(Json::objectValue);
      for (int i = 0; i < 3; ++i) element[texts[i]] = platform::toUtf8(platform::fromUtf8(row[i]));
      for (int i = 0; i < 3; ++i) element[ids[i]] = row[3 + i];
      folders.append(element);
    }
  }
  out["folders"] = folders;
  return out;
}

class FolderFormTest : public foldertest::FolderFixture {
 protected:
  // Every text built from the rows against the tree written by writeJson.
  void expectSameTexts(FolderData& folder) {
    std::string text;
    FolderForm::append(folder, text);
    text += '\n';
    Json::Value tree = formTree(folder);
    EXPECT_EQ(text, writeJson(tree));

    Json::Value scanComplete = tree;
    scanComplete["name"] = "scan_complete";
    EXPECT_EQ(EngineEvents::scanCompleteText(folder), writeJson(scanComplete));

    Json::Value md5Complete = EngineEvents::event("md5_complete", folder.id);
    md5Complete["data"] = tree;
    EXPECT_EQ(EngineEvents::md5FolderCompleteText(folder), writeJson(md5Complete));
  }
};

TEST_F(FolderFormTest, TextEqualsTheWrittenTree) {
  struct Case {
    const char* label;
    std::function<void()> tree;                      // files on disk before the scan
    const char* rows;                                // SQL run on the database after it
    std::function<void(FolderData&)> afterScan;      // the record changed after the scan
  };
  const Case cases[] = {
      {"awkward names",
       [this] {
         makeFile("caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80.txt", 3);
         makeFile("quote\".txt", 4);
         makeFile("back\\slash\\.txt", 5);
         makeFile("tab\there\nline\rend", 6);
         makeFile("ctl\x01\x1f\x7f.bin", 7);
         makeFile(".hidden", 8);
         makeFile("no extension", 0);
         makeFile("sub \"q\" \x02\\/deeper/\xe4\xb8\xad.", 9);
         std::filesystem::create_directories(root + "/empty/also empty");
         // Larger than 2^32 bytes, without the bytes.
         const std::string big = root + "/sub \"q\" \x02\\/big.iso";
         EXPECT_TRUE(support::writePatternFile(big, 1, 1));
         EXPECT_EQ(::truncate(big.c_str(), 5368709121LL), 0);
       },
       nullptr, nullptr},
      {"an empty folder", [] {}, nullptr, nullptr},
      {"rows of another program",
       [this] { makeFile("a.txt", 10); },
       // Malformed UTF-8 in every kind of text, quotes and backslashes in
       // ids, NULL texts, counts above 2^32, a row complete already, a row
       // whose file is gone.
       "insert into files(pid,pidRoot,nameLoc,pathLoc,pathSvr,pathRel,f_id,lenLoc,lenSvr,md5,complete) values"
       "(cast(x'22c35c' as text),'r\\\"\\\\',cast(x'ff' as text),cast(x'2f6e6fc3' as text),"
       "cast(x'e09f80' as text),cast(x'eda080' as text),cast(x'c0af' as text),6000000000,5000000000,"
       "cast(x'00f4908080' as text),1),"
       "(null,null,null,null,null,null,null,null,null,null,0);"
       "insert into folders(nameLoc,pathLoc,pathRel,f_id,f_pid,f_pidRoot) values"
       "(cast(x'80' as text),'q\"\\',cast(x'e6' as text),cast(x'01ff' as text),null,'\t');"
       "update root set lenLoc=9000000000,fileCount=2147483647,folderCount=-1;",
       nullptr},
      {"no database",
       [this] { makeFile("a.txt", 10); },
       nullptr,
       [](FolderData& folder) {
         ::unlink(platform::toUtf8(folder.dbPath).c_str());
         folder.id = "\"id\\\x01";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(root);
    std::filesystem::create_directory(root);
    c.tree();
    std::shared_ptr<FolderData> folder = scanned();
    if (c.rows != nullptr) support::SqliteFile(platform::toUtf8(folder->dbPath)).exec(c.rows);
    if (c.afterScan) c.afterScan(*folder);
    expectSameTexts(*folder);
  }
}

// The rows are measured and written in batches on several threads: every
// row keeps its place and its own size on disk, whether a batch is cut
// short, full, one row over, or one of many more than are held at once,
// and whether its file is there, gone, a folder or named by malformed text.
TEST_F(FolderFormTest, RowsAcrossBatchesKeepTheirOrderAndSizes) {
  const int64_t sizes[] = {0, 1, 22, 333};
  for (int i = 0; i < 4; ++i) makeFile("f" + std::to_string(i) + ".txt", sizes[i]);
  makeFile("bad\xff.txt", 5);
  std::filesystem::create_directory(root + "/sub");
  std::shared_ptr<FolderData> folder = scanned();
  std::string quotedRoot;
  for (char c : root) quotedRoot += c == '\'' ? std::string("''") : std::string(1, c);
  const size_t batch = FolderForm::kBatchRows;
  for (const size_t count : {size_t{1}, batch - 1, batch, batch + 1, 20 * batch + 7}) {
    SCOPED_TRACE(count);
    // Row i names a file of another size than its neighbours, or one that
    // cannot be read (gone, a folder, a malformed name that reads as
    // another one).
    support::SqliteFile(dbPath(*folder))
        .exec("delete from files;"
              "with recursive n(i) as (select 1 union all select i+1 from n where i<" + std::to_string(count) + ")"
              "insert into files(pid,pidRoot,nameLoc,pathLoc,pathSvr,pathRel,f_id,lenLoc,lenSvr,md5) "
              "select 'p','r','n'||i,'" + quotedRoot + "/'||case when i%7=3 then 'gone'||i when i%11=5 then 'sub' "
              "when i%13=6 then cast(x'626164ff2e747874' as text) else 'f'||(i%4)||'.txt' end,"
              "'s'||i,'r'||i,'id'||i,i,i/2,'' from n;");
    expectSameTexts(*folder);
  }
}

// What the form says of the awkward tree, read back as a page would.
TEST_F(FolderFormTest, FormListsEveryRowWithItsSizeOnDisk) {
  makeFile("quote\".txt", 4);
  makeFile("sub/b.txt", 20);
  std::filesystem::create_directory(root + "/empty");
  std::shared_ptr<FolderData> folder = scanned();
  // Measured now: a file that grew since the scan shows its new size.
  makeFile("sub/b.txt", 30);
  std::string text;
  FolderForm::append(*folder, text);
  Json::Value form;
  ASSERT_TRUE(Json::Reader().parse(text, form)) << text;
  ASSERT_EQ(form["files"].size(), 2u);
  EXPECT_EQ(form["files"][0]["nameLoc"].asString(), "quote\".txt");
  EXPECT_EQ(form["files"][1]["pathRel"].asString(), "sub/b.txt");
  EXPECT_EQ(form["files"][1]["lenLoc"].asInt64(), 30);
  EXPECT_EQ(form["files"][1]["sizeLoc"].asString(), "30bytes");
  EXPECT_EQ(form["lenLoc"].asInt64(), 24);
  ASSERT_EQ(form["folders"].size(), 2u);
  EXPECT_EQ(form["folders"][0]["nameLoc"].asString(), "empty");
  EXPECT_EQ(form["folders"][1]["pathRel"].asString(), "sub");
  EXPECT_EQ(form["foldersCount"].asInt(), 2);
}

}  // namespace
