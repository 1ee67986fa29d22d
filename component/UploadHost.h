// What a job needs from the host that started it: the settings to read, the
// page to send events to, and the registry entry to drop when it ends.
//
// This is the seam between the engine and its hosts: the engine knows no
// more of a host than these methods. The local server implements it
// once per connection (UploaderNat); an in-process host implements it once
// per process. The registry that makes a job gives it its host.
//
// Lifetime: jobs hold the host through a weak reference and lock it only
// while they use it, so a host may go while its jobs still run: a job whose
// host is gone sends nothing more and skips its registry removal.
// Threads: every method is called from any job thread, and from the command
// thread when a job's first step fails at once; implementations must be
// thread-safe and must not call back into the job.
#pragma once

#include <memory>
#include <string>

#include "component/UploadSettings.h"

namespace Json {
class Value;
}
class Uploader;

class UploadHost {
 public:
  virtual ~UploadHost() = default;

  // The host's settings record. In the local server written only by init,
  // before any job starts.
  virtual const UploadSettings& uploadSettings() const = 0;
  // A job's copy of the settings. A host whose init may write the record
  // while jobs run copies it under the lock that init writes under.
  virtual void copySettings(UploadSettings& out) const { out = uploadSettings(); }
  // Sends one event to the host's page.
  virtual void sendJson(Json::Value& message) = 0;
  // Sends one event already written as text, exactly as sendJson would
  // write it (writeJson: compact, one trailing newline): for events too
  // large to build as a Json::Value. Taken by value, so that the text's one
  // copy can be moved on.
  virtual void sendText(std::string text) = 0;
  // Drops the registry entry under `id`; `self` keeps the caller alive
  // through the erase.
  virtual void removeJob(const std::string& id, const std::shared_ptr<Uploader>& self) = 0;
  // Whether a job's post_error still goes out after a stop was requested
  // (the in-process hosts) instead of being silenced by it.
  virtual bool postsErrorsAfterStop() const { return false; }
};
