// The folder job's own stop: the flags it sets, its bounded wait for an
// upload pass's thread (never on the caller's thread) and the interruption
// after it.
#include "component/FolderUploader/FdUploader.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "Biz/JobThreads.h"
#include "component/FolderData/FolderData.h"

namespace {

using Clock = std::chrono::steady_clock;

std::shared_ptr<FdUploader> folderJob() {
  auto job = std::make_shared<FdUploader>();
  job->setFileData(std::make_shared<FolderData>());
  return job;
}

TEST(FdUploaderTest, StopSetsBothFlagsAndTip) {
  for (bool tip : {true, false}) {
    auto job = folderJob();
    job->stop(tip);
    EXPECT_TRUE(job->stopState->stopped());
    EXPECT_TRUE(job->stopState->requested());
    EXPECT_EQ(job->stopState->tip(), tip);
  }
}

TEST(FdUploaderTest, StopReturnsAtOnceAndLeavesAPassThatEndsWithinTheWait) {
  auto job = folderJob();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> ended{false};
  FdUploader* raw = job.get();
  std::atomic<bool> interruptedAtEnd{true};
  ASSERT_TRUE(job->startPassThread([&, released, raw] {
    released.wait();
    interruptedAtEnd = raw->interrupted();
    ended = true;
  }));
  const auto start = Clock::now();
  job->stop(true);
  // The caller serves other pages: it never waits for the pass.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_FALSE(ended.load());
  release.set_value();
  job.reset();
  // The pass and the stop's wait for it have ended, the pass undisturbed.
  ASSERT_TRUE(Tavrel::Threading::waitForJobThreads(std::chrono::seconds(30)));
  EXPECT_TRUE(ended.load());
  EXPECT_FALSE(interruptedAtEnd.load());
}

TEST(FdUploaderTest, StopInterruptsAPassThatOutlastsTheWait) {
  auto job = folderJob();
  std::promise<Clock::duration> outcome;
  // A pass that does not end within the wait: it sees the interruption.
  FdUploader* raw = job.get();
  const auto start = Clock::now();
  ASSERT_TRUE(job->startPassThread([&outcome, raw, start] {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!raw->interrupted() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    outcome.set_value(raw->interrupted() ? Clock::now() - start : Clock::duration::zero());
  }));
  job->stop(false);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100)) << "the stop waited on its caller's thread";
  auto interrupted = outcome.get_future();
  ASSERT_EQ(interrupted.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_GE(interrupted.get(), std::chrono::milliseconds(1900)) << "interrupted before the wait ran out";
}

TEST(FdUploaderTest, AJobReleasedLastByItsOwnPassThreadGoesQuietly) {
  std::promise<void> gone;
  std::promise<void> go;
  std::shared_future<void> going = go.get_future().share();
  {
    auto job = folderJob();
    ASSERT_TRUE(job->startPassThread([held = job, going, &gone]() mutable {
      going.wait();
      held.reset();
      gone.set_value();
    }));
    job.reset();
  }
  go.set_value();
  EXPECT_EQ(gone.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
