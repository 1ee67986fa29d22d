// A stop or a page's close while uploads wait on a slow receiving server:
// the server program goes on serving its other pages at once, the stopped
// job ends at once (its blocks in flight are aborted), and a closed page's
// uploads send nothing more.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "edge/FolderUploadRoadFixture.h"

namespace road {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReplyDelayMs = 400;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The instrumented server program runs several times slower; the stalls
// these bounds catch last 2 seconds and more.
constexpr int64_t kCommandBoundMs = 300;
constexpr int64_t kEndBoundMs = 1000;
#else
constexpr int64_t kCommandBoundMs = 100;
constexpr int64_t kEndBoundMs = 500;
#endif

int64_t millis(Clock::duration span) { return std::chrono::duration_cast<std::chrono::milliseconds>(span).count(); }

class StopLatencyTest : public FolderUploadRoadTest {
 protected:
  void SetUp() override {
    FolderUploadRoadTest::SetUp();
    // Every block is answered, correctly, after the delay; the arrival of
    // each request is kept.
    http_.setHandler([this](const support::RecordedRequest& request) {
      {
        std::lock_guard<std::mutex> guard(arrivalsLock_);
        arrivals_.push_back(Clock::now());
      }
      support::ScriptedReply reply = support::TestHttpServer::defaultReply(request);
      reply.stallMs = kReplyDelayMs;
      return reply;
    });
    ASSERT_TRUE(other_.connect(server_.port()));
    probe_ = makeFile("probe.bin", 10);
  }

  Clock::time_point lastArrival() {
    std::lock_guard<std::mutex> guard(arrivalsLock_);
    return arrivals_.empty() ? Clock::time_point() : arrivals_.back();
  }

  // add_file on the other page: how long its reply took, in ms.
  int64_t otherPageRoundTrip() {
    Json::Value add = support::command("add_file");
    add["pathLoc"] = probe_;
    const auto sent = Clock::now();
    EXPECT_TRUE(other_.send(add));
    EXPECT_TRUE(other_.waitFor("open_files", 5000));
    return millis(Clock::now() - sent);
  }

  // Starts a folder upload of `count` files of `blocks` blocks on the page.
  std::string startFolder(const std::string& name, int count, int blocks) {
    const std::string root = makeTree(name, manyFiles(count, blocks * kBlock));
    const std::string id = openScanAndPlace(page_, root);
    EXPECT_FALSE(id.empty());
    EXPECT_TRUE(page_.send(postFolderCommand(id, root)));
    roots_.push_back(root);
    return id;
  }

  // Waits until the page has a post_process of `id` with bytes held.
  bool waitForHeldBytes(const std::string& id) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      for (const auto& received : page_.named("post_process")) {
        if (received.message["id"] == id && received.message["lenSvr"].asInt64() > 0) return true;
      }
      page_.next(200);
    }
    return false;
  }

  support::PageSession other_;
  std::string probe_;
  std::vector<std::string> roots_;
  std::mutex arrivalsLock_;
  std::vector<Clock::time_point> arrivals_;
};

struct StopCase {
  const char* name;
  bool folder;
};

class StopCaseTest : public StopLatencyTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopCaseTest, StopAnswersOtherPagesAndEndsAtOnce) {
  ASSERT_TRUE(page_.init(folderConfig(http_, 3)));
  std::string id;
  if (GetParam().folder) {
    id = startFolder("stopped", 12, 2);
  } else {
    id = "stopped-file";
    ASSERT_TRUE(page_.send(postCommand(id, makeFile("stopped.bin", 8 * kBlock), 0)));
  }
  ASSERT_TRUE(waitForHeldBytes(id));

  const auto stopped = Clock::now();
  ASSERT_TRUE(page_.send(stopCommand(id, true)));
  // Commands of the other page go on being answered while the job stops;
  // the first may come in before the stop, the later ones cannot.
  std::optional<Json::Value> ended;
  while (!ended && Clock::now() - stopped < std::chrono::seconds(5)) {
    EXPECT_LT(otherPageRoundTrip(), kCommandBoundMs);
    ended = page_.waitFor("post_stoped", 20, id);
  }
  ASSERT_TRUE(ended);
  EXPECT_LT(millis(page_.named("post_stoped").back().at - stopped), kEndBoundMs);
  EXPECT_TRUE(page_.named("post_error").empty());
  EXPECT_EQ(server_.sanitizerReports(), "");
}

INSTANTIATE_TEST_SUITE_P(Jobs, StopCaseTest,
                         ::testing::Values(StopCase{"folder", true}, StopCase{"file", false}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST_F(StopLatencyTest, ClosedPageWithTwoFolderUploadsSendsNothingMore) {
  // No periodic save: a row the database shows held or complete was written
  // by the end of its pass.
  ASSERT_TRUE(page_.init(folderConfig(http_, 3, -1)));
  const std::string first = startFolder("first", 12, 2);
  const std::string second = startFolder("second", 12, 2);
  ASSERT_TRUE(waitForHeldBytes(first));
  ASSERT_TRUE(waitForHeldBytes(second));

  const auto closed = Clock::now();
  page_.close();
  const auto passEnded = [](const std::string& database) {
    for (const auto& row : support::folderRows(database)) {
      if (row.second.complete || row.second.lenSvr > 0) return true;
    }
    return false;
  };
  std::vector<bool> ended(2, false);
  auto looked = Clock::now();
  while (!(ended[0] && ended[1]) && Clock::now() - closed < std::chrono::seconds(10)) {
    EXPECT_LT(otherPageRoundTrip(), kCommandBoundMs);
    // Seldom: a look holds the database, and a pass's write that meets it
    // is dropped.
    if (Clock::now() - looked < std::chrono::milliseconds(100)) continue;
    looked = Clock::now();
    ended[0] = passEnded(databasePath(roots_[0], first));
    ended[1] = passEnded(databasePath(roots_[1], second));
  }
  ASSERT_TRUE(ended[0] && ended[1]) << "the closed page's passes did not end";
  EXPECT_LT(millis(lastArrival() - closed), kEndBoundMs) << "a block went out long after the page closed";
  EXPECT_EQ(server_.sanitizerReports(), "");
}

}  // namespace
}  // namespace road
