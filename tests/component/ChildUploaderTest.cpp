#include "component/FolderUploader/ChildUploader.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "Biz/JobThreads.h"
#include "component/EngineHost.h"
#include "component/FolderData/FolderData.h"
#include "component/Uploader/StopState.h"
#include "platform/Encoding.h"
#include "support/LargeFiles.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

namespace {

// The fixture's block size. B * 5 / 2 is 163840 bytes, which splits into two whole blocks and a
// last one of 32768, so the cases cover full and short blocks.
constexpr int32_t B = 65536;

using Names = std::vector<std::string>;

// What the worker's signals said, collected on its thread.
struct Signals {
  std::mutex lock;
  int complete = 0;
  uint64_t sent = 0;
  uint64_t progressBytes = 0;
  // Kept in the order emitted, because a failed transfer gives two codes and their order is
  // checked.
  std::vector<uint32_t> errors;
};

class ChildUploaderTest : public ::testing::Test {
 protected:
  ChildUploaderTest()
      : host(std::make_shared<enginetest::EngineHost>()),
        folder(std::make_shared<FolderData>()),
        stops(std::make_shared<StopState>()) {
    host->settings.UrlPost = server.wurl();
    host->settings.postReady = true;
    folder->id = "folder-1";
    folder->blockSize = B;
    folder->fields = {{"token", "t-1"}, {"user", "u 2"}};
  }

  // A file row of the folder, as the page loader reads it.
  std::shared_ptr<FileData> row(const std::string& name, int64_t size, int64_t lenSvr = 0) {
    // The file is really written. A test that wants it missing or shorter changes it on disk
    // afterwards, while the record keeps the promised size in lenLoc.
    const std::string path = dir.file(name);
    EXPECT_TRUE(support::writePatternFile(path, size, static_cast<uint64_t>(size) + 3));
    auto file = std::make_shared<FileData>();
    file->rowId = 4;
    file->id = "file-" + name;
    file->pathLoc = platform::fromUtf8(path);
    file->nameLoc = platform::fromUtf8(name);
    file->lenLoc = size;
    file->lenSvr.store(lenSvr);
    file->pathSvr = L"/site/dir/" + platform::fromUtf8(name);
    file->pathRel = platform::fromUtf8(name);
    return file;
  }

  // A worker for the row, wired as the folder job wires it.
  std::shared_ptr<ChildUploader> makeWorker(const std::shared_ptr<FileData>& file) {
    auto worker = std::make_shared<ChildUploader>();
    worker->host = host;
    worker->setFileData(file);
    worker->stopState = stops;
    worker->folder = folder;
    auto seen = signals;
    worker->complete.connect([seen] {
      std::lock_guard<std::mutex> lock(seen->lock);
      ++seen->complete;
    });
    worker->sent.connect([seen](uint32_t n) {
      std::lock_guard<std::mutex> lock(seen->lock);
      seen->sent += n;
    });
    worker->progress.connect([seen](uint32_t, uint32_t, uint32_t fileBytes) {
      std::lock_guard<std::mutex> lock(seen->lock);
      seen->progressBytes += fileBytes;
    });
    worker->error.connect([seen](uint32_t code) {
      std::lock_guard<std::mutex> lock(seen->lock);
      seen->errors.push_back(code);
    });
    return worker;
  }

  // Runs the worker on a thread of the test's, as a pass's slot thread
  // runs it; the thread holds the worker until run() returns.
  void start(std::shared_ptr<ChildUploader> worker) {
    ASSERT_TRUE(thread.start([worker = std::move(worker)] { worker->run(); }));
  }
  // Waits for the started worker's run() to return.
  void awaitEnd() { ASSERT_TRUE(thread.joinFor(std::chrono::seconds(20))); }
  // Runs one worker on the row to its end.
  void run(const std::shared_ptr<FileData>& file) {
    start(makeWorker(file));
    awaitEnd();
  }

