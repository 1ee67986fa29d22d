// The upload pass of a folder job against the loopback test HTTP server and
// a real folder database, written the way a scan writes it: the tree on the
// server, the pool's bounds, failures, stops and resumes, the progress saver.
#include "component/FolderUploader/FdUploader.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "component/EngineHost.h"
#include "component/FileData/FileData.h"
#include "component/FolderData/FolderData.h"
#include "component/FolderData/FolderStore.h"
#include "component/FolderUploader/CompletedIds.h"
#include "component/FolderUploader/ProgressMap.h"
#include "component/FolderUploader/ProgressSaver.h"
#include "platform/Clock.h"
#include "platform/Encoding.h"
#include "support/FolderTree.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"
#include "support/TransferWatch.h"

namespace {

// One block is 65536 bytes. The range size of the host and the default block size of the folder
// both use it, so sizes written as multiples of B tell how many blocks a file takes.
constexpr int64_t B = 65536;
const std::string kServerRoot = "/site/tree";

using support::TreeFile;

// Sizes around the block borders: nothing, exactly one block, two and a half (163840 bytes, so
// three blocks), three blocks plus 17 bytes, a small file, and one byte over a block. Names with
// spaces and non-ASCII letters check the path encoding as well. The order matters, because it
// becomes the row order.
std::vector<TreeFile> standardTree() {
  return {{"empty.bin", 0},
          {"one block.bin", B},
          {"sub/two and a half.bin", B * 5 / 2},
          {"sub/deeper/ünïcødé 名前.bin", 3 * B + 17},
          {"sub/deeper/small.txt", 100},
          {"other/x.bin", B + 1}};
}

// File i lands in directory d(i % 3), which is how the tests arrive at names such as d0/f6.bin,
// d1/f4.bin and d2/f5.bin. The files are listed, and so scanned, in the order of i.
std::vector<TreeFile> manyFiles(int n, int64_t size) {
  std::vector<TreeFile> files;
  for (int i = 0; i < n; ++i) files.push_back({"d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin", size});
  return files;
}

// Takes the path relative to the folder and adds the server root, because the server sees the full
// path. Block indexes are texts and count from 1.
support::TestHttpServer::Handler holdBlockOf(const std::string& rel, const std::string& blockIndex) {
  return support::holdBlockOf(kServerRoot + "/" + rel, blockIndex);
}

class FolderUploadTest : public ::testing::Test {
 protected:
  // The root path is built from dir, which works because dir is declared before root and members
  // are initialised in that order. The server exists by the time the body runs, so freshHost can
  // ask it for its address.
  FolderUploadTest() : root(dir.file("tree")) { freshHost(); }

  // Replaces the host, and with it the recorded events and removals, so a second pass in a test is
  // judged on its own. Call it before makeJob, which hands the current host to the job. By default
  // a save period of 60 keeps periodic saves out of short tests.
  void freshHost(int folderThread = 3, int procSaveTm = 60) {
    host = std::make_shared<enginetest::EngineHost>();
    host->settings.UrlPost = server.wurl();
    host->settings.postReady = true;
    host->settings.RangeSize = static_cast<int32_t>(B);
    host->settings.FolderThread = folderThread;
    host->settings.ProcSaveTm = procSaveTm;
  }

