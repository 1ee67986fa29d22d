// The upload tests trust this server's records and reassembled files, so its
// own behaviour is pinned here with a plain socket client and WebClient.
#include "support/CurlEnvironment.h"
#include "support/TestHttpServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "Biz/HttpHeader.h"
#include "Biz/Md5Crypto.h"
#include "Biz/MemFile.h"
#include "Biz/WebClient.h"

namespace {

using support::RecordedRequest;
using support::ScriptedReply;
using support::TestHttpServer;

// The seed shifts the whole sequence, so files of different ids differ from their first byte. The
// i / 509 term keeps blocks of one file apart: with seed 1, the blocks at 0, 65536 and 131072
// begin with 7, 135 and 8, so swapped blocks are noticed.
std::string pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed * 7 + i / 509) & 0xFF);
  return bytes;
}

std::string md5(const std::string& bytes) {
  Md5Crypto crypto;
  crypto.update(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return crypto.finish();
}

// Sends raw bytes and reads until the server closes.
std::string exchange(uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    // A text that matches no expected response, so a failed connection shows up in the caller's
    // comparison.
    return "connect failed";
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // The loop below ends when recv() gives 0 or an error. Requests sent this way carry no
  // Connection header, so the tests depend on the server closing after its answer, even for
  // HTTP/1.1.
  std::string response;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0) response.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return response;
}

// Holds the results as values, because the WebClient they come from ends with postBlock().
struct Posted {
  bool ok;
  int32_t status;
  std::string reply;
};

// Sends one block the way an upload does: the id and offset travel as request headers, the bytes
// as the file part of a multipart body. It blocks until the answer is there or the request has
// failed.
Posted postBlock(const TestHttpServer& server, const std::string& id, int64_t offset, const std::string& bytes) {
  MemFile body;
  body.writeField("pathSvr", "dir%2Ff");
  body.writeFilePart("/tmp/f", static_cast<int32_t>(bytes.size()), "file", bytes.data());
  body.writeEnd();
  // The client gets a pointer to this header and to the body's buffer, so both are declared before
  // it and stay unchanged until post() returns.
  HttpHeader header;
  header.set("id", id);
  header.set("blockOffset", std::to_string(offset));
  WebClient client;
  client.setHeader(&header);
  // The flag stays false, so nothing here asks the transfer to stop.
  client.setStopFlag(std::make_shared<std::atomic<bool>>(false));
  // The second argument is the size of the whole body with its framing, the third the size of the
  // file bytes alone.
  client.setData(body.data(), body.size(), static_cast<int32_t>(bytes.size()));
  const bool ok = client.post(server.wurl());
  return Posted{ok, client.status(), client.body()};
}

// The short last block arrives first, at offset 131072 and before anything lies in front of it.
// The server must therefore place blocks by offset instead of appending them, and keep the two ids
// apart.
TEST(TestHttpServer, ReassemblesBlocksSentOutOfOrderPerId) {
  TestHttpServer server;
  const size_t block = 65536;
  const std::string first = pattern(2 * block + 100, 1);
  const std::string second = pattern(block, 2);
  for (int index : {2, 0, 1}) {
    const std::string bytes = first.substr(index * block, block);
    const Posted posted = postBlock(server, "one", int64_t{index} * block, bytes);
    ASSERT_TRUE(posted.ok);
    // The answer carries the MD5 of this block alone, not of the file so far, together with the
    // offset that was sent.
    EXPECT_EQ(posted.reply, "{\"md5\":\"" + md5(bytes) + "\",\"offset\":" + std::to_string(index * block) + "}");
  }
  ASSERT_TRUE(postBlock(server, "two", 0, second).ok);
  EXPECT_EQ(server.fileBytes("one"), first);
  EXPECT_EQ(server.fileBytes("two"), second);
  // An unknown id gives empty bytes just as an empty file would, so hasFile() is what tells the
  // two apart.
  EXPECT_FALSE(server.hasFile("three"));
  EXPECT_EQ(server.fileBytes("three"), "");
  EXPECT_EQ(server.requestCount(), 4u);
}

// The MD5 and the body size stay correct although the records keep no bytes. Storing files is a
// separate switch: without it the block is still confirmed, but fileBytes() gives nothing.
TEST(TestHttpServer, LargeTransfersCanLeaveBodiesOutOfTheRecords) {
  const struct {
    bool storeFiles;
  } cases[] = {{true}, {false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.storeFiles);
    TestHttpServer server({TestHttpServer::Tls::none, false, c.storeFiles});
    const std::string bytes = pattern(300000, 3);
    const Posted posted = postBlock(server, "big", 0, bytes);
    ASSERT_TRUE(posted.ok);
    EXPECT_NE(posted.reply.find(md5(bytes)), std::string::npos);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].body.empty());
    EXPECT_TRUE(requests[0].fileBytes.empty());
    // The body is larger than the 300000 file bytes because it also holds the field and the
    // multipart framing.
    EXPECT_GT(requests[0].bodySize, 300000);
    EXPECT_TRUE(requests[0].multipart);
    EXPECT_EQ(server.fileBytes("big"), c.storeFiles ? bytes : "");
  }
}

