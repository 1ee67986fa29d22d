// The process-wide diagnostic log and the developer traces.
//
// The log is off until init() names a file: every level test fails, so
// writers build no text. Once on, each line is written through log4cplus as
// "MM/DD/YY HH:MM:SS    - message [source:line]" with the time in UTC, and
// flushed at once. The file holds UTF-8 (log4cplus is built with char here;
// messages are built as wide text and converted).
//
// Thread-safety: every member may be called from any thread. Writers hold
// lock() around the level test and the write so that lines never interleave;
// init() takes the same lock while it swaps the file.
#pragma once

#include <log4cplus/appender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>

#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>

#include "Biz/CriticalSection.h"
#include "platform/Encoding.h"

class Log {
 public:
  // Built on first use; lives until exit.
  static Log& instance();
  static log4cplus::Logger& logger();

  // Starts logging into `path` and writes the WARN line that opens every
  // log. The path may name a new file or an earlier log of this component
  // (its first line is that WARN line), which is emptied; any other file, a
  // link, or a path that is no regular file or cannot be created is refused:
  // the log stays off and one line on standard error says so. An empty path
  // changes nothing. A later call replaces the earlier file, so no line is
  // written twice.
  static void init(const std::wstring& path);
  // As init(path), but only when `debug` is true.
  static void init(bool debug, const std::wstring& path);

  // Serialises every writer of the process; re-entrant.
  Tavrel::Threading::CriticalSection& lock() { return lock_; }

  // Writes one DEBUG line from `sourcePath`:`line` when DEBUG is on; `build`
  // (called with a std::wostream&) writes the message and runs only then.
  template <typename Build>
  static void debug(const char* sourcePath, int line, Build&& build) {
    Log& log = instance();
    std::lock_guard<Tavrel::Threading::CriticalSection> guard(log.lock_);
    if (!log.logger_.isEnabledFor(log4cplus::DEBUG_LOG_LEVEL)) return;
    std::wostringstream message;
    build(static_cast<std::wostream&>(message));
    log.write(log4cplus::DEBUG_LOG_LEVEL, platform::toUtf8(message.str()), sourcePath, line);
  }

  virtual ~Log() = default;
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

 private:
  Log();
  void start(const std::wstring& path);
  void write(log4cplus::LogLevel level, const std::string& message, const char* sourcePath, int line);

  log4cplus::Initializer initializer_;  // first: outlives the logger and appender
  const std::wstring name_ = L"Brindle6(x86)";
  log4cplus::Logger logger_;
  Tavrel::Threading::CriticalSection lock_;
  log4cplus::SharedAppenderPtr appender_;
};

// One DEBUG line: TVRL_LOG_DEBUG("component\\Uploader", 61, L"text " << value).
#define TVRL_LOG_DEBUG(sourcePath, line, message) \
  Log::debug((sourcePath), (line), [&](std::wostream& tvrlLogStream) { tvrlLogStream << message; })

// Developer traces "name:value\n" to the platform trace sink, whatever the
// log level; never written to the log file. A boolean prints as 1 or 0.
void traceValue(const std::string& name, int32_t value);
void traceValue(const std::string& name, bool value);
void traceValue(const std::string& name, const std::string& value);
// Keeps a string literal from choosing the bool overload.
void traceValue(const std::string& name, const char* value);
