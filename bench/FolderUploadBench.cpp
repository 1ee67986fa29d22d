// Folder upload through brd6.svr against a plain baseline, side by side in
// one run over loopback against the same receiving server:
// - post_folder of a folder of many 1 MiB files with FolderThread 3 (or
//   --workers) against as many libcurl loops that send the same multipart requests, one HTTP/1.0
//   connection per block, taking the files one after the other from one
//   list;
// - the server program's peak resident memory (VmHWM, reset after the scan)
//   while it uploads folders of many small files: it must stay flat in the
//   number of files.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "bench/Benchmarks.h"
#include "bench/PlainBlockPost.h"
#include "bench/SinkHttpServer.h"
#include "support/FolderTree.h"
#include "support/PageSession.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"

namespace {

constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kBlock = kMiB;
constexpr int kLongWaitMs = 60 * 60 * 1000;
const std::string kServerRoot = "/bench";

struct Options {
  int workers = 3;
  int files = 1000;
  int64_t fileMiB = 1;
  std::vector<int> smallCounts{10000, 100000};
  int64_t smallBytes = 1024;
  int repeat = 2;
  std::string dir;
};

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The files of a tree of `count` files of `size` bytes, a hundred a folder.
std::vector<support::TreeFile> benchTree(int count, int64_t size) {
  std::vector<support::TreeFile> files;
  files.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    files.push_back({"d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".bin", size});
  }
  return files;
}

// Every block of one file, each the request the server program sends for
// it.
bool sendFileWithCurl(CURL* curl, const std::string& url, const std::string& root, const support::TreeFile& file,
                      std::vector<char>& block, std::string& body) {
  const std::string path = root + "/" + file.rel;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bench::PlainBlock request;
  request.url = url;
  request.fileName = path;
  request.pathSvrField = "%2Fbench%2F" + file.rel;
  request.id = file.rel;
  request.lenLoc = file.size;
  request.count = std::max<int64_t>(1, (file.size + kBlock - 1) / kBlock);
  bool ok = true;
  for (int64_t index = 0; ok && index < request.count; ++index) {
    request.index = index;
    request.offset = index * kBlock;
    request.n = ::pread(fd, block.data(), static_cast<size_t>(std::min(kBlock, file.size - request.offset)),
                        request.offset);
    request.bytes = block.data();
    ok = request.n >= 0 && bench::postPlainBlock(curl, request, body);
  }
  ::close(fd);
  return ok;
}

// Seconds for the whole tree through `workers` loops, or a negative value
// on failure.
double baselineUpload(const std::string& url, const std::string& root, const std::vector<support::TreeFile>& files,
                      int workers) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  const auto start = Clock::now();
  std::vector<std::thread> loops;
  for (int w = 0; w < workers; ++w) {
    loops.emplace_back([&] {
      CURL* curl = curl_easy_init();
      std::vector<char> block(kBlock);
      std::string body;
      for (size_t i = next++; curl != nullptr && !failed && i < files.size(); i = next++) {
        if (!sendFileWithCurl(curl, url, root, files[i], block, body)) failed = true;
      }
      if (curl == nullptr) failed = true;
      curl_easy_cleanup(curl);
    });
  }
  for (auto& loop : loops) loop.join();
  const double seconds = secondsSince(start);
  return failed ? -1 : seconds;
}

long statusKib(pid_t pid, const char* key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return -1;
}

// Starts the peak anew, so that it measures what follows.
void resetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

struct ServerRun {
  bool ok = false;
  double seconds = 0;
  long peakKib = -1;
  long startKib = -1;
};

// One fresh server program per run: opens, scans and places the folder,
// then times post_folder until post_complete.
ServerRun throughServer(const std::string& url, const std::string& root, int workers) {
  ServerRun run;
  support::ServerProcess server;
  support::PageSession page;
  if (!server.start() || !page.connect(server.port())) {
    std::fprintf(stderr, "folder bench: brd6.svr did not start: %s\n", server.failure().c_str());
    return run;
  }
  Json::Value config(Json::objectValue);
  config["UrlPost"] = url;
  config["RangeSize"] = std::to_string(kBlock);
  config["FolderThread"] = workers;
  if (!page.init(config)) return run;
  Json::Value add = support::command("add_folder");
  add["pathLoc"] = root;
  auto opened = page.send(add) ? page.waitFor("open_folders") : std::nullopt;
  if (!opened) return run;
  const std::string id = (*opened)["folders"][0]["id"].asString();
  Json::Value scan = support::command("scan_folder");
  scan["id"] = id;
  if (!page.send(scan) || !page.waitFor("scan_complete", kLongWaitMs, id)) {
    std::fprintf(stderr, "folder bench: no scan_complete\n");
    return run;
  }
  Json::Value place = support::command("update_folder");
  place["id"] = id;
  place["pathSvr"] = kServerRoot;
  if (!page.send(place)) return run;
  // The scan's reply lists every file; what is measured is the upload.
  page.forget();
  resetPeak(server.pid());
  run.startKib = statusKib(server.pid(), "VmRSS");

  Json::Value post = support::command("post_folder");
  post["id"] = id;
  post["pathLoc"] = root;
  const auto start = Clock::now();
  if (!page.send(post)) return run;
  auto done = page.waitFor("post_complete", kLongWaitMs, id);
  run.seconds = secondsSince(start);
  run.peakKib = statusKib(server.pid(), "VmHWM");
  if (!done) {
    std::fprintf(stderr, "folder bench: no post_complete\n");
    return run;
  }
  run.ok = true;
  return run;
}

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--workers") {
      options.workers = std::atoi(argv[i + 1]);
    } else if (key == "--files") {
      options.files = std::atoi(argv[i + 1]);
    } else if (key == "--file-mib") {
      options.fileMiB = std::atoll(argv[i + 1]);
    } else if (key == "--small") {
      options.smallCounts.clear();
      for (const char* p = argv[i + 1]; *p != '\0';) {
        char* end = nullptr;
        options.smallCounts.push_back(static_cast<int>(std::strtol(p, &end, 10)));
        p = *end == ',' ? end + 1 : end;
      }
    } else if (key == "--repeat") {
      options.repeat = std::max(1, std::atoi(argv[i + 1]));
    } else if (key == "--dir") {
      options.dir = argv[i + 1];
    } else {
      return false;
    }
  }
  return (argc % 2) == 1 && options.files > 0 && options.fileMiB > 0 && options.workers >= 1 && options.workers <= 10;
}

}  // namespace

