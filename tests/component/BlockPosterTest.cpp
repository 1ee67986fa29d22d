/*
 * Posts single blocks of pattern files through BlockPoster to a local HTTP server and compares
 * three views of the result: the signals raised, the record's lenSvr and the request the server
 * recorded. Most tests build a record with makeFile(), adjust the record or the host's settings,
 * and then call postBlock(), which wires up a new poster and gathers its signals in a BlockResult.
 * The server keeps its requests for the whole test, so loops note the request count before posting
 * and use it as the index of their own request. Scripted replies have to be queued before the post
 * they answer.
 */
#include "component/Uploader/BlockPoster.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Biz/Helpers.h"
#include "Biz/MapFile.h"
#include "Biz/Md5Crypto.h"
#include "Biz/MemFile.h"
#include "component/FileData/FileData.h"
#include "component/Uploader/EngineEvents.h"
#include "component/Uploader/Uploader.h"
#include "component/EngineHost.h"
#include "platform/CodePage.h"
#include "platform/Encoding.h"
#include "support/LargeFiles.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

namespace {

// The block size of every record here. Expressions such as B * 5 / 2 multiply first, so they stay
// exact: 163840 bytes, or two whole blocks and one of 32768.
constexpr int32_t B = 65536;

std::string md5Of(const std::string& bytes) {
  Md5Crypto md5;
  md5.update(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return md5.finish();
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// What the signals of one block said.
struct BlockResult {
  // postBlock()'s own return value; the other members are filled by the signals while it runs.
  bool confirmed = false;
  // Codes in the order they were raised, since a transport failure raises two.
  std::vector<uint32_t> errors;
  std::vector<uint32_t> sent;
  // Sum of the third argument of the progress signal, which for a confirmed block must reach the
  // block's size.
  uint64_t fileBytes = 0;
};

class BlockPosterTest : public ::testing::Test {
 protected:
  // The job gets the same host object as the fixture, so a test can change settings after
  // construction and the next block sees them. One test drops the fixture's pointer to get a job
  // without a host, which relies on the job not keeping the host alive.
  BlockPosterTest() : host(std::make_shared<enginetest::EngineHost>()), job(std::make_shared<Uploader>()) {
    host->settings.UrlPost = server.wurl();
    host->settings.postReady = true;
    job->host = host;
  }

  // A file of `size` pattern bytes and its record, as post_file builds it.
  std::shared_ptr<FileData> makeFile(const std::string& name, size_t size) {
    const std::string path = dir.file(name);
    EXPECT_TRUE(support::writePatternFile(path, static_cast<int64_t>(size)));
    auto record = std::make_shared<FileData>();
    record->pathLoc = platform::fromUtf8(path);
    record->lenLoc = static_cast<int64_t>(size);
    record->blockSize = B;
    // The space and the accented letter make the encoding visible: the server must receive
    // %2Fup%2Fdir+%C3%A9, the form encoding of the path's UTF-8 bytes.
    record->pathSvr = L"/up/dir é";
    // Each new record replaces the previous one as the job's file data, but postBlock() is handed
    // its record explicitly, so older records can still be posted.
    job->setFileData(record);
    return record;
  }

  // Through a sender of its own, or one that borrows `channel`.
  BlockResult postBlock(const std::shared_ptr<FileData>& record, int32_t count, int32_t index,
                        std::shared_ptr<PostChannel> channel = nullptr,
                        std::shared_ptr<std::atomic<bool>> stopFlag = nullptr) {
    Tavrel::IO::MapFile map;
    EXPECT_TRUE(map.open(record->pathLoc));
    BlockPoster poster(std::move(channel));
    poster.file = record;
    poster.owner = job;
    poster.fields = &record->fields;
    // Without a flag from the caller the poster obeys the job's stop state, so halting the job
    // refuses the block.
    poster.stopFlag = stopFlag ? stopFlag : job->stopState->flag();
    poster.blockSize = record->blockSize;
    BlockResult result;
    poster.error.connect([&](uint32_t code) { result.errors.push_back(code); });
    poster.sent.connect([&](uint32_t n) { result.sent.push_back(n); });
    poster.progress.connect([&](uint32_t, uint32_t, uint32_t file) { result.fileBytes += file; });
    // `index` counts from 0, whereas the blockIndex header counts from 1: index 0 of 3 goes out as
    // "1".
    result.confirmed = poster.postBlock(map, count, index);
    return result;
  }

  // The request's headers without the transport's own (Host,
  // Content-Length), in wire order.
  static Headers blockHeaders(const support::RecordedRequest& request) {
    Headers headers;
    for (const auto& header : request.headers) {
      // The names are compared exactly as received, so a differently cased duplicate of either
      // header would stay in the list and fail the comparison.
      if (header.first != "Host" && header.first != "Content-Length") headers.push_back(header);
    }
    return headers;
  }

  support::TempDir dir;
  support::TestHttpServer server;
  std::shared_ptr<enginetest::EngineHost> host;
  std::shared_ptr<Uploader> job;
};

// Traces the sums through three blocks of a 163840-byte file. lenSvr in a request already includes
// the block being sent, so the second says 65536 + 65536 = 131072, and perSvr is that over the
// total, 80%. The first block is the exception: at offset 0 it reports 0%, not 40%.
TEST_F(BlockPosterTest, HeadersOfEveryBlockOfATwoAndAHalfBlockFile) {
  host->settings.Cookie = "session=1";
  auto record = makeFile("a.bin", B * 5 / 2);
  record->id = "file1";
  // Four fates of a page field: X-Extra and pathLoc are sent as given, the one with an empty value
  // is left out, and lenLoc loses to the engine's own value, 163840 instead of 999.
  record->fields = {{"X-Extra", "v"}, {"empty", ""}, {"lenLoc", "999"}, {"pathLoc", "/x/a.bin"}};
  const std::string contentType = "multipart/form-data; boundary=" + multipartBoundary();
  struct Expect {
    const char *offset, *index, *size, *perSvr, *lenSvr, *complete;
  } blocks[] = {
      {"0", "1", "65536", "0%", "65536", "false"},
      {"65536", "2", "65536", "80%", "131072", "false"},
      {"131072", "3", "32768", "100%", "163840", "true"},
  };
  // The blocks must go in order on one record, because each confirmation moves lenSvr forward and
  // the next request's figures are checked against that.
  for (int i = 0; i < 3; ++i) {
    const BlockResult result = postBlock(record, 3, i);
    EXPECT_TRUE(result.confirmed) << i;
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(result.sent, std::vector<uint32_t>{static_cast<uint32_t>(std::stoi(blocks[i].size))});
    EXPECT_EQ(result.fileBytes, result.sent[0]);
  }
  EXPECT_EQ(record->lenSvr.load(), B * 5 / 2);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const Expect& e = blocks[i];
    // Names in byte order, the page's fields among the engine's entries.
    const Headers expected = {
        {"Accept", "*/*"},        {"Connection", "Close"},   {"Content-Type", contentType},
        {"Cookie", "session=1"},  {"X-Extra", "v"},          {"blockCount", "3"},
        {"blockIndex", e.index},  {"blockOffset", e.offset}, {"blockSize", e.size},
        {"complete", e.complete}, {"id", "file1"},           {"lenLoc", "163840"},
        {"lenSvr", e.lenSvr},     {"pathLoc", "/x/a.bin"},   {"perSvr", e.perSvr},
    };
    // Comparing whole lists checks order and absence as well as values, so an extra header, such
    // as the empty field, fails here. Byte order puts capitals before lower case, hence X-Extra
    // ahead of blockCount.
    EXPECT_EQ(blockHeaders(requests[i]), expected) << "block " << i;
    EXPECT_EQ(requests[i].version, "HTTP/1.0");
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].target, "/upload");
    ASSERT_TRUE(requests[i].multipart);
    EXPECT_EQ(requests[i].fields, (std::map<std::string, std::string>{{"pathSvr", "%2Fup%2Fdir+%C3%A9"}}));
    EXPECT_EQ(requests[i].fileField, "file");
  }
  // The server joins the blocks by their id header, so this also shows that each block carried the
  // right part of the file.
  EXPECT_EQ(server.fileBytes("file1"), support::readWholeFile(dir.file("a.bin")));
}

