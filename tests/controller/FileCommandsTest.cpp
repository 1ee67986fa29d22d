// The single-file commands as a connection's controller runs them: commands
// go through dispatch, replies and events reach a recorder, and the jobs
// upload to the test HTTP server.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <json/value.h>

#include "Biz/Helpers.h"
#include "Biz/JsonWriter.h"
#include "component/FileData/FileData.h"
#include "component/FolderData/FolderData.h"
#include "controller/UploaderNat.h"
#include "platform/Trace.h"
#include "support/EventRecorder.h"
#include "support/LargeFiles.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

namespace {

// Well below the default RangeSize of 1048576, so small files already take several requests: 5 *
// kBlock is 327680 bytes in five blocks.
constexpr int64_t kBlock = 65536;

// True for directories as well as files. A failure of stat for whatever reason counts as absent.
bool exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

Json::Value command(const std::string& name) {
  Json::Value message(Json::objectValue);
  message["name"] = name;
  return message;
}

// Comparing the full set of names catches an unexpected extra member as well as a missing one.
std::set<std::string> keys(const Json::Value& object) {
  auto names = object.getMemberNames();
  return {names.begin(), names.end()};
}

class FileCommandsTest : public ::testing::Test {
 protected:
  // No init is sent here, so a test can make its own command the controller's first; tests that
  // upload call init() themselves.
  void SetUp() override {
    host_ = UploaderNat::create();
    host_->setTextSender(page_.sender());
  }

  // Replies the server still holds are let go before the jobs are stopped, so no job is left
  // waiting for an answer that would not come.
  void TearDown() override {
    http_.release();
    host_->registry().stopAll();
  }

  // RangeSize is sent as text and goes through the text conversion. The assertion leaves only this
  // helper when it fails; the test is marked failed but carries on.
  void init(int64_t rangeSize = kBlock) {
    Json::Value message = command("init");
    message["config"]["UrlPost"] = http_.url();
    message["config"]["RangeSize"] = std::to_string(rangeSize);
    host_->dispatch(message);
    ASSERT_TRUE(page_.waitFor("load_complete", 1000));
  }

  std::string makeFile(const std::string& name, int64_t size) {
    const std::string path = dir_.file(name);
    EXPECT_TRUE(support::writePatternFile(path, size));
    return path;
  }

  // Builds the command without sending it, so a test can change or add members before dispatch.
  Json::Value post(const std::string& id, const std::string& path) {
    Json::Value message = command("post_file");
    message["id"] = id;
    message["pathLoc"] = path;
    message["pathSvr"] = "/in";
    return message;
  }

  // One entry per recorded request, as header text, so the result shows both how many blocks were
  // sent and how large each was.
  std::vector<std::string> blockSizes() const {
    std::vector<std::string> sizes;
    for (const auto& request : http_.requests()) sizes.push_back(request.header("blockSize"));
    return sizes;
  }

