// Engine events of upload jobs reach the page of the newest plug-in
// instance through the process-wide sink and the instance's queue, on the
// browser thread, in the order each job raised them; nothing reaches an
// instance that is gone. The jobs upload to the loopback test HTTP server.
#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "FirefoxPlugin/FakeBrowser.h"
#include "support/FolderTree.h"
#include "support/LargeFiles.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

namespace {

using support::FakeBrowser;

constexpr int64_t kBlock = 65536;

Json::Value parse(const std::string& text) {
  Json::Value value;
  Json::Reader reader;
  reader.parse(text, value);
  return value;
}

// One <object> element of a page with its listening page function.
struct Element {
  NPP npp = nullptr;
  NPObject* object = nullptr;
  FakeBrowser::PageFunction* page = nullptr;

  std::vector<Json::Value> messages(const std::string& name = "") const {
    std::vector<Json::Value> found;
    for (const std::string& text : page->received) {
      Json::Value message = parse(text);
      if (name.empty() || message["name"].asString() == name) found.push_back(message);
    }
    return found;
  }
  bool has(const std::string& name) const { return !messages(name).empty(); }
};

class EventsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(browser.loaded()) << browser.failure();
    ASSERT_EQ(browser.initialize(), NPERR_NO_ERROR);
  }
  void TearDown() override {
    http.release();
    for (Element& element : elements) remove(element);
    for (const std::string& violation : browser.violations()) ADD_FAILURE() << violation;
  }

  Element& add() {
    Element element;
    element.npp = browser.newInstance();
    element.object = browser.scriptable(element.npp);
    element.page = browser.newPageFunction();
    EXPECT_TRUE(browser.setProperty(element.object, "recvMessage",
                                    browser.objectVariant(FakeBrowser::asObject(element.page))));
    elements.push_back(element);
    return elements.back();
  }

  void remove(Element& element) {
    if (element.npp == nullptr) return;
    EXPECT_EQ(browser.destroyInstance(element.npp), NPERR_NO_ERROR);
    browser.release(element.object);
    browser.release(FakeBrowser::asObject(element.page));
    element.npp = nullptr;
  }

  void send(const Element& element, const Json::Value& command) {
    ASSERT_TRUE(browser.postMessage(element.object, command.toStyledString()));
  }

  void init(const Element& element) {
    Json::Value command;
    command["name"] = "init";
    command["config"]["UrlPost"] = http.url();
    command["config"]["RangeSize"] = std::to_string(kBlock);
    send(element, command);
  }

  // add_file, then the record the page got back.
  Json::Value addFile(Element& element, const std::string& path) {
    Json::Value command;
    command["name"] = "add_file";
    command["pathLoc"] = path;
    const size_t before = element.messages("open_files").size();
    send(element, command);
    EXPECT_TRUE(browser.runUntil([&] { return element.messages("open_files").size() > before; }));
    const auto replies = element.messages("open_files");
    return replies.empty() ? Json::Value() : replies.back()["files"][0];
  }

  static Json::Value withName(const char* name, const Json::Value& record) {
    Json::Value command;
    command["name"] = name;
    command["id"] = record["id"];
    command["pathLoc"] = record["pathLoc"];
    return command;
  }

  Json::Value postCommand(const Json::Value& record) {
    Json::Value command = withName("post_file", record);
    command["pathSvr"] = "/up/" + record["nameLoc"].asString();
    command["lenSvr"] = 0;
    return command;
  }

  FakeBrowser browser;
  support::TestHttpServer http;
  support::TempDir dir;
  std::deque<Element> elements;
};

