/*
 * Routes each trace by a per-thread flag: a marked thread converts and writes it itself, any other
 * thread queues it on the event relay.
 */
#include "activex/DebuggerTrace.h"

#include <windows.h>

#include <mutex>

#include "activex/EventRelay.h"
#include "activex/Utf16Text.h"
#include "platform/Trace.h"

namespace {

const UINT kTraceCodePage = 936;

thread_local bool onWineThread = false;

}  // namespace

void DebuggerTrace::markWineThread() { onWineThread = true; }

void DebuggerTrace::install() {
  // Outside call_once, because the flag is per thread while the sink is set once per process.
  markWineThread();
  static std::once_flag once;
  std::call_once(once, [] {
    platform::setTraceSink([](const std::string& utf8) {
      if (onWineThread)
        write(utf8);
      else
        EventRelay::instance().postTrace(utf8);
    });
  });
}

void DebuggerTrace::write(const std::string& utf8) {
  const std::u16string wide = utf8ToUtf16(utf8);
  const int units = static_cast<int>(wide.size());
  // The first call only measures; zero, for empty text or a failure, leaves an empty string to
  // write.
  const int bytes = WideCharToMultiByte(kTraceCodePage, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
  std::string text(bytes > 0 ? bytes : 0, '\0');
  if (bytes > 0) WideCharToMultiByte(kTraceCodePage, 0, wide.data(), units, text.data(), bytes, nullptr, nullptr);
  OutputDebugStringA(text.c_str());
}
