// Developer traces: the channel a debugger would show. Silent unless a sink
// is installed; tests install one to capture what the code traced.
// Thread-safe: trace() may be called from any thread.
#pragma once

#include <functional>
#include <string>

namespace platform {

using TraceSink = std::function<void(const std::string& utf8Line)>;

// Sends one line to the installed sink, if any.
void trace(const std::string& utf8Line);
void trace(const std::wstring& line);

// Installs a sink (an empty function removes it) and returns the previous one.
TraceSink setTraceSink(TraceSink sink);

}  // namespace platform