  // The tree on disk and its database as a scan writes it, with every
  // file's server path under kServerRoot as update_folder sets it.
  void scanned(const std::vector<TreeFile>& tree, int32_t blockSize = static_cast<int32_t>(B)) {
    files = tree;
    ASSERT_TRUE(support::writeTree(root, files));
    FolderData folder;
    folder.id = folderId;
    folder.pathLoc = platform::fromUtf8(root);
    folder.dbPath = FolderData::databasePath(folder.pathLoc, folder.id);
    folder.blockSize = blockSize;
    FolderStore::Connection connection;
    FolderStore::open(connection, folder.dbPath);
    FolderStore::createTables(connection);
    FolderStore::Statement insert = FolderStore::beginScan(connection);
    for (const auto& entry : files) {
      auto file = std::make_shared<FileData>();
      file->pid = folderId;
      file->pidRoot = folderId;
      file->pathLoc = platform::fromUtf8(root + "/" + entry.rel);
      file->nameLoc = FileData::nameOf(file->pathLoc);
      file->pathRel = platform::fromUtf8(entry.rel);
      file->lenLoc = entry.size;
      FolderStore::insertFile(insert.get(), *file);
      folder.lenLoc += entry.size;
      ++folder.fileCount;
    }
    FolderStore::endScan(connection, insert);
    FolderStore::insertRoot(connection, folder);
    connection.reset();
    folder.pathSvrRoot = platform::fromUtf8(kServerRoot);
    FolderStore::updatePathSvr(folder);
  }

  std::string database() const { return root + "." + folderId + ".db"; }

  // A new job for the folder record that post_folder builds.
  std::shared_ptr<FdUploader> makeJob() {
    // Goes through fromJson, as a message from outside would, so the job gets nothing about the
    // scan except through the database. The token field is there to be found again in the headers
    // of the requests.
    Json::Value message(Json::objectValue);
    message["name"] = "post_folder";
    message["id"] = folderId;
    message["pathLoc"] = root;
    message["fields"]["token"] = "folder-token";
    auto folder = std::make_shared<FolderData>();
    folder->fromJson(message);
    auto job = std::make_shared<FdUploader>();
    job->host = host;
    job->setFileData(folder);
    return job;
  }

  // Runs a pass to its end: its last step is its registry removal.
  std::shared_ptr<FdUploader> upload() {
    auto job = makeJob();
    // The count is read before the pass starts. Read afterwards, a quick pass could already be
    // included, and the wait would then look for a removal that does not come.
    const size_t removed = host->removed().size();
    job->post();
    EXPECT_TRUE(host->waitRemoved(removed + 1, 60000));
    return job;
  }

  std::map<std::string, std::string> serverTree() const { return support::serverTree(server, kServerRoot + "/"); }
  std::map<std::string, std::string> sourceTree() const { return support::readTree(root, files); }

  // Values in the order the events were posted, those of single files and of the folder mixed. The
  // tests rely on the folder's own error being the last.
  std::vector<int> errorValues() const {
    std::vector<int> values;
    for (const auto& event : host->events()) {
      if (event["name"].asString() == "post_error") values.push_back(event["value"].asInt());
    }
    return values;
  }

  // Waits until the server has seen the block of `rel`.
  bool waitForBlock(const std::string& rel, const std::string& blockIndex) const {
    return support::waitForBlock(server, kServerRoot + "/" + rel, blockIndex);
  }

