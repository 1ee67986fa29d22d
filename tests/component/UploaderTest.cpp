#include "component/Uploader/Uploader.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "component/EngineHost.h"
#include "component/FileData/FileData.h"
#include "platform/Clock.h"
#include "platform/Encoding.h"
#include "support/LargeFiles.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

namespace {

// Block size used by the fixture. Fractions are written with the product first, as in B * 5 / 2 =
// 163840, because B * (5 / 2) would drop the half block.
constexpr int64_t B = 65536;

void writeBytes(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before a job or record reads it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

Json::Value parse(const std::string& text) {
  Json::Value value;
  Json::Reader reader;
  // EXPECT rather than ASSERT, since ASSERT returns without a value and can't be used in a
  // function that returns one.
  EXPECT_TRUE(reader.parse(text, value, false)) << text;
  return value;
}

std::vector<std::string> headerValues(const std::vector<support::RecordedRequest>& requests, const char* name) {
  std::vector<std::string> values;
  for (const auto& request : requests) values.push_back(request.header(name));
  return values;
}

using Names = std::vector<std::string>;

// Fixture shared by the upload and checksum tests. The server and directory live for a whole test,
// so request counts and state files add up over the rows of a table, while the host can be
// replaced per row. Rows therefore use their own ids: a state file left by one failed upload must
// not be resumed by the next.
class UploaderTest : public ::testing::Test {
 protected:
  UploaderTest() : path(dir.file("data.bin")) { freshHost(); }

  // A new host, so each case sees only its own job's events.
  void freshHost() {
    host = std::make_shared<enginetest::EngineHost>();
    host->settings.UrlPost = server.wurl();
    host->settings.postReady = true;
    host->settings.RangeSize = static_cast<int32_t>(B);
  }

  // The record post_file builds for the file at `path`.
  std::shared_ptr<FileData> record(const std::string& id, const std::string& extra = "{}") {
    Json::Value message = parse(extra);
    message["name"] = "post_file";
    message["pathLoc"] = path;
    message["pathSvr"] = "/up";
    message["id"] = id;
    auto file = std::make_shared<FileData>();
    // Set before fromJson(), which replaces it when a state file for this id holds another block
    // size. Assigned afterwards, it would overwrite the resumed value.
    file->blockSize = host->settings.RangeSize;
    EXPECT_TRUE(file->fromJson(message));
    return file;
  }

  std::shared_ptr<Uploader> makeJob(const std::shared_ptr<FileData>& file) {
    auto job = std::make_shared<Uploader>();
    job->host = host;
    job->setFileData(file);
    return job;
  }

  // Runs an upload to its end: the job's last step is its removal.
  std::shared_ptr<Uploader> upload(const std::shared_ptr<FileData>& file) {
    auto job = makeJob(file);
    // Taken before post(), because a short job may be removed before the next line runs; waiting
    // for one more than this count can't miss it.
    const size_t removed = host->removed().size();
    job->post();
    EXPECT_TRUE(host->waitRemoved(removed + 1));
    return job;
  }

  // The id is part of the name, so for id road1 the file is data.bin.road1.cfg, and two ids for
  // the same data keep separate states.
  std::string statePath(const std::string& id) const { return path + "." + id + ".cfg"; }

  Json::Value state(const std::string& id) const { return parse(support::readWholeFile(statePath(id))); }

  // No post_process may follow the job's outcome.
  void expectOutcomeLast() const {
    const auto names = host->names();
    ASSERT_FALSE(names.empty());
    // Stops before the last entry, which is the outcome itself. Writing i + 1 on the left avoids
    // subtracting from an unsigned size.
    for (size_t i = 0; i + 1 < names.size(); ++i) {
      EXPECT_TRUE(names[i] == "post_process" || names[i] == "md5_process") << names[i] << " before " << names.back();
    }
  }

  // Members are built in this order, so the directory exists when path is derived from it and the
  // server is up when the constructor's freshHost() asks for its URL.
  support::TempDir dir;
  support::TestHttpServer server;
  std::string path;
  std::shared_ptr<enginetest::EngineHost> host;
};

// 163840 bytes make two full blocks and one of 32768. The lenSvr header counts the block being
// sent as well, so it reads 65536 on the first request and the full size on the last.
TEST_F(UploaderTest, TwoAndAHalfBlocksFromNothing) {
  support::writePatternFile(path, B * 5 / 2);
  auto file = record("road1");
  // An unreadable state file is left alone until the upload completes.
  writeBytes(statePath("road1"), "not json");
  auto job = upload(file);
  EXPECT_EQ(host->outcome(), Names{"post_complete"});
  expectOutcomeLast();
  EXPECT_EQ(host->names().front(), "post_process");
  EXPECT_EQ(host->removed(), Names{"road1"});
  const auto requests = server.requests();
  EXPECT_EQ(headerValues(requests, "blockIndex"), (Names{"1", "2", "3"}));
  EXPECT_EQ(headerValues(requests, "blockSize"), (Names{"65536", "65536", "32768"}));
  EXPECT_EQ(headerValues(requests, "lenSvr"), (Names{"65536", "131072", "163840"}));
  EXPECT_EQ(server.fileBytes("road1"), support::readWholeFile(path));
  EXPECT_EQ(file->lenSvr.load(), B * 5 / 2);
  // Completion removes the state file.
  EXPECT_FALSE(exists(statePath("road1")));
  EXPECT_FALSE(job->running.load());
  EXPECT_EQ(host->texts().back(), "{\"id\":\"road1\",\"name\":\"post_complete\"}\n");
  // Once its threads are done nothing keeps the job or its record alive.
  std::weak_ptr<Uploader> weakJob = job;
  std::weak_ptr<FileData> weakFile = file;
  job.reset();
  file.reset();
  for (int i = 0; i < 500 && !(weakJob.expired() && weakFile.expired()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(weakJob.expired());
  EXPECT_TRUE(weakFile.expired());
}

// The block index is lenSvr / blockSize + 1: 98304 / 65536 + 1 = 2, so the half-held block is sent
// again from its start. The header still adds whole blocks to the held length, 98304 + 65536 =
// 163840 and then 32768 more, which ends at 196608, above the file size.
TEST_F(UploaderTest, ResumesAtTheBlockHoldingTheFirstMissingByte) {
  struct Case {
    int64_t size, lenSvr;
    Names indexes, lenSvrs;
    int64_t firstProcessLenSvr;
  } cases[] = {
      {B * 5 / 2, B, {"2", "3"}, {"131072", "163840"}, B},
      {B * 5 / 2, B * 3 / 2, {"2", "3"}, {"163840", "196608"}, B * 3 / 2},
      {B * 2, B * 2, {}, {}, B * 2},
      // A server that claims more than the file holds: nothing left to send.
      {B * 2, B * 7, {}, {}, B * 7},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "resume" + std::to_string(n++);
    support::writePatternFile(path, c.size);
    freshHost();
    const size_t before = server.requestCount();
    auto file = record(id, R"({"lenSvr":)" + std::to_string(c.lenSvr) + "}");
    upload(file);
    EXPECT_EQ(host->outcome(), Names{"post_complete"}) << id;
    expectOutcomeLast();
    auto requests = server.requests();
    // The server outlives the rows and keeps earlier requests, so those recorded before this
    // upload are dropped.
    requests.erase(requests.begin(), requests.begin() + static_cast<long>(before));
    EXPECT_EQ(headerValues(requests, "blockIndex"), c.indexes) << id;
    EXPECT_EQ(headerValues(requests, "lenSvr"), c.lenSvrs) << id;
    // The first progress event carries the resumed length as it was given, even the B * 7 that
    // exceeds the file.
    const Json::Value first = host->waitFor("post_process", 0);
    EXPECT_EQ(first["lenSvr"].asInt64(), c.firstProcessLenSvr) << id;
  }
}

// The state's 262144 is used instead of the 65536 in the message. With its block size of 131072
// that is 262144 / 131072 + 1 = block 3 of 393216 / 131072 = 3, so a single request finishes the
// file. Offsets worked out with the host's current 65536 would number the blocks differently.
TEST_F(UploaderTest, ResumesFromTheStateFileWithItsBlockSize) {
  support::writePatternFile(path, B * 6);
  // Written under a block size twice the current one.
  writeBytes(statePath("st"), R"({"id":"st","pathLoc":")" + path +
                                  R"(","pathSvr":"/up","md5":"sum","lenLoc":393216,"lenSvr":262144,"blockSize":131072})" + "\n");
  // The state file has to be written before this call, since the record reads it while being
  // built; the block size is already 131072 before the upload starts.
  auto file = record("st", R"({"lenSvr":65536})");
  EXPECT_EQ(file->blockSize, 2 * B);
  upload(file);
  EXPECT_EQ(host->outcome(), Names{"post_complete"});
  const auto requests = server.requests();
  EXPECT_EQ(headerValues(requests, "blockOffset"), (Names{"262144"}));
  EXPECT_EQ(headerValues(requests, "blockIndex"), (Names{"3"}));
  EXPECT_EQ(headerValues(requests, "blockCount"), (Names{"3"}));
  EXPECT_EQ(headerValues(requests, "md5"), (Names{"sum"}));
  EXPECT_FALSE(exists(statePath("st")));
}

// Two blocks succeed and the third gets the row's reply. Whatever the failure, the state file must
// hold 131072, the length confirmed so far, so that a later run starts at the third block. The "no
// md5" row returns the right offset, 2 * 65536, so that the absent checksum is the sole reason for
// code 15.
TEST_F(UploaderTest, FailedBlockEndsWithItsCodeAndTheStateFile) {
  struct Case {
    const char* name;
    support::ScriptedReply reply;
    bool blockMd5;
    int code;
  } cases[] = {
      {"404", {404, "{}", {}, 0, false, false}, false, 0},
      {"500", {500, "{}", {}, 0, false, false}, false, 11},
      {"not json", {200, "ok", {}, 0, false, false}, false, 11},
      {"wrong offset", {200, R"({"offset":1})", {}, 0, false, false}, false, 0},
      {"no md5", {200, R"({"offset":131072})", {}, 0, false, false}, true, 15},
      {"reset", {200, "", {}, 0, false, true}, false, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "fail" + std::to_string(n++);
    freshHost();
    host->settings.BlockMd5 = c.blockMd5;
    support::writePatternFile(path, B * 5 / 2);
    // The third block gets the scripted answer.
    server.setHandler([&](const support::RecordedRequest& request) {
      return request.header("blockIndex") == "3" ? c.reply : support::TestHttpServer::defaultReply(request);
    });
    upload(record(id));
    EXPECT_EQ(host->outcome(), Names{"post_error"}) << c.name;
    expectOutcomeLast();
    EXPECT_EQ(host->texts().back(), "{\"id\":\"" + id + "\",\"name\":\"post_error\",\"value\":" +
                                        std::to_string(c.code) + "}\n")
        << c.name;
    ASSERT_TRUE(exists(statePath(id))) << c.name;
    EXPECT_EQ(state(id)["lenSvr"].asInt64(), 2 * B) << c.name;
  }
}

// The .invalid domain is reserved and never resolves, so the failure comes from the name lookup
// and not from a connection. Even with nothing sent, a state file with length 0 is left.
TEST_F(UploaderTest, UnresolvableHostGivesCode12) {
  support::writePatternFile(path, 1000);
  host->settings.UrlPost = L"http://host.invalid/u";
  upload(record("unreach"));
  EXPECT_EQ(host->texts().back(), "{\"id\":\"unreach\",\"name\":\"post_error\",\"value\":12}\n");
  EXPECT_EQ(state("unreach")["lenSvr"].asInt64(), 0);
}

// The argument of stop() decides whether post_stoped is reported; the job ends and keeps its state
// either way.
TEST_F(UploaderTest, StopMidTransfer) {
  for (bool tip : {true, false}) {
    const std::string id = tip ? "stop1" : "stop0";
    // Its own server: a release ends every later hold too.
    support::TestHttpServer stalling;
    freshHost();
    host->settings.UrlPost = stalling.wurl();
    support::writePatternFile(path, B * 4);
    stalling.setHandler([](const support::RecordedRequest& request) {
      support::ScriptedReply reply = support::TestHttpServer::defaultReply(request);
      reply.holdUntilReleased = request.header("blockIndex") == "2";
      return reply;
    });
    auto job = makeJob(record(id));
    job->post();
    ASSERT_TRUE(stalling.waitForRequests(2, 10000));
    job->stop(tip);
    // Waits for removal before release(), so the job must end while the reply to block 2 is still
    // held. Releasing first would let that block complete and change the saved length.
    ASSERT_TRUE(host->waitRemoved());
    stalling.release();
    EXPECT_EQ(host->outcome(), tip ? Names{"post_stoped"} : Names{}) << id;
    EXPECT_EQ(stalling.requestCount(), 2u);
    ASSERT_TRUE(exists(statePath(id)));
    // Block 2 reached the server but was never confirmed, so it doesn't count.
    EXPECT_EQ(state(id)["lenSvr"].asInt64(), B);
  }
}

// A stop given before post() must survive the start: the job still runs through its ending, with
// an event, a removal and a state file, but makes no request.
TEST_F(UploaderTest, StopBeforeTheTransferStartsSendsNothing) {
  support::writePatternFile(path, B * 2);
  auto job = makeJob(record("early"));
  job->stop(true);
  job->post();
  ASSERT_TRUE(host->waitRemoved());
  EXPECT_EQ(host->outcome(), Names{"post_stoped"});
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_EQ(state("early")["lenSvr"].asInt64(), 0);
}

// Each row runs as an upload and as a check, because both apply the same limits and codes. The
// limit is inclusive: 1000 bytes pass with a limit of 1000 and fail with 999. A limit of 0 means
// none, and a code of -1 in the table marks a row that succeeds.
TEST_F(UploaderTest, LimitsEndTheJobBeforeAnyBlock) {
  struct Case {
    const char* name;
    bool postReady;
    int64_t fileSizeLimit;
    size_t size;
    int code;
  } cases[] = {
      {"no url", false, 0, 1000, 3},
      {"above limit", true, 999, 1000, 4},
      {"at limit", true, 1000, 1000, -1},
      {"empty file", true, 0, 0, 5},
  };
  int n = 0;
  for (const auto& c : cases) {
    for (bool check : {false, true}) {
      const std::string id = "limit" + std::to_string(n++);
      freshHost();
      host->settings.postReady = c.postReady;
      host->settings.FileSizeLimit = c.fileSizeLimit;
      support::writePatternFile(path, c.size);
      auto job = makeJob(record(id));
      if (check) {
        job->check();
      } else {
        job->post();
      }
      ASSERT_TRUE(host->waitRemoved()) << c.name;
      if (c.code < 0) {
        EXPECT_EQ(host->outcome(), Names{check ? "md5_complete" : "post_complete"}) << c.name;
      } else {
        EXPECT_EQ(host->texts().back(), "{\"id\":\"" + id + "\",\"name\":\"post_error\",\"value\":" +
                                            std::to_string(c.code) + "}\n")
            << c.name << (check ? " check" : " post");
        EXPECT_EQ(host->outcome().size(), 1u);
      }
      EXPECT_EQ(host->removed(), Names{id});
    }
  }
  // maxFileSize binds a check, not an upload.
  freshHost();
  host->settings.maxFileSize = 999;
  support::writePatternFile(path, 1000);
  auto checkJob = makeJob(record("max1"));
  checkJob->check();
  ASSERT_TRUE(host->waitRemoved());
  EXPECT_EQ(host->texts().back(), "{\"id\":\"max1\",\"name\":\"post_error\",\"value\":4}\n");
  upload(record("max2"));
  EXPECT_EQ(host->outcome().back(), "post_complete");
}

TEST_F(UploaderTest, FileThatCannotBeOpenedGivesCode2WithoutStateFile) {
  support::writePatternFile(path, 1000);
  auto file = record("gone");
  // Removed after the record is built, so that the job itself meets the failure when it opens the
  // file.
  std::filesystem::remove(path);
  upload(file);
  EXPECT_EQ(host->texts().back(), "{\"id\":\"gone\",\"name\":\"post_error\",\"value\":2}\n");
  EXPECT_FALSE(exists(statePath("gone")));
}

// The remembered 163840 bytes call for three blocks, but the disk holds 65546. Block 1 is sent and
// confirmed; block 2 finds 10 bytes where 65536 are expected, and the job ends without sending it.
TEST_F(UploaderTest, ShortReadEndsWithCode2AndTheStateFile) {
  // The state file remembers a larger file than the one now on disk.
  support::writePatternFile(path, B + 10);
  writeBytes(statePath("short"), R"({"id":"short","pathLoc":")" + path +
                                     R"(","pathSvr":"/up","md5":"","lenLoc":163840,"lenSvr":0,"blockSize":65536})");
  upload(record("short"));
  EXPECT_EQ(host->texts().back(), "{\"id\":\"short\",\"name\":\"post_error\",\"value\":2}\n");
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(state("short")["lenSvr"].asInt64(), B);
}

// A stored block size must be a positive multiple of 65536, or the job ends with code 11.
// 2147418112 is 32767 * 65536, the largest multiple that fits in 32 bits signed, and serves as the
// upper edge: the 1000 bytes go out as one block.
TEST_F(UploaderTest, UnusableBlockSizeFromAStateFileGivesCode11) {
  support::writePatternFile(path, 1000);
  int n = 0;
  for (const char* blockSize : {"0", "-65536", "1000", "65537", "2147418112"}) {
    const std::string id = "bs" + std::to_string(n++);
    freshHost();
    writeBytes(statePath(id), R"({"id":")" + id + R"(","pathLoc":")" + path +
                                  R"(","lenLoc":1000,"lenSvr":0,"blockSize":)" + blockSize + "}");
    upload(record(id));
    const bool usable = std::string(blockSize) == "2147418112";
    if (usable) {
      EXPECT_EQ(host->outcome(), Names{"post_complete"});
    } else {
      EXPECT_EQ(host->texts().back(), "{\"id\":\"" + id + "\",\"name\":\"post_error\",\"value\":11}\n")
          << blockSize;
    }
  }
  // Counted over the five sizes together: the usable one makes the single request, the others
  // none.
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(UploaderTest, ProgressTicksOncePerSecondOfTheClock) {
  platform::TestClock clock(5000);
  support::writePatternFile(path, B * 2);
  server.setHandler([](const support::RecordedRequest& request) {
    support::ScriptedReply reply = support::TestHttpServer::defaultReply(request);
    reply.holdUntilReleased = request.header("blockIndex") == "2";
    return reply;
  });
  auto job = makeJob(record("tick", R"({"lenSvr":0})"));
  job->post();
  ASSERT_TRUE(server.waitForRequests(2, 10000));
  ASSERT_TRUE(host->waitCount("post_process", 1));
  clock.advance(999);
  // The transfer waits for its held block, so the reads are the sampler's:
  // it looked at 999 and, had it ticked, sent before its next look.
  ASSERT_TRUE(clock.waitForReads(clock.reads(), 3));
  EXPECT_EQ(host->names(), Names{"post_process"});
  clock.advance(1);
  ASSERT_TRUE(host->waitCount("post_process", 2));
  clock.advance(1000);
  ASSERT_TRUE(host->waitCount("post_process", 3));
  const Json::Value last = host->events().back();
  EXPECT_EQ(last["lenSvr"].asInt64(), 2 * B);
  EXPECT_EQ(last["percent"].asString(), "100%");
  EXPECT_EQ(last["lenPost"].asString(), "128 KB");
  EXPECT_EQ(last["time"].asString(), "00:00:00");
  EXPECT_EQ(last.getMemberNames(), (Names{"id", "lenPost", "lenSvr", "name", "percent", "speed", "time"}));
  server.release();
  ASSERT_TRUE(host->waitRemoved());
  // The job has ended and its sampler with it: nothing reads the clock.
  const size_t events = host->events().size();
  const uint64_t readsAtEnd = clock.reads();
  clock.advance(5000);
  EXPECT_EQ(host->events().size(), events);
  EXPECT_EQ(clock.reads(), readsAtEnd);
  expectOutcomeLast();
  EXPECT_EQ(host->outcome(), Names{"post_complete"});
}