// The only block is both first and last: complete is true while perSvr still says 0%, as offset 0
// decides the percentage. With no cookie, checksum or block checksum set, those headers must be
// absent, not empty.
TEST_F(BlockPosterTest, OneBlockFileIsCompleteAndStartsAtZeroPercent) {
  auto record = makeFile("one.bin", 1000);
  const BlockResult result = postBlock(record, 1, 0);
  EXPECT_TRUE(result.confirmed);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("complete"), "true");
  EXPECT_EQ(requests[0].header("perSvr"), "0%");
  EXPECT_EQ(requests[0].header("blockSize"), "1000");
  EXPECT_FALSE(requests[0].hasHeader("Cookie"));
  EXPECT_FALSE(requests[0].hasHeader("md5"));
  EXPECT_FALSE(requests[0].hasHeader("blockMd5"));
  EXPECT_EQ(requests[0].fileBytes, support::readWholeFile(dir.file("one.bin")));
}

// Senders that borrow one channel one after the other, as the files of a
// folder worker slot do: each request carries its own file's bytes and
// headers, whatever the buffer and the client held before, and a sender
// stopped before sending does not stop the next one.
TEST_F(BlockPosterTest, ChannelLentToSendersInTurnCarriesEachItsOwnBlock) {
  // The order matters: a 65536-byte block goes first so that leftovers in the shared buffer would
  // show up in the 1000-byte file that follows.
  auto channel = std::make_shared<PostChannel>();
  auto large = makeFile("large.bin", B * 3 / 2);
  large->id = "large";
  auto small = makeFile("small.bin", 1000);
  small->id = "small";

  EXPECT_TRUE(postBlock(large, 2, 0, channel).confirmed);
  // Raised before the call, so this sender stops without a request. That is why four calls leave
  // three requests, and the refused block is posted again at the end.
  auto stopped = std::make_shared<std::atomic<bool>>(true);
  const BlockResult refused = postBlock(large, 2, 1, channel, stopped);
  EXPECT_FALSE(refused.confirmed);
  EXPECT_TRUE(postBlock(small, 1, 0, channel).confirmed);
  EXPECT_TRUE(postBlock(large, 2, 1, channel).confirmed);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::string largeBytes = support::readWholeFile(dir.file("large.bin"));
  struct Expect {
    const char* id;
    std::string bytes;
    const char* complete;
  } expected[] = {
      {"large", largeBytes.substr(0, B), "false"},
      {"small", support::readWholeFile(dir.file("small.bin")), "true"},
      {"large", largeBytes.substr(B), "true"},
  };
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[i].header("id"), expected[i].id) << i;
    EXPECT_EQ(requests[i].fileBytes, expected[i].bytes) << i;
    // The second block of the large file is 98304 - 65536 = 32768 bytes, so the size has to be
    // worked out per block and not taken from the record's blockSize.
    EXPECT_EQ(requests[i].header("blockSize"), std::to_string(expected[i].bytes.size())) << i;
    EXPECT_EQ(requests[i].header("complete"), expected[i].complete) << i;
  }
  EXPECT_EQ(server.fileBytes("large"), largeBytes);
}