TEST(TestHttpServer, AnEmptyBlockIsConfirmedWithTheMd5OfNothing) {
  TestHttpServer server;
  const Posted posted = postBlock(server, "empty", 0, "");
  ASSERT_TRUE(posted.ok);
  EXPECT_EQ(posted.reply, "{\"md5\":\"d41d8cd98f00b204e9800998ecf8427e\",\"offset\":0}");
  // A block of 0 bytes still creates the entry, so an empty upload differs from one that never
  // came.
  EXPECT_TRUE(server.hasFile("empty"));
}

// A scripted reply serves one request. The scripted 500 also keeps the block from being stored, so
// the same block can be sent again and is then accepted.
TEST(TestHttpServer, ARefusedBlockIsNotStored) {
  TestHttpServer server;
  ScriptedReply failure;
  failure.status = 500;
  server.queueReply(failure);
  EXPECT_EQ(postBlock(server, "x", 0, "abc").status, 500);
  EXPECT_FALSE(server.hasFile("x"));
  EXPECT_TRUE(postBlock(server, "x", 0, "abc").ok);  // the queue is empty again
  EXPECT_EQ(server.fileBytes("x"), "abc");
}

// Queued replies are used up one per request. While a handler is set it answers instead and leaves
// the queue alone, which is why "second" is still waiting once the handler has been removed.
TEST(TestHttpServer, QueuedRepliesInOrderAndAHandlerOverridesThem) {
  TestHttpServer server;
  for (const char* body : {"first", "second"}) {
    ScriptedReply reply;
    reply.body = body;
    reply.headers.emplace_back("X-Extra", "1");
    server.queueReply(reply);
  }
  EXPECT_EQ(postBlock(server, "a", 0, "x").reply, "first");
  std::vector<std::string> seen;
  // The handler refers to the local vector, which is destroyed before the server, so it is taken
  // out again before the test ends.
  server.setHandler([&](const RecordedRequest& request) {
    seen.push_back(request.header("blockOffset"));
    ScriptedReply reply;
    reply.status = 201;
    reply.body = "handled";
    return reply;
  });
  const Posted handled = postBlock(server, "a", 7, "x");
  EXPECT_EQ(handled.status, 201);
  EXPECT_EQ(handled.reply, "handled");
  EXPECT_EQ(seen, std::vector<std::string>{"7"});
  server.setHandler(nullptr);
  EXPECT_EQ(postBlock(server, "a", 0, "x").reply, "second");
}

