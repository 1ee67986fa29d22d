/*
 * Runs a WebSocket client whose network loop lives on its own thread, while the caller's thread
 * sees plain blocking calls. Handlers on the network thread change the state, message queue and
 * pong list through update(), which takes the mutex and wakes whoever waits on the condition
 * variable. Sends, pings and closes go the other way, posted to the io_service so that they run on
 * the network thread. A successful connect() has to come first, because the posted work uses the
 * handle it stores.
 */
#include "support/WsClient.h"

#include <chrono>
#include <future>

namespace support {
namespace {

std::chrono::milliseconds ms(int value) { return std::chrono::milliseconds(value); }

}  // namespace

WsClient::WsClient() {
  client_.clear_access_channels(websocketpp::log::alevel::all);
  client_.clear_error_channels(websocketpp::log::elevel::all);
  // A page takes messages of any size: the full form of a large folder
  // lists every file.
  client_.set_max_message_size(size_t{1} << 30);
  client_.init_asio();
  // Without perpetual mode run() would return as soon as it had no work, which is the case before
  // the first connect(). It is therefore set before the thread starts.
  client_.start_perpetual();
  thread_ = std::thread([this] { client_.run(); });
}

WsClient::~WsClient() {
  // The close handshake needs the network loop, so it comes before the loop is stopped. The join
  // then ensures that no handler touches the members while they are destroyed.
  close();
  client_.stop_perpetual();
  client_.stop();
  thread_.join();
}

bool WsClient::connect(uint16_t port, const std::string& origin, const std::string& resource,
                       int timeoutMs) {
  websocketpp::lib::error_code ec;
  const Client::connection_ptr connection =
      client_.get_connection("ws://127.0.0.1:" + std::to_string(port) + resource, ec);
  if (ec) return false;
  if (!origin.empty()) connection->replace_header("Origin", origin);

  connection->set_open_handler([this](websocketpp::connection_hdl) {
    update([this] { state_ = State::kOpen; });
  });
  connection->set_fail_handler([this](websocketpp::connection_hdl h) {
    const int status = client_.get_con_from_hdl(h)->get_response_code();
    update([this, status] {
      httpStatus_ = status;
      state_ = State::kFailed;
    });
  });
  connection->set_close_handler([this](websocketpp::connection_hdl h) {
    const int code = client_.get_con_from_hdl(h)->get_remote_close_code();
    update([this, code] {
      closeCode_ = code;
      state_ = State::kClosed;
    });
  });
  connection->set_message_handler([this](websocketpp::connection_hdl, Client::message_ptr m) {
    // The payload moves out: a folder's form is tens of MiB.
    update([this, &m] { messages_.push_back(std::move(m->get_raw_payload())); });
  });
  connection->set_pong_handler([this](websocketpp::connection_hdl, std::string payload) {
    update([this, &payload] { pongs_.push_back(std::move(payload)); });
  });

  {
    // Set before the connection starts: a handler may fire at once, and its result must not be
    // overwritten. The wait below would also end immediately on kIdle.
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = State::kConnecting;
    handle_ = connection->get_handle();
  }
  client_.connect(connection);
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, ms(timeoutMs), [this] { return state_ != State::kConnecting; });
  return state_ == State::kOpen;
}

bool WsClient::send(const std::string& payload, websocketpp::frame::opcode::value opcode) {
  // Everything touching the connection runs on the client's own thread.
  auto result = std::make_shared<std::promise<bool>>();
  std::future<bool> sent = result->get_future();
  // The payload is copied and the promise shared because the wait below can give up after 5 s with
  // this handler still queued.
  client_.get_io_service().post([this, payload, opcode, result] {
    websocketpp::lib::error_code ec;
    client_.send(handle_, payload, opcode, ec);
    result->set_value(!ec);
  });
  return sent.wait_for(ms(5000)) == std::future_status::ready && sent.get();
}

bool WsClient::sendText(const std::string& text) { return send(text, websocketpp::frame::opcode::text); }

bool WsClient::sendBinary(const std::string& bytes) {
  return send(bytes, websocketpp::frame::opcode::binary);
}

std::optional<std::string> WsClient::receive(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, ms(timeoutMs),
                    [this] { return !messages_.empty() || state_ != State::kOpen; });
  // The queue decides, not the state: messages that arrived before a close are still handed out,
  // one per call.
  if (messages_.empty()) return std::nullopt;
  std::string message = std::move(messages_.front());
  messages_.pop_front();
  return message;
}

bool WsClient::ping(const std::string& payload, int timeoutMs) {
  client_.get_io_service().post([this, payload] {
    websocketpp::lib::error_code ec;
    client_.ping(handle_, payload, ec);
  });
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, ms(timeoutMs), [this, &payload] {
    // Pongs are never removed from the list, so a payload used earlier matches at once.
    for (const std::string& pong : pongs_)
      if (pong == payload) return true;
    return false;
  });
}

bool WsClient::quietUntilPong(int timeoutMs) {
  // The counter makes each payload new: "quiet 1", then "quiet 2", so an older pong can't satisfy
  // the wait.
  const std::string payload = "quiet " + std::to_string(++quietPings_);
  if (!ping(payload, timeoutMs)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // Messages left unread from earlier count too, so take expected replies with receive() first.
  return messages_.empty();
}

void WsClient::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Makes a repeated close, or one without an open connection, return at once.
    if (state_ != State::kOpen) return;
  }
  client_.get_io_service().post([this] {
    websocketpp::lib::error_code ec;
    client_.close(handle_, websocketpp::close::status::normal, "", ec);
  });
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, ms(5000), [this] { return state_ != State::kOpen; });
}

bool WsClient::open() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_ == State::kOpen;
}

bool WsClient::waitClosed(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Only kClosed ends this wait early; after a failed handshake it runs the full timeout and
  // returns false.
  return changed_.wait_for(lock, ms(timeoutMs), [this] { return state_ == State::kClosed; });
}

int WsClient::closeCode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Stays 0 until the close handler has run, so call waitClosed() first.
  return closeCode_;
}

}  // namespace support
