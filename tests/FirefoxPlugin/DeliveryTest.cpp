// Replies travel through the instance's queue and reach the page function
// on the browser thread, one asynchronous call per message, in order, and
// never after the instance is gone.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "FirefoxPlugin/FakeBrowser.h"
#include "support/TempDir.h"

namespace {

using support::FakeBrowser;

const char kInit[] = R"({"name":"init","config":{"UrlPost":"http://127.0.0.1:9/upload"}})";

std::string nameOf(const std::string& text) {
  Json::Value value;
  Json::Reader reader;
  return reader.parse(text, value) && value.isObject() ? value.get("name", "").asString() : "(bad JSON)";
}

std::vector<std::string> namesOf(const std::vector<std::string>& texts) {
  std::vector<std::string> names;
  for (const std::string& text : texts) names.push_back(nameOf(text));
  return names;
}

std::string addFile(const std::string& path) {
  Json::Value command;
  command["name"] = "add_file";
  command["pathLoc"] = path;
  return command.toStyledString();
}

class DeliveryTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(browser.loaded()) << browser.failure();
    ASSERT_EQ(browser.initialize(), NPERR_NO_ERROR);
    instance = browser.newInstance();
    object = browser.scriptable(instance);
    ASSERT_NE(object, nullptr);
    page = browser.newPageFunction();
  }
  void TearDown() override {
    if (instance != nullptr) {
      EXPECT_EQ(browser.destroyInstance(instance), NPERR_NO_ERROR);
    }
    browser.runPending();
    browser.release(object);
    if (page != nullptr) browser.release(FakeBrowser::asObject(page));
    EXPECT_EQ(browser.liveObjects(), 0u) << "a reference was never released";
    EXPECT_EQ(browser.outstandingAllocations(), 0u) << "browser memory was never freed";
    for (const std::string& violation : browser.violations()) ADD_FAILURE() << violation;
  }

  void listen() {
    ASSERT_TRUE(browser.setProperty(object, "recvMessage", browser.objectVariant(FakeBrowser::asObject(page))));
  }

  FakeBrowser browser;
  NPP instance = nullptr;
  NPObject* object = nullptr;
  FakeBrowser::PageFunction* page = nullptr;
  support::TempDir dir;
};

TEST_F(DeliveryTest, ReplyArrivesAfterPostMessageReturns) {
  listen();
  ASSERT_TRUE(browser.postMessage(object, kInit));
  EXPECT_TRUE(page->received.empty()) << "delivered inside postMessage";
  EXPECT_EQ(browser.pendingCalls(), 1u);
  EXPECT_EQ(browser.runPending(), 1u);
  ASSERT_EQ(page->received.size(), 1u);
  EXPECT_EQ(page->received[0], "{\"browser\":\"chr\",\"name\":\"load_complete\",\"version\":\"2,7,120,5828\"}\n");
}

TEST_F(DeliveryTest, EveryInitAppliesAndAnswers) {
  listen();
  ASSERT_TRUE(browser.postMessage(object, kInit));
  ASSERT_TRUE(browser.postMessage(object, R"({"name":"init","config":{"UrlPost":"http://127.0.0.1:9/b"}})"));
  // An empty configuration changes nothing and answers nothing.
  ASSERT_TRUE(browser.postMessage(object, R"({"name":"init","config":{}})"));
  ASSERT_TRUE(browser.postMessage(object, R"({"name":"init"})"));
  browser.runPending();
  EXPECT_EQ(namesOf(page->received), (std::vector<std::string>{"load_complete", "load_complete"}));
}

TEST_F(DeliveryTest, MessagesKeepTheirOrderOneCallEach) {
  listen();
  const std::string a = dir.file("a.txt");
  const std::string b = dir.file("文件 b.txt");
  for (const std::string& path : {a, b}) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("data", f);
    std::fclose(f);
  }
  ASSERT_TRUE(browser.postMessage(object, addFile(a)));
  ASSERT_TRUE(browser.postMessage(object, kInit));
  ASSERT_TRUE(browser.postMessage(object, addFile(b)));
  // A missing file answers nothing; a "config" in add_file is ignored here.
  ASSERT_TRUE(browser.postMessage(object, addFile(dir.file("missing"))));
  ASSERT_TRUE(browser.postMessage(object, R"({"name":"add_file","pathLoc":")" + a +
                                              R"(","config":{"UrlPost":"http://x/"}})"));
  EXPECT_EQ(browser.runPending(), 4u);
  ASSERT_EQ(namesOf(page->received),
            (std::vector<std::string>{"open_files", "load_complete", "open_files", "open_files"}));
  Json::Value second;
  Json::Reader reader;
  ASSERT_TRUE(reader.parse(page->received[2], second));
  // UTF-8 passes through as the same bytes; the length counted bytes (the
  // fake browser checks the terminator sits at the length).
  EXPECT_EQ(second["files"][0]["pathLoc"].asString(), b);
  EXPECT_NE(page->received[2].find(u8"文件 b.txt"), std::string::npos);
}

