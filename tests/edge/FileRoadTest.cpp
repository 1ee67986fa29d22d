// The road of one file through the real server program: a page on a
// WebSocket adds, checks, uploads, stops and resumes a file that the test
// HTTP server receives.
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <regex>

#include "edge/FileRoadFixture.h"

namespace road {
namespace {

using support::command;

// Plays a page on one side and a receiving HTTP server on the other of the real server program,
// and compares the events the page gets, the blocks that arrive and the state file left beside the
// source. A connection has to send init before its commands, since upload address, block size and
// checksum kind come from it. To catch a transfer midway, a test holds the reply to one block,
// waits for that request, acts, and then releases it. Expected checksums are computed here from
// the file's bytes, apart from the server. The state file is polled for, because it appears or
// vanishes independently of the events.
std::string hexDigest(const EVP_MD* type, const std::string& bytes) {
  // Large enough for any digest OpenSSL has; EVP_Digest stores the real length in size.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, type, nullptr);
  std::string out;
  char hex[3];
  for (unsigned int i = 0; i < size; ++i) {
    // Two digits for each byte, so 0x0a becomes "0a"; without the padding the text would be too
    // short.
    std::snprintf(hex, sizeof(hex), "%02x", digest[i]);
    out += hex;
  }
  return out;
}

// The expected form is upper-case hex without leading zeros: a checksum of 0x00ab12cd reads
// "AB12CD", not eight digits.
std::string crcText(const std::string& bytes) {
  char text[16];
  std::snprintf(text, sizeof(text), "%lX",
                crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  return text;
}

TEST_F(FileRoadTest, AddFileAnswersWithTheRecordOfAnExistingPath) {
  const std::string file = makeFile("report.tar.gz", 1000);
  ASSERT_TRUE(page_.init(config(http_)));

  struct Case {
    std::string label;
    std::string path;
    bool replies;
    int64_t lenLoc;
    std::string ext;
  };
  const Case cases[] = {
      {"a file", file, true, 1000, ".gz"},
      {"a folder", dir_.path(), true, 0, ""},
      {"a missing path", dir_.file("absent.bin"), false, 0, ""},
      {"an empty path", "", false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Json::Value message = command("add_file");
    message["pathLoc"] = c.path;
    message["fields"]["owner"] = "tests";
    message["fields"]["count"] = 5;
    ASSERT_TRUE(page_.send(message));
    if (!c.replies) {
      EXPECT_TRUE(page_.quietUntilPong());
      continue;
    }
    auto reply = page_.waitFor("open_files", 5000);
    ASSERT_TRUE(reply);
    ASSERT_EQ((*reply)["files"].size(), 1u);
    const Json::Value& record = (*reply)["files"][0];
    EXPECT_EQ(record["pathLoc"].asString(), c.path);
    EXPECT_EQ(record["lenLoc"].asInt64(), c.lenLoc);
    EXPECT_EQ(record["ext"].asString(), c.ext);
    EXPECT_TRUE(std::regex_match(record["id"].asString(), std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(record["fields"]["owner"].asString(), "tests");
    EXPECT_EQ(record["fields"]["count"].asString(), "5");
  }
}

TEST_F(FileRoadTest, CheckFileSendsTheChecksumOfTheConfiguredKind) {
  // The extra 123 bytes keep the size off any round buffer length, so the last read of the file is
  // a short one.
  const std::string path = makeFile("hashed.bin", 3 * 1048576 + 123);
  const std::string bytes = support::readWholeFile(path);
  // The fixture's own page is not needed; each case opens a connection with its own settings.
  page_.close();

  struct Case {
    std::string cryptoType;
    std::string expected;
  };
  // The kinds are given in lower and upper case, and both spellings have to be understood.
  const Case cases[] = {
      {"md5", hexDigest(EVP_md5(), bytes)},
      {"SHA1", hexDigest(EVP_sha1(), bytes)},
      {"crc", crcText(bytes)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cryptoType);
    // The checksum kind is fixed by the connection's init.
    support::PageSession page;
    ASSERT_TRUE(page.connect(server_.port()));
    Json::Value settings = config(http_);
    settings["CryptoType"] = c.cryptoType;
    ASSERT_TRUE(page.init(settings));
    Json::Value check = command("check_file");
    check["id"] = "hash-1";
    check["pathLoc"] = path;
    ASSERT_TRUE(page.send(check));
    auto done = page.waitFor("md5_complete", 10000);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["id"].asString(), "hash-1");
    // The member is called md5 whatever the configured kind is.
    EXPECT_EQ((*done)["md5"].asString(), c.expected);
    auto progress = page.named("md5_process");
    // Without this check the loop below would pass with no events at all.
    ASSERT_FALSE(progress.empty());
    for (const auto& event : progress) {
      EXPECT_TRUE(std::regex_match(event.message["percent"].asString(), std::regex("[0-9]{1,3}%")));
    }
    EXPECT_TRUE(page.named("md5_error").empty());
  }
}

TEST_F(FileRoadTest, CheckFileReportsMissingFilesAndRunsUnderAnEmptyId) {
  const std::string path = makeFile("plain.bin", 5000);
  ASSERT_TRUE(page_.init(config(http_)));

  Json::Value check = command("check_file");
  // No id is set: the check still runs, and its answer carries an empty one.
  check["pathLoc"] = path;
  ASSERT_TRUE(page_.send(check));
  auto done = page_.waitFor("md5_complete");
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["id"].asString(), "");

  Json::Value missing = command("check_file");
  missing["id"] = "gone";
  missing["pathLoc"] = dir_.file("gone.bin");
  ASSERT_TRUE(page_.send(missing));
  // A check that fails on a missing file is reported as post_error, the event that uploads use
  // too.
  auto error = page_.waitFor("post_error");
  ASSERT_TRUE(error);
  EXPECT_EQ((*error)["id"].asString(), "gone");
  // Comparing Json values compares their types as well, so the string "5" would fail.
  EXPECT_EQ((*error)["value"], Json::Value(5));
}

TEST_F(FileRoadTest, PostFileUploadsEveryBlockAndCompletes) {
  const std::string path = makeFile("whole.bin", 5 * kBlock / 2);
  ASSERT_TRUE(page_.init(config(http_)));
  ASSERT_TRUE(page_.send(postCommand("whole-1", path, 0)));
  auto done = page_.waitFor("post_complete");
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["id"].asString(), "whole-1");

  EXPECT_EQ(offsets(http_), (std::vector<int64_t>{0, kBlock, 2 * kBlock}));
  EXPECT_EQ(http_.fileBytes("whole-1"), support::readWholeFile(path));
  auto progress = page_.named("post_process");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().message["id"].asString(), "whole-1");
  EXPECT_FALSE(exists(statePath(path, "whole-1")));
  EXPECT_TRUE(nothingMore(page_)) << "nothing follows post_complete";
}

TEST_F(FileRoadTest, ProgressArrivesAboutOnceASecond) {
  // Fourteen blocks at 250 ms each make the transfer last at least 3500 ms, as long as they go out
  // one after another.
  const std::string path = makeFile("slow.bin", 14 * kBlock);
  http_.setHandler([](const support::RecordedRequest& request) {
    support::ScriptedReply reply = support::TestHttpServer::defaultReply(request);
    reply.stallMs = 250;
    return reply;
  });
  ASSERT_TRUE(page_.init(config(http_)));
  // Taken before the command goes out, so the measured time can only be too long and the limit on
  // events never too tight.
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(page_.send(postCommand("slow-1", path, 0)));
  ASSERT_TRUE(page_.waitFor("post_complete", 15000));
  const auto completed = page_.named("post_complete").front().at;

  // Events come at once, then at most one a second of the transfer: a busy
  // machine can make them fewer or bunch their delivery, never more. The
  // transfer lasts at least the server's 14 stalls of 250 ms, long enough
  // for the sampler's second tick.
  auto progress = page_.named("post_process");
  const auto transferMs = std::chrono::duration_cast<std::chrono::milliseconds>(completed - sent).count();
  ASSERT_GE(transferMs, 14 * 250);
  ASSERT_GE(progress.size(), 2u);
  // One event at the start and one for each full second: a transfer of 3500 ms may show 1 + 3 = 4
  // at most.
  EXPECT_LE(static_cast<int64_t>(progress.size()), 1 + transferMs / 1000);
  // Starts below zero so that a first event with no confirmed bytes passes; after that the count
  // may stay equal but never fall.
  int64_t lastSent = -1;
  for (size_t i = 0; i < progress.size(); ++i) {
    const Json::Value& event = progress[i].message;
    EXPECT_GE(event["lenSvr"].asInt64(), lastSent);
    lastSent = event["lenSvr"].asInt64();
    EXPECT_TRUE(std::regex_match(event["percent"].asString(), std::regex("[0-9.]+%")));
    // Hours may take more than two digits, minutes and seconds take exactly two.
    EXPECT_TRUE(std::regex_match(event["time"].asString(), std::regex("[0-9]{2,}:[0-9]{2}:[0-9]{2}")));
    EXPECT_FALSE(event["speed"].asString().empty());
    EXPECT_FALSE(event["lenPost"].asString().empty());
    EXPECT_LE(progress[i].at, completed) << "event " << i << " after post_complete";
  }
  EXPECT_EQ(http_.fileBytes("slow-1"), support::readWholeFile(path));
}

TEST_F(FileRoadTest, StopMidTransferWritesTheStateFileAndAResumeCompletes) {
  struct Case {
    bool tip;
    const char* label;
  };
  for (const Case c : {Case{true, "tip true"}, Case{false, "tip false"}}) {
    SCOPED_TRACE(c.label);
    support::TestHttpServer http;
    support::PageSession page;
    ASSERT_TRUE(page.connect(server_.port()));
    ASSERT_TRUE(page.init(config(http)));
    const std::string id = c.tip ? "stop-tip" : "stop-quiet";
    const std::string path = makeFile(id + ".bin", 6 * kBlock);
    http.setHandler(holdBlock(3));
    ASSERT_TRUE(page.send(postCommand(id, path, 0)));
    ASSERT_TRUE(http.waitForRequests(3, 5000));

    Json::Value stop = command("stop_file");
    stop["id"] = id;
    stop["tip"] = c.tip;
    ASSERT_TRUE(page.send(stop));
    ASSERT_TRUE(waitForFile(statePath(path, id), true));
    if (c.tip) {
      EXPECT_TRUE(page.waitFor("post_stoped", 5000, id));
    } else {
      ASSERT_TRUE(jobsEnded(page));
      EXPECT_TRUE(page.named("post_stoped").empty());
    }
    EXPECT_TRUE(page.named("post_error").empty());
    EXPECT_TRUE(page.named("post_complete").empty());
    auto state = readJsonFile(statePath(path, id));
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["lenSvr"].asInt64(), 2 * kBlock) << "only confirmed blocks count";
    EXPECT_EQ((*state)["id"].asString(), id);

    // The page knows nothing: the state file alone tells where to resume.
    http.setHandler(nullptr);
    http.release();
    const size_t before = http.requestCount();
    ASSERT_TRUE(page.send(postCommand(id, path, 0)));
    ASSERT_TRUE(page.waitFor("post_complete", 10000, id));
    const auto all = offsets(http);
    ASSERT_GT(all.size(), before);
    EXPECT_EQ(all[before], 2 * kBlock);
    EXPECT_EQ(http.fileBytes(id), support::readWholeFile(path));
    EXPECT_TRUE(waitForFile(statePath(path, id), false));
  }
}

TEST_F(FileRoadTest, PostFileResumesFromThePagesByteCount) {
  ASSERT_TRUE(page_.init(config(http_)));
  struct Case {
    int64_t size;
    int64_t lenSvr;
    std::vector<int64_t> sent;
  };
  // A count inside a block goes back to its start: 98304 resumes at 65536. A count equal to the
  // size sends a shorter last block once more, so 163840 resumes at 131072. With exactly three
  // full blocks nothing is left, and the upload completes without a request.
  const Case cases[] = {
      {5 * kBlock / 2, kBlock, {kBlock, 2 * kBlock}},
      {5 * kBlock / 2, 3 * kBlock / 2, {kBlock, 2 * kBlock}},
      {5 * kBlock / 2, 5 * kBlock / 2, {2 * kBlock}},
      {3 * kBlock, 3 * kBlock, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "resume-" + std::to_string(n++);
    SCOPED_TRACE(id);
    const std::string path = makeFile(id + ".bin", c.size);
    const size_t before = http_.requestCount();
    ASSERT_TRUE(page_.send(postCommand(id, path, c.lenSvr)));
    ASSERT_TRUE(page_.waitFor("post_complete", 10000, id));
    const auto all = offsets(http_);
    // The receiving server is shared by all rows, so only the requests since this row's post are
    // compared.
    EXPECT_EQ(std::vector<int64_t>(all.begin() + before, all.end()), c.sent);
    const std::string source = support::readWholeFile(path);
    const std::string held = http_.fileBytes(id);
    // The server got bytes only from the resume point on, so the part before it cannot be
    // compared, and a row without requests has nothing to compare.
    if (!c.sent.empty()) {
      ASSERT_EQ(held.size(), source.size());
      EXPECT_EQ(held.substr(c.sent.front()), source.substr(c.sent.front()));
    }
  }
}

TEST_F(FileRoadTest, RefusedThirdBlockEndsWithPostErrorAndResumesLater) {
  const std::string path = makeFile("refused.bin", 5 * kBlock);
  http_.setHandler([](const support::RecordedRequest& request) {
    // blockIndex counts from 1, so this refuses the block at offset 131072.
    if (request.header("blockIndex") == "3") return support::ScriptedReply{404, "gone", {}, 0, false, false};
    return support::TestHttpServer::defaultReply(request);
  });
  ASSERT_TRUE(page_.init(config(http_)));
  ASSERT_TRUE(page_.send(postCommand("refused", path, 0)));
  auto error = page_.waitFor("post_error");
  ASSERT_TRUE(error);
  // The type counts here too: a missing member would be null, which differs from 0, although asInt
  // would turn it into 0.
  EXPECT_EQ((*error)["value"], Json::Value(0));
  // Exactly three requests: the refused block is not tried again, and no later block follows it.
  EXPECT_EQ(offsets(http_), (std::vector<int64_t>{0, kBlock, 2 * kBlock}));
  // post_error may reach the page before the file is written, so the test waits for it.
  ASSERT_TRUE(waitForFile(statePath(path, "refused"), true));
  auto state = readJsonFile(statePath(path, "refused"));
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["lenSvr"].asInt64(), 2 * kBlock);

  http_.setHandler(nullptr);
  ASSERT_TRUE(page_.send(postCommand("refused", path, 0)));
  ASSERT_TRUE(page_.waitFor("post_complete"));
  // Index 3 is the fourth request overall and the first of the resume. The page said 0, so the
  // offset comes from the state file.
  EXPECT_EQ(offsets(http_).at(3), 2 * kBlock);
  EXPECT_EQ(http_.fileBytes("refused"), support::readWholeFile(path));
  EXPECT_TRUE(waitForFile(statePath(path, "refused"), false));
}

TEST_F(FileRoadTest, UploadIdsThatNameAnotherFolderAreDropped) {
  const std::string path = makeFile("target.bin", 3 * kBlock);
  ASSERT_TRUE(page_.init(config(http_)));
  const std::string ids[] = {"../escape", "sub/dir", std::string("nul\0byte", 8)};
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(page_.send(postCommand(id, path, 0)));
    EXPECT_TRUE(nothingMore(page_));
  }
  EXPECT_EQ(http_.requestCount(), 0u);
  EXPECT_FALSE(exists(dir_.path() + "/target.bin../escape.cfg"));

