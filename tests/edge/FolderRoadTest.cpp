// The folder commands through the real server program: a page on a
// WebSocket adds, scans, hashes, points and forgets a folder whose database
// the test reads with SQLite directly.
#include <openssl/evp.h>

#include <filesystem>
#include <regex>

#include "Biz/Helpers.h"
#include "edge/FileRoadFixture.h"
#include "support/SqliteFile.h"

namespace road {
namespace {

using support::command;
using Rows = support::SqliteFile::Rows;

// Drives the folder commands from a page and checks both the replies and the rows left in the
// folder's SQLite database. addFolder yields the id that sendFor puts into each later command and
// that dbOf turns into the database path. A scan has to come first, since it fills the rows that
// hashing and placing then change. The database is read after a reply or a quiet spell, and md5Of
// works out the expected hashes from the files themselves.
std::string md5Of(const std::string& path) {
  const std::string bytes = support::readWholeFile(path);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  return hexText(digest, size);
}

class FolderRoadTest : public FileRoadTest {
 protected:
  // add_folder for the path; the id of the folder it opened.
  std::string addFolder(const std::string& path) {
    Json::Value message = command("add_folder");
    message["pathLoc"] = path;
    EXPECT_TRUE(page_.send(message));
    auto reply = page_.waitFor("open_folders");
    // ASSERT macros need a void function, so a missing reply is recorded with ADD_FAILURE and the
    // caller gets an empty id.
    if (!reply) {
      ADD_FAILURE() << "no open_folders";
      return "";
    }
    return (*reply)["folders"][0]["id"].asString();
  }

  // A failed ASSERT here leaves only this helper; the calling test runs on.
  void sendFor(const std::string& name, const std::string& id) {
    Json::Value message = command(name);
    message["id"] = id;
    ASSERT_TRUE(page_.send(message));
  }

