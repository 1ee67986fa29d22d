// Every command that takes a path, driven through the real server program
// with paths a hostile page would send: a NUL inside, a FIFO, a folder, a
// symbolic link to the user's file, a device, a name holding "\". Whatever
// the command does with them, the server must not hang or crash, and no file
// but the component's own state files may be written or removed.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "edge/FileRoadFixture.h"

namespace road {
namespace {

namespace fs = std::filesystem;
using support::command;

// What a folder holds, to compare before and after: per name its kind and,
// for files and links, the bytes or the link's target.
std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    const fs::file_status status = fs::symlink_status(entry.path());
    if (fs::is_symlink(status)) {
      entries[name] = "link:" + fs::read_symlink(entry.path()).string();
    } else if (fs::is_regular_file(status)) {
      entries[name] = "file:" + support::readWholeFile(entry.path().string());
    } else {
      entries[name] = "other:" + std::to_string(static_cast<int>(status.type()));
    }
  }
  return entries;
}

bool componentsOwn(const std::string& name) {
  const auto endsWith = [&](const std::string& tail) {
    return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
  };
  return endsWith(".cfg") || endsWith(".log");
}

class PathSafetyTest : public FileRoadTest {
 protected:
  void SetUp() override {
    FileRoadTest::SetUp();
    user_ = makeFile("report.pdf", 3 * kBlock);
    backslash_ = makeFile("a\\b.txt", 2 * kBlock, 9);
    ASSERT_EQ(::mkfifo(dir_.file("pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir_.file("folder").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(user_.c_str(), dir_.file("link.pdf").c_str()), 0);
    paths_ = {
        {"nul", user_ + std::string(1, '\0') + "x"},
        {"nul-dir", dir_.path() + std::string(1, '\0')},
        {"fifo", dir_.file("pipe")},
        {"folder", dir_.file("folder")},
        {"link", dir_.file("link.pdf")},
        {"device", "/dev/zero"},
        {"backslash", backslash_},
        {"dotdot", dir_.file("folder/../report.pdf")},
    };
  }

  // The server still answers a valid command within 5 s.
  void expectAlive(support::PageSession& page) {
    Json::Value add = command("add_file");
    add["pathLoc"] = user_;
    ASSERT_TRUE(page.send(add));
    EXPECT_TRUE(page.waitFor("open_files", 5000)) << "no answer after a hostile path";
  }

  std::string user_, backslash_;
  std::vector<std::pair<std::string, std::string>> paths_;
};

TEST_F(PathSafetyTest, NoCommandTouchesAFileThatIsNotTheComponentsOwn) {
  ASSERT_TRUE(page_.init(config(http_)));
  const auto before = snapshot(dir_.path());
  struct stat device;
  ASSERT_EQ(::stat("/dev/zero", &device), 0);

  // Uploads end every way a state file is written or removed: completed,
  // failed (500) and stopped while a block is held.
  support::TestHttpServer failing, stalling;
  failing.setHandler([](const support::RecordedRequest&) {
    support::ScriptedReply reply;
    reply.status = 500;
    return reply;
  });
  stalling.setHandler(holdBlock(1));
  support::PageSession failPage, stopPage;
  ASSERT_TRUE(failPage.connect(server_.port()));
  ASSERT_TRUE(failPage.init(config(failing)));
  ASSERT_TRUE(stopPage.connect(server_.port()));
  ASSERT_TRUE(stopPage.init(config(stalling)));

  const char* const pathCommands[] = {"add_file",   "check_file", "post_file",   "add_folder",
                                      "check_folder", "scan_folder", "post_folder", "update_folder"};
  int n = 0;
  for (const auto& [label, path] : paths_) {
    SCOPED_TRACE(label);
    for (const char* name : pathCommands) {
      Json::Value message = command(name);
      message["id"] = "id" + std::to_string(++n);
      message["pathLoc"] = path;
      message["pathSvr"] = "/in";
      ASSERT_TRUE(page_.send(message));
    }
    const std::string id = "f" + std::to_string(++n);
    ASSERT_TRUE(failPage.send(postCommand(id, path, 0)));
    ASSERT_TRUE(stopPage.send(postCommand(id, path, 0)));
    Json::Value del = command("del_file");
    del["id"] = id;
    ASSERT_TRUE(page_.send(del));
    expectAlive(page_);
    Json::Value stop = command("stop_file");
    stop["id"] = id;
    ASSERT_TRUE(stopPage.send(stop));
    expectAlive(stopPage);
    expectAlive(failPage);
  }
  stalling.release();

  // The log file and the dialogs' start folder are paths too; init counts
  // only as a connection's first command, so each gets its own. The user's
  // own file as the log is refused too, never emptied.
  auto initPaths = paths_;
  initPaths.emplace_back("user's file", user_);
  for (const auto& [label, path] : initPaths) {
    SCOPED_TRACE(label);
    support::PageSession page;
    ASSERT_TRUE(page.connect(server_.port()));
    Json::Value init = command("init");
    init["config"] = config(http_);
    init["config"]["Debug"] = true;
    init["config"]["LogFile"] = path;
    init["config"]["InitDir"] = path;
    ASSERT_TRUE(page.send(init));
    EXPECT_TRUE(page.waitFor("load_complete", 5000));
    expectAlive(page);
  }

  // Jobs end on their own threads; once none runs, nothing more is written.
  ASSERT_TRUE(server_.waitForThreads(idleThreads_));
  const auto after = snapshot(dir_.path());
  for (const auto& [name, content] : before) {
    const auto found = after.find(name);
    ASSERT_NE(found, after.end()) << name << " was removed";
    EXPECT_TRUE(found->second == content) << name << " was changed";
  }
  for (const auto& [name, content] : after) {
    if (!before.count(name)) {
      EXPECT_TRUE(componentsOwn(name)) << "unexpected " << name;
    }
  }
  struct stat deviceAfter;
  ASSERT_EQ(::stat("/dev/zero", &deviceAfter), 0);
  EXPECT_TRUE(S_ISCHR(deviceAfter.st_mode));
  EXPECT_FALSE(exists("/dev/zero.f1.cfg"));
  EXPECT_TRUE(server_.running());
  EXPECT_EQ(server_.sanitizerReports(), "");
}

// The fault that started this table: "pathLoc" = the user's file, a NUL, a
// tail. Once the state file's name was cut at the NUL to the file itself,
// so a completed upload deleted it and a stopped one overwrote it.
TEST_F(PathSafetyTest, APathWithANulIsAFileThatDoesNotExist) {
  ASSERT_TRUE(page_.init(config(http_)));
  const std::string original = support::readWholeFile(user_);
  const std::string nulPath = user_ + std::string(1, '\0') + "x";
  ASSERT_TRUE(page_.send(postCommand("nul1", nulPath, 0)));
  EXPECT_TRUE(page_.waitFor("post_error", 5000, std::string("nul1")));
  EXPECT_EQ(http_.requestCount(), 0u);

  Json::Value add = command("add_file");
  add["pathLoc"] = nulPath;
  ASSERT_TRUE(page_.send(add));
  EXPECT_TRUE(page_.quietUntilPong());
  EXPECT_EQ(support::readWholeFile(user_), original);
}

// Local names split at "/" only: the Linux file a\b.txt is called so.
TEST_F(PathSafetyTest, ABackslashIsPartOfTheName) {
  ASSERT_TRUE(page_.init(config(http_)));
  Json::Value add = command("add_file");
  add["pathLoc"] = backslash_;
  ASSERT_TRUE(page_.send(add));
  const auto files = page_.waitFor("open_files", 5000);
  ASSERT_TRUE(files);
  EXPECT_EQ((*files)["files"][0]["nameLoc"].asString(), "a\\b.txt");
  EXPECT_EQ((*files)["files"][0]["ext"].asString(), ".txt");
  ASSERT_TRUE(page_.send(postCommand("bs", backslash_, 0)));
  ASSERT_TRUE(page_.waitFor("post_complete", 10000, std::string("bs")));
  EXPECT_EQ(http_.fileBytes("bs"), support::readWholeFile(backslash_));
}

}  // namespace
}  // namespace road