int runFolderUploadBench(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: tvrl_bench folder_upload [--workers N] [--files N] [--file-mib N] [--small N,N] [--repeat N] [--dir PATH]\n");
    return 2;
  }
  curl_global_init(CURL_GLOBAL_ALL);
  support::TempDir temp;
  const std::string dir = options.dir.empty() ? temp.path() : options.dir;
  SinkHttpServer sink;
  // Enough serving threads that neither side waits for the other's turn.
  if (!sink.start(2 * options.workers)) return 1;
  bool ok = true;

  const auto files = benchTree(options.files, options.fileMiB * kMiB);
  const std::string root = dir + "/folder-bench-large";
  if (!support::writeTree(root, files)) {
    std::fprintf(stderr, "folder bench: cannot write %s\n", root.c_str());
    return 1;
  }
  double baseline = 1e30, ours = 1e30;
  for (int r = 0; r < options.repeat && ok; ++r) {
    const double b = baselineUpload(sink.url(), root, files, options.workers);
    const ServerRun s = throughServer(sink.url(), root, options.workers);
    ok = b > 0 && s.ok;
    baseline = std::min(baseline, b);
    ours = std::min(ours, s.seconds);
  }
  if (ok) {
    const double bytes = static_cast<double>(options.files) * static_cast<double>(options.fileMiB);
    std::printf("folder of %d files of %lld MiB, %d at once, 1 MiB blocks, one connection per block\n", options.files,
                static_cast<long long>(options.fileMiB), options.workers);
    std::printf("  %d libcurl loops %8.1f MiB/s\n", options.workers, bytes / baseline);
    std::printf("  brd6.svr        %8.1f MiB/s   ratio %.2f (goal >= 0.85)\n", bytes / ours, baseline / ours);
  }
  std::filesystem::remove_all(root);

  for (const int count : options.smallCounts) {
    if (!ok) break;
    const std::string small = dir + "/folder-bench-small-" + std::to_string(count);
    ok = support::writeTree(small, benchTree(count, options.smallBytes));
    const ServerRun s = ok ? throughServer(sink.url(), small, options.workers) : ServerRun{};
    ok = ok && s.ok;
    if (ok) {
      std::printf("folder of %6d files of %lld bytes: brd6.svr peak RSS (VmHWM) %.1f MiB while uploading (goal < 64, "
                  "flat), %.1f MiB before, %.0f files/s\n",
                  count, static_cast<long long>(options.smallBytes), s.peakKib / 1024.0, s.startKib / 1024.0,
                  count / s.seconds);
    }
    std::filesystem::remove_all(small);
  }
  sink.stop();
  return ok ? 0 : 1;
}
