#include "support/PageSession.h"

#include <memory>

#include <json/reader.h>

#include "Biz/JsonWriter.h"

namespace support {

bool PageSession::connect(uint16_t port, int timeoutMs) {
  if (!ws_.connect(port, "", "/", timeoutMs)) return false;
  auto greeting = next(timeoutMs);
  return greeting && (*greeting)["name"].asString() == "load_complete_edge";
}

bool PageSession::send(const Json::Value& command) { return ws_.sendText(writeJson(command)); }

bool PageSession::init(const Json::Value& config, int timeoutMs) {
  Json::Value message = command("init");
  message["config"] = config;
  return send(message) && waitFor("load_complete", timeoutMs).has_value();
}

std::optional<std::string> PageSession::waitForText(const std::string& marker, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    auto text = ws_.receive(static_cast<int>(left));
    if (!text) return std::nullopt;
    if (text->find(marker) != std::string::npos) return text;
    keep(*text);
  }
}

bool PageSession::readReplies(int timeoutMs) {
  if (!ws_.ping("replies " + std::to_string(++replyPings_), timeoutMs)) return false;
  while (std::optional<std::string> text = ws_.receive(0)) keep(*text);
  return true;
}

std::optional<Json::Value> PageSession::next(int timeoutMs) {
  auto text = ws_.receive(timeoutMs);
  if (!text) return std::nullopt;
  return keep(*text);
}

std::optional<Json::Value> PageSession::keep(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, nullptr)) return std::nullopt;
  received_.push_back({value, std::chrono::steady_clock::now()});
  return value;
}

std::optional<Json::Value> PageSession::waitFor(const std::string& name, int timeoutMs,
                                                const std::optional<std::string>& id) {
  // The deadline is fixed once, so other messages arriving in between do not extend the wait. With
  // 10000 ms allowed and 3000 spent on them, the next read gets at most 7000.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto message = next(static_cast<int>(left.count()));
    // Text that is not JSON ends the wait here too, before the deadline.
    if (!message) return std::nullopt;
    if ((*message)["name"].asString() == name && (!id || (*message)["id"].asString() == *id)) {
      return message;
    }
  }
}

std::vector<PageSession::Received> PageSession::named(const std::string& name) const {
  std::vector<Received> out;
  for (const auto& entry : received_) {
    if (entry.message["name"].asString() == name) out.push_back(entry);
  }
  return out;
}

Json::Value command(const std::string& name) {
  Json::Value message(Json::objectValue);
  message["name"] = name;
  return message;
}

}  // namespace support
