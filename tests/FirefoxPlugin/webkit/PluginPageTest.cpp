// A real browser engine as the page: QtWebKit loads npBrindle6.so from the
// build's plug-in folder for <object type="application/npBrindle6">, runs
// plugin_page.html against the loopback test HTTP server under a private
// X display, and the test reads the page's result and the server's files.
// The engine loads plug-ins with RTLD_DEEPBIND, which the sanitizers
// refuse, so this program is built in the plain build only.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QWebFrame>
#include <QWebPage>
#include <QWebSettings>
#include <QWebView>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "support/FolderTree.h"
#include "support/LargeFiles.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"
#include "support/VirtualDisplay.h"

namespace {

// Console lines of the page, for the failure messages.
class RecordingPage : public QWebPage {
 public:
  std::string console;

 protected:
  void javaScriptConsoleMessage(const QString& message, int line, const QString&) override {
    console += std::to_string(line) + ": " + message.toStdString() + "\n";
  }
};

struct PageRun {
  std::string title;
  Json::Value result;
  std::string console;
};

class PluginPageTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = new support::VirtualDisplay;
    if (!display_->unavailable().empty()) return;
    home_ = new support::TempDir;
    // Nothing of Qt's or the engine's per-user state leaves the test.
    setenv("HOME", home_->path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home_->path().c_str(), 1);
    setenv("QTWEBKIT_PLUGIN_PATH", TVRL_PLUGIN_DIR, 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "PluginPageTest";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    QWebSettings::globalSettings()->setAttribute(QWebSettings::PluginsEnabled, true);
    QWebSettings::globalSettings()->setAttribute(QWebSettings::JavascriptEnabled, true);
  }

  void SetUp() override {
    if (!display_->unavailable().empty()) GTEST_SKIP() << display_->unavailable();
  }

  // Loads the page with the query and waits until its title says it is
  // done; a picture of it goes to $TVRL_PLUGIN_SCREENSHOT-<mode>.png.
  PageRun run(const std::map<std::string, std::string>& query, int timeoutMs = 30000) {
    QWebView view;
    auto* page = new RecordingPage;
    view.setPage(page);
    view.resize(900, 700);
    view.show();
    QUrl url = QUrl::fromLocalFile(TVRL_PAGE_DIR "/plugin_page.html");
    QUrlQuery items;
    for (const auto& [key, value] : query) items.addQueryItem(QString::fromStdString(key), QString::fromStdString(value));
    url.setQuery(items);
    view.load(url);

    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (view.title().startsWith("done:")) loop.quit();
    });
    poll.start(20);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();

    PageRun run;
    run.title = view.title().toStdString();
    run.console = page->console;
    const std::string text =
        page->mainFrame()->evaluateJavaScript("JSON.stringify(window.result)").toString().toStdString();
    Json::Reader reader;
    reader.parse(text, run.result);
    if (const char* shot = std::getenv("TVRL_PLUGIN_SCREENSHOT")) {
      view.grab().save(QString::fromStdString(std::string(shot) + "-" + query.at("mode") + ".png"));
    }
    return run;
  }

  static std::vector<std::string> names(const Json::Value& list) {
    std::vector<std::string> out;
    for (const Json::Value& name : list) out.push_back(name.asString());
    return out;
  }

  static support::VirtualDisplay* display_;
  static support::TempDir* home_;
  static QApplication* app_;
};

support::VirtualDisplay* PluginPageTest::display_ = nullptr;
support::TempDir* PluginPageTest::home_ = nullptr;
QApplication* PluginPageTest::app_ = nullptr;

TEST_F(PluginPageTest, ObjectAnswersScriptAsAPageExpects) {
  support::TestHttpServer http;
  const PageRun page = run({{"mode", "probe"}, {"url", http.url()}});
  ASSERT_EQ(page.title, "done:probed") << page.console;
  EXPECT_TRUE(page.result["found"].asBool()) << "application/npBrindle6 not among navigator.mimeTypes";
  EXPECT_EQ(page.result["defaultAnswer"].asString(), "default method return val");
  // The property cannot be read back.
  EXPECT_EQ(page.result["recvRead"].asString(), "undefined");
  EXPECT_EQ(page.result["recvReadAfterSet"].asString(), "undefined");
  // del_folder is no command here; both inits apply and answer.
  EXPECT_EQ(names(page.result["names"]), (std::vector<std::string>{"load_complete", "load_complete"}));
  EXPECT_EQ(page.result["events"][0]["browser"].asString(), "chr");
  EXPECT_EQ(page.result["events"][0]["version"].asString(), "2,7,120,5828");
}