  support::TempDir dir;
  support::TestHttpServer server;
  std::shared_ptr<enginetest::EngineHost> host;
  // Serves as the job id, as the parent id of each row and as part of the database's file name.
  const std::string folderId = "F0123456789abcdef0123456789abcde";
  const std::string root;
  std::vector<TreeFile> files;
};

class FolderUploadThreadsTest : public FolderUploadTest, public ::testing::WithParamInterface<int> {};

TEST_P(FolderUploadThreadsTest, TreeArrivesWholeWithTheFoldersFieldsAndEveryRowsServerPath) {
  // Replaces the default host of the constructor with one that has the worker count under test.
  freshHost(GetParam());
  scanned(standardTree());
  upload();
  // The outcome list leaves out progress events: it holds a single entry here although
  // post_process events are counted further down.
  EXPECT_EQ(host->outcome(), std::vector<std::string>{"post_complete"});
  const Json::Value complete = host->waitFor("post_complete");
  EXPECT_EQ(complete["id"].asString(), folderId);
  EXPECT_EQ(complete["completes"].asInt(), static_cast<int>(files.size()));
  EXPECT_EQ(complete["fileCount"].asInt(), static_cast<int>(files.size()));
  EXPECT_EQ(support::treeDifference(sourceTree(), serverTree()), "");
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.header("token"), "folder-token");
    // rfind with start 0 can match only at the very beginning, so this is a prefix test.
    EXPECT_EQ(support::formDecode(request.fields.at("pathSvr")).rfind(kServerRoot + "/", 0), 0u);
  }
  int lastIndex = 0;
  size_t progress = 0;
  for (const auto& event : host->events()) {
    if (event["name"].asString() != "post_process") continue;
    ++progress;
    EXPECT_EQ(event["id"].asString(), folderId);
    EXPECT_EQ(event["fileCount"].asInt(), static_cast<int>(files.size()));
    // The index may repeat between two events but must not fall, even when several workers finish
    // files at nearly the same time.
    EXPECT_GE(event["fileIndex"].asInt(), lastIndex);
    lastIndex = event["fileIndex"].asInt();
  }
  EXPECT_GE(progress, 1u);
  // A completed pass removes its database; the passes that fail or stop in the tests below keep
  // theirs.
  EXPECT_FALSE(std::filesystem::exists(database()));
  EXPECT_EQ(host->removed(), std::vector<std::string>{folderId});
}

// One worker, fewer workers than files, and more workers than the six files of the tree.
INSTANTIATE_TEST_SUITE_P(Workers, FolderUploadThreadsTest, ::testing::Values(1, 3, 10));

// Bounds for the largest number of files seen in transfer at once during the pass.
struct PoolCase {
  int folderThread;
  size_t lowest;
  size_t highest;
};

class FolderUploadPoolTest : public FolderUploadTest, public ::testing::WithParamInterface<PoolCase> {};

TEST_P(FolderUploadPoolTest, NoMoreFilesInTransferThanWorkers) {
  const PoolCase& c = GetParam();
  freshHost(c.folderThread);
  scanned(manyFiles(20, 2 * B));
  // The watch is shared with the handler, which may still be called by the server while the test
  // reads the peak. Its flag is set just for the case in which transfers have to overlap.
  auto watch = std::make_shared<support::TransferWatch>(c.lowest > 1);
  server.setHandler([watch](const support::RecordedRequest& request) { return watch->answer(request); });
  upload();
  EXPECT_EQ(host->outcome(), std::vector<std::string>{"post_complete"});
  // Three workers must overlap, but whether all three ever do so depends on scheduling, so two are
  // enough here. The upper bound is strict.
  EXPECT_GE(watch->peak(), c.lowest);
  EXPECT_LE(watch->peak(), c.highest);
  EXPECT_EQ(support::treeDifference(sourceTree(), serverTree()), "");
}

// A setting of 0 workers must still upload the tree, and behaves like 1.
INSTANTIATE_TEST_SUITE_P(Workers, FolderUploadPoolTest,
                         ::testing::Values(PoolCase{1, 1, 1}, PoolCase{3, 2, 3}, PoolCase{0, 1, 1}));

class FolderUploadRefusedTest : public FolderUploadTest, public ::testing::WithParamInterface<int> {};