  // Gives one value per recorded request in the server's order, so a comparison checks the
  // sequence of blocks as well as their number.
  std::vector<std::string> headers(const char* name) const {
    std::vector<std::string> values;
    for (const auto& request : server.requests()) values.push_back(request.header(name));
    return values;
  }

  std::vector<int> postErrorValues() const {
    std::vector<int> values;
    for (const auto& event : host->events()) {
      if (event["name"].asString() == "post_error") values.push_back(event["value"].asInt());
    }
    return values;
  }

  support::TempDir dir;
  support::TestHttpServer server;
  std::shared_ptr<enginetest::EngineHost> host;
  std::shared_ptr<FolderData> folder;
  std::shared_ptr<StopState> stops;
  std::shared_ptr<Signals> signals = std::make_shared<Signals>();
  // Last: it goes first, so the worker's thread has ended before what it uses.
  Tavrel::Threading::JoinableThread thread;
};

// The first block sent is lenSvr / B, counted from 0. With 65546 bytes held, 65546 / 65536 gives
// 1, so blocks 2 and 3 appear on the wire. A quotient at or above the block count sends nothing.
struct ResumeCase {
  const char* label;
  int64_t size;
  int64_t lenSvr;
  Names blockIndexes;  // the blocks sent, numbered from 1 as on the wire
};

class ChildUploaderResumeTest : public ChildUploaderTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ChildUploaderResumeTest, SendsFromTheBlockHoldingTheFirstMissingByteAndCompletes) {
  const ResumeCase& c = GetParam();
  auto file = row("data.bin", c.size, c.lenSvr);
  run(file);
  EXPECT_EQ(headers("blockIndex"), c.blockIndexes);
  EXPECT_EQ(signals->complete, 1);
  EXPECT_TRUE(signals->errors.empty());
  EXPECT_TRUE(host->events().empty()) << "a worker reports no success of its own";
  EXPECT_FALSE(stops->stopped());
  // What the server confirmed reached both the row and the signal.
  uint64_t confirmed = 0;
  for (const auto& size : headers("blockSize")) confirmed += std::stoull(size);
  EXPECT_EQ(signals->sent, confirmed);
  EXPECT_EQ(file->lenSvr.load(), c.lenSvr + static_cast<int64_t>(confirmed));
  EXPECT_EQ(signals->progressBytes, confirmed);
  for (const auto& count : headers("blockCount")) {
    EXPECT_EQ(count, std::to_string(ChildUploader::blockCountFor(c.size, B)));
  }
}

// An empty file still counts as one block, so block 1 goes out with no bytes to carry. With all
// 163840 bytes held the short last block is sent again, because the division rounds down to 2 of
// 3; two whole blocks held give 2 of 2 and leave nothing.
INSTANTIATE_TEST_SUITE_P(
    Blocks, ChildUploaderResumeTest,
    ::testing::Values(ResumeCase{"FromNothing", B * 5 / 2, 0, {"1", "2", "3"}},
                      ResumeCase{"TwoBlocksHeld", B * 5 / 2, 2 * B, {"3"}},
                      ResumeCase{"OneWholeBlockHeld", B * 5 / 2, B, {"2", "3"}},
                      ResumeCase{"PartOfABlockHeld", B * 5 / 2, B + 10, {"2", "3"}},
                      ResumeCase{"EveryByteOfAPartialLastBlockHeld", B * 5 / 2, B * 5 / 2, {"3"}},
                      ResumeCase{"EveryByteOfWholeBlocksHeld", 2 * B, 2 * B, {}},
                      ResumeCase{"MoreThanTheFileRecorded", B * 5 / 2, 4 * B, {}},
                      ResumeCase{"EmptyFile", 0, 0, {"1"}},
                      ResumeCase{"ExactlyOneBlock", B, 0, {"1"}}),
    [](const ::testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.label); });