TEST_F(DeliveryTest, RepliesBeforeRecvMessageIsSetAreDropped) {
  ASSERT_TRUE(browser.postMessage(object, kInit));
  EXPECT_EQ(browser.runPending(), 1u);
  listen();
  EXPECT_EQ(browser.runPending(), 0u);
  EXPECT_TRUE(page->received.empty());
  ASSERT_TRUE(browser.postMessage(object, kInit));
  browser.runPending();
  EXPECT_EQ(page->received.size(), 1u);
}

// The page answers from inside its function: the command runs at once, its
// reply comes in a later call, after the current one has returned.
TEST_F(DeliveryTest, CommandFromInsideADeliveryIsAnsweredLater) {
  std::vector<size_t> depthAtReply;
  size_t depth = 0;
  page->reaction = [&](const std::string& text) {
    ++depth;
    depthAtReply.push_back(depth);
    if (nameOf(text) == "load_complete" && page->received.size() == 1) {
      EXPECT_TRUE(browser.postMessage(object, kInit));
      EXPECT_EQ(page->received.size(), 1u);
    }
    --depth;
  };
  listen();
  ASSERT_TRUE(browser.postMessage(object, kInit));
  EXPECT_EQ(browser.runPending(), 2u);
  EXPECT_EQ(namesOf(page->received), (std::vector<std::string>{"load_complete", "load_complete"}));
  EXPECT_EQ(depthAtReply, (std::vector<size_t>{1, 1}));
}

// A nested message loop inside the page function (a modal dialog) runs the
// next call there: the next message is delivered inside the outer one.
TEST_F(DeliveryTest, NestedFlushDeliversTheNextMessage) {
  std::vector<std::string> order;
  page->reaction = [&](const std::string& text) {
    order.push_back("begin " + std::to_string(page->received.size()));
    if (page->received.size() == 1) browser.runPending();
    order.push_back("end " + std::to_string(page->received.size()) + " " + nameOf(text));
  };
  listen();
  ASSERT_TRUE(browser.postMessage(object, kInit));
  ASSERT_TRUE(browser.postMessage(object, kInit));
  browser.runPending();
  EXPECT_EQ(order, (std::vector<std::string>{"begin 1", "begin 2", "end 2 load_complete", "end 2 load_complete"}));
}

TEST_F(DeliveryTest, CallsPendingAtDestructionDoNothing) {
  listen();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(browser.postMessage(object, kInit));
  ASSERT_EQ(browser.pendingCalls(), 3u);
  ASSERT_EQ(browser.destroyInstance(instance), NPERR_NO_ERROR);
  instance = nullptr;
  // A new instance may take the old one's memory: the old calls must not
  // reach it either.
  NPP next = browser.newInstance();
  NPObject* nextObject = browser.scriptable(next);
  FakeBrowser::PageFunction* nextPage = browser.newPageFunction();
  ASSERT_TRUE(browser.setProperty(nextObject, "recvMessage", browser.objectVariant(FakeBrowser::asObject(nextPage))));
  EXPECT_EQ(browser.runPending(), 3u);
  EXPECT_TRUE(page->received.empty());
  EXPECT_TRUE(nextPage->received.empty());
  EXPECT_EQ(browser.destroyInstance(next), NPERR_NO_ERROR);
  browser.release(nextObject);
  browser.release(FakeBrowser::asObject(nextPage));
}

// The page removes the element while its function runs: the instance goes
// inside the delivery, and nothing touches it afterwards.
TEST_F(DeliveryTest, InstanceDestroyedInsideADelivery) {
  page->reaction = [&](const std::string&) {
    if (instance != nullptr) {
      EXPECT_EQ(browser.destroyInstance(instance), NPERR_NO_ERROR);
      instance = nullptr;
    }
  };
  listen();
  ASSERT_TRUE(browser.postMessage(object, kInit));
  ASSERT_TRUE(browser.postMessage(object, kInit));
  EXPECT_EQ(browser.runPending(), 2u);
  EXPECT_EQ(page->received.size(), 1u);
  EXPECT_FALSE(browser.postMessage(object, kInit));
}