TEST_P(FolderUploadRefusedTest, RefusedBlockStopsThePassWithItsCodeAndTheDatabaseKeepsWhatCompleted) {
  freshHost(GetParam());
  scanned(manyFiles(12, 2 * B));
  // File 6 of the list, so several rows come before it and several after it.
  const std::string refused = "d0/f6.bin";
  server.setHandler([refused](const support::RecordedRequest& request) {
    support::ScriptedReply reply = support::TestHttpServer::defaultReply(request);
    // The first block is accepted and the second refused. That leaves the file with exactly one
    // confirmed block, which the database check below looks for.
    if (support::formDecode(request.fields.at("pathSvr")) == kServerRoot + "/" + refused &&
        request.header("blockIndex") == "2") {
      reply.status = 500;
    }
    return reply;
  });
  upload();
  const auto values = errorValues();
  // At least the error of the file and that of the folder.
  ASSERT_GE(values.size(), 2u);
  // The refused file's own post_error (siblings aborted by its stop may
  // report 0), then the folder's with the first non-zero code.
  if (GetParam() == 1) {
    EXPECT_EQ(values.front(), 11);
  }
  // The code 11 appears exactly twice, once for the file and once for the folder. Siblings that
  // were cut short must not repeat it.
  EXPECT_EQ(std::count(values.begin(), values.end(), 11), 2);
  EXPECT_EQ(values.back(), 11);
  const auto outcome = host->outcome();
  EXPECT_EQ(outcome.back(), "post_error");
  for (const auto& name : outcome) EXPECT_EQ(name, "post_error");

  const auto held = serverTree();
  const auto source = sourceTree();
  const auto stored = support::folderRows(database());
  size_t complete = 0;
  for (const auto& [rel, row] : stored) {
    if (!row.complete) continue;
    ++complete;
    // A row may be marked complete only if the server holds the same bytes as the source. The
    // reverse is not demanded.
    EXPECT_TRUE(held.count(rel) && held.at(rel) == source.at(rel)) << rel;
  }
  EXPECT_FALSE(stored.at(refused).complete);
  EXPECT_EQ(stored.at(refused).lenSvr, B) << "its confirmed block";
  EXPECT_LT(complete, files.size());
  if (GetParam() == 1) {
    // One worker: every file sent before the refused one is complete.
    EXPECT_EQ(complete, support::serverIds(server, kServerRoot + "/").size() - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Workers, FolderUploadRefusedTest, ::testing::Values(1, 3));

TEST_F(FolderUploadTest, FirstNonZeroCodeWinsOverAnEarlierZero) {
  freshHost(1);
  scanned(manyFiles(3, B));
  // The first file is refused with 404 (code 0); the slot it frees still
  // starts the next file, which is gone (code 6).
  server.setHandler([](const support::RecordedRequest& request) {
    support::ScriptedReply reply = support::TestHttpServer::defaultReply(request);
    reply.status = 404;
    return reply;
  });
  // This is the second file of the list; the third, d2/f2.bin, stays on disk to show that it is
  // not started any more.
  std::filesystem::remove(root + "/d1/f1.bin");
  upload();
  // 0 from the refused first file, 6 from the missing second one, then 6 for the folder: a zero
  // does not settle the folder's code, the first non-zero value does. The single request shows
  // that the third file was not sent.
  EXPECT_EQ(errorValues(), (std::vector<int>{0, 6, 6}));
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(FolderUploadTest, FileDeletedBeforeItsTurnReportsSixWithItsMembersUnderTheFolderId) {
  freshHost(1);
  scanned(standardTree());
  // The fifth row of the tree. The file disappears after the scan, so the database still lists it
  // and the worker finds out when its turn comes.
  std::filesystem::remove(root + "/sub/deeper/small.txt");
  upload();
  std::vector<Json::Value> errors;
  for (const auto& event : host->events()) {
    if (event["name"].asString() == "post_error") errors.push_back(event);
  }
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0]["value"].asInt(), 6);
  // The error of a single file goes out under the id of the folder, so the receiver tells the two
  // kinds apart by the file's members, such as pathLoc, which the folder's error lacks.
  EXPECT_EQ(errors[0]["id"].asString(), folderId);
  EXPECT_EQ(errors[0]["pathLoc"].asString(), root + "/sub/deeper/small.txt");
  EXPECT_EQ(errors[0]["nameLoc"].asString(), "small.txt");
  EXPECT_EQ(errors[1]["value"].asInt(), 6);
  EXPECT_FALSE(errors[1].isMember("pathLoc"));
  EXPECT_TRUE(std::filesystem::exists(database()));
}

TEST_F(FolderUploadTest, RootPromisingMoreRowsThanTheTableHoldsEndsWithSixteen) {
  // One worker: the rows run out only once every real file is done.
  freshHost(1);
  scanned(standardTree());
  // The root row now promises 8 files while the table has 6 rows.
  support::alterDatabase(database(), "update root set fileCount=fileCount+2");
  upload();
  EXPECT_EQ(host->outcome(), std::vector<std::string>{"post_error"});
  // No file failed, so the folder's own error is the only one. All six rows are complete and
  // stored at that point, and the database has to keep them.
  EXPECT_EQ(errorValues(), std::vector<int>{16});
  EXPECT_EQ(support::treeDifference(sourceTree(), serverTree()), "");
  EXPECT_EQ(support::completeFileIds(database()).size(), files.size());
}

// The label becomes part of the test's name, for which GoogleTest accepts letters, digits and
// underscores; sql is the change that makes the counts disagree.
struct DamagedCase {
  const char* label;
  const char* sql;
};

class FolderUploadDamagedTest : public FolderUploadTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(FolderUploadDamagedTest, InconsistentCountsEndWithAnErrorAndNoWrite) {
  scanned(standardTree());
  // Three rows are complete, which already contradicts a fileCount of 2. A negative count is wrong
  // whatever the rows say.
  support::alterDatabase(database(), "update files set complete=1,lenSvr=lenLoc where id<=3");
  // An odd partial length that serves as a marker: a pass that saved progress before checking the
  // counts would probably replace it.
  support::alterDatabase(database(), "update files set lenSvr=7 where id=4");
  support::alterDatabase(database(), GetParam().sql);
  // Taken after the damage, so the comparison shows what the pass itself changed.
  const auto before = support::folderRows(database());
  upload();
  EXPECT_EQ(host->outcome(), std::vector<std::string>{"post_error"});
  EXPECT_EQ(errorValues(), std::vector<int>{16});
  EXPECT_EQ(server.requestCount(), 0u);
  const auto after = support::folderRows(database());
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [rel, row] : before) {
    EXPECT_EQ(after.at(rel).complete, row.complete) << rel;
    EXPECT_EQ(after.at(rel).lenSvr, row.lenSvr) << rel;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, FolderUploadDamagedTest,
    ::testing::Values(DamagedCase{"MoreCompleteRowsThanFiles", "update root set fileCount=2"},
                      DamagedCase{"NegativeFileCount", "update root set fileCount=-4"}),
    [](const ::testing::TestParamInfo<DamagedCase>& info) { return std::string(info.param.label); });

TEST_F(FolderUploadTest, EveryRowCompleteAlreadySendsNothingAndCompletes) {
  scanned(standardTree());
  // All the files count as sent before the pass begins, so there is nothing to load. The pass must
  // still report the full count of completed files and delete the database.
  support::alterDatabase(database(), "update files set complete=1,lenSvr=lenLoc");
  upload();
  EXPECT_EQ(host->outcome(), std::vector<std::string>{"post_complete"});
  const Json::Value complete = host->waitFor("post_complete");
  EXPECT_EQ(complete["completes"].asInt(), static_cast<int>(files.size()));
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(database()));
}

