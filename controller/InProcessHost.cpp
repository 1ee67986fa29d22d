#include "controller/InProcessHost.h"

#include "controller/UploadRegistry.h"

const std::shared_ptr<InProcessHost>& InProcessHost::instance() {
  // Built after the record and the registry, so destroyed before them.
  static const std::shared_ptr<InProcessHost> host = [] {
    auto made = std::make_shared<InProcessHost>(UploadSettings::instance(), UploadSettings::instanceLock(),
                                                UploadRegistry::instance());
    // Must follow construction: the registry is handed a shared pointer, which the constructor
    // could not make for itself.
    made->registry().setOwner(made);
    return made;
  }();
  return host;
}

InProcessHost::InProcessHost(UploadSettings& settings, std::mutex& settingsLock, UploadRegistry& registry)
    : settings_(settings), settingsLock_(settingsLock), registry_(registry) {}

void InProcessHost::copySettings(UploadSettings& out) const {
  std::lock_guard<std::mutex> lock(settingsLock_);
  out = settings_;
}

void InProcessHost::sendJson(Json::Value& message) { registry_.send(message); }

void InProcessHost::sendText(std::string text) { registry_.sendText(text); }

void InProcessHost::removeJob(const std::string& id, const std::shared_ptr<Uploader>& self) {
  registry_.remove(id, self);
}