  // check_file forms no path from the id and takes them all; a backslash is
  // an ordinary character of an upload's id.
  for (const auto& id : ids) {
    Json::Value check = postCommand(id, path, 0);
    check["name"] = "check_file";
    ASSERT_TRUE(page_.send(check));
    EXPECT_TRUE(page_.waitFor("md5_complete", 5000, id)) << id;
  }
  ASSERT_TRUE(page_.send(postCommand("back\\slash", path, 0)));
  EXPECT_TRUE(page_.waitFor("post_complete", 10000, std::string("back\\slash")));
}

TEST_F(FileRoadTest, ClosingThePageStopsItsUploadAndTheServerServesOn) {
  const std::string path = makeFile("closed.bin", 6 * kBlock);
  http_.setHandler(holdBlock(2));
  ASSERT_TRUE(page_.init(config(http_)));
  ASSERT_TRUE(page_.send(postCommand("closed", path, 0)));
  // Block 1 is confirmed and block 2 is in flight, so 65536 bytes is the count expected in the
  // state file.
  ASSERT_TRUE(http_.waitForRequests(2, 5000));
  // No stop_file is sent: losing the connection alone has to end the upload.
  page_.close();
  // Stopped as by stop_file: the state file keeps the confirmed block.
  ASSERT_TRUE(waitForFile(statePath(path, "closed"), true));
  auto state = readJsonFile(statePath(path, "closed"));
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["lenSvr"].asInt64(), kBlock);

  http_.setHandler(nullptr);
  http_.release();
  support::PageSession page;
  ASSERT_TRUE(page.connect(server_.port()));
  // The settings belonged to the closed connection, so the new one has to send its own init.
  ASSERT_TRUE(page.init(config(http_)));
  ASSERT_TRUE(page.send(postCommand("closed", path, 0)));
  ASSERT_TRUE(page.waitFor("post_complete", 10000, std::string("closed")));
  EXPECT_EQ(http_.fileBytes("closed"), support::readWholeFile(path));
  EXPECT_TRUE(page.named("post_stoped").empty()) << "the old connection's events go nowhere";
}

TEST_F(FileRoadTest, StopFileForAnUnknownIdAndStopQueueSendNothing) {
  ASSERT_TRUE(page_.init(config(http_)));
  Json::Value stop = command("stop_file");
  stop["id"] = "nobody";
  ASSERT_TRUE(page_.send(stop));
  ASSERT_TRUE(page_.send(command("stop_queue")));
  Json::Value del = command("del_file");
  del["id"] = "nobody";
  ASSERT_TRUE(page_.send(del));
  EXPECT_TRUE(page_.quietUntilPong());
}

}  // namespace
}  // namespace road
