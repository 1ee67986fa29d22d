// The in-process session that the control and the plug-in are built on, in
// process: command texts as a page sends them, replies and events as the
// host receives them, over the process's one settings record and registry.
#include "controller/InProcessSession.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

#include "Biz/JsonWriter.h"
#include "component/UploadSettings.h"
#include "controller/InProcessHost.h"
#include "controller/PageController.h"
#include "controller/UploadRegistry.h"
#include "support/LargeFiles.h"
#include "support/TempDir.h"

namespace {

// What one host received, as texts. Shared with the session's callables.
struct Received {
  std::vector<std::string> replies;
  std::vector<std::string> events;
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const std::string& text : replies) out.push_back(text.substr(0, text.find(',')));
    return out;
  }
};

std::unique_ptr<InProcessSession> makeSession(HostPolicy policy, const std::shared_ptr<Received>& received) {
  return std::make_unique<InProcessSession>(
      std::move(policy), [received](Json::Value& reply) { received->replies.push_back(writeJson(reply)); },
      [received](const std::string& event) {
        Json::Value parsed;
        Json::Reader().parse(event, parsed);
        received->events.push_back(parsed["name"].asString());
      });
}

Json::Value parsed(const std::string& text) {
  Json::Value value;
  Json::Reader reader;
  reader.parse(text, value);
  return value;
}

void post(InProcessSession& session, const std::string& text) { session.post(text.data(), text.size()); }

// What a job's event goes through in the in-process hosts.
void sendEvent(const std::string& name) {
  Json::Value event(Json::objectValue);
  event["name"] = name;
  InProcessHost::instance()->sendJson(event);
}

// Texts that are no command, and commands that fail inside their handler:
// each is dropped without a reply, and the session answers the next one.
TEST(InProcessSessionTest, DropsWhatIsNoCommandAndGoesOn) {
  auto received = std::make_shared<Received>();
  auto session = makeSession(HostPolicy::plugin(), received);
  const char* const bad[] = {
      "",
      "not json",
      "[1]",
      "5",
      "null",
      R"({"name":5})",
      R"({"name":"Init","config":{"UrlPost":"x"}})",
      R"({"name":"check_file","id":{}})",
      R"({"name":"add_file","pathLoc":[1]})",
      R"({"name":"init","config":{"AllowMultiSelect":"false"}})",
      R"({"name":"del_folder","id":"x"})",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    post(*session, text);
    EXPECT_TRUE(received->replies.empty());
  }
  post(*session, R"({"name":"init","config":{"UrlPost":"http://127.0.0.1:9/"}})");
  EXPECT_EQ(received->replies,
            (std::vector<std::string>{"{\"browser\":\"chr\",\"name\":\"load_complete\",\"version\":\"2,7,120,5828\"}\n"}));
}

// The sink follows the newest session; tearing one down clears it only when
// it still holds it.
TEST(InProcessSessionTest, EventsGoToTheNewestSessionUntilItGoes) {
  auto first = std::make_shared<Received>();
  auto second = std::make_shared<Received>();
  auto a = makeSession(HostPolicy::plugin(), first);
  sendEvent("to-a");
  auto b = makeSession(HostPolicy::control("ie32", false), second);
  sendEvent("to-b");
  a.reset();
  sendEvent("still-b");
  b->unbind();
  sendEvent("dropped-after-unbind");
  auto c = makeSession(HostPolicy::plugin(), first);
  sendEvent("to-c");
  c.reset();
  sendEvent("dropped-after-teardown");
  b.reset();
  EXPECT_EQ(first->events, (std::vector<std::string>{"to-a", "to-c"}));
  EXPECT_EQ(second->events, (std::vector<std::string>{"to-b", "still-b"}));
}

// A record made by add_file starts with the block size of the process's
// settings in both in-process hosts, and with 0 in the local server.
TEST(InProcessSessionTest, NewRecordsTakeTheProcesssBlockSize) {
  support::TempDir dir;
  const std::string path = dir.file("a.txt");
  ASSERT_TRUE(support::writePatternFile(path, 4));
  Json::Value add(Json::objectValue);
  add["name"] = "add_file";
  add["pathLoc"] = path;
  const std::string addText = writeJson(add);
  const struct {
    const char* host;
    HostPolicy policy;
  } hosts[] = {{"control", HostPolicy::control("ie64", true)}, {"plug-in", HostPolicy::plugin()}};
  const struct {
    const char* init;  // before add_file; null for none
    int blockSize;
  } steps[] = {
      {nullptr, 1048576},
      {R"({"name":"init","config":{"UrlPost":"u","RangeSize":"2097152"}})", 2097152},
      {R"({"name":"init","config":{"UrlPost":"u","RangeSize":"1000"}})", 2097152},  // refused: not a granule
      {R"({"name":"init","config":{"UrlPost":"u"}})", 1048576},
  };
  for (const auto& h : hosts) {
    SCOPED_TRACE(h.host);
    auto received = std::make_shared<Received>();
    auto session = makeSession(h.policy, received);
    for (const auto& s : steps) {
      SCOPED_TRACE(s.init != nullptr ? s.init : "no init");
      if (s.init != nullptr) post(*session, s.init);
      received->replies.clear();
      post(*session, addText);
      ASSERT_EQ(received->replies.size(), 1u);
      EXPECT_EQ(parsed(received->replies[0])["files"][0]["blockSize"].asInt(), s.blockSize);
    }
  }
  // The local server's records start at 0 whatever the settings say.
  UploadSettings settings;
  UploadRegistry registry;
  std::vector<std::string> replies;
  PageController edge(settings, registry, [&replies](Json::Value& reply) { replies.push_back(writeJson(reply)); },
                      HostPolicy::edge());
  edge.dispatch(add);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(parsed(replies[0])["files"][0]["blockSize"].asInt(), 0);
}

}  // namespace