// Precedence differs by header: the record's md5 beats a field of that name, but a Cookie field
// beats the setting and a Connection field beats the default Close.
TEST_F(BlockPosterTest, ChecksumAndCookieHeadersComeFromRecordOrFields) {
  struct Case {
    std::string recordMd5;
    std::map<std::string, std::string> fields;
    std::string cookieSetting;
    std::string md5, cookie, connection;
  } cases[] = {
      {"", {{"md5", "fromfield"}}, "", "fromfield", "", "Close"},
      {"fromrecord", {{"md5", "fromfield"}}, "", "fromrecord", "", "Close"},
      {"", {{"Cookie", "f=1"}, {"Connection", "keep"}}, "s=1", "", "f=1", "keep"},
      {"", {}, "s=1", "", "s=1", "Close"},
  };
  for (const auto& c : cases) {
    auto record = makeFile("c.bin", 100);
    record->md5 = c.recordMd5;
    record->fields = c.fields;
    host->settings.Cookie = c.cookieSetting;
    // Requests pile up across the cases, so the count before posting is the index of this case's
    // request.
    const size_t before = server.requestCount();
    EXPECT_TRUE(postBlock(record, 1, 0).confirmed);
    const auto request = server.requests().at(before);
    EXPECT_EQ(request.header("md5"), c.md5);
    // header() gives an empty string for a missing header too, so presence is checked separately.
    EXPECT_EQ(request.hasHeader("md5"), !c.md5.empty());
    EXPECT_EQ(request.header("Cookie"), c.cookie);
    EXPECT_EQ(request.hasHeader("Cookie"), !c.cookie.empty());
    EXPECT_EQ(request.header("Connection"), c.connection);
  }
}

