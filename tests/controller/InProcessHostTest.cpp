// The process-wide state of the in-process hosts, in process: page
// controllers over the one settings record and registry, real jobs
// uploading to the loopback test server, and events that reach the host
// instance bound last through the registry's event sink.
#include "controller/InProcessHost.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Biz/JobThreads.h"
#include "component/Uploader/Uploader.h"
#include "component/FileData/FileData.h"
#include "controller/PageController.h"
#include "controller/SinkBinding.h"
#include "controller/UploadRegistry.h"
#include "controller/UploaderNat.h"
#include "platform/Encoding.h"
#include "support/LargeFiles.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

namespace {

constexpr int kWaitMs = 20000;
constexpr int kBlock = 65536;

// What one host instance received. Shared by the instance's binding, so a
// delivery that outlives the instance still has somewhere to go.
class Inbox {
 public:
  void add(const Json::Value& message) {
    std::lock_guard<std::mutex> lock(lock_);
    messages_.push_back(message);
    changed_.notify_all();
  }
  // An event as the sink delivers it: its text.
  void addText(const std::string& text) {
    Json::Value message;
    EXPECT_TRUE(Json::Reader().parse(text, message)) << text;
    add(message);
  }
  std::vector<std::string> names() const {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<std::string> result;
    for (const auto& message : messages_) result.push_back(message["name"].asString());
    return result;
  }
  bool waitFor(const std::string& name, int timeoutMs = kWaitMs) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (const auto& message : messages_) {
        if (message["name"].asString() == name) return true;
      }
      return false;
    });
  }
  bool has(const std::string& name) const {
    for (const auto& n : names()) {
      if (n == name) return true;
    }
    return false;
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Json::Value> messages_;
};

HostPolicy inProcessPolicy(InProcessHost& host) {
  HostPolicy policy;
  policy.browser = "chr";
  policy.initOnce = false;
  policy.initFirst = false;
  policy.delFolder = false;
  policy.readEdgeVisible = false;
  policy.settingsLock = &host.settingsLock();
  return policy;
}

// One host instance as the control or the plug-in makes it: its own picker
// state and replies, the process's record and registry, and the sink bound
// to it from creation to teardown.
class Instance {
 public:
  explicit Instance(InProcessHost& host)
      : registry_(host.registry()),
        inbox_(std::make_shared<Inbox>()),
        binding_(SinkBinding::make([inbox = inbox_](const std::string& text) { inbox->addText(text); })),
        replies_(std::make_shared<Inbox>()),
        page_(host.settings(), host.registry(), [replies = replies_](Json::Value& reply) { replies->add(reply); },
              inProcessPolicy(host)) {
    registry_.bindSink(binding_);
  }
  ~Instance() { registry_.clearSink(binding_); }

  PageController& page() { return page_; }
  Inbox& events() { return *inbox_; }
  Inbox& replies() { return *replies_; }

 private:
  UploadRegistry& registry_;
  std::shared_ptr<Inbox> inbox_;
  std::shared_ptr<SinkBinding> binding_;
  std::shared_ptr<Inbox> replies_;
  PageController page_;
};

Json::Value initCommand(const support::TestHttpServer& server, int rangeSize = kBlock) {
  Json::Value command(Json::objectValue);
  command["name"] = "init";
  command["config"]["UrlPost"] = server.url();
  command["config"]["RangeSize"] = std::to_string(rangeSize);
  return command;
}

Json::Value postCommand(const std::string& id, const std::string& path) {
  Json::Value command(Json::objectValue);
  command["name"] = "post_file";
  command["id"] = id;
  command["pathLoc"] = path;
  command["pathSvr"] = "/in";
  return command;
}

