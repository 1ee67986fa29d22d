// The control's developer traces (platform/Trace) go to the debugger
// output as OutputDebugStringA writes it: one call per trace, its text in
// code page 936. Only a Wine thread may call Win32, so a trace made on one
// (a page's thread, where every command runs, or the event relay's) is
// written at once, and one made on an engine job thread is handed to the
// event relay's thread, which writes it (or drops it when no relay runs).
//
// install() runs on a page's thread whenever an object is made there: it
// marks that thread as a Wine thread and installs the sink once per
// process. Thread-safe.
#pragma once

#include <string>

class DebuggerTrace {
 public:
  static void install();
  // The calling thread is a Wine thread: traces made on it are written on it.
  static void markWineThread();
  // Writes one trace (UTF-8); on a Wine thread only.
  static void write(const std::string& utf8);
};
