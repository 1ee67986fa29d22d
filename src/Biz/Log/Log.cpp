#include "Biz/Log/Log.h"

#include <log4cplus/fileappender.h>
#include <log4cplus/layout.h>

#include <boost/format.hpp>

#include <memory>

#include "platform/File.h"
#include "platform/Trace.h"

namespace {

constexpr const char* kPattern = "%d{%m/%d/%y %H:%M:%S}    - %m [%l]%n";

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
  // Created through the file layer first, so a FIFO, device or directory is
  // refused rather than opened (a FIFO would block this thread for good).
  if (!platform::File::create(path).isOpen()) return;

  appender_ = log4cplus::SharedAppenderPtr(
      new log4cplus::FileAppender(platform::toUtf8(path), std::ios_base::trunc, true));
  appender_->setLayout(std::make_unique<log4cplus::PatternLayout>(kPattern));
  logger_.addAppender(appender_);
  logger_.setLogLevel(log4cplus::ALL_LOG_LEVEL);
  if (logger_.isEnabledFor(log4cplus::WARN_LOG_LEVEL)) {
    write(log4cplus::WARN_LOG_LEVEL, "日志创建成功", "..\\..\\src\\Biz\\Log", 47);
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
