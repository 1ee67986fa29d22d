// A log4cplus appender that writes each formatted event straight into one
// file that is already open, so nothing between the check of a log path and
// the writing can swap the file (log4cplus's own file appender opens by
// name). Every event is one write() call: the line is on disk at once.
//
// Thread-safety: log4cplus serialises append() and close() per appender.
#pragma once

#include <log4cplus/appender.h>

#include "platform/File.h"

class LogFileAppender : public log4cplus::Appender {
 public:
  explicit LogFileAppender(platform::File file);
  ~LogFileAppender() override;

  void close() override;

 protected:
  void append(const log4cplus::spi::InternalLoggingEvent& event) override;

 private:
  platform::File file_;
};
