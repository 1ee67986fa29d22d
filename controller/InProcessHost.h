// The host of every job that an in-process host (the COM control, the
// plug-in) starts: the process has one settings record, one registry and
// one of these, whichever control or plug-in instance ran the command. Jobs
// read the record under its lock, send their events into the registry's
// event sink (the newest host instance) and leave that registry when they
// end; their post_error still goes out after a stop was requested.
//
// A host instance is an InProcessSession: its PageController over settings()
// and registry() with a HostPolicy whose settingsLock is settingsLock(), and
// the sink bound when it is created and cleared when it is torn down
// (UploadRegistry). Job threads may outlive every instance: a module waits
// for them (EngineLife) before it is unloaded or cleans up libcurl.
// Thread-safety: every method may be called from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "component/UploadHost.h"

class UploadRegistry;

class InProcessHost : public UploadHost {
 public:
  // The process's host over UploadSettings::instance() and
  // UploadRegistry::instance(), built on first use (thread-safe) and made
  // the owner of that registry, so its jobs get it as their host. It goes
  // before the record and the registry at exit.
  static const std::shared_ptr<InProcessHost>& instance();

  // A host over the given record, lock and registry, which must outlive it.
  // The caller makes it the registry's owner.
  InProcessHost(UploadSettings& settings, std::mutex& settingsLock, UploadRegistry& registry);

  const UploadSettings& uploadSettings() const override { return settings_; }
  void copySettings(UploadSettings& out) const override;
  // Into the registry's event sink; dropped when no instance is bound.
  void sendJson(Json::Value& message) override;
  void sendText(std::string text) override;
  void removeJob(const std::string& id, const std::shared_ptr<Uploader>& self) override;
  bool postsErrorsAfterStop() const override { return true; }

  UploadSettings& settings() { return settings_; }
  std::mutex& settingsLock() { return settingsLock_; }
  UploadRegistry& registry() { return registry_; }

 private:
  UploadSettings& settings_;
  std::mutex& settingsLock_;
  UploadRegistry& registry_;
};
