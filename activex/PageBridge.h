// The boundary between the COM glue of the control and the page controller.
// Only plain C++ types cross it, so that the glue (built against the Win32
// headers) and the engine (built natively) never see each other's headers.
//
// One bridge per scriptable object. postMessage() runs on the page's thread.
// The sink is called with every reply and job event as compact JSON text, on
// the thread that produced it (the page's thread for replies, a job thread
// for events); it must not block on the page's thread and must not call
// Win32 from a job thread.
//
// The page names local files by Windows paths and the engine by native
// ones: postMessage() and toPageText() rewrite every "pathLoc" member (and
// the "path" of add_folder_error) with the converter they are given, which
// the glue runs on a Wine thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class ControlHost;

class PageBridge {
 public:
  using TextSink = std::function<void(const std::string& text)>;
  using PathConverter = std::function<std::wstring(const std::wstring& path)>;

  // `browser` is the "browser" text of load_complete; `traceCheckFile`
  // whether check_file writes its developer trace. Initialises libcurl's
  // global state for this object.
  PageBridge(TextSink sink, const std::string& browser, bool traceCheckFile);
  // Stops the sink: nothing is delivered once the destructor has begun.
  // Releases libcurl's global state for this object, or leaves that to
  // releaseLibcurl() while job threads still run.
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Parses one command, rewrites its paths to native ones and runs its
  // handler. Never throws: a text that is not a JSON object, an unknown
  // name, a member of the wrong type or a handler's failure drop the command.
  void postMessage(const std::string& utf8, const PathConverter& toNative);

  // The text the page receives for a message of the sink: its local paths
  // rewritten for the page. A text that does not parse is returned as is.
  static std::string toPageText(const std::string& text, const PathConverter& toPage);

  // Job threads of the engine still running in the process.
  static size_t runningJobThreads();
  // Runs the libcurl clean-ups that gone objects left while job threads
  // ran, once none runs; true when none is left over.
  static bool releaseLibcurl();

 private:
  std::shared_ptr<ControlHost> host_;
};
