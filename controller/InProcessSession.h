// One page of an in-process host (a COM control object, a plug-in
// instance): its page controller over the process's InProcessHost with the
// host's policy, its place in the process-wide event sink, and its hold on
// the engine's life. The host keeps only what is its own: how a text reaches
// the page, and on which thread.
//
// Creating a session binds the event sink to it, so the newest session
// receives every engine event of the process; destroying it (or unbind())
// clears the sink when it is still bound here. Each session holds libcurl's
// global state from creation to teardown (EngineLife); its last clean-up
// waits until no job thread runs.
//
// `reply` receives the replies of this session's commands, on the command
// thread, from inside post(). `event` receives engine events as their JSON
// texts on any thread, also after the session is gone if the delivery began
// before: it must reach the host only through state it shares (SinkBinding).
// Thread-safety: everything but the event delivery on the host's command
// thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include <json/value.h>

#include "Biz/EngineLife.h"
#include "controller/HostPolicy.h"
#include "controller/JsonCallback.h"
#include "controller/PageController.h"
#include "controller/SinkBinding.h"

class InProcessSession {
 public:
  InProcessSession(HostPolicy policy, JsonCallback reply, SinkBinding::TextDelivery event);
  ~InProcessSession();
  InProcessSession(const InProcessSession&) = delete;
  InProcessSession& operator=(const InProcessSession&) = delete;

  // Clears the event sink when it is still bound here: the page is gone
  // before the host object.
  void unbind();

  // Parses one command text and runs its handler. Never throws: a text that
  // is not a JSON object, an unknown name, a member of the wrong type or a
  // handler's failure end the command there, with what it did so far done.
  void post(const char* text, size_t size);

  PageController& page() { return page_; }

  // For a module that cannot refuse to be unloaded while jobs run (the
  // plug-in): when it is unloaded, every registered job is stopped, so that
  // it keeps its state file, and the job threads get up to
  // EngineLife::kEndWait to end before libcurl's global state goes. Call
  // it before the first session. A module that refuses instead (the COM
  // control's DllCanUnloadNow) must not: at the process's end its job
  // threads are gone already and nothing may wait for them.
  static void stopJobsAtUnload();

 private:
  EngineLife engine_;
  PageController page_;
  std::shared_ptr<SinkBinding> binding_;
};
