// What a hostile page can put at a folder's database name, driven through
// brd6.svr: post_folder reads only a folder database of the component's own
// and reports anything else as a failure, never as an empty folder done, and
// no command deletes or rewrites a file at that name that the component did
// not make.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "edge/FolderUploadRoadFixture.h"
#include "support/SqliteFile.h"

namespace road {
namespace {

namespace fs = std::filesystem;

// The kind and content of whatever is at `path`, to compare before and after.
std::string entryAt(const std::string& path) {
  const fs::file_status status = fs::symlink_status(path);
  if (!fs::exists(status)) return "missing";
  if (fs::is_symlink(status)) return "link:" + fs::read_symlink(path).string();
  if (fs::is_directory(status)) return "directory";
  return "file:" + support::md5Hex(support::readWholeFile(path));
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A new SQLite file of another program's, holding what `sql` makes.
void writeDatabase(const std::string& path, const std::string& sql) {
  writeText(path, "");
  support::alterDatabase(path, sql);
}

class FolderDatabaseOwnershipTest : public FolderUploadRoadTest {
 protected:
  // The page's command after which every earlier command has been handled.
  void expectHandled() {
    Json::Value add = support::command("add_file");
    add["pathLoc"] = tree_ + "/a.bin";
    ASSERT_TRUE(page_.send(add));
    ASSERT_TRUE(page_.waitFor("open_files", 5000));
  }

  // The tree opened, scanned and placed on a page set up for folders: its id.
  std::string scannedTree() {
    EXPECT_TRUE(page_.init(folderConfig(http_, 3)));
    const std::string id = openScanAndPlace(page_, tree_);
    EXPECT_FALSE(id.empty());
    expectHandled();
    return id;
  }

  void SetUp() override {
    FolderUploadRoadTest::SetUp();
    tree_ = makeTree("tree", {{"a.bin", kBlock + 5}, {"sub/b.bin", 10}});
  }

  std::string tree_;
};

TEST_F(FolderDatabaseOwnershipTest, PostFolderOfAnythingButItsOwnDatabaseFailsAndLeavesTheNameAlone) {
  struct Case {
    const char* label;
    std::function<void(const std::string& database)> plant;
  } cases[] = {
      {"nothing: a folder never scanned", [](const std::string&) {}},
      {"a text", [](const std::string& db) { writeText(db, "not a database\n"); }},
      {"an empty file", [](const std::string& db) { writeText(db, ""); }},
      {"another program's database",
       [](const std::string& db) { writeDatabase(db, "create table t(a); insert into t values('keep');"); }},
      {"a database without tables",
       [](const std::string& db) { writeDatabase(db, "create table t(a); drop table t;"); }},
      {"a directory", [](const std::string& db) { ASSERT_EQ(::mkdir(db.c_str(), 0755), 0); }},
  };
  ASSERT_TRUE(page_.init(folderConfig(http_, 3)));
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string id = "planted" + std::to_string(n++);
    const std::string database = databasePath(tree_, id);
    c.plant(database);
    const std::string before = entryAt(database);
    ASSERT_TRUE(page_.send(postFolderCommand(id, tree_)));
    auto error = page_.waitFor("post_error", 10000, id);
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["value"].asInt(), 16);
    EXPECT_EQ(entryAt(database), before);
  }
  EXPECT_TRUE(page_.named("post_complete").empty());
  EXPECT_EQ(http_.requestCount(), 0u);
}

TEST_F(FolderDatabaseOwnershipTest, DatabaseWhoseScanLeftNoRootRowFailsAndStays) {
  const std::string id = scannedTree();
  ASSERT_FALSE(id.empty());
  const std::string database = databasePath(tree_, id);
  alter(database, "delete from root");
  const std::string before = entryAt(database);
  ASSERT_TRUE(page_.send(postFolderCommand(id, tree_)));
  auto error = page_.waitFor("post_error", 10000, id);
  ASSERT_TRUE(error);
  EXPECT_EQ((*error)["value"].asInt(), 16);
  EXPECT_TRUE(page_.named("post_complete").empty());
  EXPECT_EQ(entryAt(database), before);
  EXPECT_EQ(http_.requestCount(), 0u);
}

// Held by another program past the component's wait: its totals cannot be
// read, which is no empty folder to report done and delete.
TEST_F(FolderDatabaseOwnershipTest, DatabaseLockedPastTheWaitFailsAndStays) {
  const std::string id = scannedTree();
  ASSERT_FALSE(id.empty());
  const std::string database = databasePath(tree_, id);
  const auto rowsBefore = rows(database);
  {
    support::SqliteFile holder(database);
    holder.exec("begin exclusive; update files set md5='held';");
    ASSERT_TRUE(page_.send(postFolderCommand(id, tree_)));
    auto error = page_.waitFor("post_error", 30000, id);
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["value"].asInt(), 16);
    holder.exec("rollback;");
  }
  EXPECT_TRUE(page_.named("post_complete").empty());
  EXPECT_EQ(http_.requestCount(), 0u);
  ASSERT_TRUE(exists(database));
  EXPECT_EQ(rows(database).size(), rowsBefore.size());
}