// Waits until the registry no longer holds the id: the job has ended.
bool waitGone(UploadRegistry& registry, const std::string& id) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (registry.find(id)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(InProcessHostTest, TheProcessHasOneHostOverOneRecordAndOneRegistry) {
  const std::shared_ptr<InProcessHost>& host = InProcessHost::instance();
  ASSERT_TRUE(host);
  EXPECT_EQ(&InProcessHost::instance(), &host);
  EXPECT_EQ(&host->settings(), &UploadSettings::instance());
  EXPECT_EQ(&host->settingsLock(), &UploadSettings::instanceLock());
  EXPECT_EQ(&host->registry(), &UploadRegistry::instance());
  EXPECT_EQ(UploadRegistry::instance().owner().lock(), host) << "its jobs get the host";
  EXPECT_TRUE(host->postsErrorsAfterStop());
}

// Binding and clearing by instance: every row is one step, then the
// instance that must receive the next event (-1: dropped).
TEST(InProcessHostTest, EventsGoToTheInstanceBoundLastUntilItIsTornDown) {
  UploadRegistry registry;
  std::vector<std::shared_ptr<Inbox>> inboxes;
  std::vector<std::shared_ptr<SinkBinding>> bindings;
  for (int i = 0; i < 4; ++i) {
    auto inbox = std::make_shared<Inbox>();
    inboxes.push_back(inbox);
    bindings.push_back(SinkBinding::make([inbox](const std::string& text) { inbox->addText(text); }));
  }
  enum Op { kBind, kClear };
  const struct {
    Op op;
    int instance;
    int receiver;
  } steps[] = {
      {kClear, 3, -1},  // an instance that never bound the sink goes
      {kBind, 0, 0},   {kBind, 1, 1},  {kClear, 0, 1},  // an older instance goes: the newer keeps the sink
      {kClear, 1, -1},                                  // the holder goes: nobody gets events
      {kBind, 2, 2},   {kClear, 1, 2},                  // a second clear of a torn-down instance
      {kClear, 2, -1},
  };
  int step = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(step);
    if (s.op == kBind) {
      registry.bindSink(bindings[s.instance]);
    } else {
      registry.clearSink(bindings[s.instance]);
    }
    Json::Value event(Json::objectValue);
    event["name"] = "step" + std::to_string(step);
    registry.send(event);
    // An event already written as text takes the same way.
    const std::string written = "text" + std::to_string(step++);
    registry.sendText("{\"name\":\"" + written + "\"}\n");
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(inboxes[i]->has(event["name"].asString()), i == s.receiver) << i;
      EXPECT_EQ(inboxes[i]->has(written), i == s.receiver) << i;
    }
  }
}

// The host hands a written event to the instance as it is, and a tree event
// as writeJson writes it: what a page receives either way.
TEST(InProcessHostTest, TheSinkReceivesEventTextsAsWritten) {
  UploadRegistry registry;
  std::mutex lock;
  std::vector<std::string> received;
  auto binding = SinkBinding::make([&](const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    received.push_back(text);
  });
  std::mutex settingsLock;
  auto host = std::make_shared<InProcessHost>(UploadSettings::instance(), settingsLock, registry);
  registry.bindSink(binding);
  const std::string text =
      "{\"data\":{\"files\":[{\"nameLoc\":\"q\\\" \xe6\x97\xa5 \\u0001\"}]},\"name\":\"md5_complete\"}\n";
  host->sendText(text);
  Json::Value event(Json::objectValue);
  event["name"] = "post_complete";
  event["id"] = "\xe6\x97\xa5\"";
  host->sendJson(event);
  registry.clearSink(binding);
  host->sendText(text);
  EXPECT_EQ(received, (std::vector<std::string>{text, "{\"id\":\"\xe6\x97\xa5\\\"\",\"name\":\"post_complete\"}\n"}));
}

// A delivery blocked inside the instance's operation does not hold up the
// teardown; a delivery that took the binding before the teardown and calls
// it after finds it closed.
TEST(InProcessHostTest, TeardownNeverWaitsAndClosedBindingsDeliverNothing) {
  UploadRegistry registry;
  std::promise<void> entered;
  std::promise<void> leave;
  std::shared_future<void> leaveNow = leave.get_future().share();
  auto delivered = std::make_shared<std::atomic<int>>(0);
  std::atomic<bool> first{true};
  auto binding = SinkBinding::make([&, delivered, leaveNow](const std::string&) {
    if (first.exchange(false)) {
      entered.set_value();
      leaveNow.wait();
    }
    delivered->fetch_add(1);
  });
  registry.bindSink(binding);
  std::thread job([&] {
    Json::Value event(Json::objectValue);
    registry.send(event);
  });
  entered.get_future().wait();
  auto teardown = std::async(std::launch::async, [&] { registry.clearSink(binding); });
  EXPECT_EQ(teardown.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready)
      << "the teardown waited for the delivery";
  leave.set_value();
  job.join();
  EXPECT_EQ(delivered->load(), 1);

  Json::Value late(Json::objectValue);
  EXPECT_FALSE(binding->deliver(late)) << "taken before the teardown, called after it";
  registry.send(late);
  EXPECT_EQ(delivered->load(), 1);
}

