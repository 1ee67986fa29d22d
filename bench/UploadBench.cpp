// Upload and checksum through brd6.svr against plain baselines, side by side
// in one run over loopback:
// - post_file of a file with 1 MiB blocks against a libcurl loop that sends
//   the same multipart requests, one HTTP/1.0 connection per block, to the
//   same receiving server: throughput, and CPU time (user and system) per
//   GiB of the loop's thread and of the whole server program; then the same
//   for a file of a few blocks, which shows the fixed cost of one transfer;
// - the server program's peak resident memory (VmHWM) while it uploads
//   sparse files of two sizes: it must stay flat;
// - check_file against `openssl dgst -md5` on the same file.
#include <curl/curl.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <json/value.h>

#include "bench/Benchmarks.h"
#include "bench/PlainBlockPost.h"
#include "bench/ChildRun.h"
#include "bench/SinkHttpServer.h"
#include "platform/ChildProcess.h"
#include "support/LargeFiles.h"
#include "support/PageSession.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"

namespace {

constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kBlock = kMiB;
constexpr int kLongWaitMs = 30 * 60 * 1000;
constexpr int64_t kSmallFile = 8 * kMiB;

struct Options {
  int64_t sizeMiB = 1024;
  int64_t sparseGiB = 10;
  int repeat = 2;
  std::string dir;
};

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double mibPerSecond(int64_t bytes, double seconds) {
  return seconds > 0 ? static_cast<double>(bytes) / kMiB / seconds : 0;
}

void warmCache(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(8 * kMiB);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
  }
}

// CPU seconds of the calling thread (the loop's; the sink serves on another).
double threadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// User plus system CPU seconds of a running process; -1 when unreadable.
double processCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which ends with the last ')'.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());  // utime, stime
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The request that the product sends for one block, built the plain way.
bool postBlockWithCurl(CURL* curl, const std::string& url, const std::string& path, int fd, int64_t size,
                       int64_t index, int64_t count, std::vector<char>& block, std::string& body) {
  const int64_t offset = index * kBlock;
  const ssize_t n = ::pread(fd, block.data(), static_cast<size_t>(std::min(kBlock, size - offset)), offset);
  if (n < 0) return false;
  bench::PlainBlock request;
  request.url = url;
  request.fileName = path;
  request.pathSvrField = "%2Fbench";
  request.id = "baseline";
  request.lenLoc = size;
  request.offset = offset;
  request.index = index;
  request.count = count;
  request.bytes = block.data();
  request.n = n;
  request.extraHeaders = {"pathLoc: " + path};
  return bench::postPlainBlock(curl, request, body);
}

// Seconds for the whole file, or a negative value on failure; the loop's CPU
// seconds in *cpu.
double baselineUpload(const std::string& url, const std::string& path, int64_t size, double* cpu) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  CURL* curl = curl_easy_init();
  std::vector<char> block(kBlock);
  std::string body;
  const int64_t count = (size + kBlock - 1) / kBlock;
  const auto start = Clock::now();
  const double cpuStart = threadCpuSeconds();
  bool ok = curl != nullptr;
  for (int64_t i = 0; ok && i < count; ++i) ok = postBlockWithCurl(curl, url, path, fd, size, i, count, block, body);
  const double seconds = secondsSince(start);
  *cpu = threadCpuSeconds() - cpuStart;
  curl_easy_cleanup(curl);
  ::close(fd);
  return ok ? seconds : -1;
}

// One fresh server program per measurement, so that its peak is this run's.
struct ServerRun {
  bool ok = false;
  double seconds = 0;
  long peakKib = -1;
  double cpu = -1;  // the program's CPU seconds, start-up included
  std::string checksum;
};

ServerRun throughServer(const std::string& url, const std::string& path, bool check) {
  ServerRun run;
  support::ServerProcess server;
  support::PageSession page;
  if (!server.start() || !page.connect(server.port())) {
    std::fprintf(stderr, "upload bench: brd6.svr did not start: %s\n", server.failure().c_str());
    return run;
  }
  Json::Value config(Json::objectValue);
  config["UrlPost"] = url;
  config["RangeSize"] = std::to_string(kBlock);
  config["CryptoType"] = "md5";
  config["FileSizeLimit"] = "0";
  if (!page.init(config)) return run;
  Json::Value message = support::command(check ? "check_file" : "post_file");
  message["id"] = "bench";
  message["pathLoc"] = path;
  message["pathSvr"] = "/bench";
  message["lenSvr"] = 0;
  const auto start = Clock::now();
  if (!page.send(message)) return run;
  auto done = page.waitFor(check ? "md5_complete" : "post_complete", kLongWaitMs);
  run.seconds = secondsSince(start);
  run.peakKib = bench::vmHwmKib(server.pid());
  run.cpu = processCpuSeconds(server.pid());
  if (!done) {
    std::fprintf(stderr, "upload bench: no %s; last messages:\n", check ? "md5_complete" : "post_complete");
    const auto& all = page.received();
    for (size_t i = all.size() > 5 ? all.size() - 5 : 0; i < all.size(); ++i) {
      std::fprintf(stderr, "  %s\n", all[i].message.toStyledString().c_str());
    }
    return run;
  }
  run.checksum = (*done)["md5"].asString();
  run.ok = true;
  return run;
}

// Best seconds of the baseline and of the server program for one file, run
// alternately; false when a run failed.
struct SideBySide {
  double baseline = 1e30;
  double ours = 1e30;
  double baselineCpu = 1e30;
  double oursCpu = 1e30;
  long peakKib = -1;
};