TEST_F(EventsTest, FileIsCheckedAndUploadedWithEveryEventOnTheBrowserThread) {
  Element& element = add();
  const std::string path = dir.file("road.bin");
  ASSERT_TRUE(support::writePatternFile(path, 5 * kBlock + 17, 7));
  init(element);
  const Json::Value record = addFile(element, path);
  ASSERT_FALSE(record["id"].asString().empty());

  send(element, withName("check_file", record));
  ASSERT_TRUE(browser.runUntil([&] { return element.has("md5_complete") || element.has("md5_error"); }));
  ASSERT_EQ(element.messages("md5_complete").size(), 1u);
  // A checksum's events in the order the job raised them.
  std::vector<std::string> names;
  for (const Json::Value& message : element.messages()) names.push_back(message["name"].asString());
  const auto complete = std::find(names.begin(), names.end(), "md5_complete");
  EXPECT_TRUE(std::all_of(std::find(names.begin(), names.end(), "open_files") + 1, complete,
                          [](const std::string& name) { return name == "md5_process"; }));

  // No window came: the upload command sets libcurl up itself.
  send(element, postCommand(record));
  ASSERT_TRUE(browser.runUntil([&] { return element.has("post_complete") || element.has("post_error"); }, 30000));
  ASSERT_TRUE(element.has("post_complete")) << element.page->received.back();
  EXPECT_EQ(element.messages("post_complete").size(), 1u);
  EXPECT_EQ(http.fileBytes(record["id"].asString()), support::readWholeFile(path));
}

TEST_F(EventsTest, NewestInstanceReceivesTheEngineEvents) {
  Element& older = add();
  Element& newer = add();
  const std::string path = dir.file("a.bin");
  ASSERT_TRUE(support::writePatternFile(path, 3 * kBlock, 1));
  init(older);
  const Json::Value record = addFile(older, path);
  send(older, withName("check_file", record));
  ASSERT_TRUE(browser.runUntil([&] { return newer.has("md5_complete"); }));
  EXPECT_FALSE(older.has("md5_complete"));
  EXPECT_FALSE(newer.has("open_files")) << "a reply went to another instance's page";

  // Without the newest the events are dropped, though the older lives and
  // still answers its own commands.
  remove(newer);
  send(older, withName("check_file", record));
  init(older);
  ASSERT_TRUE(browser.runUntil([&] { return older.messages("load_complete").size() == 2; }));
  browser.runUntil([] { return false; }, 500);
  EXPECT_FALSE(older.has("md5_complete"));
  EXPECT_FALSE(older.has("md5_process"));
}

// Jobs of several files report at once from their threads: each file's
// events arrive once each and in the order its job raised them.
TEST_F(EventsTest, EventsOfParallelJobsKeepEachJobsOrder) {
  Element& element = add();
  init(element);
  std::vector<Json::Value> records;
  for (int i = 0; i < 3; ++i) {
    const std::string path = dir.file("p" + std::to_string(i) + ".bin");
    ASSERT_TRUE(support::writePatternFile(path, (4 + i) * kBlock, i));
    records.push_back(addFile(element, path));
  }
  for (const Json::Value& record : records) send(element, postCommand(record));
  ASSERT_TRUE(browser.runUntil([&] { return element.messages("post_complete").size() == 3; }, 30000));
  for (const Json::Value& record : records) {
    const std::string id = record["id"].asString();
    std::vector<std::string> names;
    for (const Json::Value& message : element.messages())
      if (message["id"].asString() == id) names.push_back(message["name"].asString());
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "post_complete") << id;
    EXPECT_EQ(std::count(names.begin(), names.end(), "post_complete"), 1) << id;
    EXPECT_EQ(http.fileBytes(id), support::readWholeFile(record["pathLoc"].asString()));
  }
}