TEST_F(FolderUploadTest, NeverScannedFolderEndsWithSixteenAndLeavesNoDatabase) {
  ASSERT_TRUE(support::writeTree(root, {{"a.bin", 10}}));
  upload();
  EXPECT_EQ(host->outcome(), std::vector<std::string>{"post_error"});
  EXPECT_EQ(errorValues(), std::vector<int>{16});
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(database()));
}

TEST_F(FolderUploadTest, MissingFolderEndsWithTwo) {
  scanned(standardTree());
  // The database lies beside the tree, not inside it, so it survives this removal. What the pass
  // runs into is the missing folder.
  std::filesystem::remove_all(root);
  upload();
  EXPECT_EQ(host->outcome(), std::vector<std::string>{"post_error"});
  EXPECT_EQ(errorValues(), std::vector<int>{2});
}

TEST_F(FolderUploadTest, BlockSizeNoTransferCanUseEndsEachWorkerWithElevenAndNoRequest) {
  scanned(standardTree(), static_cast<int32_t>(B + 512));
  upload();
  // Several workers may each report their own error before the folder does, so the number of
  // values is open and just the last one is fixed.
  const auto values = errorValues();
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.back(), 11);
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_TRUE(std::filesystem::exists(database()));
}

class FolderUploadStopTest : public FolderUploadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FolderUploadStopTest, StoppedPassResumesWithoutSendingCompleteFilesAgain) {
  const bool tip = GetParam();
  // With one worker the files go out in row order, so f0 to f3 are finished when f4 is reached,
  // and no other transfer is under way at the stop.
  freshHost(1);
  scanned(manyFiles(9, B * 5 / 2));
  const std::string held = "d1/f4.bin";
  // Each file is two and a half blocks long. Holding the second block stops the pass while one
  // block is confirmed and the rest is still missing.
  server.setHandler(holdBlockOf(held, "2"));
  auto job = makeJob();
  job->post();
  ASSERT_TRUE(waitForBlock(held, "2"));
  job->stop(tip);
  // Waits for the pass to be gone before the server changes, so the held block can't still be
  // answered within the pass that is being stopped.
  ASSERT_TRUE(host->waitRemoved(1, 20000));
  // The handler goes first and the release second, so later requests get the default reply instead
  // of being held in their turn.
  server.setHandler(nullptr);
  server.release();
  // The flag given to stop decides only whether the end is announced. What the database holds
  // afterwards is checked in the same way for both values.
  EXPECT_EQ(host->outcome(), tip ? std::vector<std::string>{"post_stoped"} : std::vector<std::string>{});

