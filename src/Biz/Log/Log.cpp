#include "Biz/Log/Log.h"

#include <log4cplus/layout.h>

#include <boost/format.hpp>

#include <cctype>
#include <iostream>
#include <memory>

#include "Biz/Log/LogFileAppender.h"
#include "platform/File.h"
#include "platform/Trace.h"

namespace {

constexpr const char* kPattern = "%d{%m/%d/%y %H:%M:%S}    - %m [%l]%n";
constexpr const char* kFirstMessage = "日志创建成功";
constexpr const char* kFirstSource = "..\\..\\src\\Biz\\Log";
constexpr int kFirstLine = 47;

// Whether `line` is the line that opens every log of this component:
// "MM/DD/YY HH:MM:SS    - 日志创建成功 [..\..\src\Biz\Log:47]".
bool isFirstLogLine(const std::string& line) {
  const std::string stamp = "00/00/00 00:00:00";
  const std::string rest = std::string("    - ") + kFirstMessage + " [" + kFirstSource + ":" +
                           std::to_string(kFirstLine) + "]";
  if (line.size() != stamp.size() + rest.size() || line.compare(stamp.size(), rest.size(), rest) != 0) {
    return false;
  }
  for (size_t i = 0; i < stamp.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    if (stamp[i] == '0' ? !digit : line[i] != stamp[i]) return false;
  }
  return true;
}

// The page names the log file, so it must not be able to empty any file the
// user can write: only a new file, or one that already is a log of this
// component (its first line says so), is taken, and never through a link.
// On refusal `why` says what was wrong.
platform::File openLogFile(const std::wstring& path, const char** why) {
  platform::File file = platform::File::createNew(path);
  if (file.isOpen()) return file;
  file = platform::File::openReadWrite(path);
  if (!file.isOpen()) {
    *why = "cannot be created, or is no regular file";
    return file;
  }
  char head[256];
  const int64_t n = file.read(head, sizeof head);
  const std::string text(head, n > 0 ? static_cast<size_t>(n) : 0);
  const size_t end = text.find('\n');
  if (end == std::string::npos || !isFirstLogLine(text.substr(0, end))) {
    *why = "is no log of this component";
    return platform::File();
  }
  if (!file.truncate()) {
    *why = "cannot be emptied";
    return platform::File();
  }
  return file;
}

template <typename Value>
void traceFormatted(const std::string& name, const Value& value) {
  platform::trace((boost::format("%1%:%2%\n") % name % value).str());
}

}  // namespace

Log::Log() : logger_(log4cplus::Logger::getInstance(platform::toUtf8(name_))) {
  logger_.setLogLevel(log4cplus::OFF_LOG_LEVEL);
}

Log& Log::instance() {
  static Log log;
  return log;
}

log4cplus::Logger& Log::logger() { return instance().logger_; }

void Log::init(const std::wstring& path) {
  if (path.empty()) return;
  instance().start(path);
}

void Log::init(bool debug, const std::wstring& path) {
  if (debug) init(path);
}

void Log::start(const std::wstring& path) {
  std::lock_guard<Tavrel::Threading::CriticalSection> guard(lock_);
  // The earlier file goes first: two appenders would write every line twice.
  if (appender_) {
    logger_.removeAppender(appender_);
    appender_->close();
    appender_ = nullptr;
  }
  logger_.setLogLevel(log4cplus::OFF_LOG_LEVEL);
  // Opened through the file layer, so a FIFO, device or directory is refused
  // rather than opened (a FIFO would block this thread for good).
  const char* why = "";
  platform::File file = openLogFile(path, &why);
  if (!file.isOpen()) {
    std::cerr << "log file refused, logging stays off: " << platform::toUtf8(path) << " " << why << std::endl;
    return;
  }

  appender_ = log4cplus::SharedAppenderPtr(new LogFileAppender(std::move(file)));
  appender_->setLayout(std::make_unique<log4cplus::PatternLayout>(kPattern));
  logger_.addAppender(appender_);
  logger_.setLogLevel(log4cplus::ALL_LOG_LEVEL);
  if (logger_.isEnabledFor(log4cplus::WARN_LOG_LEVEL)) {
    write(log4cplus::WARN_LOG_LEVEL, kFirstMessage, kFirstSource, kFirstLine);
  }
}

void Log::write(log4cplus::LogLevel level, const std::string& message, const char* sourcePath,
                int line) {
  logger_.forcedLog(level, message, sourcePath, line, "");
}

void traceValue(const std::string& name, int32_t value) { traceFormatted(name, value); }
void traceValue(const std::string& name, bool value) { traceFormatted(name, value); }
void traceValue(const std::string& name, const std::string& value) { traceFormatted(name, value); }
void traceValue(const std::string& name, const char* value) {
  traceValue(name, std::string(value ? value : ""));
}
