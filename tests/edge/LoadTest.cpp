// Many pages uploading at once through the real server program: 50
// WebSocket connections, each posting a file to the test HTTP server, about
// 1 GiB in total (TVRL_LOAD_MIB per connection; less under the sanitizers).
// Every file must arrive byte-identical, and the server's descriptors,
// threads and resident memory must come back once the pages have gone.
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/LargeFiles.h"
#include "support/PageSession.h"
#include "support/ProcessFigures.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int64_t kDefaultMibPerConnection = 2;
// The sanitizers' allocators hold freed memory back on purpose (to catch
// use after free), so resident memory says nothing there.
constexpr bool kResidentMemoryCounts = false;
#else
constexpr int64_t kDefaultMibPerConnection = 20;
constexpr bool kResidentMemoryCounts = true;
#endif
constexpr int kConnections = 50;
constexpr int kSources = 5;

// The MD5 of what arrived per id, checked block by block to be in order.
class ArrivalDigests {
 public:
  ~ArrivalDigests() {
    for (auto& entry : files_) EVP_MD_CTX_free(entry.second.context);
  }

  support::ScriptedReply receive(const support::RecordedRequest& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    File& file = files_[request.header("id")];
    if (!file.context) {
      file.context = EVP_MD_CTX_new();
      EVP_DigestInit_ex(file.context, EVP_md5(), nullptr);
    }
    if (std::to_string(file.bytes) != request.header("blockOffset")) file.outOfOrder = true;
    EVP_DigestUpdate(file.context, request.fileBytes.data(), request.fileBytes.size());
    file.bytes += static_cast<int64_t>(request.fileBytes.size());
    return support::TestHttpServer::defaultReply(request);
  }

  // The MD5 of the bytes of `id` in order; empty when they came out of order.
  std::string digest(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    File& file = files_[id];
    if (!file.context || file.outOfOrder) return "";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(file.context, digest, &size);
    std::string text;
    char hex[3];
    for (unsigned int i = 0; i < size; ++i) {
      std::snprintf(hex, sizeof hex, "%02x", digest[i]);
      text += hex;
    }
    return text;
  }

 private:
  struct File {
    EVP_MD_CTX* context = nullptr;
    int64_t bytes = 0;
    bool outOfOrder = false;
  };
  std::mutex mutex_;
  std::map<std::string, File> files_;
};

TEST(LoadTest, FiftyPagesUploadAtOnceAndTheServerComesBack) {
  const char* setting = std::getenv("TVRL_LOAD_MIB");
  const int64_t mib = setting && *setting ? std::atoll(setting) : kDefaultMibPerConnection;
  support::TempDir dir;
  std::vector<std::string> sources;
  for (int i = 0; i < kSources; ++i) {
    sources.push_back(dir.file("source" + std::to_string(i) + ".bin"));
    // Sizes that end inside a block.
    ASSERT_TRUE(support::writePatternFile(sources.back(), mib * 1048576 + 4099 * i, 100 + i));
  }
  support::TestHttpServer::Options httpOptions;
  httpOptions.keepBodies = false;
  httpOptions.storeFiles = false;
  support::TestHttpServer http(httpOptions);
  ArrivalDigests arrived;
  http.setHandler([&](const support::RecordedRequest& request) { return arrived.receive(request); });
  support::ServerProcess server;
  ASSERT_TRUE(server.start()) << server.failure();
  support::ProcessFigures start;
  ASSERT_TRUE(support::readProcessFigures(server.pid(), &start));

  const auto begin = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<support::PageSession>> pages;
  for (int i = 0; i < kConnections; ++i) {
    pages.push_back(std::make_unique<support::PageSession>());
    ASSERT_TRUE(pages.back()->connect(server.port()));
    Json::Value config(Json::objectValue);
    config["UrlPost"] = http.url();
    config["RangeSize"] = "1048576";
    ASSERT_TRUE(pages.back()->init(config));
  }
  for (int i = 0; i < kConnections; ++i) {
    Json::Value post = support::command("post_file");
    post["id"] = "load" + std::to_string(i);
    post["pathLoc"] = sources[i % kSources];
    post["pathSvr"] = "/load";
    ASSERT_TRUE(pages[i]->send(post));
  }
  long peakKib = 0;
  for (int i = 0; i < kConnections; ++i) {
    const std::string id = "load" + std::to_string(i);
    EXPECT_TRUE(pages[i]->waitFor("post_complete", 300000, id)) << id;
    support::ProcessFigures now;
    if (support::readProcessFigures(server.pid(), &now)) peakKib = std::max(peakKib, now.peakRssKib);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  int64_t total = 0;
  for (int i = 0; i < kConnections; ++i) {
    const std::string& source = sources[i % kSources];
    total += static_cast<int64_t>(std::filesystem::file_size(source));
    EXPECT_EQ(arrived.digest("load" + std::to_string(i)), support::md5Hex(support::readWholeFile(source)))
        << "load" << i;
  }
  for (auto& page : pages) page->close();
  pages.clear();

  const support::ProcessFigures after = support::settleProcess(server.pid(), start);
  std::printf("load: %d connections, %.1f MiB in %.1f s (%.1f MiB/s); server rss %ld KiB at start, "
              "peak %ld KiB, %ld KiB after; fds %d -> %d, threads %d -> %d\n",
              kConnections, total / 1048576.0, seconds, total / 1048576.0 / seconds, start.rssKib, peakKib,
              after.rssKib, start.descriptors, after.descriptors, start.threads, after.threads);
  EXPECT_LE(after.descriptors, start.descriptors);
  EXPECT_LE(after.threads, start.threads);
  // Freed block buffers go back to the system once the pages have gone.
  if (kResidentMemoryCounts) {
    EXPECT_LE(after.rssKib, start.rssKib + 32 * 1024);
  }
  EXPECT_TRUE(server.running());
  EXPECT_EQ(server.sanitizerReports(), "");
}

}  // namespace
