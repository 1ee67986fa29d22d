/*
 * Runs HttpHeader's field rules and WebClient's posts, the latter mostly against a scripted server
 * on the local machine, and compares what the client reported with what the server recorded. Most
 * tests fill a Request and pass it to send, which builds a fresh client, connects slots, posts
 * once and returns an Outcome. Tests that need their own slots, or one client for several posts,
 * drive WebClient directly. An HTTP answer other than 200 is a failed post with no error signal,
 * while a transfer that breaks off reports a single libcurl code. A stop flag set before the post
 * yields neither status nor error.
 */
#include "Biz/WebClient.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Biz/HttpHeader.h"
#include "Biz/MemFile.h"
#include "platform/Encoding.h"
#include "support/TempDir.h"
#include "support/CurlEnvironment.h"
#include "support/TestHttpServer.h"

namespace {

using support::RecordedRequest;
using support::ScriptedReply;
using support::TestHttpServer;

// Repeatable binary test data. The multiplier alone would repeat every 256 bytes; the i / 997 term
// shifts the sequence, so that a lost or repeated chunk is likely to show in a comparison. With
// seed 7, byte 0 and byte 256 are both 7, but byte 1024 is 8. The data contains zero bytes, so it
// must be handled by length and not as a C string.
std::string pattern(size_t size, unsigned seed = 7) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed + i / 997) & 0xFF);
  return bytes;
}

using Progress = std::array<uint32_t, 3>;

// One request and everything it reported.
struct Outcome {
  // These defaults are also the values expected when nothing was sent: no success, status 0, no
  // body.
  bool ok = false;
  int32_t status = 0;
  std::string body;
  std::vector<uint32_t> errors;
  // One entry per progress signal, in the order emitted: the position in the body after the piece,
  // the length of the piece, and how many of its bytes count as file data. The position falls back
  // when the body is sent again.
  std::vector<Progress> progress;

  // Adds up the third values in 64 bits, so that a long list of pieces cannot wrap the sum.
  uint64_t fileBytes() const {
    uint64_t sum = 0;
    for (const auto& p : progress) sum += p[2];
    return sum;
  }
};

// Everything send needs for one post. The defaults describe a plain request: no file bytes, no
// authentication, no CA file, and a stop flag that is not set.
struct Request {
  std::wstring url;
  std::string body;
  // How many bytes of the body are file data. The rest is multipart framing, so this must not
  // exceed the body's size.
  int32_t payload = 0;
  std::string authType;
  std::string userName;
  std::string password;
  std::string caFile;
  // Shared, so that a test can keep its own pointer and raise the flag from another thread while
  // send is running. Copies of a Request share one flag; separately built ones do not.
  std::shared_ptr<std::atomic<bool>> stopFlag = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::pair<std::string, std::string>> headers;
};

// Posts once on a new client. The client is given pointers to the header and to the request's
// body, so both have to live until post returns: the header is declared before the client and is
// therefore destroyed after it, and the body belongs to the caller.
Outcome send(const Request& request) {
  HttpHeader header;
  // The result of set is ignored here, so a field that HttpHeader refuses is simply absent from
  // the request. The refusals themselves are tested in SetRules.
  for (const auto& entry : request.headers) header.set(entry.first, entry.second);
  WebClient client;
  client.authType = request.authType;
  client.userName = request.userName;
  client.password = request.password;
  client.caFile = request.caFile;
  client.setStopFlag(request.stopFlag);
  client.setHeader(&header);
  // Sizes travel as int32_t, so a test body has to stay below 2 GiB.
  client.setData(request.body.data(), static_cast<int32_t>(request.body.size()), request.payload);
  Outcome outcome;
  // Both slots must be connected before post, because the signals are emitted while it runs.
  client.error.connect([&](uint32_t code) { outcome.errors.push_back(code); });
  client.progress.connect([&](uint32_t a, uint32_t b, uint32_t c) { outcome.progress.push_back({a, b, c}); });
  outcome.ok = client.post(request.url);
  outcome.status = client.status();
  outcome.body = client.body();
  return outcome;
}