// Written by hand because the test compares exact header names and their order. Names keep their
// case in the list, lookup by name ignores case, and the blanks around " v1 " are trimmed. A body
// that is not multipart is still recorded and answered with 200.
TEST(TestHttpServer, RecordsTheRequestAsSent) {
  TestHttpServer server;
  const std::string body = "not multipart";
  const std::string response = exchange(
      server.port(), "POST /a?b=c HTTP/1.1\r\nHost: h\r\nX-Mixed-Case:  v1 \r\nblockOffset: 5\r\n"
                     "Content-Type: text/plain\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(response.compare(0, 15, "HTTP/1.1 200 OK"), 0) << response;
  // The offset in the answer comes from the blockOffset header, so it is there even without a file
  // part.
  EXPECT_NE(response.find("\"offset\":5}"), std::string::npos) << response;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/a?b=c");
  EXPECT_EQ(r.version, "HTTP/1.1");
  EXPECT_EQ(r.headerNames(),
            (std::vector<std::string>{"Host", "X-Mixed-Case", "blockOffset", "Content-Type", "Content-Length"}));
  EXPECT_EQ(r.header("x-mixed-case"), "v1");
  EXPECT_EQ(r.body, body);
  EXPECT_FALSE(r.multipart);
  EXPECT_FALSE(r.hasFile);
}

// The interim answer has to come first in the stream, complete with its blank line, which makes
// the 25 characters compared. The final 200 follows it.
TEST(TestHttpServer, AnswersExpectContinueBeforeReadingTheBody) {
  TestHttpServer server;
  const std::string response = exchange(
      server.port(), "POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(response.compare(0, 25, "HTTP/1.1 100 Continue\r\n\r\n"), 0) << response;
  EXPECT_NE(response.find("HTTP/1.1 200 OK"), std::string::npos);
}

// Each body is rejected as a whole. The first one holds a readable file part and lacks only the
// end, so a parser that stored parts as it met them would leave a file under "m".
TEST(TestHttpServer, MalformedMultipartIsRecordedButNotParsed) {
  const std::string b = "BOUND";
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"no closing delimiter", "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n\r\nabc\r\n"},
      {"bytes after the end", "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n--" + b + "--\r\nX"},
      {"part without a name", "--" + b + "\r\nContent-Type: x\r\n\r\nv\r\n--" + b + "--\r\n"},
      {"wrong boundary", "--OTHER\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n--OTHER--\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestHttpServer server;
    // The Content-Length is right for each body, so the request itself is well formed and the
    // multipart content alone decides the outcome.
    exchange(server.port(), "POST / HTTP/1.0\r\nid: m\r\nblockOffset: 0\r\nContent-Type: multipart/form-data; boundary=" +
                                b + "\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].multipart);
    EXPECT_FALSE(requests[0].hasFile);
    EXPECT_FALSE(server.hasFile("m"));
  }
}

// The boundary contains a blank and therefore needs the quotes. The line break before a delimiter
// belongs to the delimiter, while one after the blank line belongs to the value, so field b is
// "\r\n2". The file holds "\r\n--q", the beginning of a delimiter, which must not end the part
// before the full boundary has matched.
TEST(TestHttpServer, ParsesQuotedBoundaryAndSeveralFields) {
  TestHttpServer server;
  const std::string body = "--q b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
                           "--q b\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n\r\n2\r\n"
                           "--q b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x y\"\r\n\r\n"
                           "\r\n--q\r\n--q b--\r\n";
  exchange(server.port(), "POST / HTTP/1.0\r\nid: q\r\nblockOffset: 0\r\nContent-Type: multipart/form-data; boundary=\"q b\"\r\n"
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& r = requests[0];
  ASSERT_TRUE(r.multipart);
  EXPECT_EQ(r.fields, (std::map<std::string, std::string>{{"a", "1"}, {"b", "\r\n2"}}));
  EXPECT_EQ(r.fileName, "x y");
  EXPECT_EQ(r.fileBytes, "\r\n--q");
  EXPECT_EQ(server.fileBytes("q"), "\r\n--q");
}

// Covers two kinds of delay: a fixed one, checked just for its minimum since a busy machine may
// add to it, and one that lasts until release().
TEST(TestHttpServer, StallsHoldTheAnswer) {
  TestHttpServer server;
  ScriptedReply slow;
  slow.stallMs = 300;
  server.queueReply(slow);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(postBlock(server, "s", 0, "x").ok);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

  ScriptedReply hold;
  hold.holdUntilReleased = true;
  server.queueReply(hold);
  // Runs in its own thread because the call blocks until the reply is released.
  auto pending = std::async(std::launch::async, [&] { return postBlock(server, "s", 0, "x"); });
  // The count includes the stalled request above, so 2 means the held one has arrived. Requests
  // are counted before they are answered; otherwise this wait would time out.
  ASSERT_TRUE(server.waitForRequests(2, 10000));
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  server.release();
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(pending.get().ok);
}

// stop() has to end a connection that waits for its reply and one that has not sent a byte.
// Neither would finish by itself, so the limit of 2 seconds shows that stop() does not wait for
// them.
TEST(TestHttpServer, StopEndsHeldAndIdleConnections) {
  auto server = std::make_unique<TestHttpServer>();
  ScriptedReply hold;
  hold.holdUntilReleased = true;
  server->queueReply(hold);
  const uint16_t port = server->port();
  auto held = std::async(std::launch::async, [&] { return postBlock(*server, "h", 0, "x"); });
  ASSERT_TRUE(server->waitForRequests(1, 10000));
  // A client that connects and sends nothing.
  const int idle = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  const auto start = std::chrono::steady_clock::now();
  server->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_EQ(held.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The held client sees its connection end without an answer and reports failure instead of
  // hanging.
  EXPECT_FALSE(held.get().ok);
  ::close(idle);
  // Destroys a server that has already been stopped, so the destructor must cope with that.
  server.reset();
}

// A timeout gives false and must not come before the full 100 ms.
TEST(TestHttpServer, WaitForRequestsTimesOut) {
  TestHttpServer server;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(server.waitForRequests(1, 100));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

// The length must be a number from its first to its last character and not negative, so "12x" is
// refused instead of being read as 12. The answer uses the HTTP version of the request, and
// refused requests do not enter the count.
TEST(TestHttpServer, BadRequestsGetA400) {
  TestHttpServer server;
  EXPECT_EQ(exchange(server.port(), "POST / HTTP/1.0\r\nContent-Length: -1\r\n\r\n").compare(0, 12, "HTTP/1.0 400"), 0);
  EXPECT_EQ(exchange(server.port(), "POST / HTTP/1.0\r\nContent-Length: 12x\r\n\r\n").compare(0, 12, "HTTP/1.0 400"), 0);
  EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
