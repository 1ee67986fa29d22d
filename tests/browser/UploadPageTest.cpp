// A real browser as the page: headless Chromium loads upload.html from a
// loopback origin, talks to brd6.svr with its own WebSocket API, adds and
// posts a file and shows the progress; the test then checks the file the
// HTTP server received.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "platform/ChildProcess.h"
#include "support/LargeFiles.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

namespace {

constexpr int64_t kBlock = 262144;

TEST(UploadPageTest, PageInHeadlessChromiumUploadsAFile) {
  const std::string browserDir = TVRL_BROWSER_DIR;
  const std::string node = platform::ChildProcess::findOnPath("node");
  if (node.empty() || ::access("/usr/bin/chromium", X_OK) != 0) {
    GTEST_SKIP() << "node or /usr/bin/chromium is not installed";
  }
  ASSERT_EQ(::access((browserDir + "/node_modules/playwright-core").c_str(), F_OK), 0)
      << "run tests/browser/install.sh first";

  support::TempDir dir;
  const std::string path = dir.file("from browser.bin");
  ASSERT_TRUE(support::writePatternFile(path, 8 * kBlock + 1234, 3));
  support::TestHttpServer http;
  // Slow enough that the page shows the bar part-way.
  http.setHandler([](const support::RecordedRequest& request) {
    support::ScriptedReply reply = support::TestHttpServer::defaultReply(request);
    reply.stallMs = 250;
    return reply;
  });
  support::ServerProcess server;
  ASSERT_TRUE(server.start()) << server.failure();

  std::vector<std::string> argv{node,     browserDir + "/run-page.js",
                                "--ws",   std::to_string(server.port()),
                                "--url",  http.url(),
                                "--file", path,
                                "--block", std::to_string(kBlock)};
  // Set to keep a picture of the page while the upload runs.
  if (const char* shot = std::getenv("TVRL_BROWSER_SCREENSHOT")) {
    argv.insert(argv.end(), {"--screenshot", shot});
  }
  const auto run = platform::ChildProcess::run(argv, 60000);
  ASSERT_TRUE(run.started);
  Json::Value result;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  ASSERT_TRUE(reader->parse(run.output.data(), run.output.data() + run.output.size(), &result, nullptr))
      << run.output;
  ASSERT_TRUE(run.exited && run.exitCode == 0) << run.output;
  EXPECT_EQ(result["state"].asString(), "complete");

  std::vector<std::string> events;
  for (const auto& name : result["events"]) events.push_back(name.asString());
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(events.front(), "load_complete_edge");
  EXPECT_EQ(events.back(), "post_complete");
  EXPECT_NE(std::find(events.begin(), events.end(), "post_process"), events.end());

  const std::string id = result["id"].asString();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(http.fileBytes(id), support::readWholeFile(path));
  const auto requests = http.requests();
  ASSERT_EQ(requests.size(), 9u);
  EXPECT_EQ(requests.front().header("from"), "browser");
  EXPECT_EQ(requests.front().fields.at("pathSvr"), "%2Fup%2Ffrom+browser%2Ebin");
}

}  // namespace