// A block body as the block sender builds it.
struct Block {
  // The raw file data, kept beside the finished body so that tests can compare it with what the
  // server extracted. The framing is body.size() - bytes.size() bytes long.
  std::string bytes;
  std::string body;
};

// The body holds the pathSvr field, then the file part, then the closing boundary. pathSvr is
// passed already escaped, and the server is expected to see it unchanged.
Block makeBlock(size_t size, const std::string& pathSvr = "a%2Fb") {
  Block block;
  block.bytes = pattern(size);
  MemFile file;
  file.writeField("pathSvr", pathSvr);
  file.writeFilePart("/home/user/big file.bin", static_cast<int32_t>(size), "file", block.bytes.data());
  file.writeEnd();
  // Copied by length, since the file data contains zero bytes that would end a C string early.
  block.body.assign(file.data(), static_cast<size_t>(file.size()));
  return block;
}

// The file bytes of a piece are its bytes past the framing that no earlier
// piece carried: a body sent again after a challenge adds nothing.
void expectPayloadArithmetic(const Outcome& outcome, uint32_t length, uint32_t payload) {
  // Framing is charged first, even the part that physically follows the file data. For length 1000
  // and payload 600 the framing is 400: a piece ending at 300 counts 0 file bytes, and the next,
  // ending at 1000, counts 600. Signed 64-bit values are needed because mark - framing is negative
  // until the framing has been passed.
  const int64_t framing = int64_t{length} - payload;
  int64_t mark = 0;
  for (const auto& p : outcome.progress) {
    SCOPED_TRACE(testing::Message() << p[0] << " " << p[1] << " " << p[2]);
    const int64_t end = p[0];
    // The mark is the furthest position reached so far and never moves back. If the body restarts
    // after reaching 1000, a piece ending at 300 leaves the mark at 1000, and the expected
    // difference is 0.
    const int64_t newMark = std::max(mark, end);
    EXPECT_EQ(int64_t{p[2]}, std::max<int64_t>(0, newMark - framing) - std::max<int64_t>(0, mark - framing));
    EXPECT_LE(p[0], length);
    mark = newMark;
  }
  EXPECT_EQ(outcome.fileBytes(), payload);
  // An empty body need not produce any progress at all, so back() may only be used when the length
  // is above zero.
  if (length > 0) {
    ASSERT_FALSE(outcome.progress.empty());
    EXPECT_EQ(outcome.progress.back()[0], length);
  }
}

// Keeps the order in which the fields arrived, so callers can check order as well as presence. The
// names in skip must match exactly, including letter case.
std::vector<std::string> namesWithout(const RecordedRequest& request, const std::vector<std::string>& skip) {
  std::vector<std::string> names;
  for (const auto& name : request.headerNames()) {
    if (std::find(skip.begin(), skip.end(), name) == skip.end()) names.push_back(name);
  }
  return names;
}

// The boundary belongs to the stored field only: contentType() returns the bare media type without
// its parameter.
TEST(HttpHeader, StartsWithAcceptAndTheMultipartContentType) {
  HttpHeader header;
  const std::map<std::string, std::string> expected = {
      {"Accept", "*/*"}, {"Content-Type", "multipart/form-data; boundary=" + multipartBoundary()}};
  EXPECT_EQ(header.headers(), expected);
  EXPECT_EQ(header.contentType(), "multipart/form-data");
}

