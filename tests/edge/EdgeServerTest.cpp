// brd6.svr as a page sees it: the real program started as a child process
// and driven over a real WebSocket connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WsClient.h"

namespace {

using support::ServerProcess;
using support::WsClient;

const char kReady[] = "{\"name\":\"load_complete_edge\"}\n";
const char kLoadComplete[] =
    "{\"browser\":\"edge\",\"name\":\"load_complete\",\"version\":\"2,7,120,5828\"}\n";
const char kInit[] = R"({"name":"init","config":{"UrlPost":"http://127.0.0.1:1/up"}})";

class EdgeServerTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a server that
  // did not start.
  void SetUp() override { ASSERT_TRUE(server_.start()) << server_.failure(); }

  // A client that is connected and has taken load_complete_edge.
  std::unique_ptr<WsClient> connect(const std::string& origin = "") {
    // ASSERT macros need a function returning void, so failures are recorded with EXPECT here. The
    // caller gets a client object even after a failed connect and can dereference it.
    auto client = std::make_unique<WsClient>();
    EXPECT_TRUE(client->connect(server_.port(), origin)) << "status " << client->httpStatus();
    // Taking the greeting here means that the next receive() in a test yields the answer to the
    // test's own command. value_or turns a missing message into a readable mismatch.
    EXPECT_EQ(client->receive().value_or("<none>"), kReady);
    return client;
  }

  // gtest builds a new fixture object for each test, so each one has its own process and its own
  // captured output.
  ServerProcess server_;
};

TEST_F(EdgeServerTest, ConnectionOpensWithLoadCompleteEdgeOnAnyPath) {
  for (const char* resource : {"/", "/some/page?x=1"}) {
    WsClient client;
    ASSERT_TRUE(client.connect(server_.port(), "", resource));
    EXPECT_EQ(client.receive().value_or("<none>"), kReady) << resource;
    EXPECT_TRUE(client.quietUntilPong());
  }
  EXPECT_TRUE(server_.waitForOutput("连接成功"));
  EXPECT_TRUE(server_.waitForOutput("连接关闭"));
}

TEST_F(EdgeServerTest, InitAnswersLoadCompleteOnce) {
  auto client = connect();
  ASSERT_TRUE(client->sendText(kInit));
  EXPECT_EQ(client->receive().value_or("<none>"), kLoadComplete);
  ASSERT_TRUE(client->sendText(kInit));
  EXPECT_TRUE(client->quietUntilPong());
}

