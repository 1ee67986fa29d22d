// A folder's road through brd6.svr: opened, scanned, placed on the server
// and uploaded by a pool of workers, with failures, stops and resumes, all
// checked at the receiving server and in the folder's database.
#include <filesystem>

#include "edge/FolderUploadRoadFixture.h"

namespace road {
namespace {

using support::command;

// Uploads whole folders and checks the outcome in three places: the messages to the page, the
// requests at the receiving server and the folder's database. Each test writes a tree and, but for
// the never scanned one, opens, scans and places it before post_folder. The stop tests hold the
// second block of one file, so that the pass is caught at a known point, and then compare the
// database with what is sent afterwards. A completed folder loses its database, so recorded ids
// have to be read before the resume.
class FolderThreadsTest : public FolderUploadRoadTest, public ::testing::WithParamInterface<int> {};

TEST_P(FolderThreadsTest, TreeArrivesByteForByteWithTheFoldersFieldsAndServerPaths) {
  const auto files = standardTree();
  const std::string root = makeTree("tree", files);
  ASSERT_TRUE(page_.init(folderConfig(http_, GetParam())));
  const std::string id = openScanAndPlace(page_, root);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(page_.send(postFolderCommand(id, root)));
  auto complete = page_.waitFor("post_complete", 30000, id);
  ASSERT_TRUE(complete);
  // All seven files count, the two empty ones included.
  EXPECT_EQ((*complete)["completes"].asInt(), static_cast<int>(files.size()));
  EXPECT_EQ((*complete)["fileCount"].asInt(), static_cast<int>(files.size()));
  EXPECT_TRUE(page_.named("post_error").empty());

  EXPECT_EQ(support::treeDifference(support::readTree(root, files), support::serverTree(http_, kServerRoot + "/")), "");
  for (const auto& request : http_.requests()) {
    EXPECT_EQ(request.header("token"), "folder-token") << request.header("id");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(support::formDecode(request.fields.at("pathSvr")).rfind(kServerRoot + "/", 0), 0u);
  }
  const auto progress = page_.named("post_process");
  ASSERT_FALSE(progress.empty());
  int lastIndex = 0;
  for (const auto& received : progress) {
    const Json::Value& event = received.message;
    EXPECT_EQ(event["id"].asString(), id);
    EXPECT_EQ(event["fileCount"].asInt(), static_cast<int>(files.size()));
    // The index may repeat but not fall, even when three workers finish files out of order.
    EXPECT_GE(event["fileIndex"].asInt(), lastIndex);
    EXPECT_LE(event["fileIndex"].asInt(), static_cast<int>(files.size()));
    lastIndex = event["fileIndex"].asInt();
  }
  EXPECT_TRUE(waitForFile(databasePath(root, id), false)) << "a complete folder keeps no database";
}

// One worker sends file after file; three send side by side.
INSTANTIATE_TEST_SUITE_P(Workers, FolderThreadsTest, ::testing::Values(1, 3));

TEST_F(FolderUploadRoadTest, NeverScannedFolderEndsWithSixteen) {
  const std::string root = makeTree("unscanned", {{"a.bin", 10}});
  ASSERT_TRUE(page_.init(folderConfig(http_, 3)));
  ASSERT_TRUE(page_.send(postFolderCommand("never-scanned", root)));
  auto error = page_.waitFor("post_error", 10000, "never-scanned");
  ASSERT_TRUE(error);
  EXPECT_EQ((*error)["value"].asInt(), 16);
  EXPECT_TRUE(page_.named("post_complete").empty());
  EXPECT_EQ(http_.requestCount(), 0u);
  EXPECT_TRUE(waitForFile(databasePath(root, "never-scanned"), false));
}

class FolderStopTest : public FolderUploadRoadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FolderStopTest, StoppedFolderResumesWithoutSendingCompleteFilesAgain) {
  const bool tip = GetParam();
  const auto files = manyFiles(9, kBlock * 5 / 2);
  const std::string root = makeTree("stopped", files);
  // The fifth file's second block waits: four files are whole by then and
  // the fifth holds one block.
  const std::string held = "d0/f4.bin";
  http_.setHandler(support::holdBlockOf(kServerRoot + "/" + held, "2"));
  ASSERT_TRUE(page_.init(folderConfig(http_, 1)));
  const std::string id = openScanAndPlace(page_, root);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(page_.send(postFolderCommand(id, root)));
  ASSERT_TRUE(support::waitForBlock(http_, kServerRoot + "/" + held, "2"));
  ASSERT_TRUE(page_.send(stopCommand(id, tip)));
  if (tip) {
    ASSERT_TRUE(page_.waitFor("post_stoped", 10000, id));
  } else {
    ASSERT_TRUE(jobsEnded(page_));
    EXPECT_TRUE(page_.named("post_stoped").empty());
  }
  EXPECT_TRUE(page_.named("post_error").empty());
  EXPECT_TRUE(page_.named("post_complete").empty());
  http_.setHandler(nullptr);
  http_.release();

  const std::string database = databasePath(root, id);
  ASSERT_TRUE(waitForFile(database, true));
  const auto stopped = rows(database);
  ASSERT_TRUE(stopped.count(held));
  EXPECT_FALSE(stopped.at(held).complete);
  EXPECT_EQ(stopped.at(held).lenSvr, kBlock) << "the confirmed block of the stopped file is recorded";
  const std::set<std::string> done = completeIds(database);
  EXPECT_FALSE(done.empty());