TEST(HttpHeader, SetRules) {
  const struct {
    const char* name;
    std::string value;
    bool stored;
  } cases[] = {
      {"Cookie", "", false},
      {"Cookie", "a=1", true},
      {"cookie", "b=2", true},  // names differ by case: a second entry
      {"Cookie", "c=3", true},  // replaces a=1
      {"Cookie", "", false},    // keeps c=3
      {"x", "line\r\nInjected: 1", false},
      {"x", "line\nInjected: 1", false},
      {"x", std::string("nul\0byte", 8), false},
      {"Bad Name", "v", false},
      {"Bad:Name", "v", false},
      {"Bad\x7fName", "v", false},
      {"\tfolded", "v", false},
      {"\xe5\x90\x8d", "v", true},  // a UTF-8 field name travels as it is
      {"", "v", false},
      {"x", "tab\tand spaces ok", true},
      // What frames or routes the request is libcurl's alone.
      {"Content-Length", "5", false},
      {"content-LENGTH", "5", false},
      {"Transfer-Encoding", "chunked", false},
      {"Host", "elsewhere", false},
      {"expect", "100-continue", false},
      {"Content-Type", "text/plain", true},  // replaces the multipart type
      {"Accept", "text/plain", true},
  };
  // One header object runs through the whole table, so the order of the rows matters: the empty
  // Cookie is tried once before a value exists and once after. Stored names are told apart by
  // letter case, but the names reserved for libcurl are refused in whatever case they are written.
  HttpHeader header;
  for (const auto& c : cases) EXPECT_EQ(header.set(c.name, c.value), c.stored) << c.name << "=" << c.value;
  const auto& headers = header.headers();
  EXPECT_EQ(headers.at("Cookie"), "c=3");
  EXPECT_EQ(headers.at("cookie"), "b=2");
  EXPECT_EQ(headers.at("x"), "tab\tand spaces ok");
  EXPECT_EQ(headers.at("Content-Type"), "text/plain");
  // The survivors are Accept, Content-Type, Cookie, cookie, the UTF-8 name and x. A refused row
  // that left an entry behind would change this count.
  EXPECT_EQ(headers.size(), 6u);
}

TEST(WebClient, ABlockGoesOutByteForByteWithItsHeadersInOrder) {
  TestHttpServer server;
  const Block block = makeBlock(200000);
  Request request;
  request.url = server.wurl("/upload?kind=block");
  request.body = block.body;
  request.payload = static_cast<int32_t>(block.bytes.size());
  // Given in a different order from the one expected on the wire, so the check below cannot pass
  // merely by keeping the order of insertion.
  request.headers = {{"Cookie", "sid=42"}, {"Connection", "Close"}, {"pathLoc", "/home/user"},
                     {"id", "f00d"},       {"md5", "abc"},          {"blockOffset", "0"},
                     {"blockCount", "1"},  {"blockIndex", "1"},     {"blockSize", "200000"},
                     {"perSvr", "0%"},     {"lenLoc", "200000"},    {"lenSvr", "200000"},
                     {"complete", "true"}};
  const Outcome outcome = send(request);
  // The failure message falls back to 0 when there is no error code, because errors[0] on an empty
  // vector is undefined.
  ASSERT_TRUE(outcome.ok) << (outcome.errors.empty() ? 0 : outcome.errors[0]);
  EXPECT_EQ(outcome.status, 200);
  EXPECT_TRUE(outcome.errors.empty());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/upload?kind=block");
  EXPECT_EQ(r.version, "HTTP/1.0");
  EXPECT_EQ(r.body, block.body);
  EXPECT_EQ(r.header("Content-Length"), std::to_string(block.body.size()));
  // The fields leave in byte order of their names, where capitals sort before small letters:
  // Cookie comes ahead of blockCount. Host and Content-Length are left out of the comparison
  // because libcurl writes them itself.
  const std::vector<std::string> expected = {"Accept", "Connection", "Content-Type", "Cookie",
                                             "blockCount", "blockIndex", "blockOffset", "blockSize",
                                             "complete", "id", "lenLoc", "lenSvr", "md5",
                                             "pathLoc", "perSvr"};
  EXPECT_EQ(namesWithout(r, {"Host", "Content-Length"}), expected);
  EXPECT_EQ(r.header("Content-Type"), "multipart/form-data; boundary=" + multipartBoundary());
  EXPECT_EQ(r.header("Cookie"), "sid=42");
  EXPECT_EQ(r.header("perSvr"), "0%");

  // The server understood the framing.
  ASSERT_TRUE(r.multipart);
  EXPECT_EQ(r.fields.at("pathSvr"), "a%2Fb");
  EXPECT_EQ(r.fileField, "file");
  EXPECT_EQ(r.fileName, "/home/user/big file.bin");
  EXPECT_EQ(r.fileContentType, "application/octet-stream");
  EXPECT_EQ(r.fileBytes, block.bytes);
  // The server files the data under the id header, so this checks the headers and the body
  // together.
  EXPECT_EQ(server.fileBytes("f00d"), block.bytes);
  EXPECT_EQ(outcome.body, TestHttpServer::defaultReply(r).body);
}