// With no host left there is no removal event to wait for, so the test polls the running flag
// instead.
TEST_F(UploaderTest, JobWhoseHostWentAwayEndsQuietly) {
  support::writePatternFile(path, B * 3);
  server.setHandler([](const support::RecordedRequest& request) {
    support::ScriptedReply reply = support::TestHttpServer::defaultReply(request);
    reply.holdUntilReleased = request.header("blockIndex") == "2";
    return reply;
  });
  auto job = makeJob(record("orphan"));
  job->post();
  ASSERT_TRUE(server.waitForRequests(2, 10000));
  std::weak_ptr<enginetest::EngineHost> weak = host;
  host.reset();
  // Expires at once although the job is in mid-transfer, which shows that the job doesn't own its
  // host; an owning pointer would keep the two alive together.
  EXPECT_TRUE(weak.expired());
  server.release();
  for (int i = 0; i < 500 && job->running.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(job->running.load());
  // The confirmed block counts; no third block goes out without a host.
  EXPECT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(state("orphan")["lenSvr"].asInt64(), 2 * B);
}

// Fills the record by hand instead of through fromJson(), so lenLoc has to be set here; the path
// is converted from UTF-8 to the wide form the record holds.
class UploaderCheckTest : public UploaderTest {
 protected:
  std::shared_ptr<Uploader> check(const std::string& id) {
    auto file = std::make_shared<FileData>();
    file->id = id;
    file->pathLoc = platform::fromUtf8(path);
    file->lenLoc = static_cast<int64_t>(std::filesystem::file_size(path));
    auto job = makeJob(file);
    job->check();
    EXPECT_TRUE(host->waitRemoved());
    return job;
  }
};

// An empty type falls back to md5. The md5 and sha1 sums are lower-case hex and the crc is
// upper-case, and the exact text comparison depends on that.
TEST_F(UploaderCheckTest, ChecksumOfEachAlgorithm) {
  writeBytes(path, "The quick brown fox jumps over the lazy dog");
  struct Case {
    const char* type;
    const char* sum;
  } cases[] = {
      {"md5", "9e107d9d372bb6826bd81d3542a419d6"},
      {"", "9e107d9d372bb6826bd81d3542a419d6"},
      {"SHA1", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
      {"crc", "414FA339"},
  };
  int n = 0;
  for (const auto& c : cases) {
    freshHost();
    host->settings.CryptoType = c.type;
    const std::string id = "sum" + std::to_string(n++);
    check(id);
    EXPECT_EQ(host->outcome(), Names{"md5_complete"}) << c.type;
    EXPECT_EQ(host->texts().back(), "{\"id\":\"" + id + "\",\"md5\":\"" + c.sum + "\",\"name\":\"md5_complete\"}\n");
    const auto events = host->events();
    // Guards the index below: size() - 2 would wrap round if fewer than two events had come.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2]["percent"].asString(), "100%");
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(UploaderCheckTest, ProgressOfALargerFile) {
  support::writePatternFile(path, 3 * 1048576 + 10);
  check("big");
  const auto events = host->events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(host->outcome(), Names{"md5_complete"});
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["name"].asString(), "md5_process");
    const std::string percent = events[i]["percent"].asString();
    EXPECT_EQ(percent.back(), '%');
  }
  // The first report comes after 1048576 of 3145738 bytes, which is 33.3 percent, and shows
  // without decimals.
  EXPECT_EQ(events[0]["percent"].asString(), "33%");
}

TEST_F(UploaderCheckTest, MissingFileGivesTextCode2) {
  auto file = std::make_shared<FileData>();
  file->id = "nofile";
  file->pathLoc = platform::fromUtf8(dir.file("absent.bin"));
  file->lenLoc = 10;
  auto job = makeJob(file);
  job->check();
  ASSERT_TRUE(host->waitRemoved());
  // A checksum error carries its code as the text "2", where post_error carries a plain number.
  EXPECT_EQ(host->texts(), Names{"{\"id\":\"nofile\",\"name\":\"md5_error\",\"value\":\"2\"}\n"});
}

TEST_F(UploaderCheckTest, StopDuringThePass) {
  for (bool tip : {true, false}) {
    freshHost();
    support::writePatternFile(path, 4 * 1048576);
    // Declared ahead of the job so that the callback can refer to it, and filled before check()
    // starts. Being weak, it doesn't let the host's callback keep the job alive.
    std::weak_ptr<Uploader> target;
    host->onEvent = [&](const Json::Value& event) {
      if (event["name"].asString() == "md5_process") {
        if (auto job = target.lock()) job->stop(tip);
      }
    };
    auto file = std::make_shared<FileData>();
    file->id = "stopsum";
    file->pathLoc = platform::fromUtf8(path);
    file->lenLoc = 4 * 1048576;
    auto job = makeJob(file);
    target = job;
    job->check();
    ASSERT_TRUE(host->waitRemoved());
    EXPECT_EQ(host->outcome(), tip ? Names{"post_stoped"} : Names{});
    EXPECT_EQ(host->waitFor("md5_process", 0)["percent"].asString(), "25%");
    // The stop is raised while the first progress event, at 1 of 4 MB, is being handled. No second
    // md5_process may follow, so there is one event, plus post_stoped when tip is set.
    EXPECT_EQ(host->names().size(), tip ? 2u : 1u);
  }
}

TEST_F(UploaderCheckTest, PassCutShortReportsCode0) {
  support::writePatternFile(path, 12 * 1048576);
  bool truncated = false;
  host->onEvent = [&](const Json::Value& event) {
    // Cuts the file at the first report, when 1 MB of 12 has been read. The flag keeps this to a
    // single cut and later proves that it took place. The pass then runs out of data early and
    // must report an error instead of a sum over part of the file.
    if (!truncated && event["name"].asString() == "md5_process") {
      truncated = true;
      std::filesystem::resize_file(path, 1048576);
    }
  };
  check("cut");
  EXPECT_TRUE(truncated);
  EXPECT_EQ(host->outcome(), Names{"md5_error"});
  EXPECT_EQ(host->texts().back(), "{\"id\":\"cut\",\"name\":\"md5_error\",\"value\":\"0\"}\n");
}

}  // namespace