  const size_t before = http_.requestCount();
  ASSERT_TRUE(page_.send(postFolderCommand(id, root)));
  ASSERT_TRUE(page_.waitFor("post_complete", 30000, id));
  const auto requests = http_.requests();
  bool resumedHeld = false;
  for (size_t i = before; i < requests.size(); ++i) {
    const std::string fileId = requests[i].header("id");
    EXPECT_EQ(done.count(fileId), 0u) << "a complete file went out again: " << fileId;
    if (fileId == stopped.at(held).fileId && !resumedHeld) {
      resumedHeld = true;
      EXPECT_EQ(requests[i].header("blockOffset"), std::to_string(kBlock));
    }
  }
  EXPECT_TRUE(resumedHeld);
  EXPECT_EQ(support::treeDifference(support::readTree(root, files), support::serverTree(http_, kServerRoot + "/")), "");
}

INSTANTIATE_TEST_SUITE_P(Tip, FolderStopTest, ::testing::Bool());

TEST_F(FolderUploadRoadTest, ClosedPageConnectionStopsThePassAndKeepsItsProgress) {
  const auto files = manyFiles(8, 2 * kBlock);
  const std::string root = makeTree("closed", files);
  const std::string held = "d1/f5.bin";
  http_.setHandler(support::holdBlockOf(kServerRoot + "/" + held, "2"));
  ASSERT_TRUE(page_.init(folderConfig(http_, 1)));
  const std::string id = openScanAndPlace(page_, root);
  ASSERT_FALSE(id.empty());
  const std::string database = databasePath(root, id);
  ASSERT_TRUE(page_.send(postFolderCommand(id, root)));
  ASSERT_TRUE(support::waitForBlock(http_, kServerRoot + "/" + held, "2"));

  page_.close();
  // The pass ends as stopped and writes what it reached. Nothing else writes
  // that: the saver's ticks write for a connected page only, and its period
  // is a minute. The write is the pass's last step, after every slot ended.
  bool written = false;
  for (int i = 0; i < 200 && !written; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    try {
      written = rows(database).at(held).lenSvr == kBlock;
    } catch (const std::exception&) {
    }
  }
  EXPECT_TRUE(written) << "the stopped pass wrote no progress";
  const size_t sent = http_.requestCount();
  http_.setHandler(nullptr);
  http_.release();
  // The pass has ended: the answer it left waiting for starts nothing.
  EXPECT_EQ(http_.requestCount(), sent) << "the pass went on after its page left";
  EXPECT_FALSE(completeIds(database).empty());
  EXPECT_LT(completeIds(database).size(), files.size());
}

TEST_F(FolderUploadRoadTest, PostFolderWhileTheFolderIsRegisteredStartsNothing) {
  const auto files = manyFiles(4, 2 * kBlock);
  const std::string root = makeTree("twice", files);
  http_.setHandler(holdBlock(1));
  ASSERT_TRUE(page_.init(folderConfig(http_, 1)));
  const std::string id = openScanAndPlace(page_, root);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(page_.send(postFolderCommand(id, root)));
  ASSERT_TRUE(http_.waitForRequests(1, 10000));
  ASSERT_TRUE(page_.send(postFolderCommand(id, root)));
  http_.setHandler(nullptr);
  http_.release();
  ASSERT_TRUE(page_.waitFor("post_complete", 30000, id));
  EXPECT_TRUE(nothingMore(page_));
  EXPECT_EQ(page_.named("post_complete").size(), 1u);
  EXPECT_EQ(http_.requestCount(), files.size() * 2);
}

// A receiver that answers 200 without the block's offset stored nothing: no
// file of the folder may count as sent, one-block files included.
TEST_F(FolderUploadRoadTest, RepliesWithoutTheBlocksOffsetCompleteNoFile) {
  ASSERT_TRUE(page_.init(folderConfig(http_, 1)));
  int n = 0;
  for (const char* body : {"{}", "null", R"({"error":"disk full"})"}) {
    SCOPED_TRACE(body);
    // A folder each: a pass leaves the registry only after its last event.
    const std::string root = makeTree("unconfirmed" + std::to_string(n++), manyFiles(3, kBlock / 2));
    const std::string id = openScanAndPlace(page_, root);
    ASSERT_FALSE(id.empty());
    page_.forget();
    http_.setHandler([body](const support::RecordedRequest&) {
      support::ScriptedReply reply;
      reply.body = body;
      return reply;
    });
    ASSERT_TRUE(page_.send(postFolderCommand(id, root)));
    // The worker's post_error carries its file's members, the folder's none.
    std::optional<Json::Value> error;
    do {
      error = page_.waitFor("post_error", 10000, id);
      ASSERT_TRUE(error);
    } while (error->isMember("pathLoc"));
    EXPECT_EQ((*error)["value"].asInt(), 0);
    EXPECT_TRUE(page_.named("post_complete").empty());
    EXPECT_TRUE(completeIds(databasePath(root, id)).empty());
  }
}

}  // namespace
}  // namespace road
