// Crashes in the middle of a folder upload: the server program killed
// outright, and the receiving HTTP server gone. Either way a later
// post_folder with the same record sends no file that the database recorded
// complete, misses none, and the tree on the server is the source's.
#include <csignal>

#include "edge/FolderUploadRoadFixture.h"

namespace road {
namespace {

// Waits until the database records at least `count` complete files.
bool waitForCompleteRows(const std::string& database, size_t count, int timeoutMs = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      if (exists(database) && support::completeFileIds(database).size() >= count) return true;
    } catch (const std::exception&) {
      // The program is writing it; look again.
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// What a server holds of each file after a second server took over from the
// offset at which it started that file.
std::map<std::string, std::string> joined(const support::TestHttpServer& first, const support::TestHttpServer& second) {
  std::map<std::string, std::string> tree = support::serverTree(first, kServerRoot + "/");
  std::map<std::string, int64_t> start;
  for (const auto& request : second.requests()) {
    const std::string path = support::formDecode(request.fields.at("pathSvr")).substr(kServerRoot.size() + 1);
    const int64_t offset = std::stoll(request.header("blockOffset"));
    if (!start.count(path) || offset < start[path]) start[path] = offset;
  }
  for (const auto& [path, bytes] : support::serverTree(second, kServerRoot + "/")) {
    const size_t from = static_cast<size_t>(start[path]);
    tree[path] = tree[path].substr(0, from) + bytes.substr(std::min(from, bytes.size()));
  }
  return tree;
}

TEST_F(FolderUploadRoadTest, KilledServerProgramResumesWithoutSendingRecordedFilesAgain) {
  const auto files = manyFiles(30, 2 * kBlock);
  const std::string root = makeTree("crash", files);
  // Every file but one goes through; that one's second block waits.
  http_.setHandler(support::holdBlockOf(kServerRoot + "/d1/f21.bin", "2"));
  ASSERT_TRUE(page_.init(folderConfig(http_, 3, 1)));
  const std::string id = openScanAndPlace(page_, root);
  ASSERT_FALSE(id.empty());
  const std::string database = databasePath(root, id);
  ASSERT_TRUE(page_.send(postFolderCommand(id, root)));
  ASSERT_TRUE(waitForCompleteRows(database, 10)) << "the saver wrote no completions";

  server_.kill();
  EXPECT_EQ(server_.waitExit(5000), 128 + SIGKILL);
  const std::set<std::string> done = completeIds(database);
  EXPECT_LT(done.size(), files.size());
  http_.setHandler(nullptr);
  http_.release();
  const size_t before = http_.requestCount();

  support::ServerProcess restarted;
  ASSERT_TRUE(restarted.start()) << restarted.failure();
  support::PageSession page;
  ASSERT_TRUE(page.connect(restarted.port()));
  ASSERT_TRUE(page.init(folderConfig(http_, 3, 1)));
  ASSERT_TRUE(page.send(postFolderCommand(id, root)));
  auto complete = page.waitFor("post_complete", 30000, id);
  ASSERT_TRUE(complete);
  EXPECT_EQ((*complete)["fileCount"].asInt(), static_cast<int>(files.size()));

  const auto requests = http_.requests();
  ASSERT_GT(requests.size(), before);
  for (size_t i = before; i < requests.size(); ++i) {
    EXPECT_EQ(done.count(requests[i].header("id")), 0u) << "a recorded file went out again";
  }
  EXPECT_EQ(support::treeDifference(support::readTree(root, files), support::serverTree(http_, kServerRoot + "/")), "");
  EXPECT_TRUE(waitForFile(database, false));
}

TEST_F(FolderUploadRoadTest, ReceivingServerGoneMidFolderFailsAndALaterPostFolderCompletes) {
  const auto files = manyFiles(24, 2 * kBlock);
  const std::string root = makeTree("gone", files);
  auto first = std::make_unique<support::TestHttpServer>();
  first->setHandler(support::holdBlockOf(kServerRoot + "/d2/f14.bin", "2"));
  ASSERT_TRUE(page_.init(folderConfig(*first, 3)));
  const std::string id = openScanAndPlace(page_, root);
  ASSERT_FALSE(id.empty());
  const std::string database = databasePath(root, id);
  ASSERT_TRUE(page_.send(postFolderCommand(id, root)));
  // The held block, with other files done around it.
  ASSERT_TRUE(support::waitForBlock(*first, kServerRoot + "/d2/f14.bin", "2"));

  first->stop();
  auto error = page_.waitFor("post_error", 20000, id);
  ASSERT_TRUE(error);
  ASSERT_TRUE(jobsEnded(page_));
  EXPECT_TRUE(page_.named("post_complete").empty());
  const std::set<std::string> done = completeIds(database);
  EXPECT_FALSE(done.empty());
  EXPECT_LT(done.size(), files.size());

  // The site comes back at another address; a new page connection is set up
  // for it and resumes from the database.
  support::TestHttpServer second;
  support::PageSession page;
  ASSERT_TRUE(page.connect(server_.port()));
  ASSERT_TRUE(page.init(folderConfig(second, 3)));
  ASSERT_TRUE(page.send(postFolderCommand(id, root)));
  ASSERT_TRUE(page.waitFor("post_complete", 30000, id));
  for (const auto& request : second.requests()) {
    EXPECT_EQ(done.count(request.header("id")), 0u) << "a recorded file went out again";
  }
  EXPECT_EQ(support::treeDifference(support::readTree(root, files), joined(*first, second)), "");
  EXPECT_TRUE(waitForFile(database, false));
}

}  // namespace
}  // namespace road