bool uploadSideBySide(const std::string& url, const std::string& path, int64_t size, int repeat, SideBySide& out) {
  warmCache(path);
  for (int r = 0; r < repeat; ++r) {
    double cpu = 0;
    const double b = baselineUpload(url, path, size, &cpu);
    const ServerRun s = throughServer(url, path, false);
    if (b <= 0 || !s.ok) return false;
    out.baseline = std::min(out.baseline, b);
    out.ours = std::min(out.ours, s.seconds);
    out.baselineCpu = std::min(out.baselineCpu, cpu);
    out.oursCpu = std::min(out.oursCpu, s.cpu);
    out.peakKib = std::max(out.peakKib, s.peakKib);
  }
  return true;
}

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--size-mib") {
      options.sizeMiB = std::atoll(argv[i + 1]);
    } else if (key == "--sparse-gib") {
      options.sparseGiB = std::atoll(argv[i + 1]);
    } else if (key == "--repeat") {
      options.repeat = std::max(1, std::atoi(argv[i + 1]));
    } else if (key == "--dir") {
      options.dir = argv[i + 1];
    } else {
      return false;
    }
  }
  return (argc % 2) == 1 && options.sizeMiB > 0 && options.sparseGiB > 0;
}

}  // namespace

int runUploadBench(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr, "usage: tvrl_bench upload [--size-mib N] [--sparse-gib N] [--repeat N] [--dir PATH]\n");
    return 2;
  }
  curl_global_init(CURL_GLOBAL_ALL);
  support::TempDir temp;
  const std::string dir = options.dir.empty() ? temp.path() : options.dir;
  const int64_t size = options.sizeMiB * kMiB;
  const std::string path = dir + "/upload-bench-" + std::to_string(options.sizeMiB) + "m.bin";
  if (!support::writePatternFile(path, size, 11)) {
    std::fprintf(stderr, "upload bench: cannot write %s\n", path.c_str());
    return 1;
  }
  SinkHttpServer sink;
  if (!sink.start()) return 1;
  bool ok = true;

  // Throughput: best of each, alternating so that both see the same machine.
  SideBySide large;
  ok = uploadSideBySide(sink.url(), path, size, options.repeat, large);
  if (ok) {
    const double baseline = mibPerSecond(size, large.baseline), ours = mibPerSecond(size, large.ours);
    std::printf("upload %lld MiB, 1 MiB blocks, one connection per block\n", static_cast<long long>(options.sizeMiB));
    std::printf("  libcurl loop   %8.1f MiB/s\n", baseline);
    std::printf("  brd6.svr       %8.1f MiB/s   ratio %.2f (goal >= 0.95), peak RSS %.1f MiB\n", ours,
                ours / baseline, large.peakKib / 1024.0);
    const double gib = static_cast<double>(size) / (1 << 30);
    std::printf("  CPU per GiB: libcurl loop %.3f s, brd6.svr %.3f s   ratio %.2f (goal <= 1.10)\n",
                large.baselineCpu / gib, large.oursCpu / gib, large.oursCpu / large.baselineCpu);
  }

  // Fixed cost of one transfer (start-up, first and last event): a file of a
  // few blocks, where it outweighs the blocks.
  const std::string small = dir + "/upload-bench-small.bin";
  SideBySide few;
  ok = ok && support::writePatternFile(small, kSmallFile, 12) &&
       uploadSideBySide(sink.url(), small, kSmallFile, options.repeat, few);
  if (ok) {
    std::printf("upload %lld MiB: libcurl loop %.1f ms, brd6.svr %.1f ms, fixed cost per transfer %.1f ms\n",
                static_cast<long long>(kSmallFile / kMiB), few.baseline * 1000, few.ours * 1000,
                (few.ours - few.baseline) * 1000);
  }
  ::unlink(small.c_str());

  // Memory: sparse files of two sizes; the peak must not follow the size.
  for (int64_t gib : {int64_t{1}, options.sparseGiB}) {
    if (!ok) break;
    const std::string sparse = dir + "/upload-bench-sparse-" + std::to_string(gib) + "g.bin";
    ok = support::makeSparseFile(sparse, gib << 30);
    const ServerRun s = ok ? throughServer(sink.url(), sparse, false) : ServerRun{};
    ok = ok && s.ok;
    if (ok) {
      std::printf("sparse %3lld GiB: brd6.svr peak RSS (VmHWM) %.1f MiB (goal < 32), %.1f MiB/s\n",
                  static_cast<long long>(gib), s.peakKib / 1024.0, mibPerSecond(gib << 30, s.seconds));
    }
    ::unlink(sparse.c_str());
  }

  // Checksum: best of each.
  double tool = 1e30, check = 1e30;
  std::string toolText, checkText;
  for (int r = 0; r < options.repeat && ok; ++r) {
    const auto start = Clock::now();
    const auto result = platform::ChildProcess::run({"openssl", "dgst", "-md5", "-r", path});
    tool = std::min(tool, secondsSince(start));
    toolText = result.output.substr(0, result.output.find(' '));
    const ServerRun s = throughServer(sink.url(), path, true);
    ok = result.exited && result.exitCode == 0 && s.ok;
    check = std::min(check, s.seconds);
    checkText = s.checksum;
  }
  if (ok) {
    std::printf("check_file md5 %lld MiB\n", static_cast<long long>(options.sizeMiB));
    std::printf("  openssl dgst   %8.1f MiB/s\n", mibPerSecond(size, tool));
    std::printf("  brd6.svr       %8.1f MiB/s   ratio %.2f (goal >= 0.90), same digest: %s\n",
                mibPerSecond(size, check), tool / check, toolText == checkText ? "yes" : "NO");
    ok = toolText == checkText;
  }
  sink.stop();
  ::unlink(path.c_str());
  return ok ? 0 : 1;
}