TEST_F(ChildUploaderTest, EveryBlockCarriesTheFoldersFieldsAndTheRowsServerPath) {
  auto file = row("tree é.bin", B * 5 / 2);
  run(file);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("token"), "t-1");
    EXPECT_EQ(request.header("user"), "u 2");
    EXPECT_EQ(request.header("id"), file->id);
    // The path travels form-encoded: slashes and the dot become percent codes, the space a plus
    // sign, and é its two UTF-8 bytes C3 A9.
    EXPECT_EQ(request.fields.at("pathSvr"), "%2Fsite%2Fdir%2Ftree+%C3%A9%2Ebin");
    EXPECT_EQ(request.header("lenLoc"), std::to_string(B * 5 / 2));
  }
  // Headers would not reveal wrong or misplaced bytes, so the content the server put together is
  // compared with the file.
  EXPECT_EQ(server.fileBytes(file->id), support::readWholeFile(dir.file("tree é.bin")));
}

struct FailureCase {
  const char* label;
  int32_t blockSize;
  int serverStatus;  // 0: the server confirms every block
  int expectedCode;
  size_t expectedRequests;
};

class ChildUploaderFailureTest : public ChildUploaderTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ChildUploaderFailureTest, ReportsItsCodeWithTheFolderIdAndStopsThePass) {
  const FailureCase& c = GetParam();
  folder->blockSize = c.blockSize;
  if (c.serverStatus != 0) {
    support::ScriptedReply refused;
    refused.status = c.serverStatus;
    refused.body = "{}";
    server.queueReply(refused);
  }
  auto file = row("data.bin", B * 3);
  run(file);
  EXPECT_EQ(postErrorValues(), std::vector<int>{c.expectedCode});
  for (const auto& event : host->events()) EXPECT_EQ(event["id"].asString(), "folder-1");
  EXPECT_EQ(signals->errors, std::vector<uint32_t>{static_cast<uint32_t>(c.expectedCode)});
  EXPECT_EQ(signals->complete, 0);
  EXPECT_TRUE(stops->stopped()) << "a failed file stops its siblings";
  EXPECT_EQ(server.requestCount(), c.expectedRequests);
}

