// The command line of brd6.svr: the first argument names the port as the
// first run of digits after "//" (9100 when there is none); after it,
// "--allow-origin <origin>" may be repeated; other words are ignored.
// A plain value; not thread-safe while parsed.
#pragma once

#include <cstdint>
#include <string>

#include "edge/OriginPolicy.h"

class ServerOptions {
 public:
  static constexpr uint16_t kDefaultPort = 9100;

  // argv[1] must exist. False with *error when the port does not fit 1 to
  // 65535 or an origin is malformed or missing.
  bool parse(int argc, const char* const argv[], std::string* error);

  // The port rule alone.
  static bool portFromArgument(const std::string& argument, uint16_t* port, std::string* error);

  uint16_t port() const { return port_; }
  const OriginPolicy& origins() const { return origins_; }

 private:
  uint16_t port_ = kDefaultPort;
  OriginPolicy origins_;
};