  // Members are destroyed in reverse order, so the fixture lets go of the controller first, while
  // the recorder, the server and the directory still exist.
  support::TempDir dir_;
  support::TestHttpServer http_;
  support::EventRecorder page_;
  std::shared_ptr<UploaderNat> host_;
};

TEST_F(FileCommandsTest, AddFileRepliesWithOneRecord) {
  const std::string file = makeFile("notes.txt", 2048);
  struct Case {
    std::string label;
    std::string path;
    int64_t lenLoc;
  };
  // A folder is accepted and reported with length 0. The doubled slash opens the same file, but
  // the path comes back exactly as it was given.
  const Case cases[] = {
      {"a file", file, 2048},
      {"a folder", dir_.path(), 0},
      {"separators kept", dir_.path() + "//notes.txt", 2048},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Json::Value message = command("add_file");
    message["pathLoc"] = c.path;
    message["fields"]["note"] = "x";
    // Extra fields are turned into text, so this flag returns as the string "true".
    message["fields"]["flag"] = true;
    host_->dispatch(message);
    // A timeout of 0 leaves no room for a late reply.
    auto reply = page_.waitFor("open_files", 0);
    ASSERT_TRUE(reply) << "add_file replies before it returns";
    EXPECT_EQ(keys(*reply), (std::set<std::string>{"files", "name"}));
    ASSERT_EQ((*reply)["files"].size(), 1u);
    const Json::Value& record = (*reply)["files"][0];
    EXPECT_EQ(keys(record), (std::set<std::string>{"blockSize", "ext", "fields", "id", "lenLoc", "lenSvr", "md5",
                                                    "nameLoc", "pathLoc", "pathRel", "pathSvr", "pid", "pidRoot",
                                                    "sizeLoc"}));
    EXPECT_EQ(record["pathLoc"].asString(), c.path);
    EXPECT_EQ(record["lenLoc"].asInt64(), c.lenLoc);
    EXPECT_TRUE(std::regex_match(record["id"].asString(), std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(record["fields"]["note"].asString(), "x");
    EXPECT_EQ(record["fields"]["flag"].asString(), "true");
  }
  // The file and the folder must get different ids; the pattern check in the loop would pass even
  // if one id were used twice.
  EXPECT_NE(page_.named("open_files")[0]["files"][0]["id"], page_.named("open_files")[1]["files"][0]["id"]);
}

TEST_F(FileCommandsTest, AddFileOfNothingRepliesNothing) {
  // Covers an empty path and a path with nothing behind it; the command after the loop has no
  // pathLoc at all. As add_file answers before it returns, the recorder can be checked without
  // waiting.
  for (const std::string& path : {std::string(), dir_.file("absent.txt")}) {
    Json::Value message = command("add_file");
    message["pathLoc"] = path;
    host_->dispatch(message);
  }
  host_->dispatch(command("add_file"));
  EXPECT_TRUE(page_.all().empty());
}

TEST_F(FileCommandsTest, AddFileWithConfigAppliesInitFirst) {
  const std::string file = makeFile("first.txt", 10);
  // There is no init() before this, since a configuration carried by a later command would come
  // too late to be answered.
  Json::Value message = command("add_file");
  message["pathLoc"] = file;
  message["config"]["UrlPost"] = http_.url();
  host_->dispatch(message);
  const auto all = page_.all();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["name"].asString(), "load_complete");
  EXPECT_EQ(all[1]["name"].asString(), "open_files");
}

TEST_F(FileCommandsTest, MembersOfTheWrongTypeDropTheCommand) {
  init();
  const std::string file = makeFile("typed.bin", 3 * kBlock);
  Json::Value check = command("check_file");
  check["pathLoc"] = file;
  check["id"] = Json::Value(Json::objectValue);
  EXPECT_ANY_THROW(host_->dispatch(check));

  Json::Value add = command("add_file");
  add["pathLoc"] = file;
  add["fields"] = "not an object";
  EXPECT_ANY_THROW(host_->dispatch(add));

  Json::Value fields = post("typed", file);
  fields["fields"] = Json::Value(Json::arrayValue);
  fields["fields"].append(1);
  EXPECT_ANY_THROW(host_->dispatch(fields));
  EXPECT_TRUE(page_.nothingMoreOnceJobsEnd());
  EXPECT_EQ(http_.requestCount(), 0u);
  EXPECT_FALSE(host_->registry().find("typed"));
}

TEST_F(FileCommandsTest, CheckFileWithoutIdRunsUnderTheEmptyId) {
  init();
  std::vector<std::string> traces;
  // The lambda refers to the local vector, so the previous sink is put back as soon as dispatch
  // returns and before the test can leave the scope.
  auto previous = platform::setTraceSink([&traces](const std::string& line) { traces.push_back(line); });
  Json::Value check = command("check_file");
  check["pathLoc"] = makeFile("anon.bin", 100000);
  host_->dispatch(check);
  platform::setTraceSink(previous);
  EXPECT_NE(std::find(traces.begin(), traces.end(), "\xe5\xbc\x80\xe5\xa7\x8b\xe6\xa3\x80\xe6\x9f\xa5\xe6\x96\x87\xe4\xbb\xb6"),
            traces.end())
      << "the developer trace of a check";
  auto done = page_.waitFor("md5_complete");
  ASSERT_TRUE(done);
  // Compared as a JSON value, so a null or absent id would fail; the event has to carry an empty
  // string.
  EXPECT_EQ((*done)["id"], Json::Value(""));
  EXPECT_EQ((*done)["md5"].asString().size(), 32u);
}

TEST_F(FileCommandsTest, PostFileDropsIdsWithSlashOrNulAndCheckFileTakesAny) {
  init();
  const std::string file = makeFile("safe.bin", 2 * kBlock);
  // Where "a/../../x" would point the state file: make that place real, so
  // a handler that used the id would read and write there.
  ASSERT_EQ(::mkdir((file + ".a").c_str(), 0755), 0);
  const std::string unsafe[] = {"a/../../x", std::string("a\0b", 3), "/"};
  for (const auto& id : unsafe) {
    SCOPED_TRACE(id);
    host_->dispatch(post(id, file));
    EXPECT_FALSE(host_->registry().find(id));
  }
  EXPECT_TRUE(page_.nothingMoreOnceJobsEnd());
  EXPECT_EQ(http_.requestCount(), 0u);

  // check_file forms no path from its id, so it takes every one of them.
  for (const auto& id : unsafe) {
    Json::Value check = command("check_file");
    check["id"] = id;
    check["pathLoc"] = file;
    host_->dispatch(check);
    EXPECT_TRUE(page_.waitFor("md5_complete", 10000, id)) << id;
  }

  // A backslash is an ordinary character here; ids that merely look odd
  // are used as they are.
  for (const std::string id : {"a\\b", "\\", "..", "a.b", "\xe4\xb8\xad"}) {
    host_->dispatch(post(id, file));
    EXPECT_TRUE(page_.waitFor("post_complete", 10000, id)) << id;
  }
}

TEST_F(FileCommandsTest, PostFileUsesTheRangeSizeOrTheStateFilesBlockSize) {
  init(kBlock);
  const std::string file = makeFile("sized.bin", 5 * kBlock);
  host_->dispatch(post("sized", file));
  ASSERT_TRUE(page_.waitFor("post_complete"));
  EXPECT_EQ(blockSizes(), std::vector<std::string>(5, std::to_string(kBlock)));

  // A state file written under twice that block size, with one block held.
  const std::string state = file + ".resumed.cfg";
  // The stored record says that 131072 of 327680 bytes have arrived in blocks of 131072, while the
  // controller is configured for 65536.
  Json::Value stored(Json::objectValue);
  stored["id"] = "resumed";
  stored["pathLoc"] = file;
  stored["pathSvr"] = "/in";
  stored["md5"] = "";
  stored["lenLoc"] = static_cast<Json::Int64>(5 * kBlock);
  stored["lenSvr"] = static_cast<Json::Int64>(2 * kBlock);
  stored["blockSize"] = static_cast<Json::Int>(2 * kBlock);
  ASSERT_NE(writeFile(dir_.wfile("sized.bin.resumed.cfg"), writeJson(stored)), 0);
  // The first transfer already left five requests, so the comparison below starts behind them.
  const size_t before = http_.requestCount();
  host_->dispatch(post("resumed", file));
  ASSERT_TRUE(page_.waitFor("post_complete", 10000, std::string("resumed")));
  const auto sizes = blockSizes();
  // 196608 bytes remain: one full block of 131072 and a last one of 65536. The stored block size
  // wins over RangeSize, and the header gives the real length of a short last block.
  EXPECT_EQ(std::vector<std::string>(sizes.begin() + before, sizes.end()),
            (std::vector<std::string>{std::to_string(2 * kBlock), std::to_string(kBlock)}));
  // Deleted right after post_complete.
  for (int i = 0; i < 300 && exists(state); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(exists(state));
}

TEST_F(FileCommandsTest, StopFileStopsWithOrWithoutTheEvent) {
  init();
  // Holding the answer to block 2 stops each transfer at a known point, with block 1 answered and
  // block 2 under way, so it cannot finish before the stop arrives.
  http_.setHandler([](const support::RecordedRequest& request) {
    support::ScriptedReply reply = support::TestHttpServer::defaultReply(request);
    reply.holdUntilReleased = request.header("blockIndex") == "2";
    return reply;
  });
  struct Case {
    std::string id;
    Json::Value tip;
    bool event;
  };
  // The event is sent unless tip is given and false; the number 0 counts as false.
  const Case cases[] = {
      {"tip-absent", Json::Value(), true},
      {"tip-true", true, true},
      {"tip-false", false, false},
      {"tip-zero", 0, false},
  };
  size_t requests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string file = makeFile(c.id + ".bin", 4 * kBlock);
    host_->dispatch(post(c.id, file));
    requests += 2;
    // The server counts across all cases, so the target grows by two each time: 2, 4, 6, 8.
    ASSERT_TRUE(http_.waitForRequests(requests, 5000));
    Json::Value stop = command("stop_file");
    stop["id"] = c.id;
    // A null tip in the table means that the member is left out, not that null is sent.
    if (!c.tip.isNull()) stop["tip"] = c.tip;
    host_->dispatch(stop);
    // The job has left the registry when dispatch returns, whereas the state file may take longer
    // and is polled for up to 3 seconds.
    EXPECT_FALSE(host_->registry().find(c.id));
    const std::string state = file + "." + c.id + ".cfg";
    for (int i = 0; i < 300 && !exists(state); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(exists(state)) << "a stopped transfer keeps its state";
    if (c.event) {
      EXPECT_TRUE(page_.waitFor("post_stoped", 3000, c.id));
    } else {
      // Showing that no event comes uses up the full half second.
      EXPECT_FALSE(page_.waitFor("post_stoped", 500, c.id));
    }
    // Cutting off the request in flight must not be reported as a failed upload.
    EXPECT_TRUE(page_.named("post_error").empty());
  }
}

TEST_F(FileCommandsTest, StopFileWithTipAsTextIsDroppedAndTheJobRunsOn) {
  init();
  http_.setHandler([](const support::RecordedRequest& request) {
    support::ScriptedReply reply = support::TestHttpServer::defaultReply(request);
    reply.holdUntilReleased = request.header("blockIndex") == "2";
    return reply;
  });
  host_->dispatch(post("texttip", makeFile("texttip.bin", 3 * kBlock)));
  ASSERT_TRUE(http_.waitForRequests(2, 5000));
  Json::Value stop = command("stop_file");
  stop["id"] = "texttip";
  stop["tip"] = "false";
  // The text "false" is not taken as a flag. The exception comes before the job is touched, so it
  // is still registered and completes once the held reply is released.
  EXPECT_ANY_THROW(host_->dispatch(stop));
  EXPECT_TRUE(host_->registry().find("texttip"));
  http_.release();
  EXPECT_TRUE(page_.waitFor("post_complete", 10000, std::string("texttip")));
}

TEST_F(FileCommandsTest, DelFileDeletesOnlyWhatAnOpenedRecordNames) {
  init();
  const std::string file = makeFile("kept.bin", 10);
  const std::string state = file + ".kept.cfg";
  ASSERT_NE(writeFile(dir_.wfile("kept.bin.kept.cfg"), "{}\n"), 0);
  auto folder = std::make_shared<FolderData>();
  folder->pathLoc = dir_.wpath();
  host_->registry().addFolder(folder);

  for (const std::string& id : {std::string("kept"), folder->id, std::string()}) {
    Json::Value del = command("del_file");
    if (!id.empty()) del["id"] = id;
    host_->dispatch(del);
  }
  EXPECT_TRUE(exists(state)) << "a file's state is not among the opened records";
  EXPECT_TRUE(exists(dir_.path()));
  EXPECT_EQ(host_->registry().findFolder(folder->id), folder);
  EXPECT_TRUE(page_.nothingMoreOnceJobsEnd());
}

TEST_F(FileCommandsTest, StopQueueDoesNothing) {
  host_->dispatch(command("stop_queue"));
  // The command has no effect of its own but still counts as the first one, so it ends
  // configuration.
  EXPECT_TRUE(host_->page().initDone());
  EXPECT_TRUE(page_.all().empty());
}

TEST_F(FileCommandsTest, OpenListsAreSentInOrderAndEmptyListsNotAtAll) {
  // An empty list produces no message at all, not one with an empty array.
  host_->page().sendOpenFiles({});
  host_->page().sendOpenFolders({});
  EXPECT_TRUE(page_.all().empty());

  auto a = std::make_shared<FolderData>();
  a->pathLoc = L"/data/photos";
  auto b = std::make_shared<FolderData>();
  b->pathLoc = L"/data/\u4e2d\u6587";
  b->fields["album"] = "2024";
  host_->page().sendOpenFolders({a, b});
  const auto texts = page_.texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "{\"folders\":[{\"fields\":null,\"id\":\"" + a->id +
                          "\",\"nameLoc\":\"photos\",\"pathLoc\":\"/data/photos\"},{\"fields\":{\"album\":\"2024\"},"
                          "\"id\":\"" + b->id + "\",\"nameLoc\":\"\xe4\xb8\xad\xe6\x96\x87\",\"pathLoc\":\"/data/"
                          "\xe4\xb8\xad\xe6\x96\x87\"}],\"name\":\"open_folders\"}\n");

  // The test writes neither file, so a record is listed whether or not its path exists.
  auto f = std::make_shared<FileData>();
  f->pathLoc = dir_.wfile("one.txt");
  auto g = std::make_shared<FileData>();
  g->pathLoc = dir_.wfile("two.txt");
  host_->page().sendOpenFiles({f, g});
  auto files = page_.waitFor("open_files", 0);
  ASSERT_TRUE(files);
  ASSERT_EQ((*files)["files"].size(), 2u);
  EXPECT_EQ((*files)["files"][0]["id"].asString(), f->id);
  EXPECT_EQ((*files)["files"][1]["id"].asString(), g->id);
}

}  // namespace