  // Folder /t/photos with id ab gives /t/photos.ab.db, beside the folder and not in it, so a scan
  // of the folder does not meet its own database.
  std::string dbOf(const std::string& folder, const std::string& id) const { return folder + "." + id + ".db"; }
};

TEST_F(FolderRoadTest, AddFolderOpensExistingPathsOnly) {
  const std::string folder = dir_.file("photos");
  std::filesystem::create_directory(folder);
  const std::string file = makeFile("single.bin", 10);
  ASSERT_TRUE(page_.init(config(http_)));
  struct Case {
    std::string label;
    std::string path;
    const char* reply;  // null: none
    std::string nameLoc;
  } cases[] = {
      {"a folder", folder, "open_folders", "photos"},
      {"a file, taken as a folder", file, "open_folders", "single.bin"},
      {"a missing path", dir_.file("absent \xe4\xb8\xad"), "add_folder_error", ""},
      {"an empty path", "", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Json::Value message = command("add_folder");
    message["pathLoc"] = c.path;
    message["fields"]["album"] = "2024";
    ASSERT_TRUE(page_.send(message));
    if (!c.reply) {
      EXPECT_TRUE(nothingMore(page_));
      continue;
    }
    auto reply = page_.next();
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["name"].asString(), c.reply);
    if (std::string(c.reply) == "add_folder_error") {
      EXPECT_EQ((*reply)["path"].asString(), c.path);
      continue;
    }
    ASSERT_EQ((*reply)["folders"].size(), 1u);
    const Json::Value& record = (*reply)["folders"][0];
    EXPECT_TRUE(std::regex_match(record["id"].asString(), std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(record["pathLoc"].asString(), c.path);
    EXPECT_EQ(record["nameLoc"].asString(), c.nameLoc);
    EXPECT_EQ(record["fields"]["album"].asString(), "2024");
  }
}

TEST_F(FolderRoadTest, ScanCheckPointAndForgetAFolder) {
  const std::string folder = dir_.file("photos");
  std::filesystem::create_directories(folder + "/sub");
  makeFile("photos/a b.jpg", 200000);
  makeFile("photos/sub/c.jpg", 1500000, 9);
  ASSERT_TRUE(page_.init(config(http_)));
  const std::string id = addFolder(folder);
  const std::string db = dbOf(folder, id);

  sendFor("scan_folder", id);
  auto scanned = page_.waitFor("scan_complete");
  ASSERT_TRUE(scanned);
  EXPECT_EQ((*scanned)["id"].asString(), id);
  EXPECT_EQ((*scanned)["filesCount"].asInt(), 2);
  EXPECT_EQ((*scanned)["foldersCount"].asInt(), 1);
  EXPECT_EQ((*scanned)["lenLoc"].asInt64(), 1700000);
  ASSERT_TRUE(exists(db));
  {
    support::SqliteFile file(db);
    EXPECT_EQ(file.one("select blockSize from root"), std::to_string(kBlock) + "(integer)");
  }

  sendFor("check_folder", id);
  auto hashed = page_.waitFor("md5_complete");
  ASSERT_TRUE(hashed);
  EXPECT_EQ((*hashed)["id"].asString(), id);
  EXPECT_FALSE(page_.named("md5_process").empty());
  {
    support::SqliteFile file(db);
    EXPECT_EQ(file.rows("select pathRel, md5 from files order by id"),
              (Rows{{"a b.jpg", md5Of(folder + "/a b.jpg")}, {"sub/c.jpg", md5Of(folder + "/sub/c.jpg")}}));
  }

  Json::Value point = command("update_folder");
  point["id"] = id;
  point["pathSvr"] = "up\\load";
  ASSERT_TRUE(page_.send(point));
  Json::Value noPath = command("update_folder");
  noPath["id"] = id;
  ASSERT_TRUE(page_.send(noPath));
  EXPECT_TRUE(nothingMore(page_));
  {
    support::SqliteFile file(db);
    EXPECT_EQ(file.rows("select pathSvr from files order by id"), (Rows{{"up/load/a b.jpg"}, {"up/load/sub/c.jpg"}}));
  }

  // A second opening of the folder has no database yet: its del_folder
  // deletes nothing, the first one's deletes the file.
  const std::string other = addFolder(folder);
  sendFor("del_folder", other);
  sendFor("del_folder", "no such id");
  sendFor("scan_folder", "no such id");
  EXPECT_TRUE(nothingMore(page_));
  EXPECT_TRUE(exists(db));
  sendFor("del_folder", id);
  EXPECT_TRUE(waitForFile(db, false));
}

TEST_F(FolderRoadTest, NoSecondPassWhileAJobOfTheFolderRuns) {
  const std::string folder = dir_.file("big");
  std::filesystem::create_directory(folder);
  ASSERT_TRUE(support::makeSparseFile(folder + "/disk.img", 1LL << 30));
  ASSERT_TRUE(page_.init(config(http_)));
  const std::string id = addFolder(folder);
  sendFor("scan_folder", id);
  ASSERT_TRUE(page_.waitFor("scan_complete"));

  sendFor("check_folder", id);
  ASSERT_TRUE(page_.waitFor("md5_process"));
  // The first pass runs: these do nothing, and the stop reaches it.
  sendFor("scan_folder", id);
  sendFor("check_folder", id);
  Json::Value stop = command("stop_file");
  stop["id"] = id;
  ASSERT_TRUE(page_.send(stop));
  auto stopped = page_.waitFor("post_stoped", 20000);
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)["id"].asString(), id);
  ASSERT_TRUE(jobsEnded(page_));
  EXPECT_EQ(page_.named("post_stoped").size(), 1u);
  EXPECT_EQ(page_.named("scan_complete").size(), 1u);
  EXPECT_TRUE(page_.named("md5_complete").empty());
  EXPECT_TRUE(page_.named("post_error").empty());
  {
    support::SqliteFile file(dbOf(folder, id));
    EXPECT_EQ(file.one("select count(*) from files"), "1(integer)");
    EXPECT_EQ(file.one("select md5 from files"), "");
  }
  // Once it has ended, the folder can be hashed again.
  page_.forget();
  sendFor("scan_folder", id);
  ASSERT_TRUE(page_.waitFor("scan_complete", 20000));
}

}  // namespace
}  // namespace road