// Each "fields" of the wrong kind drops its command; the valid one after them
// is the only pass, and it finds the database as the scan left it.
TEST_F(FolderDatabaseOwnershipTest, FieldsOfTheWrongKindDropThePostFolder) {
  const std::string id = scannedTree();
  ASSERT_FALSE(id.empty());
  for (const char* fields : {R"("text")", "[1,2]", "7"}) {
    Json::Value message = postFolderCommand(id, tree_);
    Json::Reader().parse(fields, message["fields"]);
    ASSERT_TRUE(page_.send(message));
  }
  ASSERT_TRUE(page_.send(postFolderCommand(id, tree_)));
  auto complete = page_.waitFor("post_complete", 20000, id);
  ASSERT_TRUE(complete);
  EXPECT_EQ((*complete)["fileCount"].asInt(), 2);
  EXPECT_EQ((*complete)["completes"].asInt(), 2);
  EXPECT_EQ(page_.named("post_complete").size(), 1u);
  EXPECT_TRUE(page_.named("post_error").empty());
  EXPECT_EQ(support::serverTree(http_, kServerRoot + "/").size(), 2u);
}

// A file of another program put at the name after the scan: update_folder
// does not rewrite it, del_folder and a new scan do not delete it.
TEST_F(FolderDatabaseOwnershipTest, CommandsLeaveAForeignFileAtTheNameAsItIs) {
  const std::string id = scannedTree();
  ASSERT_FALSE(id.empty());
  const std::string database = databasePath(tree_, id);
  ASSERT_TRUE(fs::remove(database));
  writeDatabase(database, "create table files(pathSvr text, pathRel text); insert into files values('mine','x');");
  const std::string before = entryAt(database);

  Json::Value place = support::command("update_folder");
  place["id"] = id;
  place["pathSvr"] = "/elsewhere";
  ASSERT_TRUE(page_.send(place));
  Json::Value forget = support::command("del_folder");
  forget["id"] = id;
  ASSERT_TRUE(page_.send(forget));
  expectHandled();
  EXPECT_EQ(entryAt(database), before);

  Json::Value scan = support::command("scan_folder");
  scan["id"] = id;
  ASSERT_TRUE(page_.send(scan));
  auto error = page_.waitFor("post_error", 10000, id);
  ASSERT_TRUE(error);
  EXPECT_EQ((*error)["value"].asInt(), 16);
  EXPECT_EQ(page_.named("scan_complete").size(), 1u) << "only the first scan completes";
  EXPECT_EQ(entryAt(database), before);
}

// A link planted at the name after the scan, to a database of the same kind
// elsewhere: the pass must not follow it and write that database's rows.
TEST_F(FolderDatabaseOwnershipTest, LinkAtTheNameIsNeverFollowed) {
  const std::string id = scannedTree();
  ASSERT_FALSE(id.empty());
  const std::string other = makeTree("other", {{"c.bin", 20}, {"d.bin", 30}});
  const std::string otherId = openScanAndPlace(page_, other);
  ASSERT_FALSE(otherId.empty());
  expectHandled();
  const std::string database = databasePath(tree_, id);
  const std::string target = databasePath(other, otherId);
  ASSERT_TRUE(fs::remove(database));
  fs::create_symlink(target, database);
  const std::string before = entryAt(target);

  ASSERT_TRUE(page_.send(postFolderCommand(id, tree_)));
  auto error = page_.waitFor("post_error", 10000, id);
  ASSERT_TRUE(error);
  EXPECT_EQ((*error)["value"].asInt(), 16);
  EXPECT_TRUE(page_.named("post_complete").empty());
  EXPECT_EQ(entryAt(target), before);
  EXPECT_TRUE(completeIds(target).empty());
  EXPECT_EQ(entryAt(database), "link:" + target);
  EXPECT_EQ(http_.requestCount(), 0u);
}

}  // namespace
}  // namespace road
