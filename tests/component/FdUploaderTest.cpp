// The folder job's own stop: the flags it sets, its bounded wait for an
// upload pass's thread and the interruption after it.
#include "component/FolderUploader/FdUploader.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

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
    EXPECT_TRUE(job->stopFlag->load());
    EXPECT_TRUE(job->stopRequested->load());
    EXPECT_EQ(job->tip.load(), tip);
  }
}

TEST(FdUploaderTest, StopWaitsForAPassThatEndsThenReturns) {
  auto job = folderJob();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> ended{false};
  ASSERT_TRUE(job->startPassThread([&, released] {
    released.wait();
    ended = true;
  }));
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release.set_value();
  });
  job->stop(true);
  // The pass ended within the wait: stop() returned after it, not before.
  EXPECT_TRUE(ended.load());
  releaser.join();
}

TEST(FdUploaderTest, StopInterruptsAPassThatOutlastsTheWait) {
  auto job = folderJob();
  std::promise<bool> outcome;
  // A pass that does not end within the wait: it sees the interruption at
  // its next interruption point.
  FdUploader* raw = job.get();
  ASSERT_TRUE(job->startPassThread([&outcome, raw] {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!raw->interrupted() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    outcome.set_value(raw->interrupted());
  }));
  const auto start = Clock::now();
  job->stop(false);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1900));
  auto interrupted = outcome.get_future();
  ASSERT_EQ(interrupted.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(interrupted.get());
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
