// What a job needs from the host that started it: the settings to read, the
// page to send events to, and the registry entry to drop when it ends.
//
// The local server implements it once per connection (UploaderNat); an
// in-process host implements it once per process. Jobs hold it through a
// weak reference and lock it only while they use it: a job whose host is
// gone sends nothing more and skips its registry removal.
// Implementations must be callable from any thread.
#pragma once

#include <memory>
#include <string>

namespace Json {
class Value;
}
class Uploader;
class UploadSettings;

class UploadHost {
 public:
  virtual ~UploadHost() = default;

  // The host's settings record. Written only by init, before any job starts.
  virtual const UploadSettings& uploadSettings() const = 0;
  // Sends one event to the host's page.
  virtual void sendJson(Json::Value& message) = 0;
  // Drops the registry entry under `id`; `self` keeps the caller alive
  // through the erase.
  virtual void removeJob(const std::string& id, const std::shared_ptr<Uploader>& self) = 0;
};
