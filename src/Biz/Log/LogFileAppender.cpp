/*
 * Turns each event into one string through the layout, then hands it to the open file in a single
 * write; closing drops that file.
 */
#include "Biz/Log/LogFileAppender.h"

#include <log4cplus/layout.h>

#include <sstream>
#include <utility>

LogFileAppender::LogFileAppender(platform::File file) : file_(std::move(file)) {}

// Called here because the base destructor can no longer reach this class's close().
LogFileAppender::~LogFileAppender() { destructorImpl(); }

void LogFileAppender::close() {
  file_ = platform::File();
  closed = true;
}

void LogFileAppender::append(const log4cplus::spi::InternalLoggingEvent& event) {
  std::ostringstream line;
  layout->formatAndAppend(line, event);
  const std::string text = line.str();
  file_.writeAll(text.data(), text.size());
}