// The instance goes while its upload's events wait in its queue: they are
// never delivered, and the upload, whose job outlives the instance, ends
// with the newest instance receiving its completion.
TEST_F(EventsTest, EventsQueuedForADestroyedInstanceAreNeverDelivered) {
  Element& first = add();
  const std::string path = dir.file("late.bin");
  ASSERT_TRUE(support::writePatternFile(path, 6 * kBlock, 3));
  init(first);
  const Json::Value record = addFile(first, path);
  http.setHandler([](const support::RecordedRequest& request) {
    support::ScriptedReply reply = support::TestHttpServer::defaultReply(request);
    reply.stallMs = 100;
    return reply;
  });
  send(first, postCommand(record));
  browser.runPending();
  // Wait, without running them, until the job's events are queued.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (browser.pendingCalls() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(browser.pendingCalls(), 0u);
  FakeBrowser::PageFunction* firstPage = first.page;
  browser.retain(FakeBrowser::asObject(firstPage));
  const size_t seen = firstPage->received.size();
  remove(first);
  Element& second = add();
  ASSERT_TRUE(browser.runUntil([&] { return second.has("post_complete") || second.has("post_error"); }, 30000));
  EXPECT_TRUE(second.has("post_complete"));
  EXPECT_EQ(firstPage->received.size(), seen);
  EXPECT_EQ(http.fileBytes(record["id"].asString()), support::readWholeFile(path));
  browser.release(FakeBrowser::asObject(firstPage));
}

// Every instance holds libcurl, window or not; tearing down one that never
// got a window leaves the other's uploads working.
TEST_F(EventsTest, InstanceWithoutAWindowDoesNotEndAnothersLibcurl) {
  Element& windowed = add();
  NPWindow window{};
  window.window = reinterpret_cast<void*>(0x3a00007);
  ASSERT_EQ(browser.pluginTable().setwindow(windowed.npp, &window), NPERR_NO_ERROR);
  Element& plain = add();
  remove(plain);
  const std::string path = dir.file("w.bin");
  ASSERT_TRUE(support::writePatternFile(path, 2 * kBlock + 5, 9));
  init(windowed);
  Element& newest = add();
  const Json::Value record = addFile(windowed, path);
  send(windowed, postCommand(record));
  ASSERT_TRUE(browser.runUntil([&] { return newest.has("post_complete") || newest.has("post_error"); }, 30000));
  EXPECT_TRUE(newest.has("post_complete"));
  EXPECT_EQ(http.fileBytes(record["id"].asString()), support::readWholeFile(path));
}

// A folder's scan and upload run on the folder job's threads and workers;
// their events reach the page like a file's.
TEST_F(EventsTest, FolderIsScannedAndUploaded) {
  Element& element = add();
  const std::vector<support::TreeFile> files = {
      {"a.txt", 1000}, {"sub/b.bin", 2 * kBlock + 5}, {"sub/empty.bin", 0}, {"sub/deeper/c.bin", kBlock}};
  const std::string root = dir.file("tree");
  ASSERT_TRUE(support::writeTree(root, files));
  init(element);
  Json::Value command;
  command["name"] = "add_folder";
  command["pathLoc"] = root;
  send(element, command);
  ASSERT_TRUE(browser.runUntil([&] { return element.has("open_folders"); }));
  const std::string id = element.messages("open_folders")[0]["folders"][0]["id"].asString();
  Json::Value scan;
  scan["name"] = "scan_folder";
  scan["id"] = id;
  send(element, scan);
  ASSERT_TRUE(browser.runUntil([&] { return element.has("scan_complete"); }));
  Json::Value post;
  post["name"] = "post_folder";
  post["id"] = id;
  post["pathLoc"] = root;
  send(element, post);
  const auto folderEnded = [&] {
    for (const Json::Value& message : element.messages())
      if (message["id"].asString() == id &&
          (message["name"].asString() == "post_complete" || message["name"].asString() == "post_error"))
        return true;
    return false;
  };
  ASSERT_TRUE(browser.runUntil(folderEnded, 30000));
  const auto complete = element.messages("post_complete");
  ASSERT_FALSE(complete.empty()) << element.page->received.back();
  EXPECT_EQ(complete.back()["completes"].asInt(), 4);
  EXPECT_EQ(support::treeDifference(support::readTree(root, files), support::serverTree(http, "")), "");
}

}  // namespace
