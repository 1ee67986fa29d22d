/*
 * Runs an HTTP server on a loopback port, plain or TLS, that records requests and sends back
 * chosen replies. One thread accepts connections and starts a worker for each; a worker reads a
 * single request, parses it, checks its authorization, picks a reply, may store the uploaded
 * block, records the request and then answers, stalls or resets. mutex_ guards the state that
 * workers share with the test's thread, and changed_ wakes waiters when a request is recorded, on
 * release() and on stop(). Stopping shuts the sockets down to unblock the threads, then joins the
 * accept thread and after it the workers.
 */
#include "support/TestHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Encoding.h"
#include "support/TestCertificates.h"

namespace support {

uint16_t freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname() then reads back. The result
  // stays 0 when a step fails.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  uint16_t port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}
namespace {

constexpr size_t kMaxHeaderBytes = 1 << 20;
// Far beyond any block; keeps a garbage offset from allocating the world.
constexpr int64_t kMaxStoredFile = int64_t{16} << 30;

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  // The sizes are compared as well because strcasecmp stops at an embedded NUL.
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string hex(const unsigned char* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    // High half first: the byte 0x3f becomes "3f".
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

std::string randomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(&raw[0]), static_cast<int>(bytes));
  return hex(reinterpret_cast<const unsigned char*>(raw.data()), bytes);
}

// Signed decimal with nothing else around it; false otherwise.
bool parseInt64(const std::string& text, int64_t& value) {
  if (text.empty()) return false;
  // strtoll reports overflow through errno and does not clear it on success, so an old value would
  // look like a failure.
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = parsed;
  return true;
}

// Parameter `name` of a header value such as `multipart/form-data;
// boundary=X` or `form-data; name="a"; filename="b"`.
bool headerParameter(const std::string& value, const std::string& name, std::string& out) {
  size_t at = 0;
  // The search starts at the first ';', so the leading "form-data" is never taken for a parameter.
  while ((at = value.find(';', at)) != std::string::npos) {
    ++at;
    while (at < value.size() && (value[at] == ' ' || value[at] == '\t')) ++at;
    const size_t equals = value.find('=', at);
    if (equals == std::string::npos) return false;
    // On a mismatch `at` stands at the start of this name, so the next search finds the ';' behind
    // its value. Asked for "filename" in the form-data example above, the first pass meets "name"
    // and the second finds "b".
    if (!equalsIgnoringCase(value.substr(at, equals - at), name)) continue;
    size_t start = equals + 1;
    if (start < value.size() && value[start] == '"') {
      const size_t close = value.find('"', start + 1);
      // A quote that is never closed makes the parameter count as missing.
      if (close == std::string::npos) return false;
      out = value.substr(start + 1, close - start - 1);
    } else {
      const size_t end = value.find(';', start);
      out = trim(value.substr(start, end == std::string::npos ? std::string::npos : end - start));
    }
    return true;
  }
  return false;
}

// Fills the multipart members of `request` from its body; they stay unset
// unless the whole body has the expected framing, closing delimiter last.
void parseMultipart(const std::string& body, RecordedRequest& request) {
  std::string boundary;
  const std::string type = request.header("Content-Type");
  // 19 is the length of "multipart/form-data"; comparing only that prefix leaves room for the
  // parameters behind it.
  if (type.compare(0, 19, "multipart/form-data") != 0) return;
  if (!headerParameter(type, "boundary", boundary) || boundary.empty()) return;
  const std::string delimiter = "--" + boundary;
  // The body must open with the delimiter, without a preamble. For boundary "X" it starts with
  // "--X" and CRLF, and the first part's headers begin at offset 5.
  if (body.compare(0, delimiter.size() + 2, delimiter + "\r\n") != 0) return;

  // Parts are gathered here and moved to `request` only after the closing delimiter, so a body
  // that breaks off halfway leaves the request untouched.
  RecordedRequest parsed;
  size_t at = delimiter.size() + 2;
  // The CRLF in front of a delimiter belongs to the delimiter, not to the content; counting it as
  // content would add two bytes to each file and change its MD5.
  const std::string next = "\r\n" + delimiter;
  for (;;) {
    const size_t headersEnd = body.find("\r\n\r\n", at);
    if (headersEnd == std::string::npos) return;
    std::string disposition, contentType;
    size_t line = at;
    while (line < headersEnd) {
      size_t end = body.find("\r\n", line);
      if (end > headersEnd) end = headersEnd;
      const std::string text = body.substr(line, end - line);
      const size_t colon = text.find(':');
      if (colon != std::string::npos) {
        const std::string name = text.substr(0, colon);
        const std::string value = trim(text.substr(colon + 1));
        if (equalsIgnoringCase(name, "Content-Disposition")) disposition = value;
        if (equalsIgnoringCase(name, "Content-Type")) contentType = value;
      }
      // For the last header line `end` equals headersEnd, so this step goes past it and ends the
      // loop.
      line = end + 2;
    }
    const size_t contentStart = headersEnd + 4;
    const size_t contentEnd = body.find(next, contentStart);
    if (contentEnd == std::string::npos) return;
    std::string name, fileName;
    if (!headerParameter(disposition, "name", name)) return;
    const std::string content = body.substr(contentStart, contentEnd - contentStart);
    // The presence of a filename parameter, even an empty one, makes a part a file. The first file
    // is kept and later ones are dropped.
    if (headerParameter(disposition, "filename", fileName)) {
      if (!parsed.hasFile) {
        parsed.hasFile = true;
        parsed.fileField = name;
        parsed.fileName = fileName;
        parsed.fileContentType = contentType;
        parsed.fileBytes = content;
      }
    } else {
      // A repeated field name keeps its last value.
      parsed.fields[name] = content;
    }
    at = contentEnd + next.size();
    // Behind a delimiter, "--" and CRLF close the body and must be its very end; a bare CRLF
    // starts another part; anything else rejects the whole body.
    if (body.compare(at, 4, "--\r\n") == 0) {
      if (at + 4 != body.size()) return;
      break;
    }
    if (body.compare(at, 2, "\r\n") != 0) return;
    at += 2;
  }
  request.multipart = true;
  request.fields = std::move(parsed.fields);
  request.hasFile = parsed.hasFile;
  request.fileField = std::move(parsed.fileField);
  request.fileName = std::move(parsed.fileName);
  request.fileContentType = std::move(parsed.fileContentType);
  request.fileBytes = std::move(parsed.fileBytes);
}

// key=value pairs of a Digest authorization, values possibly quoted.
std::map<std::string, std::string> digestParameters(const std::string& text) {
  std::map<std::string, std::string> values;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == ',')) ++at;
    const size_t equals = text.find('=', at);
    if (equals == std::string::npos) break;
    const std::string key = trim(text.substr(at, equals - at));
    std::string value;
    at = equals + 1;
    // A quoted value runs to the closing quote, so it may contain commas: uri="/a,b" gives /a,b.
    // An unquoted one, such as nc=00000001, ends at the next comma.
    if (at < text.size() && text[at] == '"') {
      const size_t close = text.find('"', at + 1);
      // Parsing ends here, but the pairs found so far are returned.
      if (close == std::string::npos) break;
      value = text.substr(at + 1, close - at - 1);
      at = close + 1;
    } else {
      const size_t comma = text.find(',', at);
      value = trim(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
      at = comma == std::string::npos ? text.size() : comma;
    }
    values[key] = value;
  }
  return values;
}

