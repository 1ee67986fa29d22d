// A real browser as the page: headless Chromium loads upload.html from a
// loopback origin, talks to brd6.svr with its own WebSocket API, adds and
// posts a file (and then adds, scans and uploads a folder) and shows the
// progress; the test then checks what the HTTP server received.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "platform/ChildProcess.h"
#include "support/FolderTree.h"
#include "support/LargeFiles.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

namespace {

constexpr int64_t kBlock = 262144;

// Runs the page against a fresh brd6.svr: the JSON line run-page.js prints.
// Skips the test when no browser is installed.
class UploadPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node_ = platform::ChildProcess::findOnPath("node");
    if (node_.empty() || ::access("/usr/bin/chromium", X_OK) != 0) {
      GTEST_SKIP() << "node or /usr/bin/chromium is not installed";
    }
    ASSERT_EQ(::access((browserDir_ + "/node_modules/playwright-core").c_str(), F_OK), 0)
        << "run tests/browser/install.sh first";
    ASSERT_TRUE(server_.start()) << server_.failure();
  }

  Json::Value runPage(const std::string& file, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{node_,   browserDir_ + "/run-page.js",
                                  "--ws",  std::to_string(server_.port()),
                                  "--url", http_.url(),
                                  "--file", file,
                                  "--block", std::to_string(kBlock)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // Set to keep a picture of the page while the upload runs.
    if (const char* shot = std::getenv("TVRL_BROWSER_SCREENSHOT")) {
      argv.insert(argv.end(), {"--screenshot", shot});
    }
    const auto run = platform::ChildProcess::run(argv, 90000);
    EXPECT_TRUE(run.started);
    Json::Value result;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(run.output.data(), run.output.data() + run.output.size(), &result, nullptr))
        << run.output;
    EXPECT_TRUE(run.exited && run.exitCode == 0) << run.output;
    return result;
  }

  const std::string browserDir_ = TVRL_BROWSER_DIR;
  std::string node_;
  support::TempDir dir_;
  support::TestHttpServer http_;
  support::ServerProcess server_;
};

TEST_F(UploadPageTest, PageInHeadlessChromiumUploadsAFile) {
  const std::string path = dir_.file("from browser.bin");
  ASSERT_TRUE(support::writePatternFile(path, 8 * kBlock + 1234, 3));
  // Slow enough that the page shows the bar part-way.
  http_.setHandler([](const support::RecordedRequest& request) {
    support::ScriptedReply reply = support::TestHttpServer::defaultReply(request);
    reply.stallMs = 250;
    return reply;
  });
  const Json::Value result = runPage(path);
  EXPECT_EQ(result["state"].asString(), "complete");

  std::vector<std::string> events;
  for (const auto& name : result["events"]) events.push_back(name.asString());
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(events.front(), "load_complete_edge");
  EXPECT_EQ(events.back(), "post_complete");
  EXPECT_NE(std::find(events.begin(), events.end(), "post_process"), events.end());

  const std::string id = result["id"].asString();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(http_.fileBytes(id), support::readWholeFile(path));
  const auto requests = http_.requests();
  ASSERT_EQ(requests.size(), 9u);
  EXPECT_EQ(requests.front().header("from"), "browser");
  EXPECT_EQ(requests.front().fields.at("pathSvr"), "%2Fup%2Ffrom+browser%2Ebin");
}

TEST_F(UploadPageTest, PageInHeadlessChromiumUploadsAFolderAfterAFile) {
  const std::string path = dir_.file("first.bin");
  ASSERT_TRUE(support::writePatternFile(path, kBlock + 7, 5));
  const std::vector<support::TreeFile> files = {
      {"a.txt", 1000}, {"sub/b é.bin", 2 * kBlock + 5}, {"sub/empty.bin", 0}, {"sub/deeper/c.bin", kBlock}};
  const std::string root = dir_.file("album");
  ASSERT_TRUE(support::writeTree(root, files));
  const Json::Value result = runPage(path, {"--folder", root});
  EXPECT_EQ(result["state"].asString(), "complete");
  EXPECT_EQ(result["folderFiles"].asString(), "4 / 4") << "the page shows the folder's files";
  EXPECT_GE(result["folderProgress"].asInt(), 1);
  ASSERT_FALSE(result["folderId"].asString().empty());

  EXPECT_EQ(http_.fileBytes(result["id"].asString()), support::readWholeFile(path));
  EXPECT_EQ(support::treeDifference(support::readTree(root, files), support::serverTree(http_, "/up/album/")), "");
  for (const auto& request : http_.requests()) EXPECT_EQ(request.header("from"), "browser");
}

}  // namespace