TEST_F(PluginPageTest, PageChecksAndUploadsAFile) {
  support::TempDir dir;
  const std::string path = dir.file(u8"页面 upload.bin");
  constexpr int64_t kBlock = 65536;
  ASSERT_TRUE(support::writePatternFile(path, 6 * kBlock + 321, 5));
  support::TestHttpServer http;
  const PageRun page =
      run({{"mode", "file"}, {"url", http.url()}, {"file", path}, {"block", std::to_string(kBlock)}});
  ASSERT_EQ(page.title, "done:complete") << page.console;
  EXPECT_FALSE(page.result["replyInsideCall"].asBool());
  EXPECT_FALSE(page.result["nested"].asBool());
  EXPECT_EQ(page.result["browser"].asString(), "chr");
  const std::vector<std::string> events = names(page.result["names"]);
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0], "load_complete");
  EXPECT_EQ(events[1], "open_files");
  EXPECT_EQ(events.back(), "post_complete");
  EXPECT_EQ(std::count(events.begin(), events.end(), "md5_complete"), 1);
  const std::string id = page.result["id"].asString();
  ASSERT_FALSE(id.empty());
  // add_file's record carries the block size that init configured.
  EXPECT_EQ(page.result["blockSize"].asInt(), kBlock);
  EXPECT_EQ(http.fileBytes(id), support::readWholeFile(path));
  const auto requests = http.requests();
  ASSERT_EQ(requests.size(), 7u);
  EXPECT_EQ(requests.front().header("from"), "plugin");
  EXPECT_EQ(requests.front().header("md5"), page.result["md5"].asString());
}

TEST_F(PluginPageTest, NewestElementReceivesTheEventsUntilItIsRemoved) {
  support::TempDir dir;
  const std::string path = dir.file("two.bin");
  ASSERT_TRUE(support::writePatternFile(path, 3 * 65536, 2));
  support::TestHttpServer http;
  const PageRun page = run({{"mode", "two"}, {"url", http.url()}, {"file", path}});
  ASSERT_EQ(page.title, "done:two-done") << page.console;
  const std::vector<std::string> first = names(page.result["first"]);
  const std::vector<std::string> second = names(page.result["second"]);
  // The older element got its replies only, the newer the check's events.
  EXPECT_EQ(first, (std::vector<std::string>{"load_complete", "open_files", "open_files"})) << page.console;
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second.back(), "md5_complete");
  EXPECT_EQ(std::count(second.begin(), second.end(), "open_files"), 0);
}

TEST_F(PluginPageTest, PageScansChecksAndUploadsAFolder) {
  support::TempDir dir;
  constexpr int64_t kBlock = 65536;
  const std::vector<support::TreeFile> files = {
      {"a.txt", 1000}, {u8"sub/b 文件.bin", 2 * kBlock + 5}, {"sub/empty.bin", 0}, {u8"sub/目录/c.bin", kBlock}};
  const std::string root = dir.file("album");
  ASSERT_TRUE(support::writeTree(root, files));
  support::TestHttpServer http;
  const PageRun page =
      run({{"mode", "folder"}, {"url", http.url()}, {"folder", root}, {"block", std::to_string(kBlock)}});
  ASSERT_EQ(page.title, "done:complete") << page.console;
  EXPECT_EQ(page.result["filesCount"].asInt(), 4);
  // The checksum pass after del_folder found the scan's database.
  EXPECT_TRUE(page.result["checked"].asBool());
  EXPECT_EQ(page.result["completes"].asInt(), 4);
  EXPECT_EQ(support::treeDifference(support::readTree(root, files), support::serverTree(http, "/up/album/")), "");
  for (const auto& request : http.requests()) EXPECT_EQ(request.header("from"), "plugin");
  // A complete upload deletes the database.
  const std::string id = page.result["folderId"].asString();
  ASSERT_FALSE(id.empty());
  struct stat info;
  EXPECT_NE(::stat((root + "." + id + ".db").c_str(), &info), 0);
}

}  // namespace