// The request line and the header lines of `head`, each line ending in CRLF.
// A request line without two blanks leaves the method empty.
void parseHead(const std::string& head, RecordedRequest& request) {
  // The caller must include the CRLF of the last line, or the searches below run off the end. For
  // "GET / HTTP/1.1" and "A: b", each with its CRLF, lineEnd is 14, then 20, and 20 + 2 equals the
  // size 22, which ends the loop.
  size_t lineEnd = head.find("\r\n");
  const std::string line = head.substr(0, lineEnd);
  const size_t first = line.find(' ');
  const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
  if (first != std::string::npos && second != std::string::npos) {
    request.method = line.substr(0, first);
    request.target = line.substr(first + 1, second - first - 1);
    request.version = line.substr(second + 1);
  }
  while (lineEnd + 2 < head.size()) {
    const size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string text = head.substr(start, lineEnd - start);
    const size_t colon = text.find(':');
    // A line without a colon is skipped and does not make the request malformed.
    if (colon == std::string::npos) continue;
    // Arrival order and duplicates are kept; header() returns the first match.
    request.headers.emplace_back(text.substr(0, colon), trim(text.substr(colon + 1)));
  }
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

std::shared_ptr<void> makeTlsContext(TestHttpServer::Tls tls) {
  const TestCertificates& certificates = TestCertificates::instance();
  const ServerIdentity& identity = tls == TestHttpServer::Tls::valid       ? certificates.valid()
                                   : tls == TestHttpServer::Tls::wrongHost ? certificates.wrongHost()
                                                                           : certificates.untrusted();
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (!context) std::abort();
  // The deleter casts back to SSL_CTX, so the context is freed properly although its owner only
  // knows void.
  std::shared_ptr<void> owner(context, [](void* p) { SSL_CTX_free(static_cast<SSL_CTX*>(p)); });

  BIO* certBio = BIO_new_mem_buf(identity.certificatePem.data(),
                                 static_cast<int>(identity.certificatePem.size()));
  X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
  BIO_free(certBio);
  BIO* keyBio = BIO_new_mem_buf(identity.keyPem.data(), static_cast<int>(identity.keyPem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
  BIO_free(keyBio);
  const bool ok = cert && key && SSL_CTX_use_certificate(context, cert) == 1 &&
                  SSL_CTX_use_PrivateKey(context, key) == 1;
  // The context holds its own references by now, so these are dropped on success and on failure
  // alike; both functions accept null.
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) {
    std::fprintf(stderr, "test server: cannot load its certificate\n");
    std::abort();
  }
  return owner;
}

}  // namespace

// Reads and writes one accepted socket, plain or TLS.
class TestHttpServer::Channel {
 public:
  // Takes over `ssl`, which is null for a plain connection, but not `fd`: finish() closes that.
  Channel(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~Channel() {
    if (ssl_) SSL_free(ssl_);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  bool handshake() { return !ssl_ || SSL_accept(ssl_) == 1; }

  // Bytes read; 0 at the end of the stream or on error.
  size_t readSome(char* buffer, size_t size) {
    if (ssl_) {
      const int n = SSL_read(ssl_, buffer, static_cast<int>(size));
      return n > 0 ? static_cast<size_t>(n) : 0;
    }
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, size, 0);
      // A signal interrupted the call before any data arrived; that is not the end of the stream.
      if (n < 0 && errno == EINTR) continue;
      return n > 0 ? static_cast<size_t>(n) : 0;
    }
  }

  bool writeAll(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      if (ssl_) {
        const int n = SSL_write(ssl_, data.data() + done, static_cast<int>(data.size() - done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
      } else {
        // send() may take only part of the data, so the loop goes on from `done`. MSG_NOSIGNAL
        // turns a vanished client into an error return.
        const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
      }
    }
    return true;
  }

  void closeGracefully() {
    // The TLS close notice has to go out before the write side is shut, as nothing can be sent
    // afterwards. The client then sees a regular end of stream.
    if (ssl_) SSL_shutdown(ssl_);
    ::shutdown(fd_, SHUT_WR);
  }

 private:
  int fd_;
  SSL* ssl_;
};

std::string md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  return hex(digest, size);
}

std::string base64(const std::string& bytes) {
  // Four characters for every three bytes begun, plus the NUL that EVP_EncodeBlock appends. For 5
  // bytes that is 4 * 2 + 1 = 9, and the resize below cuts it to the 8 characters returned.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                   reinterpret_cast<const unsigned char*>(bytes.data()),
                                   static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(size));
  return out;
}

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& entry : headers) {
    if (equalsIgnoringCase(entry.first, name)) return entry.second;
  }
  return std::string();
}

