// A loopback HTTP(S) server for upload tests. It listens on 127.0.0.1 on an
// ephemeral port, serves every connection on a thread of its own, reads each
// request whole (Content-Length) before answering, records it, and closes
// the connection after the answer.
//
// Each multipart/form-data body is parsed: its text fields and its file part
// "file". The file bytes are stored at the request's "blockOffset" header
// under its "id" header, so fileBytes(id) gives the file as the server has
// reassembled it.
//
// Answers: a handler, when set, decides; else the next queued reply; else
// the default: 200 with {"md5":<block MD5>,"offset":<blockOffset>}, which is
// what a correct server confirms a block with. Basic or Digest (MD5,
// qop=auth) authentication may be required; a request that fails it gets a
// 401 challenge and reaches neither the handler nor the queue.
//
// Thread-safe: every public operation may be called from any thread while
// the server runs. The destructor stops the server and releases stalls.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace support {

// A port on 127.0.0.1 that had no listener a moment ago (bound, then
// closed): nothing answers there unless another program takes it meanwhile.
// 0 when no port could be bound.
uint16_t freeLoopbackPort();

// Helpers for tests that check what went over the wire.
std::string base64(const std::string& bytes);
std::string md5Hex(const std::string& bytes);  // 32 lowercase hex digits

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as it arrived.
struct RecordedRequest {
  std::string method;
  std::string target;
  std::string version;  // "HTTP/1.0"
  HeaderList headers;   // wire order, names as sent
  std::string body;     // empty when bodies are not kept (fileBytes too)
  int64_t bodySize = 0;

  // Parsed multipart/form-data body.
  bool multipart = false;  // the body parsed completely
  std::map<std::string, std::string> fields;
  bool hasFile = false;
  std::string fileField;  // name of the file part, "file"
  std::string fileName;
  std::string fileContentType;
  std::string fileBytes;

  // Whether the request passed the required authentication (true when none).
  bool authorized = true;

  // Value of the first header of that name, ignoring case; empty if absent.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
  // Header names in wire order.
  std::vector<std::string> headerNames() const;
};

struct ScriptedReply {
  int status = 200;
  std::string body;
  HeaderList headers;  // extra headers after the server's own
  // Hold the answer this long, or until release() when holdUntilReleased.
  int stallMs = 0;
  bool holdUntilReleased = false;
  // Close the connection with a reset (SO_LINGER 0) instead of answering.
  bool resetBeforeReply = false;
};

class TestHttpServer {
 public:
  enum class Tls { none, valid, wrongHost, untrusted };
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

  struct Options {
    Tls tls = Tls::none;
    // Keep every body and file part in the records; off for large transfers
    // (handlers still see the file part).
    bool keepBodies = true;
    // Reassemble file parts under their "id" header.
    bool storeFiles = true;
  };

  TestHttpServer();
  explicit TestHttpServer(const Options& options);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port><path>" (https in TLS mode).
  std::string url(const std::string& path = "/upload") const;
  std::wstring wurl(const std::string& path = "/upload") const;
  // PEM file of the CA that signed the valid and wrong-host certificates.
  static std::string caFile();

  void setHandler(Handler handler);
  void queueReply(const ScriptedReply& reply);
  void requireBasic(const std::string& user, const std::string& password);
  void requireDigest(const std::string& user, const std::string& password,
                     const std::string& realm = "upload");
  // Ends every current and later hold.
  void release();

  // The answer a correct server gives to a block.
  static ScriptedReply defaultReply(const RecordedRequest& request);

  std::vector<RecordedRequest> requests() const;
  size_t requestCount() const;
  // Waits until at least `count` requests have been read whole.
  bool waitForRequests(size_t count, int timeoutMs) const;
  // Connections accepted so far (a refused TLS handshake counts too).
  size_t connectionCount() const;
  // The reassembled file; empty when nothing arrived under that id.
  std::string fileBytes(const std::string& id) const;
  bool hasFile(const std::string& id) const;

  // Stops accepting, ends open connections and joins every thread.
  void stop();

 private:
  struct Auth {
    enum class Kind { none, basic, digest } kind = Kind::none;
    std::string user;
    std::string password;
    std::string realm;
  };

  class Channel;
  // malformed: no request line or a bad Content-Length, answered with 400;
  // cut: the peer went away (or the head grew too long) before the end.
  enum class ReadResult { complete, malformed, cut };

  void acceptLoop();
  void serve(int fd, uint64_t id);
  // Reads one request, answers it and records it.
  void exchange(Channel& channel, int fd);
  // The request head into `request`, then the Content-Length body.
  ReadResult readRequest(Channel& channel, RecordedRequest& request, std::string& body);
  void finish(int fd, uint64_t id);
  void reapFinished();
  bool authorize(const RecordedRequest& request, std::string& challenge);
  ScriptedReply answerFor(const RecordedRequest& request);
  // Holds the answer as the reply asks; false when the server stops meanwhile.
  bool stall(const ScriptedReply& reply);
  void storeFile(const RecordedRequest& request);

  Options options_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::shared_ptr<void> tlsContext_;  // SSL_CTX in TLS mode
  std::thread acceptThread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  bool released_ = false;
  std::vector<RecordedRequest> requests_;
  std::map<std::string, std::string> files_;
  std::deque<ScriptedReply> queue_;
  Handler handler_;
  Auth auth_;
  std::set<std::string> nonces_;
  size_t connections_ = 0;
  uint64_t nextId_ = 0;
  std::map<uint64_t, std::thread> workers_;
  std::set<int> openSockets_;
  std::vector<uint64_t> finished_;
};

}  // namespace support
