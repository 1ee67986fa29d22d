/*
 * Drives the process-wide log through Log::init and TVRL_LOG_DEBUG, then reads back the file each
 * test named. The fixture supplies a temporary directory, the wide paths init takes and a line
 * reader, while match splits a log line into its parts. Because the logger outlives each test, a
 * test begins with its own init, or runs in a child process when the untouched first state
 * matters. An appender hung beside the file shows levels, which the file's text leaves out. The
 * last tests follow traceValue, which goes to the platform sink and must stay out of the log file.
 */
#include "Biz/Log/Log.h"

#include <gtest/gtest.h>
#include <log4cplus/spi/loggingevent.h>
#include <regex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Trace.h"
#include "support/LargeFiles.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Checks digits and separators, not ranges: 99/99/99 99:99:99 would match too. Where the time
// itself matters, a test parses it.
const char* const kStamp = "[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";
// The escapes spell the literal ending [..\..\src\Biz\Log:47]. There are no groups here, so a
// matching line gives match() a vector of one element, and callers just test for non-empty.
const std::string kFirstLine =
    std::string(kStamp) + R"(    - 日志创建成功 \[\.\.\\\.\.\\src\\Biz\\Log:47\])";

// The groups of a whole-line match of a POSIX extended `pattern` (group 0 is
// the line), or nothing. POSIX rather than std::regex, which draws a false
// compiler warning in the sanitizer builds.
std::vector<std::string> match(const std::string& text, const std::string& pattern) {
  // A pattern that does not compile gives the same empty result as a line that does not match, so
  // a typo in a pattern shows up as a failed expectation.
  regex_t compiled;
  if (regcomp(&compiled, ("^" + pattern + "$").c_str(), REG_EXTENDED) != 0) return {};
  // One slot for the whole line plus one per parenthesis: a pattern with four groups yields five
  // entries, which is why callers check for a size of 5.
  std::vector<regmatch_t> groups(compiled.re_nsub + 1);
  std::vector<std::string> found;
  if (regexec(&compiled, text.c_str(), groups.size(), groups.data(), 0) == 0) {
    // A group that took no part in the match has rm_so of -1. It becomes an empty string, so that
    // later groups keep their index.
    for (const auto& g : groups) found.push_back(g.rm_so < 0 ? "" : text.substr(g.rm_so, g.rm_eo - g.rm_so));
  }
  regfree(&compiled);
  return found;
}

// Every event that reaches the logger, with its level, beside the file.
class EventRecorder : public log4cplus::Appender {
 public:
  // log4cplus needs this call in the most derived destructor: it closes the appender through the
  // virtual close(), which can no longer be reached once the base destructor runs.
  ~EventRecorder() override { destructorImpl(); }
  void close() override {}
  // Returns a copy made under the mutex, so the caller can go on using it after the recorder has
  // been removed and released.
  std::vector<std::pair<log4cplus::LogLevel, std::string>> events() {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }

 protected:
  void append(const log4cplus::spi::InternalLoggingEvent& event) override {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.emplace_back(event.getLogLevel(), event.getMessage());
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<log4cplus::LogLevel, std::string>> events_;
};

class LogTest : public ::testing::Test {
 protected:
  std::wstring path(const std::string& name) const { return dir_.wfile(name); }
  std::string at(const std::string& name) const { return dir_.file(name); }
  // A missing file reads as no lines, the same as an empty one. A last line without its line feed
  // is counted as well.
  std::vector<std::string> lines(const std::string& name) const {
    std::ifstream in(at(name));
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }

