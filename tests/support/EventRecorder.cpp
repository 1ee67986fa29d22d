#include "support/EventRecorder.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <json/reader.h>

#include "Biz/JobThreads.h"

namespace support {

struct EventRecorder::State {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> texts;
  std::vector<Json::Value> messages;
};

EventRecorder::EventRecorder() : state_(std::make_shared<State>()) {}

std::function<void(const std::string&)> EventRecorder::sender() const {
  // The lambda needs this local copy: capturing the member would capture the recorder itself.
  std::shared_ptr<State> state = state_;
  return [state](const std::string& text) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
    // Parsing is done before the lock is taken, so senders don't hold each other up with it. Both
    // vectors grow under one lock and thus keep the same order.
    std::lock_guard<std::mutex> guard(state->lock);
    state->texts.push_back(text);
    state->messages.push_back(value);
    state->changed.notify_all();
  };
}

std::optional<Json::Value> EventRecorder::waitFor(const std::string& name, int timeoutMs,
                                                  const std::optional<std::string>& id) {
  std::unique_lock<std::mutex> guard(state_->lock);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Messages that don't match are passed for good. After "a", "b" arrived, waiting for "b" and
    // then for "a" finds only a later "a".
    for (; cursor_ < state_->messages.size(); ++cursor_) {
      const Json::Value& message = state_->messages[cursor_];
      if (message["name"].asString() == name && (!id || message["id"].asString() == *id)) {
        return state_->messages[cursor_++];
      }
    }
    // The deadline is fixed before the loop, so other messages don't extend the wait. If one
    // arrives just as the time runs out, cursor_ is short of the end and the loop scans once more
    // before giving up.
    if (state_->changed.wait_until(guard, deadline) == std::cv_status::timeout &&
        cursor_ == state_->messages.size()) {
      return std::nullopt;
    }
  }
}

bool EventRecorder::waitCount(const std::string& name, size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> guard(state_->lock);
  return state_->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
    size_t n = 0;
    // Counts from the first message each time, so messages that waitFor has passed are included.
    for (const auto& message : state_->messages) n += message["name"].asString() == name;
    return n >= count;
  });
}

bool EventRecorder::nothingMoreOnceJobsEnd(int timeoutMs) {
  const size_t seen = all().size();
  return Tavrel::Threading::waitForJobThreads(std::chrono::milliseconds(timeoutMs)) && all().size() == seen;
}

std::vector<Json::Value> EventRecorder::all() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->messages;
}

std::vector<Json::Value> EventRecorder::named(const std::string& name) const {
  std::vector<Json::Value> out;
  // all() locks the mutex itself and returns a copy, so this method must not hold the lock when it
  // calls it.
  for (const auto& message : all()) {
    if (message["name"].asString() == name) out.push_back(message);
  }
  return out;
}

std::vector<std::string> EventRecorder::texts() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->texts;
}

}  // namespace support
