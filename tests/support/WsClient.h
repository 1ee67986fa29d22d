// A small synchronous WebSocket client for tests, over websocketpp's client
// on its own network thread: connect (with an Origin header when given),
// send text or binary messages, take the next message with a timeout, ping.
// Messages are queued as they arrive, so none is lost between calls.
// One connection per object; the calls are meant for one test thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

namespace support {

class WsClient {
 public:
  WsClient();
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // Opens ws://127.0.0.1:<port><resource>. An empty origin sends no Origin
  // header. False when the handshake fails; httpStatus() then holds the
  // server's answer (403, ...), 0 when there was none.
  bool connect(uint16_t port, const std::string& origin = "", const std::string& resource = "/",
               int timeoutMs = 5000);
  bool sendText(const std::string& text);
  bool sendBinary(const std::string& bytes);
  // The next message, or nothing when none arrives within `timeoutMs` or
  // the connection closed.
  std::optional<std::string> receive(int timeoutMs = 5000);
  // Sends a ping and waits for the pong carrying the same payload.
  bool ping(const std::string& payload, int timeoutMs = 5000);
  // True when the pong of a ping sent now comes back with no message queued
  // before it. The server reads a connection's frames in order and answers
  // each message before it reads the next, so any reply to what was sent
  // earlier would have come first: no fixed wait needed to see that none
  // came. Replies only; events of jobs come when the jobs send them.
  bool quietUntilPong(int timeoutMs = 5000);
  void close();

  bool open() const;
  // Waits until the connection has closed; the close code the server sent.
  bool waitClosed(int timeoutMs = 5000);
  int closeCode() const;
  int httpStatus() const { return httpStatus_; }

 private:
  using Client = websocketpp::client<websocketpp::config::asio_client>;
  enum class State { kIdle, kConnecting, kOpen, kFailed, kClosed };

  bool send(const std::string& payload, websocketpp::frame::opcode::value opcode);
  // Runs `change` under the lock and wakes the waiting test thread.
  template <typename Change>
  void update(Change&& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change();
    changed_.notify_all();
  }

  Client client_;
  std::thread thread_;
  websocketpp::connection_hdl handle_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::kIdle;
  std::deque<std::string> messages_;
  std::deque<std::string> pongs_;
  int quietPings_ = 0;
  int closeCode_ = 0;
  int httpStatus_ = 0;
};

}  // namespace support