TEST(InProcessHostTest, AThrowingDeliveryDropsItsEvent) {
  UploadRegistry registry;
  registry.bindSink(SinkBinding::make([](const std::string&) { throw std::runtime_error("page gone"); }));
  Json::Value event(Json::objectValue);
  EXPECT_NO_THROW(registry.send(event));
}

// A real upload through the process's state: the job's events go to the
// instance bound when they are produced, the reply to the instance that ran
// the command, and the job leaves the registry and its thread count.
TEST(InProcessHostTest, AJobsEventsFollowTheNewestInstance) {
  InProcessHost& host = *InProcessHost::instance();
  support::TempDir dir;
  support::TestHttpServer server;
  const std::string path = dir.file("a.bin");
  ASSERT_TRUE(support::writePatternFile(path, kBlock * 5 / 2));
  server.setHandler([](const support::RecordedRequest& request) {
    support::ScriptedReply reply = support::TestHttpServer::defaultReply(request);
    reply.holdUntilReleased = request.header("blockIndex") == "2";
    return reply;
  });

  auto first = std::make_unique<Instance>(host);
  first->page().dispatch(initCommand(server));
  ASSERT_TRUE(first->replies().waitFor("load_complete"));
  first->page().dispatch(postCommand("moves", path));
  ASSERT_TRUE(server.waitForRequests(2, kWaitMs));
  ASSERT_TRUE(first->events().waitFor("post_process"));

  // A newer instance takes every event from here on; the older one's
  // teardown changes nothing.
  Instance second(host);
  first.reset();
  server.release();
  ASSERT_TRUE(second.events().waitFor("post_complete"));
  EXPECT_FALSE(second.replies().has("load_complete")) << "replies go to the instance that ran the command";
  EXPECT_TRUE(waitGone(host.registry(), "moves"));
  EXPECT_TRUE(Tavrel::Threading::waitForJobThreads(std::chrono::milliseconds(kWaitMs)));
  EXPECT_EQ(server.fileBytes("moves"), support::readWholeFile(path));
}

// init through any instance writes the one record, also while jobs copy it.
TEST(InProcessHostTest, ALaterInitRewritesTheRecordWhileJobsRun) {
  InProcessHost& host = *InProcessHost::instance();
  support::TempDir dir;
  support::TestHttpServer server({support::TestHttpServer::Tls::none, false, false});
  const std::string path = dir.file("many.bin");
  ASSERT_TRUE(support::writePatternFile(path, kBlock * 64));
  Instance one(host);
  Instance other(host);
  one.page().dispatch(initCommand(server));
  one.page().dispatch(postCommand("busy", path));
  for (int i = 0; i < 200 && !other.events().has("post_complete"); ++i) {
    other.page().dispatch(initCommand(server, i % 2 == 0 ? kBlock : 2 * kBlock));
  }
  ASSERT_TRUE(other.events().waitFor("post_complete"));
  EXPECT_FALSE(other.events().has("post_error"));
  EXPECT_EQ(host.settings().UrlPost, platform::fromUtf8(server.url()));
  EXPECT_TRUE(waitGone(host.registry(), "busy"));
  EXPECT_TRUE(Tavrel::Threading::waitForJobThreads(std::chrono::milliseconds(kWaitMs)));
}

// post_error after a stop request: silenced in the local server, sent by
// the in-process hosts.
TEST(InProcessHostTest, PostErrorAfterAStopGoesOutOnlyInProcess) {
  auto inbox = std::make_shared<Inbox>();
  UploadSettings settings;
  std::mutex lock;
  UploadRegistry registry;
  auto inProcess = std::make_shared<InProcessHost>(settings, lock, registry);
  registry.bindSink(SinkBinding::make([inbox](const std::string& text) { inbox->addText(text); }));
  auto server = UploaderNat::create();
  std::vector<std::string> serverTexts;
  server->setTextSender([&serverTexts](const std::string& text) { serverTexts.push_back(text); });

  const struct {
    const char* label;
    std::shared_ptr<UploadHost> host;
    bool sent;
  } cases[] = {{"local server", server, false}, {"in process", inProcess, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto job = std::make_shared<Uploader>();
    job->host = c.host;
    auto record = std::make_shared<FileData>();
    record->id = "stopped";
    job->setFileData(record);
    job->stop(true);
    job->postError(4);
    const bool sent = c.host == server ? !serverTexts.empty() : inbox->has("post_error");
    EXPECT_EQ(sent, c.sent);
  }
}

}  // namespace
