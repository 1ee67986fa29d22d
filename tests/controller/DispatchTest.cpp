// The command dispatch and init of one controller, in process: what a page
// gets back and what the settings record and picker members hold after it.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "controller/UploaderNat.h"
#include "support/TempDir.h"

namespace {

// Compared byte for byte with what the sender receives, so member order, missing spaces and the
// closing newline are all part of the expectation, not just the parsed values.
const char kLoadComplete[] =
    "{\"browser\":\"edge\",\"name\":\"load_complete\",\"version\":\"2,7,120,5828\"}\n";

// A text that fails to parse marks the test as failed but still returns a value, because a fatal
// assertion cannot be used in a function with a result. The reader also accepts a bare string or
// number as the root, which the unreadable configurations below depend on.
Json::Value parse(const std::string& text) {
  Json::Value value;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(text, value)) << text;
  return value;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, so a missing log shows up as a failed search in the caller.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() : controller_(UploaderNat::create()) {
    // Set in the constructor body, when mutex_ and sent_ are already built although controller_
    // comes before them. The lock covers senders on other threads while the test reads the list
    // through sent().
    controller_->setTextSender([this](const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      sent_.push_back(text);
    });
  }

  // An exception from the controller passes straight through, which the EXPECT_ANY_THROW checks
  // need. The tests look at sent() right afterwards without waiting, so replies have to go out
  // before dispatch returns.
  void dispatch(const std::string& text) { controller_->dispatch(parse(text)); }

  // Returns a copy taken under the lock, so a caller can compare or walk it without holding the
  // mutex.
  std::vector<std::string> sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

  std::shared_ptr<UploaderNat> controller_;
  std::mutex mutex_;
  std::vector<std::string> sent_;
};

TEST_F(DispatchTest, InitRepliesLoadCompleteInKeyOrder) {
  dispatch(R"({"name":"init","config":{"UrlPost":"http://127.0.0.1:1/up"}})");
  EXPECT_EQ(sent(), std::vector<std::string>{kLoadComplete});
  EXPECT_TRUE(controller_->page().initDone());
  const UploadSettings& s = controller_->settings();
  EXPECT_TRUE(s.postReady);
  EXPECT_EQ(s.UrlPost, L"http://127.0.0.1:1/up");
  // Every other key takes its default.
  EXPECT_EQ(s.CryptoType, "md5");
  EXPECT_EQ(s.EncodeType, "utf-8");
  // 20 GiB, that is 20 * 1024 * 1024 * 1024, which needs 64 bits. The default RangeSize below is 1
  // MiB.
  EXPECT_EQ(s.FileSizeLimit, 21474836480LL);
  EXPECT_EQ(s.RangeSize, 1048576);
  EXPECT_EQ(s.Md5Thread, 3);
  EXPECT_EQ(s.FolderThread, 3);
  EXPECT_EQ(s.ProcSaveTm, 60);
  EXPECT_EQ(s.FileFilter, L"*");
  EXPECT_TRUE(s.filterList.empty());
  EXPECT_TRUE(controller_->page().allowMultiSelect());
  EXPECT_EQ(controller_->page().filesLimit(), 0);
  // The length is given because the text holds NULs and a plain wide literal would end at the
  // first one: 9 for the label, a NUL, 3 for the pattern and two more NULs make 15.
  EXPECT_EQ(controller_->page().dialogFilter(), std::wstring(L"All Files\0*.*\0\0", 15));
}

TEST_F(DispatchTest, EveryKeyIsConvertedAndStored) {
  dispatch(R"({"name":"init","config":{
      "FileFilter":"jpg,png", "AllowMultiSelect":false, "InitDir":"/home/u/\u56fe",
      "FilesLimit":" 42files", "FileSizeLimit":"-7", "FdChildLimit":12, "FdSizeLimit":123456789012,
      "Authenticate":"NTLM", "AuthName":"user", "AuthPass":"p\u00e4ss", "CryptoType":"SHA1",
      "RangeSize":2097152, "Cookie":"sid=\u00e9", "UrlPost":"https://h/\u00fc",
      "EncodeType":"GBK", "Md5Thread":7, "FolderThread":10, "BlockMd5":1, "IncludeHide":true,
      "ProcSaveTm":5, "edge":{"visible":false}}})");
  ASSERT_EQ(sent(), std::vector<std::string>{kLoadComplete});
  const UploadSettings& s = controller_->settings();
  EXPECT_EQ(s.FileFilter, L"jpg,png");
  EXPECT_EQ(s.filterList, (std::vector<std::wstring>{L"jpg", L"png"}));
  EXPECT_FALSE(controller_->page().allowMultiSelect());
  EXPECT_EQ(controller_->page().initDir(), L"/home/u/\u56fe");
  // Given as " 42files": the leading space is skipped and reading stops at the first character
  // that is not a digit.
  EXPECT_EQ(controller_->page().filesLimit(), 42);
  // A negative limit given as text is stored as it is, neither clamped nor replaced by the
  // default.
  EXPECT_EQ(s.FileSizeLimit, -7);
  EXPECT_EQ(s.FdChildLimit, 12);
  EXPECT_EQ(s.FdSizeLimit, 123456789012LL);
  EXPECT_EQ(s.Authenticate, L"NTLM");
  EXPECT_EQ(s.AuthName, L"user");
  EXPECT_EQ(s.AuthPass, L"p\u00e4ss");
  EXPECT_EQ(s.CryptoType, "SHA1");
  EXPECT_EQ(s.RangeSize, 2097152);
  EXPECT_EQ(s.Cookie, "sid=\xc3\xa9");  // byte strings keep the UTF-8 bytes
  EXPECT_EQ(s.UrlPost, L"https://h/\u00fc");
  EXPECT_EQ(s.EncodeType, "GBK");
  EXPECT_EQ(s.Md5Thread, 7);
  EXPECT_EQ(s.FolderThread, 10);
  EXPECT_TRUE(s.BlockMd5);
  EXPECT_TRUE(s.IncludeHide);
  EXPECT_EQ(s.ProcSaveTm, 5);
  // 7 for the label, a NUL, 13 for the patterns and a final NUL make 22.
  EXPECT_EQ(controller_->page().dialogFilter(), std::wstring(L"jpg,png\0*.jpg;;*.png;\0", 22));
}