// The page replaces recvMessage from inside the function being called,
// which drops the instance's reference to it while it runs.
TEST_F(DeliveryTest, RecvMessageReplacedInsideADelivery) {
  FakeBrowser::PageFunction* second = browser.newPageFunction();
  size_t firstCalls = 0;
  page->reaction = [&](const std::string&) {
    ++firstCalls;
    EXPECT_TRUE(browser.setProperty(object, "recvMessage", browser.objectVariant(FakeBrowser::asObject(second))));
  };
  listen();
  // Only the instance holds the first function now.
  browser.release(FakeBrowser::asObject(page));
  page = nullptr;
  ASSERT_TRUE(browser.postMessage(object, kInit));
  ASSERT_TRUE(browser.postMessage(object, kInit));
  browser.runPending();
  EXPECT_EQ(firstCalls, 1u);
  EXPECT_EQ(second->received.size(), 1u);
  browser.release(FakeBrowser::asObject(second));
}

TEST_F(DeliveryTest, AMessageWhoseCopyCannotBeAllocatedIsDropped) {
  listen();
  const std::string longer = R"({"name":"init","config":{"UrlPost":"http://127.0.0.1:9/upload","Cookie":"c"}})";
  // The copy of a reply of the first one's size fails; one of another size
  // goes through afterwards.
  ASSERT_TRUE(browser.postMessage(object, kInit));
  browser.runPending();
  ASSERT_EQ(page->received.size(), 1u);
  const uint32_t size = static_cast<uint32_t>(page->received[0].size() + 1);
  browser.refuseAllocations([size](uint32_t n) { return n == size; });
  ASSERT_TRUE(browser.postMessage(object, kInit));
  browser.runPending();
  EXPECT_EQ(page->received.size(), 1u);
  browser.refuseAllocations(nullptr);
  ASSERT_TRUE(browser.postMessage(object, longer));
  browser.runPending();
  EXPECT_EQ(page->received.size(), 2u);
}

TEST_F(DeliveryTest, EachInstanceAnswersItsOwnPage) {
  listen();
  NPP other = browser.newInstance();
  NPObject* otherObject = browser.scriptable(other);
  FakeBrowser::PageFunction* otherPage = browser.newPageFunction();
  ASSERT_TRUE(browser.setProperty(otherObject, "recvMessage", browser.objectVariant(FakeBrowser::asObject(otherPage))));
  ASSERT_TRUE(browser.postMessage(object, kInit));
  ASSERT_TRUE(browser.postMessage(otherObject, kInit));
  ASSERT_TRUE(browser.postMessage(otherObject, kInit));
  browser.runPending();
  EXPECT_EQ(page->received.size(), 1u);
  EXPECT_EQ(otherPage->received.size(), 2u);
  EXPECT_EQ(browser.destroyInstance(other), NPERR_NO_ERROR);
  browser.release(otherObject);
  browser.release(FakeBrowser::asObject(otherPage));
}

// A new record takes its block size from the process's settings, with or
// without an init before it, and follows every later init.
TEST_F(DeliveryTest, NewRecordsTakeTheConfiguredBlockSize) {
  listen();
  const std::string path = dir.file("block.txt");
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("data", f);
  std::fclose(f);
  const struct {
    const char* init;  // sent before add_file; null for none
    int blockSize;
  } cases[] = {
      {nullptr, 1048576},
      {R"({"name":"init","config":{"UrlPost":"http://127.0.0.1:9/","RangeSize":"2097152"}})", 2097152},
      {R"({"name":"init","config":{"UrlPost":"http://127.0.0.1:9/","RangeSize":131072}})", 131072},
      {kInit, 1048576},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.init != nullptr ? c.init : "no init");
    page->received.clear();
    if (c.init != nullptr) {
      ASSERT_TRUE(browser.postMessage(object, c.init));
    }
    ASSERT_TRUE(browser.postMessage(object, addFile(path)));
    browser.runPending();
    ASSERT_FALSE(page->received.empty());
    Json::Value reply;
    Json::Reader reader;
    ASSERT_TRUE(reader.parse(page->received.back(), reply));
    ASSERT_EQ(reply["name"].asString(), "open_files");
    EXPECT_EQ(reply["files"][0]["blockSize"].asInt(), c.blockSize);
  }
}

}  // namespace
