// The boundary between the COM glue of the control and the page controller.
// Only plain C++ types cross it, so that the glue (built against the Win32
// headers) and the engine (built natively) never see each other's headers.
//
// One bridge per scriptable object, over one in-process session: its own
// page controller (picker state, replies) over the process's settings record
// and registry, the process-wide event sink bound to it from construction to
// destruction (so that the newest object receives the events of every job of
// the process), and its hold on libcurl's global state.
//
// postMessage() runs on the page's thread and sends its replies through
// `reply` before it returns. Job events reach `event` on the thread that
// produced them (a job thread, or the page's thread when a job's first step
// runs inside a command); `event` must not block on the page's thread, must
// not call Win32 from a job thread and must reach the object only through
// state it shares, since a delivery may still run after the bridge is gone.
//
// Paths travel as the page and the dialogs write them (Windows paths); the
// platform's host path rule turns them into native ones where they reach
// the OS.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class InProcessSession;

class PageBridge {
 public:
  using TextSink = std::function<void(const std::string& text)>;

  // `browser` is the "browser" text of load_complete; `traceCheckFile`
  // whether check_file writes its developer trace.
  PageBridge(TextSink reply, TextSink event, const std::string& browser, bool traceCheckFile);
  // Clears the sink when it is still bound here; no event is handed to
  // `event` once the destructor has begun. Releases libcurl's global state
  // for this object, or leaves that to releaseLibcurl() while job threads
  // still run.
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Clears the event sink when it is still bound here: the page is gone
  // before the object (its container let go of it).
  void unbind();

  // Parses one command and runs its handler. Never throws: a text that is
  // not a JSON object, an unknown name, a member of the wrong type or a
  // handler's failure drop the command.
  void postMessage(const std::string& utf8);

  // The open_files and open_folders messages (either may be empty) for
  // paths dropped on the page: a record per file and per folder, in
  // order, drive roots skipped; the folders join the process's opened
  // folders.
  static std::vector<std::string> droppedRecords(const std::vector<std::wstring>& paths);

  // Writes to the log that an event could not reach its page.
  static void logDroppedEvent(long result);

  // Job threads of the engine still running in the process.
  static size_t runningJobThreads();
  // Runs the libcurl clean-ups that gone objects left while job threads
  // ran, once none runs; true when none is left over. Never waits: the
  // module refuses to unload meanwhile.
  static bool releaseLibcurl();

 private:
  std::unique_ptr<InProcessSession> session_;
};
