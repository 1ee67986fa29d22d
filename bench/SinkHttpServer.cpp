/*
 * Runs a small HTTP receiver on loopback, where several threads poll one shared listening socket.
 * Whichever thread accepts a connection reads a single request from it, throws the body away,
 * answers with the block offset and closes it. The port is chosen in start(), so url() is usable
 * only after that succeeds. stop() raises a shared flag and joins the threads before it closes the
 * listening socket.
 */
#include "bench/SinkHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// Value of header `name` (matched ignoring case) in a raw header block.
std::string headerValue(const std::string& head, const std::string& name) {
  size_t pos = 0;
  // The first line break found ends the request line, so matching begins with the first header.
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    size_t colon = head.find(':', pos);
    size_t end = head.find("\r\n", pos);
    // A colon beyond the line end belongs to a later header. pos stays at the start of this line,
    // so the next search moves on to the following one.
    if (colon == std::string::npos || colon > end) continue;
    std::string key = head.substr(pos, colon - pos);
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      size_t v = head.find_first_not_of(' ', colon + 1);
      return head.substr(v, end - v);
    }
  }
  return {};
}

// send() may take only part of the text, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// error return instead of a SIGPIPE that would end the process.
bool sendAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

SinkHttpServer::SinkHttpServer() = default;

SinkHttpServer::~SinkHttpServer() { stop(); }

bool SinkHttpServer::start(int threads) {
  // Non-blocking, so that a serving thread that loses a connection to
  // another goes back to its poll instead of blocking in accept.
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd_ < 0) return false;
  // The port stays zero, so the kernel picks a free one at bind; getsockname then reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  port_ = ntohs(addr.sin_port);
  for (int i = 0; i < std::max(threads, 1); ++i) acceptors_.emplace_back([this] { acceptLoop(); });
  return true;
}

void SinkHttpServer::stop() {
  // Makes a second call harmless, so the destructor can follow an explicit stop().
  if (listenFd_ < 0) return;
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  // Joined before the close, so no thread can poll or accept on a descriptor number that has been
  // given up.
  for (auto& acceptor : acceptors_) acceptor.join();
  acceptors_.clear();
  ::close(listenFd_);
  listenFd_ = -1;
}

std::string SinkHttpServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/upload";
}

void SinkHttpServer::acceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    // The 200 ms limit lets an idle thread look at stopping_ again even if nothing wakes it.
    if (::poll(&p, 1, 200) <= 0) continue;
    // On Linux the accepted socket does not inherit the listener's non-blocking mode, so recv in
    // serve() waits for data.
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    serve(fd);
    ::close(fd);
  }
}

void SinkHttpServer::serve(int fd) {
  std::string head;
  char buffer[256 * 1024];
  size_t headEnd = std::string::npos;
  while (headEnd == std::string::npos) {
    ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return;
    head.append(buffer, static_cast<size_t>(n));
    // The whole head is searched, since the blank line can be split between two reads.
    headEnd = head.find("\r\n\r\n");
  }
  // A client that sends this header may hold its body back until the interim reply arrives.
  if (headerValue(head, "Expect") == "100-continue" && !sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return;
  int64_t length = std::atoll(headerValue(head, "Content-Length").c_str());
  // The first reads may already contain body bytes: 700 bytes with headEnd at 196 leave 700 - 196
  // - 4 = 500. Only the remainder is awaited.
  int64_t got = static_cast<int64_t>(head.size() - headEnd - 4);
  while (got < length) {
    ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return;
    got += n;
  }
  std::string reply = "{\"offset\":" + std::to_string(std::atoll(headerValue(head, "blockOffset").c_str())) + "}";
  sendAll(fd, "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(reply.size()) + "\r\nConnection: close\r\n\r\n" + reply);
}
