// brd6.svr: the local WebSocket server a web page drives the upload
// component through. Usage: brd6.svr <argument naming the port after "//">
// [--allow-origin <origin>]...
#include <curl/curl.h>

#include <csignal>
#include <iostream>
#include <string>

#include "edge/EdgeServer.h"
#include "edge/ServerOptions.h"
#include "platform/InstanceLock.h"
#include "platform/ProcessMemory.h"

int main(int argc, char* argv[]) {
  // A peer or a reader of our output that goes away must not end us.
  std::signal(SIGPIPE, SIG_IGN);
  platform::useSeparateMappingsForLargeBuffers();

  platform::InstanceLock lock("brd6_tvrl");
  switch (lock.acquire()) {
    case platform::InstanceLock::Status::kHeldElsewhere:
      return 0;
    case platform::InstanceLock::Status::kUnavailable:
      std::cerr << "brd6.svr: no single-instance lock (" << lock.error() << "), running without it"
                << std::endl;
      break;
    case platform::InstanceLock::Status::kAcquired:
      break;
  }

  curl_global_init(CURL_GLOBAL_ALL);
  std::cout << argc << std::endl;
  int status = 0;
  if (argc >= 2) {
    std::cout << "参数：" << argv[1] << std::endl;
    ServerOptions options;
    std::string error;
    if (!options.parse(argc, argv, &error)) {
      std::cerr << "brd6.svr: " << error << std::endl;
      status = 2;
    } else {
      std::cout << "端口：" << options.port() << std::endl;
      EdgeServer server(options.origins());
      if (!server.run(options.port(), &error))
        std::cerr << "brd6.svr: cannot serve on 127.0.0.1:" << options.port() << ": " << error
                  << std::endl;
    }
  }
  curl_global_cleanup();
  return status;
}