TEST(WebClient, AMinimalHeaderSetSendsOnlyAcceptContentTypeAndLibcurlsOwn) {
  TestHttpServer server;
  Request request;
  request.url = server.wurl();
  request.body = "x";
  const Outcome outcome = send(request);
  ASSERT_TRUE(outcome.ok);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // No Expect, User-Agent, Authorization or Transfer-Encoding of libcurl's own.
  const std::vector<std::string> expected = {"Host", "Accept", "Content-Type", "Content-Length"};
  // Sorted on both sides because only the set of names matters here; where libcurl places its own
  // fields is not fixed by this test. The order of the client's two fields is checked separately
  // below.
  std::vector<std::string> names = requests[0].headerNames();
  std::sort(names.begin(), names.end());
  std::vector<std::string> sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(names, sorted);
  EXPECT_EQ(namesWithout(requests[0], {"Host", "Content-Length"}),
            (std::vector<std::string>{"Accept", "Content-Type"}));
}

TEST(WebClient, ProgressChargesTheFramingToTheFirstBytes) {
  const struct {
    size_t length;
    size_t payload;
  } cases[] = {
      {1000, 600}, {1000, 1000}, {1000, 0}, {1, 1}, {0, 0}, {300000, 299000}, {1048576 + 400, 1048576},
  };
  // The cases cover some framing, none (1000/1000), nothing but framing (1000/0), a single byte,
  // an empty body, and bodies large enough for several pieces.
  TestHttpServer server({TestHttpServer::Tls::none, false, false});
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << "/" << c.payload);
    Request request;
    request.url = server.wurl();
    request.body = pattern(c.length);
    request.payload = static_cast<int32_t>(c.payload);
    const Outcome outcome = send(request);
    ASSERT_TRUE(outcome.ok);
    expectPayloadArithmetic(outcome, static_cast<uint32_t>(c.length), static_cast<uint32_t>(c.payload));
    // Without a challenge the body goes out once, so the piece lengths add up to exactly its
    // length. A resent body would exceed it.
    uint64_t pieces = 0;
    for (const auto& p : outcome.progress) pieces += p[1];
    EXPECT_EQ(pieces, c.length);
  }
}

TEST(WebClient, ReplyStatusAndBody) {
  const struct {
    int status;
    std::string body;
    bool ok;
  } cases[] = {
      {200, "{\"offset\":0}", true},
      {200, "", true},
      {201, "{\"offset\":0}", false},
      {404, "missing", false},
      {500, "broken", false},
      {200, pattern(700000), true},  // arrives in many pieces
  };
  // Only status 200 counts as success, so 201 fails although HTTP calls it a success. The reply
  // text is kept for failures too, and the large reply contains zero bytes, which a body handled
  // as a C string would lose.
  TestHttpServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    ScriptedReply reply;
    reply.status = c.status;
    reply.body = c.body;
    server.queueReply(reply);
    Request request;
    request.url = server.wurl();
    request.body = "body";
    const Outcome outcome = send(request);
    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.body, c.body);
    EXPECT_TRUE(outcome.errors.empty());
  }
}

TEST(WebClient, RedirectsAreNotFollowed) {
  for (int status : {301, 302}) {
    SCOPED_TRACE(status);
    TestHttpServer server;
    ScriptedReply reply;
    reply.status = status;
    // The target is the same server, so a client that followed the redirect would raise the
    // request count to 2.
    reply.headers.emplace_back("Location", server.url("/elsewhere"));
    server.queueReply(reply);
    Request request;
    request.url = server.wurl();
    request.body = "body";
    const Outcome outcome = send(request);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.status, status);
    EXPECT_TRUE(outcome.errors.empty());
    EXPECT_EQ(server.requestCount(), 1u);
  }
}

