/*
 * Keeps one process-wide sink behind a mutex and passes trace lines to it.
 */
#include "platform/Trace.h"

#include <mutex>

#include "platform/Encoding.h"

namespace platform {
namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

TraceSink& currentSink() {
  static TraceSink sink;
  return sink;
}

}  // namespace

void trace(const std::string& utf8Line) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  // The sink runs with the mutex held, so its calls never overlap, and it must not call trace() or
  // setTraceSink() itself.
  if (currentSink()) currentSink()(utf8Line);
}

void trace(const std::wstring& line) { trace(toUtf8(line)); }

TraceSink setTraceSink(TraceSink sink) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  TraceSink previous = std::move(currentSink());
  currentSink() = std::move(sink);
  return previous;
}

}  // namespace platform
