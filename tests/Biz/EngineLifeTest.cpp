#include "Biz/EngineLife.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "Biz/JobThreads.h"

namespace {

using std::chrono::milliseconds;

// The last hold on libcurl goes while a job thread runs: its clean-up waits
// for the thread, settle() never waits, and end() waits a bounded time.
TEST(EngineLifeTest, TheLastCleanUpWaitsForTheJobThreads) {
  ASSERT_TRUE(Tavrel::Threading::waitForJobThreads(milliseconds(20000))) << "no job thread before the test";
  EXPECT_TRUE(EngineLife::settle()) << "nothing runs";
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  {
    EngineLife life;
    EXPECT_TRUE(life.ready());
    ASSERT_TRUE(Tavrel::Threading::startDetached([opened] { opened.wait(); }));
  }
  EXPECT_FALSE(EngineLife::settle());
  EXPECT_FALSE(EngineLife::end(milliseconds(50))) << "the thread still runs";
  // end() returns as soon as the thread has gone, well within its bound.
  std::future<bool> ended = std::async(std::launch::async, [] { return EngineLife::end(); });
  gate.set_value();
  ASSERT_EQ(ended.wait_for(EngineLife::kEndWait + std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(ended.get());
  EXPECT_TRUE(EngineLife::settle());
}

}  // namespace