// A field "Content-Length" once replaced libcurl's own: the server read 5
// bytes of the body, confirmed the block and the file was called complete.
TEST_F(BlockPosterTest, FieldsCannotReplaceTheHeadersThatFrameOrRouteTheRequest) {
  // The mixed spellings are deliberate: header names ignore case, so the filter has to match
  // content-length and HOST as well as the usual forms.
  const struct {
    const char* name;
    const char* value;
  } framing[] = {
      {"Content-Length", "5"}, {"content-length", "5"}, {"Transfer-Encoding", "chunked"},
      {"HOST", "elsewhere.example"}, {"Expect", "100-continue"},
  };
  for (const auto& f : framing) {
    SCOPED_TRACE(f.name);
    auto record = makeFile("framed.bin", 350);
    // A separate id for each case keeps the server from joining the cases into one file.
    record->id = std::string("framed-") + f.name;
    record->fields = {{f.name, f.value}, {"Accept", "text/plain"}};
    const size_t before = server.requestCount();
    EXPECT_TRUE(postBlock(record, 1, 0).confirmed);
    const auto request = server.requests().at(before);
    EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    // The declared length must match the body that arrived. If the field's 5 got through, the
    // server would cut the multipart body short.
    EXPECT_EQ(std::stoll(request.header("Content-Length")), request.bodySize);
    EXPECT_FALSE(request.hasHeader("Transfer-Encoding"));
    EXPECT_FALSE(request.hasHeader("Expect"));
    EXPECT_EQ(request.fileBytes, support::readWholeFile(dir.file("framed.bin")));
    // Other same-name fields still replace the request's entries.
    EXPECT_EQ(request.header("Accept"), "text/plain");
  }
}

// Only utf-8, in any case and with the hyphen, selects UTF-8; everything else, including utf8,
// falls back to the ANSI code set. In ISO-8859-1 the é is one byte, E9, and in UTF-8 two, C3 A9,
// so the two choices give different names.
TEST_F(BlockPosterTest, FileNameOfThePartFollowsEncodeType) {
  ASSERT_TRUE(platform::setAnsiCodeSet("ISO-8859-1"));
  struct Case {
    const char* encodeType;
    bool utf8;
  } cases[] = {{"utf-8", true}, {"UTF-8", true}, {"Utf-8", true}, {"gbk", false}, {"", false}, {"utf8", false}};
  for (const auto& c : cases) {
    host->settings.EncodeType = c.encodeType;
    auto record = makeFile("café.bin", 10);
    const size_t before = server.requestCount();
    EXPECT_TRUE(postBlock(record, 1, 0).confirmed);
    const std::string expected =
        c.utf8 ? platform::toUtf8(record->pathLoc) : platform::wideToAnsi(record->pathLoc);
    EXPECT_EQ(server.requests().at(before).fileName, expected) << c.encodeType;
  }
  // Guards the table above: if both conversions gave the same bytes, every case would pass
  // whichever one was used.
  EXPECT_NE(platform::toUtf8(L"café"), platform::wideToAnsi(L"café"));
  platform::setAnsiCodeSet("");
}