// Tells a missing header from one with an empty value; header() returns an empty string for both.
bool RecordedRequest::hasHeader(const std::string& name) const {
  for (const auto& entry : headers) {
    if (equalsIgnoringCase(entry.first, name)) return true;
  }
  return false;
}

std::vector<std::string> RecordedRequest::headerNames() const {
  std::vector<std::string> names;
  for (const auto& entry : headers) names.push_back(entry.first);
  return names;
}

TestHttpServer::TestHttpServer() : TestHttpServer(Options()) {}

TestHttpServer::TestHttpServer(const Options& options) : options_(options) {
  // A client that hangs up mid-answer must not end the test program.
  std::signal(SIGPIPE, SIG_IGN);
  // Set before any thread starts, so serve() can read it without the lock.
  if (options_.tls != Tls::none) tlsContext_ = makeTlsContext(options_.tls);

  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listenFd_, 128) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("test server: cannot listen on 127.0.0.1");
    std::abort();
  }
  port_ = ntohs(address.sin_port);
  // Started last, because acceptLoop() needs the listening socket. The kernel queues connections
  // from listen() on, so a client may connect as soon as the constructor returns.
  acceptThread_ = std::thread(&TestHttpServer::acceptLoop, this);
}

TestHttpServer::~TestHttpServer() { stop(); }

