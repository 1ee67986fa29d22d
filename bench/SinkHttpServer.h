// A receiving server for upload benchmarks: accepts block requests on
// 127.0.0.1, reads and discards each body and confirms the block by echoing
// its "blockOffset" header as {"offset":N}. It keeps nothing but counters, so
// files of any size can be sent to it, and costs the sender the same whoever
// sends. Connections are served one after the other on one thread (senders
// post one block at a time); the counters may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class SinkHttpServer {
 public:
  SinkHttpServer();
  ~SinkHttpServer();
  SinkHttpServer(const SinkHttpServer&) = delete;
  SinkHttpServer& operator=(const SinkHttpServer&) = delete;

  // False when no loopback port could be bound.
  bool start();
  void stop();

  int port() const { return port_; }
  std::string url() const;
  int64_t bodyBytes() const { return bodyBytes_.load(); }
  int64_t requests() const { return requests_.load(); }

 private:
  void acceptLoop();
  void serve(int fd);

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> bodyBytes_{0};
  std::atomic<int64_t> requests_{0};
  std::thread acceptor_;
};