  const auto stopped = support::folderRows(database());
  EXPECT_FALSE(stopped.at(held).complete);
  EXPECT_EQ(stopped.at(held).lenSvr, B) << "the confirmed block of the stopped file";
  // Read now, because the second pass deletes the database when it completes.
  const auto done = support::completeFileIds(database());
  EXPECT_FALSE(done.empty());

  freshHost(3);
  // The server stays the same across both passes, so its request list goes on growing. This index
  // marks where the second pass begins.
  const size_t before = server.requestCount();
  upload();
  EXPECT_EQ(host->outcome(), std::vector<std::string>{"post_complete"});
  const auto requests = server.requests();
  bool resumed = false;
  for (size_t i = before; i < requests.size(); ++i) {
    const std::string fileId = requests[i].header("id");
    EXPECT_EQ(done.count(fileId), 0u) << "a complete file went out again";
    // Only the first request of the held file is examined. It has to start at offset 65536, right
    // after the confirmed block; its later blocks naturally have other offsets.
    if (fileId == stopped.at(held).fileId && !resumed) {
      resumed = true;
      EXPECT_EQ(requests[i].header("blockOffset"), std::to_string(B));
    }
  }
  // Guards the loop above: without it, a second pass that left the file out would go unnoticed
  // there.
  EXPECT_TRUE(resumed);
  EXPECT_EQ(support::treeDifference(sourceTree(), serverTree()), "");
}

INSTANTIATE_TEST_SUITE_P(Tip, FolderUploadStopTest, ::testing::Bool());