std::string TestHttpServer::url(const std::string& path) const {
  return std::string(options_.tls == Tls::none ? "http" : "https") + "://127.0.0.1:" +
         std::to_string(port_) + path;
}

std::wstring TestHttpServer::wurl(const std::string& path) const {
  return platform::fromUtf8(url(path));
}

std::string TestHttpServer::caFile() { return TestCertificates::instance().caFile(); }

// While a handler is set it answers every authorized request, and queued replies stay in the
// queue.
void TestHttpServer::setHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

// Each queued reply answers one request, first in, first out.
void TestHttpServer::queueReply(const ScriptedReply& reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(reply);
}

void TestHttpServer::requireBasic(const std::string& user, const std::string& password) {
  std::lock_guard<std::mutex> lock(mutex_);
  // auth_ holds a single scheme, so this replaces an earlier requireDigest(), and the other way
  // round.
  auth_ = Auth{Auth::Kind::basic, user, password, "upload"};
}

void TestHttpServer::requireDigest(const std::string& user, const std::string& password,
                                   const std::string& realm) {
  std::lock_guard<std::mutex> lock(mutex_);
  auth_ = Auth{Auth::Kind::digest, user, password, realm};
}

void TestHttpServer::release() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A lasting flag, not a pulse: a held reply that reaches stall() after this call does not wait
  // either.
  released_ = true;
  changed_.notify_all();
}

ScriptedReply TestHttpServer::defaultReply(const RecordedRequest& request) {
  int64_t offset = 0;
  // A missing or unreadable blockOffset counts as 0. With "blockOffset: 1024" the body ends in
  // "offset":1024}, and its md5 is that of the received file bytes, or of no bytes when there was
  // no file.
  if (!parseInt64(request.header("blockOffset"), offset)) offset = 0;
  ScriptedReply reply;
  reply.body = "{\"md5\":\"" + md5Hex(request.fileBytes) + "\",\"offset\":" +
               std::to_string(offset) + "}";
  reply.headers.emplace_back("Content-Type", "application/json");
  return reply;
}

std::vector<RecordedRequest> TestHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A copy made under the lock, so the caller can go through it while workers record more.
  return requests_;
}

size_t TestHttpServer::requestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