TEST(WebClient, AStopFlagSetBeforehandSendsNothing) {
  TestHttpServer server;
  Request request;
  request.url = server.wurl();
  request.body = "body";
  request.stopFlag->store(true);
  const Outcome outcome = send(request);
  EXPECT_FALSE(outcome.ok);
  EXPECT_TRUE(outcome.errors.empty());
  EXPECT_TRUE(outcome.progress.empty());
  EXPECT_EQ(outcome.status, 0);
  server.stop();
  // Connections are counted rather than requests, so even one that was opened and closed without
  // sending anything would fail the test.
  EXPECT_EQ(server.connectionCount(), 0u);
}

TEST(WebClient, AStopFlagAbortsAStalledTransfer) {
  TestHttpServer server;
  ScriptedReply hold;
  hold.holdUntilReleased = true;
  server.queueReply(hold);
  Request request;
  request.url = server.wurl();
  request.body = makeBlock(100000).body;
  auto stop = request.stopFlag;
  // The task uses the local request by reference. That holds because the future from std::async
  // waits for its task on destruction, and pending is destroyed before request.
  auto pending = std::async(std::launch::async, [&] { return send(request); });
  // Waits until the server has the whole request, so the stop is certain to hit the wait for the
  // reply and not the upload.
  ASSERT_TRUE(server.waitForRequests(1, 10000));
  const auto stoppedAt = std::chrono::steady_clock::now();
  stop->store(true);
  // Five seconds only bounds the wait for a client that hangs; the real limit is the 2500 ms
  // below. While a transfer is idle, libcurl calls its progress callback about once a second, so a
  // stop need not take effect at once.
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const auto took = std::chrono::steady_clock::now() - stoppedAt;
  const Outcome outcome = pending.get();
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.errors, std::vector<uint32_t>{CURLE_ABORTED_BY_CALLBACK});
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  EXPECT_EQ(outcome.status, 0);
  server.release();
}

// A slot that stops the job, or one that throws, ends the request while its
// body is still going out; nothing escapes through libcurl.
TEST(WebClient, TheBodyCanBeAbortedFromAProgressSlot) {
  for (bool throwing : {false, true}) {
    SCOPED_TRACE(throwing);
    TestHttpServer server;
    // 8388608 bytes, so that the first progress signal comes long before the end of the body and
    // an abort there leaves data unsent.
    const std::string body = pattern(8 << 20);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    HttpHeader header;
    WebClient client;
    client.setStopFlag(stop);
    client.setHeader(&header);
    client.setData(body.data(), static_cast<int32_t>(body.size()), static_cast<int32_t>(body.size()));
    std::vector<uint32_t> errors;
    uint64_t handedOut = 0;
    client.error.connect([&](uint32_t code) { errors.push_back(code); });
    client.progress.connect([&](uint32_t position, uint32_t, uint32_t) {
      // Recorded before the throw, so both variants leave a position to check. A raised flag and a
      // throwing slot must end in the same single error code.
      handedOut = position;
      if (throwing) throw std::runtime_error("slot failed");
      stop->store(true);
    });
    EXPECT_FALSE(client.post(server.wurl()));
    EXPECT_EQ(errors, std::vector<uint32_t>{CURLE_ABORTED_BY_CALLBACK});
    EXPECT_LT(handedOut, body.size());
    server.stop();
    EXPECT_EQ(server.requestCount(), 0u);  // the server never saw a whole request
  }
}

TEST(WebClient, ConnectionFailures) {
  // A port picked as free, so nothing should be listening on it and the connection is refused. The
  // second host name lies under .invalid, a top-level domain reserved never to resolve.
  const std::string closedPort = std::to_string(support::freeLoopbackPort());

  const struct {
    std::string url;
    uint32_t code;
  } cases[] = {
      {"http://127.0.0.1:" + closedPort + "/upload", CURLE_COULDNT_CONNECT},
      {"http://nonexistent.invalid/upload", CURLE_COULDNT_RESOLVE_HOST},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Request request;
    request.url = platform::fromUtf8(c.url);
    request.body = "body";
    const Outcome outcome = send(request);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.errors, std::vector<uint32_t>{c.code});
    EXPECT_EQ(outcome.status, 0);
  }
}

