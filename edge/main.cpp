// brd6.svr: the local WebSocket server a web page drives the upload
// component through. Usage: brd6.svr <argument naming the port after "//">
// [--allow-origin <origin>]...
#include <csignal>
#include <iostream>
#include <string>

#include "Biz/EngineLife.h"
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

  int status = 0;
  {
    // libcurl's global state for the whole run.
    EngineLife engine;
    std::cout << argc << std::endl;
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
  }
  // Jobs of the closed connections find their host gone and end; libcurl's
  // global state goes once they have (waiting at most EngineLife::kEndWait).
  EngineLife::end();
  return status;
}