bool TestHttpServer::waitForRequests(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // `count` is a total since the server started, not a number of new requests, so the wait returns
  // at once when enough are already recorded.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return requests_.size() >= count; });
}

// Counts accepted connections, including those whose handshake failed or whose request was cut
// off, so it can exceed requestCount().
size_t TestHttpServer::connectionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

// An unknown id and an empty file both give an empty string; hasFile() tells them apart.
std::string TestHttpServer::fileBytes(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = files_.find(id);
  return found == files_.end() ? std::string() : found->second;
}

bool TestHttpServer::hasFile(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return files_.count(id) != 0;
}

void TestHttpServer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second call, such as the destructor's after an explicit stop(), finds the accept thread
    // joined and has nothing left to do.
    if (stopping_ && !acceptThread_.joinable()) return;
    stopping_ = true;
    changed_.notify_all();
    // Wakes the blocked accept() and every blocked read.
    if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
    // Shut down but not closed: each descriptor belongs to its worker, which closes it in
    // finish().
    for (int fd : openSockets_) ::shutdown(fd, SHUT_RDWR);
  }
  // Only the accept thread adds workers, so after this join workers_ can no longer grow. The lock
  // is not held, because acceptLoop() needs it to see stopping_.
  if (acceptThread_.joinable()) acceptThread_.join();
  std::map<uint64_t, std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    workers.swap(workers_);
    finished_.clear();
  }
  // Joined outside the lock, since every worker takes it in finish() before it ends.
  for (auto& worker : workers) worker.second.join();
  // Closed only after the accept thread has gone, so accept4() never runs on a number that has
  // been given to another file.
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
}

void TestHttpServer::acceptLoop() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Joins ended workers at each new connection, so they do not pile up until stop(). It takes
    // mutex_ itself and therefore has to run before the lock below.
    reapFinished();
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested under the lock that stop() sets it under: a connection accepted at that moment is
    // either closed here or already in openSockets_, where stop() shuts it down.
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
      return;
    }
    ++connections_;
    const uint64_t id = nextId_++;
    openSockets_.insert(fd);
    // The lock is still held, so the new thread cannot get through finish() before its entry is in
    // workers_.
    workers_[id] = std::thread(&TestHttpServer::serve, this, fd, id);
  }
}

void TestHttpServer::reapFinished() {
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint64_t id : finished_) {
      const auto found = workers_.find(id);
      if (found == workers_.end()) continue;
      // Moved out under the lock and joined after it is released, so other workers are not held up
      // meanwhile.
      done.push_back(std::move(found->second));
      workers_.erase(found);
    }
    finished_.clear();
  }
  for (auto& worker : done) worker.join();
}

void TestHttpServer::finish(int fd, uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Closed under the lock, so stop() never shuts down a reused descriptor.
  openSockets_.erase(fd);
  ::close(fd);
  // The worker's last act: once its id is listed it only has to return, so the join in
  // reapFinished() is short.
  finished_.push_back(id);
}

