// Crashes in the middle of an upload: the server program killed outright,
// and the receiving HTTP server gone while a block is on the wire. Either
// way a later post_file finishes the file without sending a confirmed block
// again, and the server ends up with the source's bytes.
#include <csignal>

#include "edge/FileRoadFixture.h"

namespace road {
namespace {

using support::command;

TEST_F(FileRoadTest, KilledServerProgramResumesFromWhatTheServerHolds) {
  const std::string path = makeFile("crash.bin", 8 * kBlock);
  const std::string id = "crash-1";
  http_.setHandler(holdBlock(4));
  ASSERT_TRUE(page_.init(config(http_)));
  ASSERT_TRUE(page_.send(postCommand(id, path, 0)));
  ASSERT_TRUE(http_.waitForRequests(4, 5000));

  server_.kill();
  EXPECT_EQ(server_.waitExit(5000), 128 + SIGKILL);
  // The state file is written only when a transfer ends: a crash leaves none.
  EXPECT_FALSE(exists(statePath(path, id)));

  // The site tells the page how much it holds, and the page posts again.
  const int64_t held = static_cast<int64_t>(http_.fileBytes(id).size());
  EXPECT_GE(held, 3 * kBlock);
  const size_t before = http_.requestCount();
  http_.setHandler(nullptr);
  http_.release();

  support::ServerProcess restarted;
  ASSERT_TRUE(restarted.start()) << restarted.failure();
  support::PageSession page;
  ASSERT_TRUE(page.connect(restarted.port()));
  ASSERT_TRUE(page.init(config(http_)));
  ASSERT_TRUE(page.send(postCommand(id, path, held)));
  ASSERT_TRUE(page.waitFor("post_complete", 10000, id));

  const auto all = offsets(http_);
  ASSERT_GT(all.size(), before);
  for (size_t i = before; i < all.size(); ++i) EXPECT_GE(all[i], held) << "request " << i;
  EXPECT_EQ(all[before], held);
  EXPECT_EQ(http_.fileBytes(id), support::readWholeFile(path));
  EXPECT_TRUE(waitForFile(statePath(path, id), false));
}

TEST_F(FileRoadTest, ReceivingServerGoneMidBlockFailsAndALaterPostCompletes) {
  const std::string path = makeFile("gone.bin", 6 * kBlock);
  const std::string id = "gone-1";
  const std::string source = support::readWholeFile(path);
  auto first = std::make_unique<support::TestHttpServer>();
  first->setHandler(holdBlock(3));
  ASSERT_TRUE(page_.init(config(*first)));
  ASSERT_TRUE(page_.send(postCommand(id, path, 0)));
  ASSERT_TRUE(first->waitForRequests(3, 5000));

  // The block in flight never gets its answer.
  const std::string held = first->fileBytes(id);
  first->stop();
  auto error = page_.waitFor("post_error", 10000, id);
  ASSERT_TRUE(error);
  EXPECT_TRUE((*error)["value"].isInt());
  ASSERT_TRUE(waitForFile(statePath(path, id), true));
  auto state = readJsonFile(statePath(path, id));
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["lenSvr"].asInt64(), 2 * kBlock) << "the unanswered block is not counted";

  // The site comes back at another address; a new page connection is set up
  // for it and resumes from the state file.
  support::TestHttpServer second;
  support::PageSession page;
  ASSERT_TRUE(page.connect(server_.port()));
  ASSERT_TRUE(page.init(config(second)));
  ASSERT_TRUE(page.send(postCommand(id, path, 0)));
  ASSERT_TRUE(page.waitFor("post_complete", 10000, id));
  const auto sent = offsets(second);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), 2 * kBlock);
  const std::string tail = second.fileBytes(id);
  ASSERT_EQ(tail.size(), source.size());
  EXPECT_EQ(held.substr(0, 2 * kBlock) + tail.substr(2 * kBlock), source);
  EXPECT_TRUE(waitForFile(statePath(path, id), false));
}

}  // namespace
}  // namespace road
