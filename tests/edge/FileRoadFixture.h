// The parts of one file's road through brd6.svr that the end-to-end tests
// share: a temporary folder with patterned source files, the receiving test
// HTTP server, the server program as a child process and a page connected
// to it.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "support/LargeFiles.h"
#include "support/PageSession.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

namespace road {

// The smallest block size a transfer accepts; keeps test files small.
constexpr int64_t kBlock = 65536;

inline bool exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// Polls for a file that a job writes when its thread ends.
inline bool waitForFile(const std::string& path, bool present, int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (exists(path) != present) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline std::optional<Json::Value> readJsonFile(const std::string& path) {
  const std::string text = support::readWholeFile(path);
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  if (text.empty() || !reader->parse(text.data(), text.data() + text.size(), &value, nullptr)) {
    return std::nullopt;
  }
  return value;
}

// The reply a correct server gives, held until the test releases it when
// the block's 1-based index is `index`.
inline support::TestHttpServer::Handler holdBlock(int index) {
  return [index](const support::RecordedRequest& request) {
    support::ScriptedReply reply = support::TestHttpServer::defaultReply(request);
    reply.holdUntilReleased = request.header("blockIndex") == std::to_string(index);
    return reply;
  };
}

class FileRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start()) << server_.failure();
    ASSERT_TRUE(page_.connect(server_.port()));
    idleThreads_ = server_.threadCount();
  }

  // Waits until the server runs no job thread, then reads the replies to
  // what `page` sent: every event a job sent the page has come by then, so
  // one that did not come never will.
  bool jobsEnded(support::PageSession& page) const {
    return server_.waitForThreads(idleThreads_) && page.readReplies();
  }
  // True when `page` gets nothing more: no reply to what it sent and, once
  // every job has ended, no event.
  bool nothingMore(support::PageSession& page) const {
    const size_t seen = page.received().size();
    return jobsEnded(page) && page.received().size() == seen;
  }

  void TearDown() override { http_.release(); }

  Json::Value config(const support::TestHttpServer& http) const {
    Json::Value config(Json::objectValue);
    config["UrlPost"] = http.url();
    config["RangeSize"] = std::to_string(kBlock);
    return config;
  }

  // A new patterned file in the test's folder.
  std::string makeFile(const std::string& name, int64_t size, uint64_t seed = 7) {
    const std::string path = dir_.file(name);
    EXPECT_TRUE(support::writePatternFile(path, size, seed));
    return path;
  }

  static std::string statePath(const std::string& path, const std::string& id) {
    return path + "." + id + ".cfg";
  }

  static Json::Value postCommand(const std::string& id, const std::string& path, int64_t lenSvr) {
    Json::Value message = support::command("post_file");
    message["id"] = id;
    message["pathLoc"] = path;
    message["pathSvr"] = "/store/road";
    message["lenSvr"] = static_cast<Json::Int64>(lenSvr);
    return message;
  }

  // The blockOffset headers the server saw, in arrival order.
  static std::vector<int64_t> offsets(const support::TestHttpServer& http) {
    std::vector<int64_t> out;
    for (const auto& request : http.requests()) out.push_back(std::stoll(request.header("blockOffset")));
    return out;
  }

  support::TempDir dir_;
  support::TestHttpServer http_;
  support::ServerProcess server_;
  support::PageSession page_;
  // The server's threads with no job running.
  size_t idleThreads_ = 0;
};

}  // namespace road