// Names on this OS may hold what ends the part's quoted file name or its
// header line; the server must still see one file part under its own name.
TEST_F(BlockPosterTest, FileNamesThatCouldEndThePartsHeaderAreEscaped) {
  // Only the double quote, CR and LF are escaped, as %22, %0D and %0A. A percent sign is sent
  // unchanged, so the escaping is not reversible: a file really named quote%22only.bin would be
  // sent under the same name as the second case.
  host->settings.EncodeType = "utf-8";
  struct Case {
    std::string name;
    std::string sent;
  } cases[] = {
      {"x\"\r\nContent-Disposition: form-data; name=\"pathSvr\"\r\n\r\ninjected.txt",
       "x%22%0D%0AContent-Disposition: form-data; name=%22pathSvr%22%0D%0A%0D%0Ainjected.txt"},
      {"quote\"only.bin", "quote%22only.bin"},
      {"line\nfeed.bin", "line%0Afeed.bin"},
      {"per%cent; semi.bin", "per%cent; semi.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    auto record = makeFile(c.name, 300);
    const size_t before = server.requestCount();
    EXPECT_TRUE(postBlock(record, 1, 0).confirmed);
    const support::RecordedRequest request = server.requests().at(before);
    ASSERT_TRUE(request.multipart);
    ASSERT_TRUE(request.hasFile);
    EXPECT_EQ(request.fileField, "file");
    // The part's file name is the full local path, so the folder stands before the escaped name.
    EXPECT_EQ(request.fileName, dir.file("") + c.sent);
    EXPECT_EQ(request.fileBytes, support::readWholeFile(dir.file(c.name)));
    // The first name spells out a whole pathSvr part. One field with the record's own path shows
    // that it stayed inside the file name.
    EXPECT_EQ(request.fields.size(), 1u);
    EXPECT_EQ(request.fields.at("pathSvr"), urlEncode(platform::toUtf8(record->pathSvr)));
  }
}

// Each case posts the second of two blocks, so a reply confirms it only with status 200 and a
// numeric offset equal to 65536. A wrong or missing offset gives code 0, as do 404 and 201; a body
// that is neither an object nor null, and status 500, give 11. With BlockMd5 on, a missing or
// different md5 gives 15; with it off, the reply's md5 is not needed.
TEST_F(BlockPosterTest, RepliesDecideTheBlock) {
  struct Case {
    int status;
    std::string body;
    bool blockMd5;
    bool confirmed;
    uint32_t code;
  } cases[] = {
      {200, R"({"offset":65536})", false, true, 0},
      {200, R"({"offset":"65536"})", false, false, 0},
      {200, R"({"offset":" +65536 bytes"})", false, false, 0},
      {200, R"({"offset":65536.0})", false, true, 0},
      {200, R"({"offset":65536.5})", false, false, 0},
      {200, R"({"offset":0})", false, false, 0},
      {200, R"({})", false, false, 0},
      {200, R"(null)", false, false, 0},
      {200, R"(ok)", false, false, 11},
      {200, R"()", false, false, 11},
      {200, R"([1,2])", false, false, 11},
      {500, R"({"offset":65536})", false, false, 11},
      {404, R"({"offset":65536})", false, false, 0},
      {201, R"({"offset":65536})", false, false, 0},
      {200, R"({"offset":65536,"md5":"@UPPER@"})", true, true, 0},
      {200, R"({"offset":65536,"md5":"@LOWER@"})", true, true, 0},
      {200, R"({"offset":65536})", true, false, 15},
      {200, R"({"offset":65536,"md5":"00"})", true, false, 15},
      {200, R"({"offset":65536,"md5":"@LOWER@"})", false, true, 0},
  };
  makeFile("r.bin", 2 * B);
  // The checksum covers the posted block alone, not the file. makeFile() writes the same pattern
  // for the same size, so it stays valid when each case writes the file again.
  const std::string second = support::readWholeFile(dir.file("r.bin")).substr(B);
  std::string upper = md5Of(second);
  // Replies may spell the checksum in either case; toupper needs an unsigned char value to be well
  // defined.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const auto& c : cases) {
    std::string body = c.body;
    if (body.find("@UPPER@") != std::string::npos) body.replace(body.find("@UPPER@"), 7, upper);
    if (body.find("@LOWER@") != std::string::npos) body.replace(body.find("@LOWER@"), 7, md5Of(second));
    host->settings.BlockMd5 = c.blockMd5;
    auto record = makeFile("r.bin", 2 * B);
    // Stands for a first block already stored. A refused second block must leave this at 65536 so
    // that the block can be posted again from the same place.
    record->lenSvr = B;
    server.queueReply({c.status, body, {}, 0, false, false});
    const BlockResult result = postBlock(record, 2, 1);
    EXPECT_EQ(result.confirmed, c.confirmed) << c.status << " " << body;
    if (c.confirmed) {
      EXPECT_TRUE(result.errors.empty());
      EXPECT_EQ(record->lenSvr.load(), 2 * B);
    } else {
      EXPECT_EQ(result.errors, std::vector<uint32_t>{c.code}) << c.status << " " << body;
      EXPECT_TRUE(result.sent.empty());
      EXPECT_EQ(record->lenSvr.load(), B);
    }
  }
  // No reply is queued here, so the server's default answer has to carry a checksum that matches
  // the block.
  host->settings.BlockMd5 = true;
  auto record = makeFile("m.bin", 300);
  EXPECT_TRUE(postBlock(record, 1, 0).confirmed);
  EXPECT_EQ(server.requests().back().header("blockMd5"), md5Of(support::readWholeFile(dir.file("m.bin"))));
}

