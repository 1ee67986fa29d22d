// The WebSocket endpoint of brd6.svr on 127.0.0.1: one controller
// (UploaderNat) per connection, made when the connection opens and dropped
// when it closes.
//
// Threads: run() serves on the calling thread, the network thread, which
// accepts, reads, runs every command and writes every message. Controllers
// send from any thread: their text is posted to the network thread, which
// hands it to the connection (or drops it once the connection is gone).
// Everything else is touched on the network thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include "edge/OriginPolicy.h"

class UploaderNat;

class EdgeServer {
 public:
  explicit EdgeServer(OriginPolicy origins);
  ~EdgeServer();
  EdgeServer(const EdgeServer&) = delete;
  EdgeServer& operator=(const EdgeServer&) = delete;

  // Listens on 127.0.0.1:port and serves until the loop stops. False when
  // the endpoint could not be set up or listen; *error then says why.
  bool run(uint16_t port, std::string* error);

 private:
  using Endpoint = websocketpp::server<websocketpp::config::asio>;
  using Handle = websocketpp::connection_hdl;

  bool serve(uint16_t port, std::string* error);
  bool onValidate(Handle handle);
  void onOpen(Handle handle);
  void onMessage(Handle handle, Endpoint::message_ptr message);
  void onClose(Handle handle);
  void post(const Handle& handle, std::string text);

  OriginPolicy origins_;
  Endpoint endpoint_;
  std::map<Handle, std::shared_ptr<UploaderNat>, std::owner_less<Handle>> connectionMap_;
};
