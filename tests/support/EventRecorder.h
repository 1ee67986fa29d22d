// Collects the messages a controller sends to its page when a test drives
// it in-process: its sender() is the controller's text sender, and the
// recorded texts are parsed as JSON. The sender may be called from any
// thread (job threads send events); it holds the recorder's state, not the
// recorder, so a late event after the test ended is harmless.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

namespace support {

class EventRecorder {
 public:
  EventRecorder();

  std::function<void(const std::string&)> sender() const;

  // Waits for a message named `name` (with that "id", when given) that
  // arrived after the previous waitFor's match; nothing after `timeoutMs`.
  std::optional<Json::Value> waitFor(const std::string& name, int timeoutMs = 10000,
                                     const std::optional<std::string>& id = std::nullopt);
  // Waits until `count` messages named `name` have arrived, counting from
  // the first message; false after `timeoutMs`.
  bool waitCount(const std::string& name, size_t count, int timeoutMs = 10000);
  // True when nothing more arrives: once no job thread runs
  // (Tavrel::Threading::waitForJobThreads), every event a job sent has been
  // recorded. False when one came, or jobs still run after `timeoutMs`.
  bool nothingMoreOnceJobsEnd(int timeoutMs = 20000);
  // Every message so far, and those named `name`.
  std::vector<Json::Value> all() const;
  std::vector<Json::Value> named(const std::string& name) const;
  // The raw texts as sent.
  std::vector<std::string> texts() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  size_t cursor_ = 0;
};

}  // namespace support