// A first block is at offset 0, which every reply without a number there
// used to read as: the server's "I stored nothing" counted as stored.
TEST_F(BlockPosterTest, OnlyANumericOffsetConfirmsTheFirstBlock) {
  // Every false case is one that a loose conversion could turn into 0: a missing key, null, text,
  // false, or 0.5 cut to an integer. 0.0 passes because it is a number equal to the offset.
  struct Case {
    const char* body;
    bool confirmed;
  } cases[] = {
      {R"({"offset":0})", true},
      {R"({"offset":0.0})", true},
      {R"({})", false},
      {R"(null)", false},
      {R"({"error":"disk full"})", false},
      {R"({"offset":null})", false},
      {R"({"offset":"0"})", false},
      {R"({"offset":"abc"})", false},
      {R"({"offset":false})", false},
      {R"({"offset":[0]})", false},
      {R"({"offset":{}})", false},
      {R"({"offset":0.5})", false},
      {R"({"offset":18446744073709551615})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto record = makeFile("first.bin", 300);
    server.queueReply({200, c.body, {}, 0, false, false});
    const BlockResult result = postBlock(record, 1, 0);
    EXPECT_EQ(result.confirmed, c.confirmed);
    if (c.confirmed) {
      EXPECT_EQ(record->lenSvr.load(), 300);
    } else {
      EXPECT_EQ(result.errors, std::vector<uint32_t>{EngineEvents::kBlockFailed});
      EXPECT_TRUE(result.sent.empty());
      EXPECT_EQ(record->lenSvr.load(), 0);
    }
  }
}

// Covers failures where no usable HTTP reply arrives: a port with nobody listening, a name under
// .invalid, which is reserved never to resolve, and a scheme other than HTTP. Connection and name
// lookup failures share one code.
TEST_F(BlockPosterTest, TransportFailuresMapToEngineCodes) {
  auto record = makeFile("t.bin", 1000);
  struct Case {
    std::wstring url;
    uint32_t code;
  } cases[] = {
      {L"http://127.0.0.1:" + std::to_wstring(support::freeLoopbackPort()) + L"/upload", EngineEvents::kCannotConnect},
      {L"http://host.invalid/upload", EngineEvents::kCannotConnect},
      {L"ftp://127.0.0.1/upload", EngineEvents::kBlockFailed},
  };
  for (const auto& c : cases) {
    host->settings.UrlPost = c.url;
    const BlockResult result = postBlock(record, 1, 0);
    EXPECT_FALSE(result.confirmed);
    // The client's failure first, then the block's own code.
    EXPECT_EQ(result.errors, (std::vector<uint32_t>{0, c.code})) << platform::toUtf8(c.url);
  }
  // Back to the working address, so that this failure comes from the scripted reply and not from
  // the URL. It happens after connecting and so maps to the receive code.
  host->settings.UrlPost = server.wurl();
  server.queueReply({200, "", {}, 0, false, true});
  const BlockResult reset = postBlock(record, 1, 0);
  EXPECT_FALSE(reset.confirmed);
  EXPECT_EQ(reset.errors, (std::vector<uint32_t>{0, EngineEvents::kReceiveError}));
  // One record served all the attempts, so a single check shows that no failure counted bytes as
  // stored.
  EXPECT_EQ(record->lenSvr.load(), 0);
}

// The third case has the right name and password but no type, and is refused: credentials go out
// only when the type asks for them. A refusal ends like any other failed block, with a single code
// and no transport failure before it.
TEST_F(BlockPosterTest, CredentialsComeFromTheSettings) {
  server.requireBasic("user", "secret");
  struct Case {
    std::wstring type, name, password;
    bool confirmed;
  } cases[] = {
      {L"basic", L"user", L"secret", true},
      {L"basic", L"user", L"wrong", false},
      {L"", L"user", L"secret", false},
  };
  for (const auto& c : cases) {
    host->settings.Authenticate = c.type;
    host->settings.AuthName = c.name;
    host->settings.AuthPass = c.password;
    auto record = makeFile("auth.bin", 100);
    const BlockResult result = postBlock(record, 1, 0);
    EXPECT_EQ(result.confirmed, c.confirmed) << platform::toUtf8(c.password);
    if (!c.confirmed) {
      EXPECT_EQ(result.errors, std::vector<uint32_t>{EngineEvents::kBlockFailed});
    }
  }
}

TEST_F(BlockPosterTest, NothingIsSentWhenStoppedOrWithoutHost) {
  auto record = makeFile("s.bin", 1000);
  job->stopState->halt();
  const BlockResult stopped = postBlock(record, 1, 0);
  EXPECT_FALSE(stopped.confirmed);
  EXPECT_EQ(stopped.errors.back(), 0u);
  // Must come before the second half, or the stop flag would refuse the block and hide what a
  // missing host does.
  job->stopState->resume();

  host.reset();
  const BlockResult orphan = postBlock(record, 1, 0);
  EXPECT_FALSE(orphan.confirmed);
  // Without a host the block fails silently, whereas a stop reports code 0.
  EXPECT_TRUE(orphan.errors.empty());
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(BlockPosterTest, ShortReadIsNotPosted) {
  // The record says 2.5 blocks; the file on disk ends inside the second.
  auto record = makeFile("short.bin", B + 100);
  // Block 1 should cover bytes 65536 to 131071, but the file has 65636 bytes, so only 100 can be
  // read. Block 0 is whole and goes through; the short one must end before any request, with
  // lenSvr still at 65536.
  record->lenLoc = B * 5 / 2;
  EXPECT_TRUE(postBlock(record, 3, 0).confirmed);
  const BlockResult result = postBlock(record, 3, 1);
  EXPECT_FALSE(result.confirmed);
  EXPECT_EQ(result.errors, std::vector<uint32_t>{EngineEvents::kFileMissing});
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(record->lenSvr.load(), B);
}

TEST_F(BlockPosterTest, UnusableRecordEndsTheBlockWithCode11) {
  auto record = makeFile("z.bin", 100);
  // The record claims a length of 0 with 10 bytes already held, though the file has 100. No reply
  // is scripted, so the code comes from the record's state and not from a bad answer.
  record->lenLoc = 0;
  record->lenSvr = 10;
  const BlockResult result = postBlock(record, 1, 0);
  EXPECT_FALSE(result.confirmed);
  EXPECT_EQ(result.errors, std::vector<uint32_t>{EngineEvents::kBadReply});
}

TEST(BlockPosterRules, PercentHeldAndCurlMapping) {
  EXPECT_EQ(BlockPoster::percentHeld(0, 65536, 163840), 0);
  EXPECT_EQ(BlockPoster::percentHeld(65536, 65536, 163840), 80);
  EXPECT_EQ(BlockPoster::percentHeld(131072, 32768, 163840), 100);
  // The result is cut, not rounded: 33.3 becomes 33.
  EXPECT_EQ(BlockPoster::percentHeld(1, 0, 3), 33);
  // Multiplying 2^61 by 100 would overflow 64 bits, so the percentage has to be worked out another
  // way for very large files.
  EXPECT_EQ(BlockPoster::percentHeld(int64_t{1} << 61, 0, (int64_t{1} << 62) - 2), 50);
  // libcurl's codes on the left: 6 and 7 are name lookup and connection failures, 55 and 56 send
  // and receive errors. 28 and 42 have no mapping of their own and return the fallback passed in,
  // here 9.
  const std::pair<uint32_t, int32_t> curl[] = {{6, 12}, {7, 12}, {55, 0}, {56, 1}, {78, 14}, {28, 9}, {42, 9}};
  for (const auto& c : curl) EXPECT_EQ(BlockPoster::mapCurlError(c.first, 9), c.second) << c.first;
}

}  // namespace
