#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "component/Uploader/StopState.h"

namespace {

using Step = std::function<void(StopState&)>;

TEST(StopStateTest, FailuresKeepTheCodeTheRulesSelect) {
  struct Case {
    std::string name;
    std::vector<Step> steps;
    bool stopped;
    int32_t code;
  };
  const std::vector<Case> cases = {
      // A transfer failure raises 0 at once and the block's code at its end.
      {"zero then the block's code", {[](StopState& s) { s.fail(0); }, [](StopState& s) { s.fail(12); }}, false, 12},
      {"the first non-zero code stays", {[](StopState& s) { s.abort(7); }, [](StopState& s) { s.abort(12); }}, true, 7},
      {"a replacing failure wins", {[](StopState& s) { s.abort(7); }, [](StopState& s) { s.abortWith(16); }}, true, 16},
      {"a new pass forgets the old code",
       {[](StopState& s) { s.abort(7); }, [](StopState& s) { s.clearFailure(); }, [](StopState& s) { s.fail(12); }},
       true,
       12},
  };
  for (const Case& c : cases) {
    auto state = std::make_shared<StopState>();
    for (const Step& step : c.steps) step(*state);
    EXPECT_TRUE(state->failed()) << c.name;
    EXPECT_EQ(state->stopped(), c.stopped) << c.name;
    EXPECT_EQ(state->code(), c.code) << c.name;
    EXPECT_FALSE(state->requested()) << c.name << ": a failure is no request of the page";
  }
}

TEST(StopStateTest, ARequestOutlivesAResumeAndTheFlagOutlivesTheJob) {
  auto state = std::make_shared<StopState>();
  std::shared_ptr<std::atomic<bool>> flag = state->flag();
  EXPECT_TRUE(state->tip());
  state->request(false);
  EXPECT_TRUE(flag->load());
  EXPECT_FALSE(state->tip());
  // A new scan clears the transfer's stop; the page's request stays.
  state->resume();
  EXPECT_FALSE(flag->load());
  EXPECT_TRUE(state->requested());
  // The HTTP client's flag keeps the state alive after the job let it go.
  state.reset();
  flag->store(true);
  EXPECT_TRUE(flag->load());
}

}  // namespace