bool TestHttpServer::authorize(const RecordedRequest& request, std::string& challenge) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string given = request.header("Authorization");
  switch (auth_.kind) {
    case Auth::Kind::none:
      return true;
    case Auth::Kind::basic:
      // User "u" with password "p" has to arrive as exactly "Basic dTpw".
      if (given == "Basic " + base64(auth_.user + ":" + auth_.password)) return true;
      challenge = "Basic realm=\"" + auth_.realm + "\"";
      return false;
    case Auth::Kind::digest: {
      if (given.size() > 7 && equalsIgnoringCase(given.substr(0, 7), "Digest ")) {
        auto values = digestParameters(given.substr(7));
        // Computes the response a client must send for qop=auth: MD5 over ha1, nonce, nc, cnonce,
        // "auth" and ha2. A parameter the client left out reads as an empty string.
        const std::string ha1 = md5Hex(auth_.user + ":" + auth_.realm + ":" + auth_.password);
        const std::string ha2 = md5Hex(request.method + ":" + values["uri"]);
        const std::string expected = md5Hex(ha1 + ":" + values["nonce"] + ":" + values["nc"] +
                                            ":" + values["cnonce"] + ":auth:" + ha2);
        // The nonce must be one handed out below, and the uri must equal the request's target,
        // which ties the response to this request. Nonces stay in the set, so one challenge can
        // serve several requests.
        if (values["username"] == auth_.user && values["realm"] == auth_.realm &&
            nonces_.count(values["nonce"]) && values["uri"] == request.target &&
            values["qop"] == "auth" && !values["cnonce"].empty() &&
            equalsIgnoringCase(values["response"], expected))
          return true;
      }
      // Each refusal hands out a new nonce; earlier ones remain valid.
      const std::string nonce = randomHex(16);
      nonces_.insert(nonce);
      challenge = "Digest realm=\"" + auth_.realm + "\", qop=\"auth\", nonce=\"" + nonce +
                  "\", opaque=\"" + randomHex(8) + "\", algorithm=MD5";
      return false;
    }
  }
  return true;
}

ScriptedReply TestHttpServer::answerFor(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A handler comes first, then the queue, then the default reply.
    if (!handler_ && !queue_.empty()) {
      ScriptedReply reply = queue_.front();
      queue_.pop_front();
      return reply;
    }
    // Called through a copy, so setHandler() may replace the original while it runs.
    handler = handler_;
  }
  // Outside the lock: a handler may call back into the server.
  return handler ? handler(request) : defaultReply(request);
}

bool TestHttpServer::stall(const ScriptedReply& reply) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Holding takes precedence over stallMs. A timed stall is cut short by stop() but not by
  // release().
  if (reply.holdUntilReleased) {
    changed_.wait(lock, [&] { return stopping_ || released_; });
  } else if (reply.stallMs > 0) {
    changed_.wait_for(lock, std::chrono::milliseconds(reply.stallMs), [&] { return stopping_; });
  }
  // False tells exchange() to drop the answer because the server is stopping.
  return !stopping_;
}

void TestHttpServer::storeFile(const RecordedRequest& request) {
  if (!options_.storeFiles || !request.hasFile) return;
  int64_t offset = 0;
  if (!parseInt64(request.header("blockOffset"), offset) || offset < 0 ||
      offset + static_cast<int64_t>(request.fileBytes.size()) > kMaxStoredFile)
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  std::string& file = files_[request.header("id")];
  const size_t end = static_cast<size_t>(offset) + request.fileBytes.size();
  // Blocks may come in any order. A 4-byte block at offset 8 that arrives first makes the file 12
  // bytes long with zeros in bytes 0 to 7; a later block at offset 0 fills those in and leaves the
  // size alone.
  if (file.size() < end) file.resize(end);
  file.replace(static_cast<size_t>(offset), request.fileBytes.size(), request.fileBytes);
}

void TestHttpServer::serve(int fd, uint64_t id) {
  SSL* ssl = nullptr;
  if (tlsContext_) {
    ssl = SSL_new(static_cast<SSL_CTX*>(tlsContext_.get()));
    if (ssl) SSL_set_fd(ssl, fd);
  }
  {
    // The inner scope destroys the channel, and with it the TLS object, before finish() closes the
    // descriptor it uses.
    Channel channel(fd, ssl);
    // When TLS is configured but no TLS object could be made, the connection is dropped rather
    // than served in plain text.
    if ((!tlsContext_ || ssl) && channel.handshake())
      exchange(channel, fd);
    else
      ERR_clear_error();
  }
  finish(fd, id);
}