TEST(WebClient, AResetBeforeTheReplyIsAReceiveError) {
  TestHttpServer server;
  ScriptedReply reset;
  reset.resetBeforeReply = true;
  server.queueReply(reset);
  Request request;
  request.url = server.wurl();
  request.body = makeBlock(5000).body;
  const Outcome outcome = send(request);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.errors, std::vector<uint32_t>{CURLE_RECV_ERROR});
  // The request arrived whole before the reset, which is why the failure belongs to receiving and
  // not to sending.
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST(WebClient, OnlyHttpAndHttpsUrlsAreAccepted) {
  support::TempDir dir;
  const std::string existing = dir.file("existing.txt");
  { std::ofstream(existing) << "keep me"; }
  const std::string fresh = dir.file("fresh.txt");
  TestHttpServer server;
  const std::string port = std::to_string(server.port());
  const std::string cases[] = {
      "file://" + existing, "file://" + fresh,         "ftp://127.0.0.1:" + port + "/x",
      "dict://127.0.0.1:" + port + "/x", "gopher://127.0.0.1:" + port + "/x",
      "smtp://127.0.0.1:" + port,        "telnet://127.0.0.1:" + port,
      "scp://127.0.0.1:" + port + "/x",  "tftp://127.0.0.1:" + port + "/x",
  };
  for (const auto& url : cases) {
    SCOPED_TRACE(url);
    Request request;
    request.url = platform::fromUtf8(url);
    request.body = "overwrite";
    const Outcome outcome = send(request);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.errors, std::vector<uint32_t>{CURLE_UNSUPPORTED_PROTOCOL});
    // Refusal has to come before the body is touched: not one piece may have been handed out.
    EXPECT_TRUE(outcome.progress.empty());
  }
  std::ifstream in(existing);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
  EXPECT_FALSE(std::ifstream(fresh).good());
  server.stop();
  EXPECT_EQ(server.connectionCount(), 0u);
}

TEST(WebClient, EmptyAuthTypeSendsNoCredentials) {
  TestHttpServer server;
  server.requireBasic("user", "secret");
  Request request;
  request.url = server.wurl();
  request.body = "body";
  // The credentials are the right ones, so the 401 comes from the empty authType alone.
  request.userName = "user";
  request.password = "secret";
  const Outcome outcome = send(request);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.status, 401);
  EXPECT_TRUE(outcome.errors.empty());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].hasHeader("Authorization"));
}

TEST(WebClient, BasicAuthentication) {
  const struct {
    const char* authType;
    std::string user;
    std::string password;
    std::string serverUser;
    std::string serverPassword;
    bool ok;
  } cases[] = {
      {"basic", "user", "secret", "user", "secret", true},
      {"anything", "user", "secret", "user", "secret", true},
      {"Basic", "u", "", "u", "", true},  // one character and a colon
      {"basic", "dom:user", "pa:ss", "dom:user", "pa:ss", true},
      {"basic", "user", "wrong", "user", "secret", false},
      {"basic", "\xc3\xbcser", "s\xc3\xa9", "\xc3\xbcser", "s\xc3\xa9", true},  // UTF-8 as is
  };
  // A new server for each row, because the required credentials differ. Rows with wrong
  // credentials still complete an HTTP exchange, so they give status 401 and no error code.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user + ":" + c.password);
    TestHttpServer server;
    server.requireBasic(c.serverUser, c.serverPassword);
    const Block block = makeBlock(3000);
    Request request;
    request.url = server.wurl();
    request.body = block.body;
    request.payload = static_cast<int32_t>(block.bytes.size());
    request.authType = c.authType;
    request.userName = c.user;
    request.password = c.password;
    const Outcome outcome = send(request);
    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_EQ(outcome.status, c.ok ? 200 : 401);
    EXPECT_TRUE(outcome.errors.empty());
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    if (c.ok) {
      // The last request is examined because an unauthenticated one may precede it. The user and
      // password are joined with a colon before encoding, so an empty password still gives "u:".
      EXPECT_EQ(requests.back().header("Authorization"), "Basic " + support::base64(c.user + ":" + c.password));
      EXPECT_EQ(requests.back().body, block.body);
      // A resent body is not counted twice.
      expectPayloadArithmetic(outcome, static_cast<uint32_t>(block.body.size()),
                              static_cast<uint32_t>(block.bytes.size()));
    }
  }
}