TEST_F(FolderUploadTest, StopBeforeThePassStartsSendsNothingButPostStoped) {
  scanned(standardTree());
  auto job = makeJob();
  // The stop comes before post, so the pass must notice it at its start. It still goes through its
  // normal end, with the event and the removal from the registry.
  job->stop(true);
  job->post();
  ASSERT_TRUE(host->waitRemoved(1, 20000));
  EXPECT_EQ(host->outcome(), std::vector<std::string>{"post_stoped"});
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(FolderUploadTest, SilentStopAfterTheLastFileKeepsTheDatabaseWithEveryFileMarked) {
  scanned(manyFiles(3, B));
  auto job = makeJob();
  // Tip false, as a silent stop that lands after the last file leaves it.
  job->stopState->setTip(false);
  job->post();
  ASSERT_TRUE(host->waitRemoved(1, 20000));
  EXPECT_TRUE(host->outcome().empty());
  ASSERT_TRUE(std::filesystem::exists(database()));
  EXPECT_EQ(support::completeFileIds(database()).size(), files.size());
}

TEST_F(FolderUploadTest, StopOfATransferringPassReturnsAndThePassEndsStopped) {
  freshHost(1);
  scanned(manyFiles(2, 4 * B));
  server.setHandler(holdBlockOf("d0/f0.bin", "1"));
  auto job = makeJob();
  job->post();
  ASSERT_TRUE(waitForBlock("d0/f0.bin", "1"));
  const auto start = std::chrono::steady_clock::now();
  job->stop(true);
  // The server still holds the request at this moment, so a stop that waited for an answer would
  // not return in time. The release comes afterwards for the same reason.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_TRUE(host->waitRemoved(1, 20000));
  server.release();
  EXPECT_EQ(host->outcome(), std::vector<std::string>{"post_stoped"});
}

// The saver on a real database: saves as the period says, keeps what a
// failed write could not store, and never brings a deleted database back.
class ProgressSaverTest : public FolderUploadTest {
 protected:
  void SetUp() override {
    scanned(manyFiles(4, B));
    completedIds.reset(4);
    saver = std::make_unique<ProgressSaver>(host->settings, storeLock, completedIds, progressMap,
                                            platform::fromUtf8(database()), host);
  }

  size_t completeRows() { return support::completeFileIds(database()).size(); }

  std::mutex storeLock;
  CompletedIds completedIds;
  ProgressMap progressMap;
  std::unique_ptr<ProgressSaver> saver;
};

TEST_F(ProgressSaverTest, SavesWhenThePeriodHasPassed) {
  struct Step {
    uint32_t advanceMs;
    bool saves;
  };
  struct Case {
    int procSaveTm;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {0, {{0, true}, {1000, true}, {1000, true}}},
      {60, {{0, true}, {1000, false}, {58000, false}, {1000, true}, {1000, false}, {59000, true}}},
      {1, {{0, true}, {999, false}, {1, true}}},
      // A negative period is about 49 days as unsigned milliseconds.
      {-1, {{0, false}, {3600 * 1000, false}}},
  };
  int32_t nextRow = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.procSaveTm);
    host->settings.ProcSaveTm = c.procSaveTm;
    // Near the wrap of the tick counter, and far from the last save.
    platform::TestClock clock(0xFFFFFFFFu - 30000u);
    saver->lastSaveTick = clock.now() - 0x7FFFFFFFu;
    if (c.procSaveTm < 0) saver->lastSaveTick = clock.now();
    for (const Step& step : c.steps) {
      clock.advance(step.advanceMs);
      support::alterDatabase(database(), "update files set complete=0");
      completedIds.reset(4);
      completedIds.append(nextRow);
      saver->tick();
      EXPECT_EQ(completeRows(), step.saves ? 1u : 0u) << "after " << step.advanceMs << " ms";
      EXPECT_EQ(completedIds.count.load(), step.saves ? 0 : 1);
    }
    nextRow = nextRow % 4 + 1;
  }
}

TEST_F(ProgressSaverTest, FailedSaveKeepsItsCompletionsForTheNextSave) {
  completedIds.append(1);
  completedIds.append(3);
  progressMap.set(2, 4096);
  {
    // Another connection holds the database for longer than a writer waits.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(database().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "begin exclusive;", nullptr, nullptr, nullptr), SQLITE_OK);
    saver->save();
    sqlite3_exec(other, "rollback;", nullptr, nullptr, nullptr);
    sqlite3_close(other);
  }
  EXPECT_EQ(completeRows(), 0u);
  EXPECT_EQ(completedIds.count.load(), 2) << "a failed write forgot its completions";
  saver->save();
  EXPECT_EQ(completeRows(), 2u);
  EXPECT_EQ(completedIds.count.load(), 0);
  const auto rows = support::folderRows(database());
  int64_t progress = 0;
  for (const auto& [rel, row] : rows) progress += row.complete ? 0 : row.lenSvr;
  EXPECT_EQ(progress, 4096);
  EXPECT_EQ(progressMap.rows.size(), 1u) << "the map keeps its rows";
}