void TestHttpServer::exchange(Channel& channel, int fd) {
  RecordedRequest request;
  std::string body;
  // Malformed requests get a 400 and cut ones no answer; neither is recorded.
  switch (readRequest(channel, request, body)) {
    case ReadResult::complete:
      break;
    case ReadResult::malformed:
      channel.writeAll("HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      channel.closeGracefully();
      return;
    case ReadResult::cut:
      return;
  }
  // Size and multipart fields are taken first, because the body may be moved away below.
  request.bodySize = static_cast<int64_t>(body.size());
  parseMultipart(body, request);
  if (options_.keepBodies) request.body = std::move(body);

  std::string challenge;
  request.authorized = authorize(request, challenge);
  ScriptedReply reply;
  // A refused request calls no handler and uses up no queued reply, so a script need not count the
  // 401 rounds.
  if (request.authorized) {
    reply = answerFor(request);
  } else {
    reply.status = 401;
    reply.body = "unauthorized";
    reply.headers.emplace_back("WWW-Authenticate", challenge);
  }
  // Stored before the request is recorded, so a test woken by waitForRequests() already finds the
  // file.
  if (request.authorized && reply.status == 200 && !reply.resetBeforeReply) storeFile(request);
  // Only now, since the reply and storeFile() above still needed the bytes.
  if (!options_.keepBodies) request.fileBytes.clear();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the stall, so a test can see a request whose answer is still held. Refused
    // requests are recorded too, with `authorized` false.
    requests_.push_back(request);
    changed_.notify_all();
  }

  if (!stall(reply)) return;
  if (reply.resetBeforeReply) {
    // Lingering with a timeout of zero makes the close() in finish() send a reset instead of an
    // orderly end.
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    return;
  }
  const std::string version = request.version == "HTTP/1.0" ? "HTTP/1.0" : "HTTP/1.1";
  std::string head =
      version + " " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
  for (const auto& header : reply.headers) head += header.first + ": " + header.second + "\r\n";
  // Both headers are added to every reply, so a scripted one of the same name would appear twice.
  head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
  if (channel.writeAll(head + reply.body)) channel.closeGracefully();
}

TestHttpServer::ReadResult TestHttpServer::readRequest(Channel& channel, RecordedRequest& request,
                                                       std::string& body) {
  std::string data;
  std::vector<char> buffer(256 * 1024);
  size_t headerEnd;
  // The blank line may be split between two reads, so the search covers all data received so far.
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    const size_t n = channel.readSome(buffer.data(), buffer.size());
    // Either the stream ended early or more than 1 MiB came without the end of the headers.
    if (n == 0 || data.size() > kMaxHeaderBytes) return ReadResult::cut;
    data.append(buffer.data(), n);
  }
  // The + 2 keeps the CRLF of the last header line, which parseHead() relies on.
  parseHead(data.substr(0, headerEnd + 2), request);

  int64_t length = 0;
  // An empty method marks a bad request line. Without a Content-Length the length stays 0 and the
  // body is empty.
  if (request.method.empty() ||
      (request.hasHeader("Content-Length") &&
       (!parseInt64(request.header("Content-Length"), length) || length < 0)))
    return ReadResult::malformed;
  // Such a client holds its body back until it gets this line, so it has to be sent before the
  // body is read.
  if (equalsIgnoringCase(request.header("Expect"), "100-continue"))
    channel.writeAll("HTTP/1.1 100 Continue\r\n\r\n");

  // The reads for the headers may already have brought the start of the body.
  body = data.substr(headerEnd + 4);
  while (static_cast<int64_t>(body.size()) < length) {
    // Asks for no more than is missing: with a length of 300000 and 1000 bytes present, the first
    // read wants 262144 and, if that is filled, the next 36856.
    const size_t want = std::min(buffer.size(), static_cast<size_t>(length) - body.size());
    const size_t n = channel.readSome(buffer.data(), want);
    if (n == 0) return ReadResult::cut;
    body.append(buffer.data(), n);
  }
  // Surplus bytes can only have come along with the headers. They are dropped, as a connection
  // carries one request.
  if (static_cast<int64_t>(body.size()) > length) body.resize(static_cast<size_t>(length));
  return ReadResult::complete;
}

}  // namespace support