TEST(WebClient, DigestAuthenticationResendsTheBodyAndCountsItOnce) {
  const struct {
    const char* authType;
    const char* password;
    bool ok;
  } cases[] = {
      {"digest", "secret", true},
      {"Basic", "secret", true},  // any type but ntlm lets libcurl choose
      {"digest", "wrong", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.authType << " " << c.password);
    TestHttpServer server;
    server.requireDigest("user", "secret", "uploads");
    const Block block = makeBlock(400000);
    Request request;
    // The query matters here: a digest is computed over the request target, so both sides must use
    // the same one.
    request.url = server.wurl("/upload?x=1");
    request.body = block.body;
    request.payload = static_cast<int32_t>(block.bytes.size());
    request.authType = c.authType;
    request.userName = "user";
    request.password = c.password;
    request.headers = {{"id", "digest"}, {"blockOffset", "0"}};
    const Outcome outcome = send(request);
    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_TRUE(outcome.errors.empty());
    const auto requests = server.requests();
    // One request draws the challenge and one answers it. A wrong password also stops at two, with
    // no further attempt. Both carry the full body, so progress runs through it twice while the
    // file bytes are counted once.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].authorized);
    EXPECT_EQ(requests[1].authorized, c.ok);
    for (const auto& r : requests) EXPECT_EQ(r.body, block.body);
    EXPECT_NE(requests[1].header("Authorization").find("Digest "), std::string::npos);
    if (c.ok) {
      EXPECT_EQ(outcome.status, 200);
      // Only the final answer is the reply text.
      EXPECT_EQ(outcome.body, TestHttpServer::defaultReply(requests[1]).body);
      EXPECT_EQ(server.fileBytes("digest"), block.bytes);
      expectPayloadArithmetic(outcome, static_cast<uint32_t>(block.body.size()),
                              static_cast<uint32_t>(block.bytes.size()));
    } else {
      EXPECT_EQ(outcome.status, 401);
    }
  }
}

TEST(WebClient, NtlmInAnyLetterCaseIsForced) {
  for (const char* type : {"ntlm", "NTLM", "NtLm"}) {
    SCOPED_TRACE(type);
    TestHttpServer server;
    server.requireBasic("user", "secret");
    Request request;
    request.url = server.wurl();
    request.body = "body";
    request.authType = type;
    request.userName = "user";
    request.password = "secret";
    const Outcome outcome = send(request);
    // A Basic-only server cannot satisfy NTLM.
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.status, 401);
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    // The first request must already carry an NTLM message, without waiting for a challenge. An
    // empty value makes compare return nonzero and fails the test without throwing, as position 0
    // is valid in any string.
    EXPECT_EQ(requests[0].header("Authorization").compare(0, 5, "NTLM "), 0)
        << requests[0].header("Authorization");
    for (const auto& r : requests) EXPECT_EQ(r.header("Authorization").find("Basic"), std::string::npos);
  }
}

TEST(WebClient, HttpsVerifiesChainAndHostName) {
  const struct {
    TestHttpServer::Tls tls;
    bool trustTestCa;
    bool ok;
  } cases[] = {
      {TestHttpServer::Tls::valid, true, true},
      {TestHttpServer::Tls::wrongHost, true, false},
      {TestHttpServer::Tls::untrusted, true, false},
      {TestHttpServer::Tls::valid, false, false},  // the system's CAs do not know the test CA
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.tls) << " " << c.trustTestCa);
    // Each failing row breaks one thing: the host name, the issuer, or the client's knowledge of
    // the test CA. All must end in the same code before a request reaches the server.
    TestHttpServer server({c.tls, true, true});
    const Block block = makeBlock(70000);
    Request request;
    request.url = server.wurl();
    request.body = block.body;
    request.payload = static_cast<int32_t>(block.bytes.size());
    request.caFile = c.trustTestCa ? TestHttpServer::caFile() : "";
    const Outcome outcome = send(request);
    EXPECT_EQ(outcome.ok, c.ok);
    if (c.ok) {
      EXPECT_TRUE(outcome.errors.empty());
      ASSERT_EQ(server.requestCount(), 1u);
      EXPECT_EQ(server.requests()[0].body, block.body);
    } else {
      EXPECT_EQ(outcome.errors, std::vector<uint32_t>{CURLE_PEER_FAILED_VERIFICATION});
      EXPECT_EQ(server.requestCount(), 0u);
    }
  }
}

