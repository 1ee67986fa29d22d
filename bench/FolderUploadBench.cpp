// Folder upload through brd6.svr against a plain baseline, side by side in
// one run over loopback against the same receiving server, each pair run
// one after the other and the medians of the pairs compared:
// - post_folder of a folder of many 1 MiB files with FolderThread 1, 3 and
//   10 (or --workers) against as many libcurl loops that send the same
//   multipart requests, one HTTP/1.0 connection per block, taking the files
//   one after the other from one list: time, and CPU seconds per GiB (the
//   server program's whole CPU against the loops' threads');
// - the same for folders of many small files (FolderThread 3), with the
//   server program's peak resident memory (VmHWM, reset after the scan)
//   while it uploads: it must stay flat in the number of files.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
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
  std::vector<int> workers{1, 3, 10};
  int smallWorkers = 3;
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

double threadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Run {
  bool ok = false;
  double seconds = 0;
  double cpuSeconds = 0;
  long peakKib = -1;
  long startKib = -1;
};

// The whole tree through `workers` loops: time and the loops' CPU.
Run baselineUpload(const std::string& url, const std::string& root, const std::vector<support::TreeFile>& files,
                   int workers) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<double> cpu(static_cast<size_t>(workers), 0.0);
  const auto start = Clock::now();
  std::vector<std::thread> loops;
  for (int w = 0; w < workers; ++w) {
    loops.emplace_back([&, w] {
      const double cpuStart = threadCpuSeconds();
      CURL* curl = curl_easy_init();
      std::vector<char> block(kBlock);
      std::string body;
      for (size_t i = next++; curl != nullptr && !failed && i < files.size(); i = next++) {
        if (!sendFileWithCurl(curl, url, root, files[i], block, body)) failed = true;
      }
      if (curl == nullptr) failed = true;
      curl_easy_cleanup(curl);
      cpu[static_cast<size_t>(w)] = threadCpuSeconds() - cpuStart;
    });
  }
  for (auto& loop : loops) loop.join();
  Run run;
  run.seconds = secondsSince(start);
  for (const double c : cpu) run.cpuSeconds += c;
  run.ok = !failed;
  return run;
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

// User and system CPU seconds of the process so far.
double processCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which ends with the last ')'.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::atof(field.c_str());
    if (i == 15) {
      stime = std::atof(field.c_str());
      break;
    }
  }
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Starts the peak anew, so that it measures what follows.
void resetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// One fresh server program per run: opens, scans and places the folder,
// then times post_folder until post_complete.
Run throughServer(const std::string& url, const std::string& root, int workers) {
  Run run;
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
  // update_folder has no reply: the pong of a ping sent after it comes once
  // the server has rewritten the rows, so that the clock starts with the
  // server idle, as the loops' does.
  if (!page.send(place) || !page.quietUntilPong()) {
    std::fprintf(stderr, "folder bench: update_folder not done\n");
    return run;
  }
  // The scan's reply lists every file; what is measured is the upload.
  page.forget();
  resetPeak(server.pid());
  run.startKib = statusKib(server.pid(), "VmRSS");

  Json::Value post = support::command("post_folder");
  post["id"] = id;
  post["pathLoc"] = root;
  const double cpuStart = processCpuSeconds(server.pid());
  const auto start = Clock::now();
  if (!page.send(post)) return run;
  auto done = page.waitFor("post_complete", kLongWaitMs, id);
  run.seconds = secondsSince(start);
  run.cpuSeconds = processCpuSeconds(server.pid()) - cpuStart;
  run.peakKib = statusKib(server.pid(), "VmHWM");
  if (!done) {
    std::fprintf(stderr, "folder bench: no post_complete\n");
    return run;
  }
  run.ok = true;
  return run;
}

std::vector<int> numberList(const char* text) {
  std::vector<int> numbers;
  for (const char* p = text; *p != '\0';) {
    char* end = nullptr;
    numbers.push_back(static_cast<int>(std::strtol(p, &end, 10)));
    if (end == p) break;
    p = *end == ',' ? end + 1 : end;
  }
  return numbers;
}

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--workers") {
      options.workers = numberList(argv[i + 1]);
    } else if (key == "--files") {
      options.files = std::atoi(argv[i + 1]);
    } else if (key == "--file-mib") {
      options.fileMiB = std::atoll(argv[i + 1]);
    } else if (key == "--small") {
      options.smallCounts = numberList(argv[i + 1]);
    } else if (key == "--small-workers") {
      options.smallWorkers = std::atoi(argv[i + 1]);
    } else if (key == "--repeat") {
      options.repeat = std::max(1, std::atoi(argv[i + 1]));
    } else if (key == "--dir") {
      options.dir = argv[i + 1];
    } else {
      return false;
    }
  }
  const auto inRange = [](int n) { return n >= 1 && n <= 10; };
  return (argc % 2) == 1 && options.files > 0 && options.fileMiB > 0 && !options.workers.empty() &&
         std::all_of(options.workers.begin(), options.workers.end(), inRange) && inRange(options.smallWorkers);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// `repeat` pairs, the loops first in even pairs and the server first in odd
