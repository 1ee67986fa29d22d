// The page side of the protocol for end-to-end tests and benchmarks: a
// WebSocket connection to brd6.svr that sends commands as JSON objects and
// reads replies and events as parsed JSON, keeping every message with its
// arrival time. One object per connection, used from one test thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "support/WsClient.h"

namespace support {

class PageSession {
 public:
  struct Received {
    Json::Value message;
    std::chrono::steady_clock::time_point at;
  };

  // Connects and takes the server's greeting (load_complete_edge).
  bool connect(uint16_t port, int timeoutMs = 5000);
  bool send(const Json::Value& command);
  // Sends init with `config`; true once load_complete arrived.
  bool init(const Json::Value& config, int timeoutMs = 5000);
  // The next message, parsed; nothing on timeout or when it is no JSON.
  std::optional<Json::Value> next(int timeoutMs = 5000);
  // Reads until a message named `name` arrives (whose "id" is `id`, when
  // given) and returns it; nothing when none arrives in time.
  std::optional<Json::Value> waitFor(const std::string& name, int timeoutMs = 10000,
                                     const std::optional<std::string>& id = std::nullopt);
  // Reads until a message whose text holds `marker` arrives and returns
  // that text as sent, neither parsed nor kept: for messages of hundreds of
  // megabytes. Other messages are read as next() reads them.
  std::optional<std::string> waitForText(const std::string& marker, int timeoutMs = 10000);
  // No reply to the commands sent so far is still to come (WsClient).
  bool quietUntilPong() { return ws_.quietUntilPong(); }
  // Reads and keeps every reply to the commands sent so far: they all come
  // before the pong of a ping sent now (WsClient::quietUntilPong). False
  // when no pong came.
  bool readReplies(int timeoutMs = 5000);
  void close() { ws_.close(); }

  // Every message read so far, in arrival order.
  const std::vector<Received>& received() const { return received_; }
  // Those named `name`.
  std::vector<Received> named(const std::string& name) const;
  void forget() { received_.clear(); }

 private:
  // Parses a message and keeps it; nothing when it is no JSON.
  std::optional<Json::Value> keep(const std::string& text);

  WsClient ws_;
  int replyPings_ = 0;
  std::vector<Received> received_;
};

// A command {"name": name} to fill in.
Json::Value command(const std::string& name);

}  // namespace support