TEST(WebClient, NewClientsStartWithTheDefaultCaFile) {
  TestHttpServer server({TestHttpServer::Tls::valid, true, true});
  WebClient::setDefaultCaFile(TestHttpServer::caFile());
  Request request;
  request.url = server.wurl();
  request.body = "body";
  // send overwrites the client's caFile with the request's, so the default is read from a
  // temporary client and passed on through the request.
  request.caFile = WebClient().caFile;
  // The default is static and would leak into later tests, so it is reset before the checks. The
  // value already taken by the temporary client must survive the reset.
  WebClient::setDefaultCaFile("");
  EXPECT_EQ(request.caFile, TestHttpServer::caFile());
  EXPECT_TRUE(send(request).ok);
  EXPECT_EQ(WebClient().caFile, "");
}

// One client, as the block sender keeps it for a transfer: every request
// goes out whole with its own headers, and status, body and errors are each
// request's own, also after a failure or a refused connection.
TEST(WebClient, OneClientServesASequenceOfRequests) {
  const std::wstring refused = L"http://127.0.0.1:" + std::to_wstring(support::freeLoopbackPort()) + L"/up";

  TestHttpServer server;
  const struct {
    bool refused;
    int status;
    std::string reply;
    size_t bodySize;
  } steps[] = {
      {false, 200, "{\"offset\":0}", 70000},
      {false, 404, "missing", 10},
      {true, 0, "", 10},
      {false, 200, "", 300000},
      {false, 500, "broken", 1},
      {false, 200, "{\"offset\":65536}", 65536},
  };
  WebClient client;
  std::vector<uint32_t> errors;
  // Connected once, outside the loop: the connection has to last across posts, and errors is
  // cleared before each one instead.
  client.error.connect([&](uint32_t code) { errors.push_back(code); });
  size_t served = 0;
  int index = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(index);
    // The seed changes with each step, so bytes left over from an earlier body would not match.
    // The sizes also jump from 300000 down to 1, which would expose a stale length.
    const std::string body = pattern(step.bodySize, static_cast<unsigned>(index));
    HttpHeader header;
    header.set("blockIndex", std::to_string(++index));
    // The header and body live for one iteration only, so both must be set again before each post;
    // the pointers from the previous step no longer point to live objects.
    client.setHeader(&header);
    client.setData(body.data(), static_cast<int32_t>(body.size()), static_cast<int32_t>(body.size()));
    // No reply is queued for the refused step, since it would stay in the queue and answer the
    // following request instead.
    if (!step.refused) {
      ScriptedReply reply;
      reply.status = step.status;
      reply.body = step.reply;
      server.queueReply(reply);
    }
    errors.clear();
    const bool ok = client.post(step.refused ? refused : server.wurl());
    EXPECT_EQ(ok, step.status == 200);
    EXPECT_EQ(client.status(), step.status);
    // After the refused connection this must be empty, although the step before it left "missing"
    // as the reply.
    EXPECT_EQ(client.body(), step.reply);
    EXPECT_EQ(errors, step.refused ? std::vector<uint32_t>{CURLE_COULDNT_CONNECT} : std::vector<uint32_t>{});
    if (step.refused) continue;
    const auto requests = server.requests();
    // Only served steps advance the count: the fourth step is the third request the server sees.
    ASSERT_EQ(requests.size(), ++served);
    EXPECT_EQ(requests.back().header("blockIndex"), std::to_string(index));
    EXPECT_EQ(requests.back().version, "HTTP/1.0");
    EXPECT_EQ(requests.back().body, body);
  }
}

}  // namespace
