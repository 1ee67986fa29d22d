// The page controller under each host's policy: what init answers and how
// often it applies, which commands apply a configuration first, whether
// del_folder is a command, whether check_file traces.
#include "controller/PageController.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "Biz/JsonWriter.h"
#include "component/UploadSettings.h"
#include "controller/UploadRegistry.h"
#include "platform/Trace.h"
#include "support/TempDir.h"

namespace {

// Sends the same page commands to a controller under each of the four host policies in kHosts and
// checks where the hosts differ. Each test loops over the table, builds a fresh Page with its own
// settings and registry, dispatches one or more commands and then looks at the replies, the
// settings or the trace lines. The expected result is picked from the policy's own flags, not from
// the label, so a row added to the table is tested without new cases.
Json::Value parse(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
  return value;
}

// The flags are neighbouring bools, so a swapped pair still compiles; keep the order once, first,
// delFolder, trace, edgeVisible at the call sites.
HostPolicy policy(const char* browser, bool once, bool first, bool delFolder, bool trace, bool edgeVisible) {
  HostPolicy p;
  p.browser = browser;
  p.initOnce = once;
  p.initFirst = first;
  p.delFolder = delFolder;
  p.traceCheckFile = trace;
  p.readEdgeVisible = edgeVisible;
  return p;
}

struct Host {
  const char* label;
  HostPolicy policy;
};

// The local server, the control's two builds and the plug-in.
const Host kHosts[] = {
    {"edge", HostPolicy::edge()},
    {"ie32", policy("ie32", false, false, true, false, false)},
    {"ie64", policy("ie64", false, false, true, true, false)},
    {"chr", policy("chr", false, false, false, true, false)},
};

// A page controller over its own settings and registry, keeping the text of
// every reply.
class Page {
 public:
  // The reply callback holds `this`, so a Page must stay where it was built. page_ is declared
  // last because it works on settings_ and registry_, which have to be built before it and
  // destroyed after it.
  explicit Page(const HostPolicy& policy)
      : page_(settings_, registry_, [this](Json::Value& reply) { replies_.push_back(writeJson(reply)); }, policy) {}

  void dispatch(const std::string& text) { page_.dispatch(parse(text)); }
  // The names of the replies since the last call.
  std::vector<std::string> replyNames() {
    std::vector<std::string> names;
    for (const std::string& text : replies_) names.push_back(parse(text)["name"].asString());
    replies_.clear();
    return names;
  }
  std::vector<std::string> replies_;
  UploadSettings settings_;
  UploadRegistry registry_;
  PageController page_;
};

TEST(PageControllerTest, InitAppliesOnceOrEveryTimeAndNamesTheBrowser) {
  for (const Host& host : kHosts) {
    SCOPED_TRACE(host.label);
    Page page(host.policy);
    page.dispatch(R"({"name":"init","config":{"UrlPost":"http://a/","RangeSize":"131072"}})");
    page.dispatch(R"({"name":"init","config":{"UrlPost":"http://b/","RangeSize":"262144"}})");
    // Compared byte for byte: the keys in sorted order, the version text and the closing line feed
    // all count, and only the browser differs between hosts.
    const std::string reply = "{\"browser\":\"" + host.policy.browser +
                              "\",\"name\":\"load_complete\",\"version\":\"2,7,120,5828\"}\n";
    if (host.policy.initOnce) {
      EXPECT_EQ(page.replies_, std::vector<std::string>{reply});
      EXPECT_EQ(page.settings_.UrlPost, L"http://a/");
      EXPECT_EQ(page.settings_.RangeSize, 131072);
    } else {
      EXPECT_EQ(page.replies_, (std::vector<std::string>{reply, reply}));
      EXPECT_EQ(page.settings_.UrlPost, L"http://b/");
      EXPECT_EQ(page.settings_.RangeSize, 262144);
    }
  }
}

TEST(PageControllerTest, CommandsThatOpenSomethingApplyTheirConfigurationOnlyWhereTheHostDoes) {
  support::TempDir dir;
  const std::string file = dir.file("a.txt");
  std::ofstream(file) << "abc";
  for (const Host& host : kHosts) {
    SCOPED_TRACE(host.label);
    Page page(host.policy);
    Json::Value command(Json::objectValue);
    command["name"] = "add_file";
    command["pathLoc"] = file;
    command["config"]["UrlPost"] = "http://a/";
    // Dispatched as a value, so the file path needs no JSON escaping by hand.
    page.page_.dispatch(command);
    if (host.policy.initFirst) {
      EXPECT_EQ(page.replyNames(), (std::vector<std::string>{"load_complete", "open_files"}));
      EXPECT_EQ(page.settings_.UrlPost, L"http://a/");
    } else {
      EXPECT_EQ(page.replyNames(), std::vector<std::string>{"open_files"});
      EXPECT_TRUE(page.settings_.UrlPost.empty());
      EXPECT_FALSE(page.settings_.postReady);
    }
  }
}

TEST(PageControllerTest, DelFolderIsACommandOnlyWhereTheHostHasIt) {
  for (const Host& host : kHosts) {
    SCOPED_TRACE(host.label);
    Page page(host.policy);
    page.dispatch(R"({"name":"del_folder","id":"x"})");
    // del_folder sends no reply under either kind of policy, so initDone is what tells a handled
    // command from an unknown one.
    EXPECT_EQ(page.page_.initDone(), host.policy.delFolder) << "an unknown name is no handled command";
    EXPECT_TRUE(page.replies_.empty());
  }
}

TEST(PageControllerTest, CheckFileTracesWhereTheHostDoes) {
  const std::string line = "\xE5\xBC\x80\xE5\xA7\x8B\xE6\xA3\x80\xE6\x9F\xA5\xE6\x96\x87\xE4\xBB\xB6";  // 开始检查文件
  for (const Host& host : kHosts) {
    SCOPED_TRACE(host.label);
    std::vector<std::string> traces;
    const platform::TraceSink previous =
        platform::setTraceSink([&traces](const std::string& text) { traces.push_back(text); });
    {
      // The registry has no owner: the job finds no host and ends at once.
      Page page(host.policy);
      page.dispatch(R"({"name":"check_file","id":"f1","pathLoc":""})");
    }
    platform::setTraceSink(previous);
    // The text, then a line end of its own: two writes.
    const std::vector<std::string> written = {line, "\n"};
    EXPECT_EQ(traces, host.policy.traceCheckFile ? written : std::vector<std::string>()) << traces.size();
  }
}

TEST(PageControllerTest, TheConsoleFlagIsReadOnlyByTheLocalServer) {
  for (const Host& host : kHosts) {
    SCOPED_TRACE(host.label);
    Page page(host.policy);
    // A text where a flag belongs drops init wherever the flag is read.
    bool dropped = false;
    try {
      page.dispatch(R"({"name":"init","config":{"UrlPost":"http://a/","edge":{"visible":"no"}}})");
    } catch (const std::exception&) {
      dropped = true;
    }
    // Where the flag is read, the exception leaves no reply and postReady unset. Elsewhere the odd
    // value goes unnoticed and init completes.
    EXPECT_EQ(dropped, host.policy.readEdgeVisible);
    EXPECT_EQ(page.replies_.empty(), host.policy.readEdgeVisible);
    EXPECT_EQ(page.settings_.postReady, !host.policy.readEdgeVisible);
  }
}

}  // namespace