// What the first command was decides whether a later init still applies.
TEST_F(EdgeServerTest, OnlyTheFirstCommandMayConfigure) {
  struct Case {
    const char* first;
    bool laterInitApplies;
  };
  const Case cases[] = {
      {R"({"name":"stop_queue"})", false},
      {R"({"name":"init","config":{}})", false},
      {R"({"name":"init"})", false},
      {R"({"name":"init","config":{"UrlPost":"http://h/","AllowMultiSelect":"false"}})", true},
      {R"({"name":"Init","config":{"UrlPost":"http://h/"}})", true},
  };
  for (const Case& c : cases) {
    auto client = connect();
    ASSERT_TRUE(client->sendText(c.first));
    EXPECT_TRUE(client->quietUntilPong()) << c.first;
    ASSERT_TRUE(client->sendText(kInit));
    if (c.laterInitApplies)
      EXPECT_EQ(client->receive().value_or("<none>"), kLoadComplete) << c.first;
    else
      EXPECT_TRUE(client->quietUntilPong()) << c.first;
  }
}

TEST_F(EdgeServerTest, ConnectionsNeverSeeEachOthersReplies) {
  auto first = connect();
  auto second = connect();
  ASSERT_TRUE(first->sendText(kInit));
  EXPECT_EQ(first->receive().value_or("<none>"), kLoadComplete);
  EXPECT_TRUE(second->quietUntilPong());
  // The second connection has its own state: its init still applies.
  ASSERT_TRUE(second->sendText(kInit));
  EXPECT_EQ(second->receive().value_or("<none>"), kLoadComplete);
  EXPECT_TRUE(first->quietUntilPong());
  first->close();
  ASSERT_TRUE(second->ping("still here"));
}

// nested(2) gives "[[]]": balanced and valid JSON, so depth alone is what sets it apart from an
// ordinary array.
std::string nested(int depth) {
  return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

// Nothing a page sends ends the connection or changes its state: after each
// malformed message the connection is open and its first init applies.
TEST_F(EdgeServerTest, MalformedMessagesChangeNothing) {
  const std::string hugeText = "{\"name\":\"init\",\"config\":{\"UrlPost\":\"" +
                               std::string(6u << 20, 'a') + "\",\"AllowMultiSelect\":\"no\"}}";
  const std::string hugeNotJson(5u << 20, '{');
  struct Case {
    std::string payload;
    bool binary;
    const char* label;
  };
  const Case cases[] = {
      {"not json", false, "not JSON"},
      {"", false, "empty"},
      {"{\"name\":\"init\",", false, "cut short"},
      {"[\"init\"]", false, "an array"},
      {"\"init\"", false, "a string"},
      {"null", false, "null"},
      {"42", false, "a number"},
      {"{\"name\":{\"init\":1}}", false, "name is an object"},
      {"{\"name\":\"init\",\"config\":{\"UrlPost\":[1]}}", false, "wrong member type"},
      {"{\"name\":\"init\",\"config\":\"UrlPost\"}", false, "config is a string"},
      {"{\"name\":\"init\",\"config\":{\"UrlPost\":\"\\udc00\"}}", false, "lone surrogate"},
      {"{\"name\":\"init\",\"config\":{\"UrlPost\":\"\\ud800\"}}", false, "half a pair"},
      {nested(10000), false, "nested 10000 deep"},
      {"{\"name\":\"init\",\"config\":" + nested(10000) + "}", false, "deep config"},
      {hugeText, false, "several MiB"},
      {hugeNotJson, false, "several MiB, not JSON"},
      {"{\"name\":\"init\",\"config\":{\"UrlPost\":\"\xff\xfe\"}}", true, "binary, not UTF-8"},
      {std::string("\x00\x01\x02\xff", 4), true, "binary garbage"},
  };
  auto client = connect();
  for (const Case& c : cases) {
    ASSERT_TRUE(c.binary ? client->sendBinary(c.payload) : client->sendText(c.payload)) << c.label;
    EXPECT_TRUE(client->quietUntilPong()) << c.label << ": a reply, or the connection lost";
  }
  ASSERT_TRUE(client->sendText(kInit));
  EXPECT_EQ(client->receive().value_or("<none>"), kLoadComplete);
}

// Binary messages are commands like text ones.
TEST_F(EdgeServerTest, BinaryMessagesAreCommandsToo) {
  auto client = connect();
  ASSERT_TRUE(client->sendBinary(kInit));
  EXPECT_EQ(client->receive().value_or("<none>"), kLoadComplete);
}

TEST_F(EdgeServerTest, PingGetsPong) {
  auto client = connect();
  EXPECT_TRUE(client->ping("hello"));
  // The protocol allows a ping without a payload, and it has to be answered as well.
  EXPECT_TRUE(client->ping(""));
}

// The echo on standard output never shows a password or a cookie.
TEST_F(EdgeServerTest, EchoMasksPasswordsAndCookies) {
  auto client = connect();
  ASSERT_TRUE(client->sendText(
      R"({"name":"init","config":{"UrlPost":"http://h/","AuthName":"alice","AuthPass":"pa55-secret","Cookie":"sid=cookie-secret"}})"));
  EXPECT_EQ(client->receive().value_or("<none>"), kLoadComplete);
  ASSERT_TRUE(client->sendText(
      R"({"name":"add_file","pathLoc":"","fields":{"Cookie":"field-cookie-secret","x":[{"AuthPass":"deep-secret"}]}})"));
  // Fields travel as request headers, so credentials can hide there too.
  ASSERT_TRUE(client->sendText(
      R"({"name":"post_file","id":"m","fields":{"Authorization":"Basic auth-secret","proxy-authorization":"Bearer proxy-secret","x":{"AUTHORIZATION":"deep-auth-secret"}}})"));
  // Sent last, so that once it shows up the earlier echoes are there to be searched; otherwise a
  // missing secret might just be an echo not yet printed. The marker is a value that contains
  // AuthPass, and it has to stay readable: masking goes by member name.
  ASSERT_TRUE(client->sendText(R"({"name":"AuthPass-marker"})"));
  ASSERT_TRUE(server_.waitForOutput("AuthPass-marker"));
  const std::string output = server_.output();
  EXPECT_NE(output.find("on_message called with hdl: "), std::string::npos);
  EXPECT_NE(output.find("\"AuthName\":\"alice\""), std::string::npos);
  // The masked forms are looked for as well, because an echo that dropped these members, or
  // printed nothing, would pass the search for secrets below.
  EXPECT_NE(output.find("\"AuthPass\":\"***\""), std::string::npos);
  EXPECT_NE(output.find("\"Cookie\":\"***\""), std::string::npos);
  EXPECT_NE(output.find("\"Authorization\":\"***\""), std::string::npos);
  // The secrets sit at the top level of fields, inside an array and inside a nested object, under
  // names in different letter case, since header names ignore case.
  for (const char* secret : {"pa55-secret", "cookie-secret", "field-cookie-secret", "deep-secret", "auth-secret",
                             "proxy-secret", "deep-auth-secret"})
    EXPECT_EQ(output.find(secret), std::string::npos) << secret;
}

TEST_F(EdgeServerTest, ForeignOriginsAreRefusedWith403) {
  // The last origin starts with the text of an allowed one, so comparing only the beginning would
  // let it in. "null" is what browsers send for a page without a usable origin.
  for (const char* origin : {"https://evil.example", "null", "http://localhost.evil.example"}) {
    WsClient client;
    EXPECT_FALSE(client.connect(server_.port(), origin)) << origin;
    EXPECT_EQ(client.httpStatus(), 403) << origin;
  }
  EXPECT_TRUE(server_.waitForOutput("refused origin: http://localhost.evil.example"));
  // This has to come before the allowed origins below, whose connections print this very text.
  EXPECT_EQ(server_.output().find("连接成功"), std::string::npos);  // no controller was made
  // Loopback hosts pass with any of these ports and with either scheme; the IPv6 address keeps its
  // brackets, as in a URL.
  for (const char* origin : {"http://127.0.0.1:8080", "http://localhost:3000", "https://[::1]"}) {
    auto client = connect(origin);
    ASSERT_TRUE(client->sendText(kInit));
    EXPECT_EQ(client->receive().value_or("<none>"), kLoadComplete) << origin;
  }
}

TEST(EdgeServerOriginTest, OriginsAllowedOnTheCommandLineConnect) {
  ServerProcess server;
  ASSERT_TRUE(server.start({"--allow-origin", "https://app.example.com",
                            "--allow-origin", "http://intranet:8080"}))
      << server.failure();
  // The last entry is not on the command line: listed origins are added to the loopback ones and
  // do not replace them.
  for (const char* origin : {"https://app.example.com", "http://intranet:8080", "http://localhost"}) {
    WsClient client;
    EXPECT_TRUE(client.connect(server.port(), origin)) << origin;
    EXPECT_EQ(client.receive().value_or("<none>"), kReady) << origin;
  }
  WsClient other;
  // The port is part of an origin, so listing the host without one does not cover 8443.
  EXPECT_FALSE(other.connect(server.port(), "https://app.example.com:8443"));
  EXPECT_EQ(other.httpStatus(), 403);
}

// A minimal client of our own: websocketpp's refuses to send a text frame
// that is not UTF-8.
class RawSocket {
 public:
  explicit RawSocket(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    // Ends a recv after five seconds without data, so a silent server gives a short read instead
    // of a test that hangs.
    timeval timeout{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A constructor has no return value, so the outcome is kept for connected(), which a test
    // checks before it writes.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawSocket() { ::close(fd_); }
  bool connected() const { return connected_; }
  bool write(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the test program. A partial send counts as failure and is not continued.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Reads until `count` bytes are there or the peer stops sending.
  std::string read(size_t count) {
    std::string bytes;
    char buffer[4096];
    while (bytes.size() < count) {
      // Never asks for more than is still missing: nothing is buffered between calls, so surplus
      // bytes would be lost to the next read.
      const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
      // Zero means the peer closed, a negative value an error or the timeout. The caller gets what
      // came so far and has to check its length.
      if (n <= 0) break;
      bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
  }
  std::string readHeaders() {
    std::string bytes;
    while (bytes.find("\r\n\r\n") == std::string::npos) {
      // One byte at a time, because the first WebSocket frame may follow the headers directly and
      // must stay in the socket for the next read.
      const std::string more = read(1);
      if (more.empty()) break;
      bytes += more;
    }
    return bytes;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Builds one complete client frame. The protocol demands that clients mask their payload; the mask
// may be any four bytes, as it travels in the frame.
std::string maskedFrame(unsigned char opcode, const std::string& payload) {
  const unsigned char mask[4] = {0x11, 0x22, 0x33, 0x44};
  std::string frame;
  frame += static_cast<char>(0x80 | opcode);
  // The top bit says that a mask follows, the lower seven hold the length, which works up to 125.
  // The 13-byte payload used below gives 0x8d.
  frame += static_cast<char>(0x80 | payload.size());  // short payloads only
  frame.append(reinterpret_cast<const char*>(mask), 4);
  // XOR with the repeating mask: the first byte '{' is 0x7b and becomes 0x6a. The cast keeps the
  // low eight bits where a negative char was widened.
  for (size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  return frame;
}

// The WebSocket protocol makes a text message that is not UTF-8 fail its
// connection (close code 1007); the server itself goes on serving.
TEST_F(EdgeServerTest, TextFrameThatIsNotUtf8ClosesOnlyItsConnection) {
  auto bystander = connect();
  RawSocket raw(server_.port());
  ASSERT_TRUE(raw.connected());
  ASSERT_TRUE(raw.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Version: 13\r\n\r\n"));
  const std::string response = raw.readHeaders();
  ASSERT_EQ(response.rfind("HTTP/1.1 101", 0), 0u) << response;
  // A server frame this short has a two-byte header and no mask, so 2 + 30 bytes are read, leaving
  // out the array's terminating zero.
  const std::string ready = raw.read(2 + sizeof kReady - 1);
  EXPECT_EQ(ready.substr(2), kReady);

  ASSERT_TRUE(raw.write(maskedFrame(0x1, "{\"name\":\"\xff\xfe\"}")));
  // Two header bytes and the two bytes of the close code; a reason text may follow and is not
  // read.
  const std::string close = raw.read(4);
  ASSERT_EQ(close.size(), 4u);
  EXPECT_EQ(static_cast<unsigned char>(close[0]) & 0x0f, 0x8);  // a close frame
  // The code is sent high byte first: 0x03 and 0xef give 768 + 239 = 1007. Without the casts a
  // negative char would spoil the sum.
  EXPECT_EQ((static_cast<unsigned char>(close[2]) << 8) | static_cast<unsigned char>(close[3]), 1007);

  ASSERT_TRUE(bystander->sendText(kInit));
  EXPECT_EQ(bystander->receive().value_or("<none>"), kLoadComplete);
  auto newcomer = connect();
  EXPECT_TRUE(newcomer->ping("after"));
}

TEST(EdgeServerProcessTest, WithoutArgumentExitsAtOnce) {
  ServerProcess server;
  ASSERT_TRUE(server.spawn({}));
  EXPECT_EQ(server.waitExit(), 0);
  EXPECT_EQ(server.output().find("listening"), std::string::npos);
}

TEST(EdgeServerProcessTest, PortOutsideTheRangeEndsWithAMessage) {
  // The values next to both ends of the range, and one that does not fit a signed 64-bit integer
  // and must get the same message rather than wrap around.
  for (const char* argument : {"x://0/", "x://65536/", "x://99999999999999999999/"}) {
    ServerProcess server;
    ASSERT_TRUE(server.spawn({argument}));
    EXPECT_NE(server.waitExit(), 0) << argument;
    EXPECT_NE(server.errors().find("not between 1 and 65535"), std::string::npos) << server.errors();
  }
}

TEST(EdgeServerProcessTest, MalformedAllowOriginEndsWithAMessage) {
  ServerProcess server;
  // The port is within the range, so the origin, which lacks a scheme, is the only thing to
  // complain about.
  ASSERT_TRUE(server.spawn({"x://1/", "--allow-origin", "evil.example"}));
  EXPECT_NE(server.waitExit(), 0);
  EXPECT_NE(server.errors().find("evil.example"), std::string::npos) << server.errors();
}

// The port rule end to end, on a port the test holds so nothing else can
// take it: the server names it and gives up with the reason.
TEST(EdgeServerProcessTest, PortInUseExitsZeroWithTheReason) {
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so bind picks a free one, and getsockname reads it back afterwards.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  ServerProcess server;
  ASSERT_TRUE(server.spawn({"x://abc//" + port + "x"}));
  EXPECT_EQ(server.waitExit(), 0);
  ::close(holder);
  EXPECT_NE(server.output().find("端口：" + port + "\n"), std::string::npos) << server.output();
  EXPECT_NE(server.errors().find("127.0.0.1:" + port), std::string::npos) << server.errors();
  EXPECT_NE(server.errors().find("in use"), std::string::npos) << server.errors();
}

TEST(EdgeServerProcessTest, SecondInstanceExitsAtOnceAndTheFirstServesOn) {
  ServerProcess first;
  ASSERT_TRUE(first.start()) << first.failure();
  ServerProcess second;
  // The lock belongs to the runtime directory; sharing it is what makes the two processes rivals.
  second.setRuntimeDir(first.runtimeDir());
  // A free port of its own, so that the exit cannot come from the port being taken.
  ASSERT_TRUE(second.spawn({"x://" + std::to_string(ServerProcess::freePort()) + "/"}));
  EXPECT_EQ(second.waitExit(), 0);
  EXPECT_EQ(second.output(), "");  // before it even read its argument

  WsClient client;
  ASSERT_TRUE(client.connect(first.port()));
  EXPECT_EQ(client.receive().value_or("<none>"), kReady);

  // The lock dies with its holder, however it ends.
  first.kill();
  ServerProcess third;
  third.setRuntimeDir(first.runtimeDir());
  // A start in the same directory shows that whatever the killed process left there does not block
  // a successor.
  EXPECT_TRUE(third.start()) << third.failure();
}

}  // namespace