// One key per row: the value given, and what the record or controller holds.
TEST(InitConversionTest, NumbersAndTexts) {
  // Each row states all five results, so a key absent from its config is checked to have stayed at
  // its default.
  struct Case {
    const char* config;
    int32_t rangeSize;
    int32_t md5Thread;
    int32_t folderThread;
    int32_t filesLimit;
    int64_t fileSizeLimit;
  };
  const int64_t k20GiB = 21474836480LL;
  // Bad input ends differently by key. RangeSize falls back to 1048576 for text that is zero,
  // negative, not a number or too large. The thread counts are held to 1..10, so 50 gives 10 and
  // -4 gives 1, and fractions are cut, so 2.9 gives 2. FilesLimit and FileSizeLimit stop at the
  // largest value of their type, and "lots" makes FileSizeLimit 0 instead of keeping 20 GiB.
  const Case cases[] = {
      {R"({"RangeSize":"2097152"})", 2097152, 3, 3, 0, k20GiB},
      {R"({"RangeSize":2097152.0})", 2097152, 3, 3, 0, k20GiB},
      {R"({"RangeSize":"1000"})", 1048576, 3, 3, 0, k20GiB},  // no whole granule: kept
      {R"({"RangeSize":"0"})", 1048576, 3, 3, 0, k20GiB},
      {R"({"RangeSize":"-1048576"})", 1048576, 3, 3, 0, k20GiB},
      {R"({"RangeSize":"abc"})", 1048576, 3, 3, 0, k20GiB},
      {R"({"RangeSize":"99999999999"})", 1048576, 3, 3, 0, k20GiB},
      {R"({"Md5Thread":50,"FolderThread":0})", 1048576, 10, 1, 0, k20GiB},
      {R"({"Md5Thread":-4,"FolderThread":11})", 1048576, 1, 10, 0, k20GiB},
      {R"({"Md5Thread":2.9,"FolderThread":true})", 1048576, 2, 1, 0, k20GiB},
      {R"({"FilesLimit":"12"})", 1048576, 3, 3, 12, k20GiB},
      {R"({"FilesLimit":7})", 1048576, 3, 3, 7, k20GiB},
      {R"({"FilesLimit":"  -3x"})", 1048576, 3, 3, -3, k20GiB},
      {R"({"FilesLimit":"99999999999"})", 1048576, 3, 3, INT32_MAX, k20GiB},
      {R"({"FilesLimit":null})", 1048576, 3, 3, 0, k20GiB},  // null reads as empty: kept
      {R"({"FileSizeLimit":"0"})", 1048576, 3, 3, 0, 0},
      {R"({"FileSizeLimit":0})", 1048576, 3, 3, 0, 0},
      {R"({"FileSizeLimit":"1099511627776"})", 1048576, 3, 3, 0, 1099511627776LL},
      {R"({"FileSizeLimit":"lots"})", 1048576, 3, 3, 0, 0},
      {R"({"FileSizeLimit":"99999999999999999999"})", 1048576, 3, 3, 0, INT64_MAX},
  };
  for (const Case& c : cases) {
    // A fresh controller per row, because the first handled command ends configuration and a
    // shared one would keep the first row's values for all the others.
    auto controller = UploaderNat::create();
    Json::Value message;
    message["name"] = "init";
    message["config"] = parse(c.config);
    controller->dispatch(message);
    const UploadSettings& s = controller->settings();
    EXPECT_EQ(s.RangeSize, c.rangeSize) << c.config;
    EXPECT_EQ(s.Md5Thread, c.md5Thread) << c.config;
    EXPECT_EQ(s.FolderThread, c.folderThread) << c.config;
    EXPECT_EQ(controller->page().filesLimit(), c.filesLimit) << c.config;
    EXPECT_EQ(s.FileSizeLimit, c.fileSizeLimit) << c.config;
  }
}

