#include "edge/EdgeServer.h"

#include <iostream>
#include <utility>

#include <boost/algorithm/string/predicate.hpp>
#include <json/reader.h>
#include <json/value.h>

#include "Biz/JsonWriter.h"
#include "controller/UploaderNat.h"
#include "platform/ProcessMemory.h"

namespace {

bool isSecretKey(const std::string& key) {
  for (const char* secret : {"authpass", "cookie", "authorization", "proxy-authorization"}) {
    if (boost::algorithm::iequals(key, secret)) return true;
  }
  return false;
}

// The command as echoed on standard output: passwords, cookies and
// credentials (a page field "Authorization" travels as that header),
// wherever they appear, are replaced.
Json::Value masked(const Json::Value& value) {
  if (value.isObject()) {
    Json::Value copy(Json::objectValue);
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string name = it.name();
      copy[name] = isSecretKey(name) ? Json::Value("***") : masked(*it);
    }
    return copy;
  }
  if (value.isArray()) {
    Json::Value copy(Json::arrayValue);
    for (const Json::Value& item : value) copy.append(masked(item));
    return copy;
  }
  return value;
}

}  // namespace

EdgeServer::EdgeServer(OriginPolicy origins) : origins_(std::move(origins)) {}

EdgeServer::~EdgeServer() {
  // Jobs may outlive the server; their controllers must not reach it.
  for (auto& entry : connectionMap_) entry.second->setTextSender(nullptr);
}

bool EdgeServer::run(uint16_t port, std::string* error) {
  try {
    return serve(port, error);
  } catch (const websocketpp::exception& e) {
    std::cout << e.what() << std::endl;
    *error = e.what();
  } catch (const std::exception& e) {
    std::cout << "other exception" << std::endl;
    *error = e.what();
  } catch (...) {
    std::cout << "other exception" << std::endl;
    *error = "other exception";
  }
  return false;
}

bool EdgeServer::serve(uint16_t port, std::string* error) {
  endpoint_.set_access_channels(websocketpp::log::alevel::all);
  endpoint_.clear_access_channels(websocketpp::log::alevel::frame_payload);

  websocketpp::lib::error_code ec;
  endpoint_.init_asio(ec);
  if (ec) {
    *error = ec.message();
    return false;
  }
  // Linux refuses to bind a port that closed connections still hold in
  // TIME_WAIT; a listener on the port still makes bind fail.
  endpoint_.set_reuse_addr(true);
  endpoint_.set_validate_handler([this](Handle h) { return onValidate(h); });
  endpoint_.set_message_handler([this](Handle h, Endpoint::message_ptr m) { onMessage(h, m); });
  endpoint_.set_open_handler([this](Handle h) { onOpen(h); });
  endpoint_.set_close_handler([this](Handle h) { onClose(h); });
  endpoint_.set_ping_handler([](Handle, std::string) { return true; });
  endpoint_.set_pong_handler([](Handle, std::string) {});
  // Events are small and often come in pairs (a last post_process, then
  // post_complete): without TCP_NODELAY the second waits for the page's
  // delayed acknowledgement, some 40 ms per transfer.
  // Set once the socket is accepted (the socket-init handler runs before).
  endpoint_.set_tcp_post_init_handler([this](Handle handle) {
    websocketpp::lib::error_code error;
    Endpoint::connection_ptr connection = endpoint_.get_con_from_hdl(handle, error);
    if (error) return;
    boost::system::error_code ignored;
    connection->get_raw_socket().set_option(boost::asio::ip::tcp::no_delay(true), ignored);
  });

  endpoint_.listen(
      boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port), ec);
  if (!ec) endpoint_.start_accept(ec);
  if (ec) {
    std::cout << ec.message() << std::endl;
    *error = ec.message();
    return false;
  }
  std::cout << "listening on 127.0.0.1:" << port << std::endl;
  endpoint_.run();
  return true;
}

bool EdgeServer::onValidate(Handle handle) {
  websocketpp::lib::error_code ec;
  const Endpoint::connection_ptr connection = endpoint_.get_con_from_hdl(handle, ec);
  if (ec) return false;
  const std::string& origin = connection->get_origin();
  if (origins_.permits(origin)) return true;
  std::cout << "refused origin: " << origin << std::endl;
  connection->set_status(websocketpp::http::status_code::forbidden);
  return false;
}

void EdgeServer::onOpen(Handle handle) {
  std::shared_ptr<UploaderNat> controller = UploaderNat::create();
  controller->setTextSender([this, handle](std::string text) { post(handle, std::move(text)); });
  connectionMap_.emplace(handle, controller);

  Json::Value ready;
  ready["name"] = "load_complete_edge";
  websocketpp::lib::error_code ec;
  endpoint_.send(handle, writeJson(ready), websocketpp::frame::opcode::text, ec);
  std::cout << "连接成功" << std::endl;
}

void EdgeServer::onMessage(Handle handle, Endpoint::message_ptr message) {
  const std::string& payload = message->get_payload();
  Json::Value command;
  bool parsed = false;
  try {
    // The reader throws on nesting deeper than its stack limit.
    Json::Reader reader;
    parsed = reader.parse(payload, command);
  } catch (const std::exception&) {
    parsed = false;
  }

  std::cout << "on_message called with hdl: " << handle.lock().get() << " and message: ";
  if (parsed)
    std::cout << writeJson(masked(command));
  else
    std::cout << "(" << payload.size() << " bytes that are not JSON)\n";
  std::cout.flush();

  if (!parsed || !command.isObject()) return;
  const auto entry = connectionMap_.find(handle);
  if (entry == connectionMap_.end()) return;
  const std::shared_ptr<UploaderNat> controller = entry->second;
  try {
    controller->dispatch(std::move(command));
  } catch (const std::exception& e) {
    std::cout << "command dropped: " << e.what() << std::endl;
  } catch (...) {
    std::cout << "command dropped" << std::endl;
  }
}

void EdgeServer::onClose(Handle handle) {
  const auto entry = connectionMap_.find(handle);
  if (entry != connectionMap_.end()) {
    const std::shared_ptr<UploaderNat> controller = entry->second;
    controller->setTextSender(nullptr);
    controller->registry().stopAll();
    connectionMap_.erase(entry);
  }
  // What the connection's commands and jobs freed goes back to the system.
  platform::releaseFreedMemory();
  std::cout << "连接关闭" << std::endl;
}

void EdgeServer::post(const Handle& handle, std::string text) {
  // The text moves into the message as its payload: framing it is the only
  // copy, so a folder's full form is held at most twice.
  endpoint_.get_io_service().post([this, handle, text = std::move(text)]() mutable {
    websocketpp::lib::error_code ec;
    const Endpoint::connection_ptr connection = endpoint_.get_con_from_hdl(handle, ec);
    if (ec) return;
    const Endpoint::message_ptr message = connection->get_message(websocketpp::frame::opcode::text, 0);
    if (!message) return;
    message->get_raw_payload().swap(text);
    connection->send(message);
  });
}