  support::TempDir dir_;
};

// The log is one object per process, so tests of its first state run in a
// fresh process of their own.
class LogFreshProcessTest : public LogTest {
 protected:
  // The threadsafe style starts the test program anew for the child instead of just forking, so
  // the log there has not been touched by tests that ran earlier in this process.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The ++built inside the message shows whether the macro evaluates its arguments. Four writes with
// the log off must leave it at 0; the fifth, after a usable init, makes it 1 and the file two
// lines long: the creation line and the message.
TEST_F(LogFreshProcessTest, OffUntilInitNamesAFileAndDebugIsTrue) {
  EXPECT_EXIT(
      {
        int built = 0;
        const auto write = [&] { TVRL_LOG_DEBUG("x", 1, L"line " << ++built); };
        write();
        Log::init(L"");
        write();
        Log::init(false, path("off.log"));
        write();
        Log::init(true, L"");
        write();
        const bool quiet = built == 0 && !fs::exists(at("off.log")) &&
                           !Log::logger().isEnabledFor(log4cplus::FATAL_LOG_LEVEL) &&
                           Log::logger().getLogLevel() == log4cplus::OFF_LOG_LEVEL;
        Log::init(true, path("on.log"));
        write();
        const bool ok = quiet && built == 1 && lines("on.log").size() == 2;
        fs::remove_all(dir_.path());  // this process ends here, without destructors
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LogFreshProcessTest, UnusablePathLeavesLogOffWithoutBlocking) {
  // Opening a FIFO for writing blocks until a reader comes, so an init that simply opened its
  // target would hang here. The child runs the body from its start, so it makes these entries for
  // itself too.
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
  fs::create_directory(at("folder"));
  EXPECT_EXIT(
      {
        int built = 0;
        for (const auto& target : {path("fifo"), path("folder"), path("absent/x.log"), std::wstring(L"/dev/null")}) {
          Log::init(target);
          TVRL_LOG_DEBUG("x", 1, L"line " << ++built);
        }
        const bool ok = built == 0 && fs::is_fifo(at("fifo"));
        fs::remove_all(dir_.path());  // this process ends here, without destructors
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LogTest, InitEmptiesTheFileAndWritesTheFormat) {
  // An earlier log of the component is emptied and reused.
  std::ofstream(at("app.log")) << "12/19/26 14:05:33    - 日志创建成功 [..\\..\\src\\Biz\\Log:47]\nold line 2\n";
  // Attached before init so that it also receives the creation line; init has to leave appenders
  // it did not add in place.
  auto recorder = log4cplus::SharedAppenderPtr(new EventRecorder);
  Log::logger().addAppender(recorder);

  Log::init(path("app.log"));
  TVRL_LOG_DEBUG("component\\Uploader", 61, L"本地文件不存在 " << 42 << L" /路径/a.txt");
  const std::time_t now = std::time(nullptr);

  const auto got = lines("app.log");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(match(got[0], kFirstLine).empty()) << got[0];
  // The raw string begins with the parenthesis that closes the group around the stamp. Group 1 is
  // the time, 2 the message, 3 the source name and 4 the line number.
  const auto parts = match(got[1], "(" + std::string(kStamp) + R"()    - (.*) \[(.*):([0-9]+)\])");
  ASSERT_EQ(parts.size(), 5u) << got[1];
  EXPECT_EQ(parts[2], "本地文件不存在 42 /路径/a.txt");
  EXPECT_EQ(parts[3], "component\\Uploader");
  EXPECT_EQ(parts[4], "61");

  // The time is UTC: it matches gmtime of now within a few seconds.
  std::tm stamp{};
  // timegm reads the broken-down time as UTC, so a stamp in local time would be off by the zone's
  // whole offset, far beyond the five seconds allowed.
  ASSERT_NE(strptime(parts[1].c_str(), "%m/%d/%y %H:%M:%S", &stamp), nullptr);
  EXPECT_LE(std::abs(static_cast<long>(timegm(&stamp) - now)), 5L) << parts[1];

  const auto events = static_cast<EventRecorder&>(*recorder).events();
  // The logger is shared by the whole process, and other tests count its appenders.
  Log::logger().removeAppender(recorder);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, log4cplus::WARN_LOG_LEVEL);
  EXPECT_EQ(events[1].first, log4cplus::DEBUG_LOG_LEVEL);
}

// Two lines in each file prove both halves: the first file gets nothing after the switch, and
// naming the second file twice neither keeps its old message nor writes new ones double through a
// leftover appender.
TEST_F(LogTest, SecondInitReplacesTheFile) {
  Log::init(path("first.log"));
  TVRL_LOG_DEBUG("a", 1, L"to first");
  Log::init(path("second.log"));
  TVRL_LOG_DEBUG("a", 2, L"to second");
  Log::init(path("second.log"));  // the same file again: emptied, lines once
  TVRL_LOG_DEBUG("a", 3, L"to second again");

  const auto first = lines("first.log");
  ASSERT_EQ(first.size(), 2u);
  EXPECT_NE(first[1].find("to first [a:1]"), std::string::npos);
  const auto second = lines("second.log");
  ASSERT_EQ(second.size(), 2u);
  EXPECT_FALSE(match(second[0], kFirstLine).empty()) << second[0];
  EXPECT_NE(second[1].find("to second again [a:3]"), std::string::npos) << second[1];
  EXPECT_EQ(Log::logger().getAllAppenders().size(), 1u);
}

// A failed init does not fall back to the file that worked before: kept.log ends with its creation
// line, and the message is not even built.
TEST_F(LogTest, ReinitWithAnUnusablePathStopsTheEarlierFile) {
  fs::create_directory(at("folder"));
  Log::init(path("kept.log"));
  Log::init(path("folder"));
  int built = 0;
  TVRL_LOG_DEBUG("a", 1, L"nowhere " << ++built);
  EXPECT_EQ(built, 0);
  EXPECT_EQ(lines("kept.log").size(), 1u);
  EXPECT_TRUE(Log::logger().getAllAppenders().empty());
}

// The page names the log file: it must not be able to empty a file of the
// user's that is no log of this component.
TEST_F(LogTest, OnlyANewFileOrAnEarlierLogIsTaken) {
  const std::string ourFirstLine = "01/02/26 03:04:05    - 日志创建成功 [..\\..\\src\\Biz\\Log:47]\n";
  std::ofstream(at("earlier.log")) << ourFirstLine << "line\n";
  std::ofstream(at("report.txt")) << "the user's own text\n";
  // Differs from a real first line just in the source name, so matching the stamp and the text is
  // not enough to be taken.
  std::ofstream(at("almost.log")) << "01/02/26 03:04:05    - 日志创建成功 [elsewhere:47]\n";
  std::ofstream(at("empty.txt"));
  // The target alone would be accepted, but a link to it is refused.
  fs::create_symlink(at("earlier.log"), at("link.log"));
  struct Case {
    const char* name;
    bool taken;
  } cases[] = {
      {"new.log", true},     {"earlier.log", true}, {"report.txt", false},
      {"almost.log", false}, {"empty.txt", false},  {"link.log", false},
  };
  // The cases share one logger, so a refused name right after a taken one also proves that the
  // earlier file is let go.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = fs::exists(at(c.name)) ? support::readWholeFile(at(c.name)) : "";
    ::testing::internal::CaptureStderr();
    Log::init(path(c.name));
    TVRL_LOG_DEBUG("a", 1, L"written");
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (c.taken) {
      const auto got = lines(c.name);
      ASSERT_EQ(got.size(), 2u);
      EXPECT_FALSE(match(got[0], kFirstLine).empty()) << got[0];
      EXPECT_TRUE(said.empty()) << said;
    } else {
      EXPECT_EQ(support::readWholeFile(at(c.name)), before);
      EXPECT_FALSE(Log::logger().isEnabledFor(log4cplus::DEBUG_LOG_LEVEL));
      // One line on standard error says the log stays off.
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
      EXPECT_NE(said.find(at(c.name)), std::string::npos) << said;
    }
  }
  EXPECT_EQ(support::readWholeFile(at("earlier.log")).find("line\n"), std::string::npos);
  // A NUL would cut the path to the user's file.
  ::testing::internal::CaptureStderr();
  // The NUL is added as a counted string, since a literal would end at it. Read as a C string the
  // path would be report.txt, while its visible end is .log.
  Log::init(path("report.txt") + std::wstring(1, L'\0') + L".log");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(support::readWholeFile(at("report.txt")), "the user's own text\n");
  EXPECT_FALSE(Log::logger().isEnabledFor(log4cplus::DEBUG_LOG_LEVEL));
}

TEST_F(LogTest, LinesAreFlushedAtOnce) {
  Log::init(path("flush.log"));
  TVRL_LOG_DEBUG("a", 9, L"visible now");
  // Read while the appender still holds the file open.
  const auto got = lines("flush.log");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[1].find("visible now"), std::string::npos);
}

TEST_F(LogTest, ConcurrentWritersProduceWholeLines) {
  Log::init(path("threads.log"));
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  // Each of these characters takes three bytes in UTF-8, so a line carries 600 bytes of filler and
  // interleaved writes would break the pattern.
  const std::wstring filler(200, L'文');
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        // The writer re-enters the lock, as nested writers do.
        std::lock_guard<Tavrel::Threading::CriticalSection> outer(Log::instance().lock());
        TVRL_LOG_DEBUG("worker", t, L"t" << t << L" i" << i << L" " << filler);
      }
    });
  }
  for (auto& w : writers) w.join();

  const auto got = lines("threads.log");
  ASSERT_EQ(got.size(), 1u + kThreads * kLines);
  // The parentheses make the count apply to the whole character; matched bytewise, a bare repeat
  // would cover just its last byte. They also take group 3, which moves the source's thread number
  // to group 4.
  const std::string line = std::string(kStamp) + R"(    - t([0-9]+) i([0-9]+) (文){200} \[worker:([0-9]+)\])";
  std::map<int, int> nextPerThread;
  // Starts at 1 to skip the creation line. A thread's counter starts at 0 in the map, so its first
  // line must say i0.
  for (size_t n = 1; n < got.size(); ++n) {
    const auto parts = match(got[n], line);
    ASSERT_EQ(parts.size(), 5u) << got[n];
    const int t = std::stoi(parts[1]);
    EXPECT_EQ(std::stoi(parts[4]), t);
    EXPECT_EQ(std::stoi(parts[2]), nextPerThread[t]++);  // each thread's lines in order, none lost
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(nextPerThread[t], kLines);
}

TEST(TraceValue, FormatsNameColonValueLineFeed) {
  std::vector<std::string> captured;
  // The sink captures a local vector by reference, so the previous sink has to be restored before
  // the test returns.
  const auto previous = platform::setTraceSink([&](const std::string& text) { captured.push_back(text); });
  traceValue("count", 42);
  traceValue("negative", -7);
  traceValue("flag", true);
  traceValue("flag", false);
  traceValue("path", std::string("/a b/中.txt"));
  traceValue("literal", "check error");
  platform::setTraceSink(previous);
  const std::vector<std::string> expected = {"count:42\n", "negative:-7\n", "flag:1\n", "flag:0\n",
                                             "path:/a b/中.txt\n", "literal:check error\n"};
  EXPECT_EQ(captured, expected);
}

// The log is on when the second value is traced, so its absence from the file is not just the
// effect of a disabled logger.
TEST(TraceValue, SilentWithoutSinkAndNotInTheLog) {
  traceValue("nobody", 1);  // no sink: must simply return
  support::TempDir dir;
  Log::init(dir.wfile("t.log"));
  traceValue("hidden", 5);
  EXPECT_EQ(support::readWholeFile(dir.file("t.log")).find("hidden"), std::string::npos);
}

}  // namespace
