// A host for engine jobs run in-process: it holds the settings the jobs
// read, keeps every event they send (as the compact JSON text a page would
// get) and the registry removals they ask for. Thread-safe: jobs call it
// from their own threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "Biz/JsonWriter.h"
#include "Biz/JobThreads.h"
#include "component/UploadHost.h"
#include "component/UploadSettings.h"

namespace enginetest {

class EngineHost : public UploadHost {
 public:
  const UploadSettings& uploadSettings() const override { return settings; }
  // Under settingsLock, as a host whose init may rewrite the record while
  // jobs run copies it.
  void copySettings(UploadSettings& out) const override {
    std::lock_guard<std::mutex> lock(settingsLock);
    out = settings;
  }
  // Rewrites the record under settingsLock, as such a host's init does.
  void rewriteSettings(const std::function<void(UploadSettings&)>& change) {
    std::lock_guard<std::mutex> lock(settingsLock);
    change(settings);
  }

  void sendJson(Json::Value& message) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      texts_.push_back(writeJson(message));
      events_.push_back(message);
      changed_.notify_all();
    }
    if (onEvent) onEvent(message);
  }

  // Kept as the page would read it: the text as sent, and its parse.
  void sendText(std::string text) override {
    Json::Value message;
    Json::Reader().parse(text, message);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      texts_.push_back(std::move(text));
      events_.push_back(message);
      changed_.notify_all();
    }
    if (onEvent) onEvent(message);
  }

  void removeJob(const std::string& id, const std::shared_ptr<Uploader>&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    removed_.push_back(id);
    changed_.notify_all();
  }

  // Waits until the job has removed its entry and its threads have ended:
  // a job removes its entry just before its last event.
  bool waitRemoved(size_t count = 1, int timeoutMs = 20000) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return removed_.size() >= count; }))
        return false;
    }
    return Tavrel::Threading::waitForJobThreads(std::chrono::milliseconds(timeoutMs));
  }

  // Waits for the first event named `name`; null after the timeout.
  Json::Value waitFor(const std::string& name, int timeoutMs = 20000) {
    std::unique_lock<std::mutex> lock(mutex_);
    Json::Value found;
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (const auto& event : events_) {
        if (event["name"].asString() == name) {
          found = event;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  bool waitCount(const std::string& name, size_t count, int timeoutMs = 20000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return countLocked(name) >= count; });
  }

  std::vector<Json::Value> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }
  std::vector<std::string> names() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> result;
    for (const auto& event : events_) result.push_back(event["name"].asString());
    return result;
  }
  // Names other than post_process and md5_process: the job's outcome.
  std::vector<std::string> outcome() const {
    std::vector<std::string> result;
    for (const auto& name : names()) {
      if (name != "post_process" && name != "md5_process") result.push_back(name);
    }
    return result;
  }
  std::vector<std::string> removed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return removed_;
  }

  // Written directly only before a job starts; rewriteSettings() after.
  UploadSettings settings;
  mutable std::mutex settingsLock;
  // Runs on the job's thread after each event is kept; set before the job
  // starts. Lets a test act at a precise point of a job.
  std::function<void(const Json::Value&)> onEvent;

 private:
  size_t countLocked(const std::string& name) const {
    size_t n = 0;
    for (const auto& event : events_) n += event["name"].asString() == name ? 1 : 0;
    return n;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json::Value> events_;
  std::vector<std::string> texts_;
  std::vector<std::string> removed_;
};

}  // namespace enginetest