// The bad block sizes fail before any request. 65536 + 4096 is 69632, which is positive and still
// refused, so a check for values above zero would not do.
INSTANTIATE_TEST_SUITE_P(
    Codes, ChildUploaderFailureTest,
    ::testing::Values(FailureCase{"ServerError", B, 500, 11, 1}, FailureCase{"NotFound", B, 404, 0, 1},
                      FailureCase{"ZeroBlockSize", 0, 0, 11, 0}, FailureCase{"NegativeBlockSize", -B, 0, 11, 0},
                      FailureCase{"BlockSizeOffTheGranularity", B + 4096, 0, 11, 0}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

TEST_F(ChildUploaderTest, MissingFileReportsSixWithTheFilesMembersUnderTheFolderId) {
  auto file = row("gone.bin", B);
  std::filesystem::remove(dir.file("gone.bin"));
  run(file);
  const auto events = host->events();
  ASSERT_EQ(events.size(), 1u);
  const Json::Value& event = events[0];
  EXPECT_EQ(event["name"].asString(), "post_error");
  EXPECT_EQ(event["value"].asInt(), 6);
  EXPECT_EQ(event["id"].asString(), "folder-1");
  EXPECT_EQ(event["pathLoc"].asString(), dir.file("gone.bin"));
  EXPECT_EQ(event["nameLoc"].asString(), "gone.bin");
  EXPECT_EQ(event["pathRel"].asString(), "gone.bin");
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_TRUE(stops->stopped());
  EXPECT_EQ(signals->errors, std::vector<uint32_t>{6});
}

TEST_F(ChildUploaderTest, FileWithBytesThatCannotBeReadWholeFailsWithTwoAndSendsNoEmptyBlock) {
  // The row promises more than the file now holds: one emptied, one cut.
  for (const int64_t now : {int64_t{0}, int64_t{B / 2}}) {
    SCOPED_TRACE(now);
    auto file = row("cut.bin", 3 * B);
    std::filesystem::resize_file(dir.file("cut.bin"), static_cast<uintmax_t>(now));
    const size_t before = host->events().size();
    stops->resume();
    run(file);
    const auto events = host->events();
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back()["value"].asInt(), 2);
    EXPECT_EQ(events.back()["id"].asString(), "folder-1");
    EXPECT_EQ(server.requestCount(), 0u) << "a block without its bytes went out";
    EXPECT_EQ(file->lenSvr.load(), 0);
  }
  EXPECT_EQ(signals->complete, 0);
}

TEST_F(ChildUploaderTest, TransferFailureGivesTwoEventsZeroThenTheCode) {
  // Nothing is expected to listen on this port, so the connection itself fails and no HTTP status
  // comes back.
  host->settings.UrlPost = L"http://127.0.0.1:" + std::to_wstring(support::freeLoopbackPort()) + L"/upload";
  run(row("data.bin", B));
  EXPECT_EQ(postErrorValues(), (std::vector<int>{0, 12}));
  EXPECT_EQ(signals->errors, (std::vector<uint32_t>{0, 12}));
}

TEST_F(ChildUploaderTest, StopRequestedBeforeTheStartSendsNothing) {
  stops->request(true);
  run(row("data.bin", 2 * B));
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_TRUE(host->events().empty());
  EXPECT_EQ(signals->complete, 0);
}

TEST_F(ChildUploaderTest, SiblingFailureBeforeTheStartSendsNoRequestAndNoError) {
  stops->halt();
  run(row("data.bin", 2 * B));
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_TRUE(host->events().empty());
  EXPECT_EQ(signals->complete, 0);
}

TEST_F(ChildUploaderTest, StopRequestMidFileSilencesTheAbortedBlock) {
  server.setHandler([](const support::RecordedRequest& request) {
    support::ScriptedReply reply = support::TestHttpServer::defaultReply(request);
    reply.holdUntilReleased = request.header("blockIndex") == "2";
    return reply;
  });
  auto file = row("data.bin", 4 * B);
  start(makeWorker(file));
  ASSERT_TRUE(server.waitForRequests(2, 10000));
  stops->request(true);
  awaitEnd();
  server.release();
  EXPECT_TRUE(host->events().empty());
  EXPECT_EQ(file->lenSvr.load(), B) << "only the confirmed block counts";
}

TEST_F(ChildUploaderTest, GoneHostSendsNothingAndStopsThePass) {
  auto worker = makeWorker(row("data.bin", 2 * B));
  host.reset();
  start(std::move(worker));
  awaitEnd();
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_EQ(signals->complete, 0);
  EXPECT_TRUE(signals->errors.empty());
  EXPECT_TRUE(stops->stopped()) << "later files of the pass would go nowhere";
}

// Exactly 65536 * 2147483647 bytes fill the largest 32-bit block count; one byte more needs
// another block and gives -1, as does a block size of 0. The first block counts from 0 and is held
// between 0 and the count, so 9 * B of 3 blocks gives 3, meaning none is left.
TEST(ChildUploaderBlocks, CountAndFirstBlock) {
  EXPECT_EQ(ChildUploader::blockCountFor(0, B), 1);
  EXPECT_EQ(ChildUploader::blockCountFor(-5, B), 1);
  EXPECT_EQ(ChildUploader::blockCountFor(B, B), 1);
  EXPECT_EQ(ChildUploader::blockCountFor(B + 1, B), 2);
  EXPECT_EQ(ChildUploader::blockCountFor(int64_t{B} * 0x7fffffff + 1, B), -1);
  EXPECT_EQ(ChildUploader::blockCountFor(10, 0), -1);
  EXPECT_EQ(ChildUploader::firstBlockFor(-1, B, 3), 0);
  EXPECT_EQ(ChildUploader::firstBlockFor(B - 1, B, 3), 0);
  EXPECT_EQ(ChildUploader::firstBlockFor(B, B, 3), 1);
  EXPECT_EQ(ChildUploader::firstBlockFor(9 * B, B, 3), 3);
}

}  // namespace
