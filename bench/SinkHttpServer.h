// A receiving server for upload benchmarks: accepts block requests on
// 127.0.0.1, reads and discards each body and confirms the block by echoing
// its "blockOffset" header as {"offset":N}. It keeps nothing, so files of any
// size can be sent to it, and costs the sender the same whoever sends.
// Connections are served one after the other on each of the serving threads
// that start() asks for: one for a sender that posts one block at a time,
// more for senders that post several at once. start() and stop() belong to
// the owning thread.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

class SinkHttpServer {
 public:
  SinkHttpServer();
  ~SinkHttpServer();
  SinkHttpServer(const SinkHttpServer&) = delete;
  SinkHttpServer& operator=(const SinkHttpServer&) = delete;

  // False when no loopback port could be bound.
  bool start(int threads = 1);
  void stop();

  int port() const { return port_; }
  std::string url() const;

 private:
  void acceptLoop();
  void serve(int fd);

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> acceptors_;
};