// ones; false when a run failed. Medians of each side into the outputs.
bool interleaved(const std::string& url, const std::string& root, const std::vector<support::TreeFile>& files,
                 int workers, int repeat, Run& plain, Run& ours) {
  std::vector<double> plainTime, plainCpu, ourTime, ourCpu;
  for (int r = 0; r < repeat; ++r) {
    Run b, s;
    if (r % 2 == 0) {
      b = baselineUpload(url, root, files, workers);
      s = throughServer(url, root, workers);
    } else {
      s = throughServer(url, root, workers);
      b = baselineUpload(url, root, files, workers);
    }
    if (!b.ok || !s.ok) return false;
    plainTime.push_back(b.seconds);
    plainCpu.push_back(b.cpuSeconds);
    ourTime.push_back(s.seconds);
    ourCpu.push_back(s.cpuSeconds);
    ours.peakKib = std::max(ours.peakKib, s.peakKib);
    ours.startKib = s.startKib;
  }
  plain.seconds = median(plainTime);
  plain.cpuSeconds = median(plainCpu);
  ours.seconds = median(ourTime);
  ours.cpuSeconds = median(ourCpu);
  return true;
}

}  // namespace

int runFolderUploadBench(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: tvrl_bench folder_upload [--workers N,N] [--files N] [--file-mib N] [--small N,N] [--small-workers N] "
                 "[--repeat N] [--dir PATH]\n");
    return 2;
  }
  curl_global_init(CURL_GLOBAL_ALL);
  support::TempDir temp;
  const std::string dir = options.dir.empty() ? temp.path() : options.dir;
  SinkHttpServer sink;
  const int mostWorkers = std::max(*std::max_element(options.workers.begin(), options.workers.end()),
                                   options.smallWorkers);
  // Enough serving threads that neither side waits for the other's turn.
  if (!sink.start(2 * mostWorkers)) return 1;
  bool ok = true;

  const auto files = benchTree(options.files, options.fileMiB * kMiB);
  const std::string root = dir + "/folder-bench-large";
  if (!support::writeTree(root, files)) {
    std::fprintf(stderr, "folder bench: cannot write %s\n", root.c_str());
    return 1;
  }
  const double gib = static_cast<double>(options.files) * static_cast<double>(options.fileMiB) / 1024.0;
  std::printf("folder of %d files of %lld MiB, 1 MiB blocks, one connection per block, medians of %d pairs\n",
              options.files, static_cast<long long>(options.fileMiB), options.repeat);
  for (const int workers : options.workers) {
    Run plain, ours;
    ok = interleaved(sink.url(), root, files, workers, options.repeat, plain, ours);
    if (!ok) break;
    std::printf("  FolderThread %2d: %2d libcurl loops %7.3f s %6.2f CPU s/GiB | brd6.svr %7.3f s %6.2f CPU s/GiB | "
                "speed ratio %.2f (goal >= 0.9), CPU ratio %.2f (goal <= 1.15)\n",
                workers, workers, plain.seconds, plain.cpuSeconds / gib, ours.seconds, ours.cpuSeconds / gib,
                plain.seconds / ours.seconds, ours.cpuSeconds / plain.cpuSeconds);
  }
  std::filesystem::remove_all(root);

  for (const int count : options.smallCounts) {
    if (!ok) break;
    const std::string small = dir + "/folder-bench-small-" + std::to_string(count);
    const auto smallFiles = benchTree(count, options.smallBytes);
    ok = support::writeTree(small, smallFiles);
    Run plain, ours;
    ok = ok && interleaved(sink.url(), small, smallFiles, options.smallWorkers, options.repeat, plain, ours);
    if (ok) {
      std::printf("folder of %6d files of %lld bytes, FolderThread %d: %d libcurl loops %.2f s %.1f CPU s | brd6.svr "
                  "%.2f s %.1f CPU s, speed ratio %.2f (goal >= 0.7); peak RSS (VmHWM) %.1f MiB while uploading "
                  "(goal < 64, flat), %.1f MiB before\n",
                  count, static_cast<long long>(options.smallBytes), options.smallWorkers, options.smallWorkers,
                  plain.seconds, plain.cpuSeconds, ours.seconds, ours.cpuSeconds, plain.seconds / ours.seconds,
                  ours.peakKib / 1024.0, ours.startKib / 1024.0);
    }
    std::filesystem::remove_all(small);
  }
  sink.stop();
  return ok ? 0 : 1;
}
