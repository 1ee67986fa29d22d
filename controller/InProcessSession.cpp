#include "controller/InProcessSession.h"

#include <utility>

#include <json/reader.h>

#include "controller/InProcessHost.h"
#include "controller/SinkBinding.h"
#include "controller/UploadRegistry.h"

namespace {

// Made after the process-wide state, so destroyed before it when the module
// is unloaded: no job thread may run in an unloaded module or use libcurl
// after its last clean-up.
struct ModuleEnd {
  ~ModuleEnd() {
    InProcessHost::instance()->registry().stopAll();
    EngineLife::end();
  }
};

HostPolicy withHostLock(HostPolicy policy, InProcessHost& host) {
  policy.settingsLock = &host.settingsLock();
  return policy;
}

}  // namespace

InProcessSession::InProcessSession(HostPolicy policy, JsonCallback reply, SinkBinding::TextDelivery event)
    : page_(InProcessHost::instance()->settings(), InProcessHost::instance()->registry(), std::move(reply),
            withHostLock(std::move(policy), *InProcessHost::instance())),
      binding_(SinkBinding::make(std::move(event))) {
  InProcessHost::instance()->registry().bindSink(binding_);
}

void InProcessSession::stopJobsAtUnload() {
  InProcessHost::instance();
  static ModuleEnd moduleEnd;
}

InProcessSession::~InProcessSession() { unbind(); }

void InProcessSession::unbind() { InProcessHost::instance()->registry().clearSink(binding_); }

void InProcessSession::post(const char* text, size_t size) {
  try {
    Json::Value command;
    Json::Reader reader;
    if (!reader.parse(text, text + size, command) || !command.isObject()) return;
    page_.dispatch(std::move(command));
  } catch (...) {
    // What the handler did so far stays done.
  }
}
