// The registry of one connection with real jobs: a controller as their host,
// uploading to the test HTTP server, its page replaced by a recorder.
#include "controller/UploadRegistry.h"

#include <atomic>
#include <cctype>
#include <set>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "Biz/Helpers.h"
#include "component/FileData/FileData.h"
#include "component/FolderData/FolderData.h"
#include "component/Uploader/Uploader.h"
#include "controller/UploaderNat.h"
#include "support/EventRecorder.h"
#include "support/LargeFiles.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

namespace {

// Runs real upload and check jobs against the test HTTP server and checks which job the registry
// holds while they run, after a stop and after their end. A test usually holds the answer to one
// block, waits until the server has the expected number of requests, acts on the registry at that
// known point and then releases the answer. The registry entry and the job have separate lives:
// stop drops the entry at once, while the old transfer may still be waiting for its answer.
constexpr int32_t kBlock = 65536;

class UploadRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = UploaderNat::create();
    host_->setTextSender(page_.sender());
    UploadSettings& settings = host_->settings();
    // Fills in directly what an init command would set, before any job can read it.
    settings.UrlPost = http_.wurl();
    settings.postReady = true;
    settings.RangeSize = kBlock;
    settings.CryptoType = "md5";
  }

  void TearDown() override {
    // Comes before the wait, because a job whose answer is held cannot end. The loop below then
    // waits at most 500 times 10 ms, about five seconds.
    http_.release();
    // Jobs still running end on their own; wait so none outlives the test.
    for (int i = 0; i < 500 && !idle(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  bool idle() {
    for (const auto& id : ids_) {
      if (registry().find(id)) return false;
    }
    return true;
  }

  UploadRegistry& registry() { return host_->registry(); }

  // A record as post_file builds it, for a new patterned file of `blocks`.
  std::shared_ptr<FileData> record(const std::string& id, int blocks = 4) {
    ids_.push_back(id);
    // A running job may map the file: never rewrite one that exists.
    const std::string path = dir_.file(id + ".bin");
    // The size is 0 while the file does not exist. A second record with the same id therefore
    // reuses the file and ignores `blocks`.
    if (fileSize(dir_.wfile(id + ".bin")) == 0) {
      EXPECT_TRUE(support::writePatternFile(path, int64_t{blocks} * kBlock));
    }
    auto file = std::make_shared<FileData>();
    file->id = id;
    file->pathLoc = dir_.wfile(id + ".bin");
    // With the default four blocks this is 262144 bytes, sent as four requests of 65536.
    file->lenLoc = fileSize(file->pathLoc);
    file->blockSize = kBlock;
    return file;
  }

  // Holds the answer to every request for block `index` (1-based) while
  // `holding` is set.
  void holdBlock(int index) {
    // The handler shares the flag instead of copying its value, so releaseAll can switch off a
    // handler that is already installed. The block number is matched for every id, so two jobs are
    // both held.
    http_.setHandler([index, holding = holding_](const support::RecordedRequest& request) {
      support::ScriptedReply reply = support::TestHttpServer::defaultReply(request);
      reply.holdUntilReleased = *holding && request.header("blockIndex") == std::to_string(index);
      return reply;
    });
  }

  // Releases the held answers and holds no later one.
  void releaseAll() {
    *holding_ = false;
    // The flag is cleared first. Otherwise a request arriving just after the release would be held
    // with nobody left to free it.
    http_.release();
  }

  // Polls until `done` holds; false when it still does not after timeoutMs.
  template <typename Done>
  static bool waitUntil(Done done, int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  bool waitUntilUnregistered(const std::string& id, int timeoutMs = 5000) {
    return waitUntil([this, &id] { return !registry().find(id); }, timeoutMs);
  }

  size_t requestsFor(const std::string& id) {
    size_t n = 0;
    for (const auto& request : http_.requests()) n += request.header("id") == id;
    return n;
  }

  support::TempDir dir_;
  support::TestHttpServer http_;
  support::EventRecorder page_;
  std::shared_ptr<UploaderNat> host_;
  std::shared_ptr<std::atomic<bool>> holding_ = std::make_shared<std::atomic<bool>>(true);
  std::vector<std::string> ids_;
};

TEST_F(UploadRegistryTest, PostWhileRegisteredStartsNothingAndTheIdIsFreeAfterTheEnd) {
  holdBlock(1);
  registry().postFile(record("twice"));
  auto first = registry().find("twice");
  ASSERT_TRUE(first);
  ASSERT_TRUE(http_.waitForRequests(1, 5000));

  registry().postFile(record("twice"));
  EXPECT_EQ(registry().find("twice"), first);
  // Expected to time out: the first job is stuck at block 1, so a second request within 300 ms
  // could only come from a second job.
  EXPECT_FALSE(http_.waitForRequests(2, 300)) << "a second upload of the same id started";

  releaseAll();
  ASSERT_TRUE(page_.waitFor("post_complete", 10000, std::string("twice")));
  ASSERT_TRUE(waitUntilUnregistered("twice"));
  EXPECT_EQ(requestsFor("twice"), 4u);

  registry().postFile(record("twice"));
  ASSERT_TRUE(page_.waitFor("post_complete", 10000, std::string("twice")));
  // The server counts over the whole test: four requests from the first upload and four from this
  // one.
  EXPECT_EQ(requestsFor("twice"), 8u);
}

TEST_F(UploadRegistryTest, CheckOfARegisteredIdLeavesTheEntryToTheRunningJob) {
  holdBlock(2);
  registry().postFile(record("shared"));
  auto upload = registry().find("shared");
  ASSERT_TRUE(http_.waitForRequests(2, 5000));

  registry().checkFile(record("shared"));
  ASSERT_TRUE(page_.waitFor("md5_complete", 10000, std::string("shared")));
  // The check leaves the registry before its md5_complete: its own end,
  // past by now, must not have dropped the upload's entry...
  EXPECT_EQ(registry().find("shared"), upload);
  // ...so that stop_file still reaches the upload.
  registry().stop(true, "shared");
  EXPECT_TRUE(page_.waitFor("post_stoped", 5000, std::string("shared")));
  EXPECT_FALSE(registry().find("shared"));
  EXPECT_TRUE(page_.named("post_complete").empty());
}

TEST_F(UploadRegistryTest, CheckOfAMissingFileFailsOnTheCallingThread) {
  // record creates a real file; the path is then pointed at one that does not exist, and the
  // length is read again to match.
  auto file = record("missing");
  file->pathLoc = dir_.wfile("not-there.bin");
  file->lenLoc = fileSize(file->pathLoc);
  registry().checkFile(file);
  // Reported and removed before checkFile returned.
  auto error = page_.waitFor("post_error", 0, std::string("missing"));
  ASSERT_TRUE(error);
  EXPECT_EQ((*error)["value"], Json::Value(5));
  EXPECT_FALSE(registry().find("missing"));
}

TEST_F(UploadRegistryTest, StopOfAnUnknownIdChangesNothing) {
  holdBlock(2);
  registry().postFile(record("busy"));
  ASSERT_TRUE(http_.waitForRequests(2, 5000));
  registry().stop(true, "nobody");
  // An empty id is not a wildcard for all jobs.
  registry().stop(true, "");
  EXPECT_TRUE(registry().find("busy"));
  releaseAll();
  EXPECT_TRUE(page_.waitFor("post_complete", 10000, std::string("busy")));
  EXPECT_TRUE(page_.named("post_stoped").empty());
}

TEST_F(UploadRegistryTest, StopThenPostBeforeTheOldThreadEndedKeepsTheNewJobReachable) {
  holdBlock(2);
  registry().postFile(record("again"));
  auto old = registry().find("again");
  ASSERT_TRUE(http_.waitForRequests(2, 5000));

  registry().stop(true, "again");
  EXPECT_FALSE(registry().find("again"));
  // The old transfer is still waiting for its block's answer.
  registry().postFile(record("again"));
  auto fresh = registry().find("again");
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh, old);

  ASSERT_TRUE(page_.waitFor("post_stoped", 5000, std::string("again")));
  // The old job leaves the registry after its post_stoped; once its thread
  // has let the job go, that removal is past.
  const std::weak_ptr<Uploader> oldJob = old;
  old.reset();
  ASSERT_TRUE(waitUntil([&oldJob] { return oldJob.expired(); }));
  EXPECT_EQ(registry().find("again"), fresh) << "the old job's end dropped the new job";
  // While the new job is registered, a further post starts nothing.
  const size_t before = requestsFor("again");
  registry().postFile(record("again"));
  EXPECT_EQ(registry().find("again"), fresh);

  registry().stop(true, "again");
  EXPECT_TRUE(page_.waitFor("post_stoped", 5000, std::string("again")));
  EXPECT_FALSE(registry().find("again"));
  EXPECT_LE(requestsFor("again"), before + 2);
}

TEST_F(UploadRegistryTest, StopAllStopsEveryJobWithTip) {
  holdBlock(2);
  registry().postFile(record("one"));
  registry().postFile(record("two"));
  ASSERT_TRUE(http_.waitForRequests(4, 5000));
  registry().stopAll();
  EXPECT_FALSE(registry().find("one"));
  EXPECT_FALSE(registry().find("two"));
  ASSERT_TRUE(page_.waitCount("post_stoped", 2, 5000));
  std::set<std::string> stopped;
  for (const auto& event : page_.named("post_stoped")) stopped.insert(event["id"].asString());
  EXPECT_EQ(stopped, (std::set<std::string>{"one", "two"}));
  // With nothing registered it does nothing.
  registry().stopAll();
  EXPECT_TRUE(page_.nothingMoreOnceJobsEnd());
}

TEST_F(UploadRegistryTest, FindFolderGivesTheFirstOpenedFolderWithTheId) {
  auto first = std::make_shared<FolderData>();
  auto second = std::make_shared<FolderData>();
  auto third = std::make_shared<FolderData>();
  // Forces a duplicate id, so the order of the addFolder calls decides which record is found.
  second->id = first->id;
  first->pathLoc = L"/data/first";
  second->pathLoc = L"/data/second";
  EXPECT_NE(third->id, first->id) << "each folder record gets its own id";
  registry().addFolder(first);
  registry().addFolder(second);
  registry().addFolder(third);

  EXPECT_EQ(registry().findFolder(first->id), first);
  EXPECT_EQ(registry().findFolder(third->id), third);
  EXPECT_FALSE(registry().findFolder("no-such-id"));
  std::string upper = first->id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An id without letters is its own upper-case form and would rightly be found.
  if (upper != first->id) {
    EXPECT_FALSE(registry().findFolder(upper)) << "ids compare byte for byte";
  }
}

TEST_F(UploadRegistryTest, RemoveDropsOnlyTheCallersOwnEntry) {
  holdBlock(1);
  registry().postFile(record("owner"));
  auto job = registry().find("owner");
  ASSERT_TRUE(job);
  auto stranger = std::make_shared<Uploader>();
  // The id matches but the job does not, so the entry stays. This is what keeps an old job's end
  // from dropping a newer job under the same id.
  registry().remove("owner", stranger);
  EXPECT_EQ(registry().find("owner"), job);
  registry().remove("unknown", job);
  EXPECT_EQ(registry().find("owner"), job);
  registry().remove("owner", job);
  EXPECT_FALSE(registry().find("owner"));
  // The job itself runs on; releasing its block lets it end normally.
  releaseAll();
  EXPECT_TRUE(page_.waitFor("post_complete", 10000, std::string("owner")));
}

}  // namespace