TEST_F(ProgressSaverTest, SaveAfterTheDatabaseWasDeletedWritesNothing) {
  completedIds.append(1);
  std::filesystem::remove(database());
  saver->save();
  EXPECT_FALSE(std::filesystem::exists(database()));
  EXPECT_EQ(completedIds.count.load(), 1);
}

TEST_F(ProgressSaverTest, GoneHostMeansNoSave) {
  completedIds.append(1);
  host->settings.ProcSaveTm = 0;
  ProgressSaver orphan(host->settings, storeLock, completedIds, progressMap, platform::fromUtf8(database()), {});
  orphan.tick();
  EXPECT_EQ(completeRows(), 0u);
}

// The pass and its saver read the pass's own copy of the settings: a read
// of the host's record while the host rewrites it (an in-process init) is a
// data race, which ThreadSanitizer reports.
TEST_F(FolderUploadTest, SettingsRewrittenWhileThePassRunsAreReadOnlyThroughCopies) {
  // A save on every tick, the first at the pass's start.
  freshHost(3, 0);
  scanned(manyFiles(6, 2 * B));
  std::atomic<bool> done{false};
  std::thread rewriter([&] {
    while (!done.load()) {
      host->rewriteSettings([](UploadSettings& settings) { settings.ProcSaveTm = 0; });
      std::this_thread::yield();
    }
  });
  upload();
  done.store(true);
  rewriter.join();
  EXPECT_EQ(host->outcome(), std::vector<std::string>{"post_complete"});
  EXPECT_EQ(serverTree(), sourceTree());
}

// Whether the first completions must show up in the database while the last file is still in
// transfer.
struct SavePeriodCase {
  int procSaveTm;
  bool savedWhileRunning;
};

class FolderUploadSavePeriodTest : public FolderUploadTest, public ::testing::WithParamInterface<SavePeriodCase> {};

TEST_P(FolderUploadSavePeriodTest, CompletionsReachTheDatabaseOnTheSaversTicksAndAtTheEnd) {
  const SavePeriodCase& c = GetParam();
  freshHost(1, c.procSaveTm);
  scanned(manyFiles(6, B));
  const std::string held = "d2/f5.bin";
  server.setHandler(holdBlockOf(held, "1"));
  auto job = makeJob();
  job->post();
  ASSERT_TRUE(waitForBlock(held, "1"));
  // Five files are whole; the period decides whether a save wrote them. The
  // saver runs on each tick after its post_process, so the second event
  // from now follows a whole tick that began with the five files whole.
  const auto names = host->names();
  const size_t ticks = static_cast<size_t>(std::count(names.begin(), names.end(), "post_process"));
  ASSERT_TRUE(host->waitCount("post_process", ticks + 2));
  EXPECT_EQ(support::completeFileIds(database()).size() == 5, c.savedWhileRunning);
  job->stop(true);
  ASSERT_TRUE(host->waitRemoved(1, 20000));
  server.release();
  EXPECT_EQ(support::completeFileIds(database()).size(), 5u) << "the end of the pass writes the rest";
}

// 0 saves at each tick, 60 seconds is far longer than the polling, and a negative period becomes a
// very long one once it is taken as unsigned.
INSTANTIATE_TEST_SUITE_P(Period, FolderUploadSavePeriodTest,
                         ::testing::Values(SavePeriodCase{0, true}, SavePeriodCase{60, false},
                                           SavePeriodCase{-1, false}));

}  // namespace