TEST(InitConversionTest, EmptyTextsKeepThePickerMembers) {
  auto controller = UploaderNat::create();
  // "*" becomes the "All Files" entry and is not listed as an extension of its own.
  controller->dispatch(parse(R"({"name":"init","config":{"FilesLimit":"","InitDir":"","FileFilter":"*"}})"));
  EXPECT_TRUE(controller->page().initDone());
  EXPECT_EQ(controller->page().filesLimit(), 0);
  EXPECT_TRUE(controller->page().initDir().empty());
  EXPECT_EQ(controller->page().dialogFilter(), std::wstring(L"All Files\0*.*\0\0", 15));
}

// A configuration that cannot be read is dropped whole: nothing stored, no
// reply, and the connection may still be configured.
TEST_F(DispatchTest, UnreadableConfigurationsChangeNothing) {
  // Where a row pairs a good UrlPost with one bad value, storing keys one by one would leave that
  // UrlPost behind. The empty UrlPost checked in the loop therefore shows that the whole
  // configuration is converted before any of it is kept.
  const char* configs[] = {
      R"({"AllowMultiSelect":"false","UrlPost":"http://h/"})",  // flag as text
      R"({"UrlPost":"http://h/","Debug":"true"})",
      R"({"UrlPost":{"a":1}})",                                 // object as text
      R"({"UrlPost":"http://h/","RangeSize":[1]})",
      R"({"UrlPost":"http://h/","FdChildLimit":"12"})",          // text as an integer
      R"({"UrlPost":"http://h/","FdChildLimit":1e10})",          // outside 32 bits
      R"({"UrlPost":"http://h/","FdSizeLimit":1e30})",
      R"({"UrlPost":"http://h/","Md5Thread":"4"})",
      R"({"UrlPost":"http://h/","edge":"visible"})",             // edge must be an object
      R"({"UrlPost":"http://h/","edge":[false]})",
      R"({"UrlPost":"http://h/","edge":{"visible":"no"}})",
      R"("a text")",
      R"(42)",
      R"([1,2])",
      R"({"UrlPost":"http://h/\udc00"})",                        // a lone surrogate: no UTF-8
  };
  // One controller serves all rows on purpose: a row that wrongly closed configuration would also
  // make the final init go unanswered.
  for (const char* config : configs) {
    Json::Value message;
    message["name"] = "init";
    message["config"] = parse(config);
    EXPECT_ANY_THROW(controller_->dispatch(message)) << config;
    EXPECT_FALSE(controller_->page().initDone()) << config;
    EXPECT_FALSE(controller_->settings().postReady) << config;
    EXPECT_TRUE(controller_->settings().UrlPost.empty()) << config;
    EXPECT_EQ(controller_->settings().RangeSize, 1048576) << config;
    EXPECT_TRUE(controller_->page().allowMultiSelect()) << config;
  }
  // Built by hand because the byte 0xff can never occur in UTF-8. The flag beside it is valid and
  // differs from the default, so it would show if picker members were set before the text was
  // converted.
  Json::Value rawBytes;
  rawBytes["name"] = "init";
  rawBytes["config"]["UrlPost"] = "http://h/\xff";
  rawBytes["config"]["AllowMultiSelect"] = false;
  EXPECT_ANY_THROW(controller_->dispatch(rawBytes));
  EXPECT_FALSE(controller_->page().initDone());
  EXPECT_TRUE(controller_->page().allowMultiSelect());

  EXPECT_TRUE(sent().empty());
  // After all those failures a valid init is still answered, and with exactly one reply.
  dispatch(R"({"name":"init","config":{"UrlPost":"http://h/"}})");
  EXPECT_EQ(sent(), std::vector<std::string>{kLoadComplete});
}

// The first handled command closes configuration, whatever it was.
TEST(InitDoneTest, FirstCommandEndsConfiguration) {
  // repliedFirst tells whether the first command itself answers with load_complete. Of these rows
  // only the init with a filled config does; an init whose config is absent, null or empty closes
  // configuration silently.
  struct Case {
    const char* first;
    bool repliedFirst;
  };
  const Case cases[] = {
      {R"({"name":"init","config":{"UrlPost":"http://a/"}})", true},
      {R"({"name":"stop_queue"})", false},
      {R"({"name":"init"})", false},
      {R"({"name":"init","config":{}})", false},
      {R"({"name":"init","config":null})", false},
      {R"({"name":"init","config":[]})", false},
      {R"({"name":"stop_file","id":"nothing"})", false},
      {R"({"name":"add_folder","pathLoc":""})", false},
  };
  for (const Case& c : cases) {
    auto controller = UploaderNat::create();
    std::vector<std::string> sent;
    controller->setTextSender([&sent](const std::string& text) { sent.push_back(text); });
    controller->dispatch(parse(c.first));
    EXPECT_TRUE(controller->page().initDone()) << c.first;
    EXPECT_EQ(sent.size(), c.repliedFirst ? 1u : 0u) << c.first;
    sent.clear();
    // Both values differ from what the controller can hold at this point, so a second init that
    // was applied would be noticed even if it sent no reply.
    controller->dispatch(parse(R"({"name":"init","config":{"UrlPost":"http://b/","RangeSize":"2097152"}})"));
    EXPECT_TRUE(sent.empty()) << c.first;
    EXPECT_NE(controller->settings().UrlPost, L"http://b/") << c.first;
    EXPECT_EQ(controller->settings().RangeSize, 1048576) << c.first;
  }
}

// Unknown names (case counts) are not commands: nothing is sent and the
// connection can still be configured.
TEST_F(DispatchTest, UnknownNamesAreIgnored) {
  // Names are matched exactly: another case, a trailing space, or the name of a reply such as
  // load_complete does not count. A missing, null or numeric name is passed over without an
  // exception.
  const char* commands[] = {
      R"({"name":"Init","config":{"UrlPost":"http://h/"}})",
      R"({"name":"INIT"})",
      R"({"name":""})",
      R"({"config":{"UrlPost":"http://h/"}})",
      R"({"name":null})",
      R"({"name":5})",
      R"({"name":"init "})",
      R"({"name":"load_complete"})",
  };
  for (const char* command : commands) {
    dispatch(command);
    EXPECT_FALSE(controller_->page().initDone()) << command;
  }
  // An object or array cannot be read as text, so these two throw where the names above are
  // ignored. Configuration stays open in both situations.
  EXPECT_ANY_THROW(dispatch(R"({"name":{"x":1}})"));
  EXPECT_ANY_THROW(dispatch(R"({"name":["init"]})"));
  EXPECT_FALSE(controller_->page().initDone());
  EXPECT_TRUE(sent().empty());
  dispatch(R"({"name":"init","config":{"UrlPost":"http://h/"}})");
  EXPECT_EQ(sent(), std::vector<std::string>{kLoadComplete});
}

// Commands that open something apply the configuration they carry first.
TEST_F(DispatchTest, AddFolderAppliesItsConfigurationFirst) {
  dispatch(R"({"name":"add_folder","pathLoc":"","config":{"UrlPost":"http://h/","Md5Thread":5}})");
  // Fatal, because front() on an empty vector is undefined. Only the first message is pinned down:
  // the reply to the configuration has to come before anything the command itself sends.
  ASSERT_FALSE(sent().empty());
  EXPECT_EQ(sent().front(), kLoadComplete);
  EXPECT_EQ(controller_->settings().Md5Thread, 5);
  EXPECT_TRUE(controller_->page().initDone());
}

// A filter is the original text, a NUL, one "*.ext;" per comma-separated piece with ";" between
// them, and a NUL. The separators therefore double up: "jpg,png" gives "*.jpg;;*.png;". Empty
// pieces are kept, so "a,,b" has "*.;" in the middle and an empty filter yields a single "*.;".
TEST(DialogFilterTest, BuiltFromTheFileFilter) {
  struct Case {
    std::wstring fileFilter;
    std::wstring dialogFilter;
  };
  using namespace std::string_literals;
  // The s suffix makes strings of the literal's full length; without it each would be cut at its
  // first NUL.
  const Case cases[] = {
      {L"jpg,png", L"jpg,png\0*.jpg;;*.png;\0"s},
      {L"jpg", L"jpg\0*.jpg;\0"s},
      {L"a,,b", L"a,,b\0*.a;;*.;;*.b;\0"s},
      {L"", L"\0*.;\0"s},
      {L"\u56fe,x", L"\u56fe,x\0*.\u56fe;;*.x;\0"s},
  };
  for (const Case& c : cases) EXPECT_EQ(PageController::makeDialogFilter(c.fileFilter), c.dialogFilter);
}

TEST(InitLogTest, DebugWithLogFileStartsTheLogAndALaterInitMovesIt) {
  support::TempDir dir;
  const std::string first = dir.file("first.log");
  const std::string second = dir.file("second.log");
  const std::string missing = dir.file("never.log");

  // Debug without a LogFile has to pass without an exception; nothing more is checked for it.
  auto withoutFile = UploaderNat::create();
  withoutFile->dispatch(parse(R"({"name":"init","config":{"Debug":true}})"));
  auto notDebugging = UploaderNat::create();
  Json::Value quiet = parse(R"({"name":"init","config":{"Debug":false}})");
  // The path is added after parsing, which spares escaping it inside JSON text. With Debug false
  // the file must not even be created.
  quiet["config"]["LogFile"] = missing;
  notDebugging->dispatch(quiet);
  EXPECT_FALSE(std::ifstream(missing).good());

  // Two controllers are needed, as each takes one configuration. The second init redirects the log
  // the first one started, so the log is shared between controllers.
  for (const std::string& path : {first, second}) {
    auto controller = UploaderNat::create();
    Json::Value message = parse(R"({"name":"init","config":{"Debug":true}})");
    message["config"]["LogFile"] = path;
    controller->dispatch(message);
  }
  const std::string opening = "\xe6\x97\xa5\xe5\xbf\x97\xe5\x88\x9b\xe5\xbb\xba\xe6\x88\x90\xe5\x8a\x9f";
  const std::string firstLog = readFile(first);
  const std::string secondLog = readFile(second);
  EXPECT_NE(firstLog.find(opening), std::string::npos);
  EXPECT_NE(secondLog.find(opening), std::string::npos);
  // The second file replaced the first: its opening line went to it alone.
  EXPECT_EQ(firstLog.find(opening, firstLog.find(opening) + 1), std::string::npos);
}

// Replies and events from several threads reach the sender one at a time
// and whole; after the sender is cleared nothing more goes out.
TEST_F(DispatchTest, SendJsonIsSerialisedAcrossThreads) {
  // Four threads send 200 events each; id names the thread and percent is its running number,
  // which lets the check below rebuild every thread's order.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i) {
        Json::Value event;
        event["name"] = "post_process";
        event["id"] = std::to_string(t);
        event["percent"] = i;
        controller_->sendJson(event);
      }
    });
  // Nothing needs waiting for after the joins, because sendJson hands its text to the sender
  // before it returns.
  for (std::thread& thread : threads) thread.join();
  const std::vector<std::string> messages = sent();
  ASSERT_EQ(messages.size(), 800u);
  std::vector<int> next(4, 0);
  for (const std::string& text : messages) {
    // Two texts mixed together would fail to parse here. The threads may alternate in any way, so
    // next holds one counter per thread: thread 2 must show 0, 1, 2 and so on, whatever comes
    // between.
    const Json::Value event = parse(text);
    const int t = std::stoi(event["id"].asString());
    EXPECT_EQ(event["percent"].asInt(), next[t]++);  // each thread's order kept
  }
  // Sending with no sender has to be harmless: the call returns and the count stays at 800.
  controller_->setTextSender(nullptr);
  Json::Value late;
  late["name"] = "post_stoped";
  controller_->sendJson(late);
  EXPECT_EQ(sent().size(), 800u);
}

}  // namespace
