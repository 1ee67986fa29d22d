// Whole-file checksum pass against the usual tools, side by side on one file
// in the page cache: our MD5 and SHA-1 against `openssl dgst`, our CRC-32
// against zlib's crc32 over the same 10 MiB windows. Each run is a child
// process, so its wall time and its peak resident memory are its own.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Biz/CryptoCalculator.h"
#include "bench/Benchmarks.h"
#include "bench/ChildRun.h"
#include "platform/Encoding.h"
#include "support/LargeFiles.h"

// Passed to posix_spawnp, so the tool runs with the bench's own environment.
extern char** environ;

namespace {

using bench::Run;
using bench::best;
using bench::finishChild;
using bench::inChild;

constexpr int64_t kMiB = 1 << 20;
// 10485760 bytes, which fits the uInt length that zlib's crc32 takes.
constexpr size_t kWindow = 10 * kMiB;

struct Options {
  int64_t sizeMiB = 1024;
  int repeat = 3;
  std::string dir;
};

// Runs a program with its output into a pipe; its text is what follows "= ".
Run spawned(const std::vector<std::string>& args) {
  int pipeFds[2];
  // Close-on-exec keeps both original ends out of the tool; the copy that adddup2 makes as its
  // stdout stays open.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return Run();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  std::vector<char*> argv;
  // argv only borrows these strings, so args must stay unchanged until the spawn has returned.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  // The parent's write end is closed next whether or not the spawn worked: while it is open, the
  // read end cannot reach end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  // posix_spawnp returns its error number directly. With no child to wait for, only the read end
  // is left to release.
  if (error != 0) {
    ::close(pipeFds[0]);
    return Run();
  }
  Run run = finishChild(pid, pipeFds[0], start);
  // For "MD5(/tmp/a)= 0f3c\n" this leaves "0f3c". Searching from the end keeps a path that itself
  // contains "= " from being cut in the wrong place. Without a mark the text becomes empty.
  const size_t mark = run.text.rfind("= ");
  run.text = mark == std::string::npos ? std::string() : run.text.substr(mark + 2);
  while (!run.text.empty() && (run.text.back() == '\n' || run.text.back() == '\r')) run.text.pop_back();
  return run;
}

// zlib's crc32 over the file read in the pass's window size.
std::string zlibCrc(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  std::vector<unsigned char> window(kWindow);
  // A null buffer makes crc32 return its starting value.
  uLong crc = crc32(0L, Z_NULL, 0);
  for (ssize_t n; (n = ::read(fd, window.data(), window.size())) > 0;) crc = crc32(crc, window.data(), static_cast<uInt>(n));
  ::close(fd);
  char text[16];
  // Upper-case hex without leading zeros, so 0x0000ABCD gives "ABCD". The result is compared as
  // text, so our pass has to use the same form.
  std::snprintf(text, sizeof(text), "%lX", crc);
  return text;
}

// The checksum arrives through the complete signal, which writes to a local by reference. The
// result is therefore whatever was signalled by the time calc returns, and empty if nothing was.
std::string ourPass(const std::string& path, const std::string& algorithm) {
  CryptoCalculator calculator;
  std::string result;
  calculator.complete.connect([&result](const std::string& text) { result = text; });
  calculator.calc(platform::fromUtf8(path), algorithm);
  return result;
}

// An existing file is reused if its size matches, without a look at its contents; both sides still
// hash the same bytes.
bool prepareFile(const std::string& path, int64_t size) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || info.st_size != size) {
    std::printf("writing %s ...\n", path.c_str());
    std::fflush(stdout);
    if (!support::writePatternFile(path, size, 7)) return false;
  }
  // One whole read puts it in the page cache.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<char> buffer(kWindow);
  int64_t total = 0;
  for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += n;
  ::close(fd);
  // A read that stopped early leaves the total short and fails the preparation.
  return total == size;
}

// An empty TMPDIR counts as unset. Text that is not a number becomes 0 and is refused by the final
// range check.
bool parse(int argc, char** argv, Options* options) {
  const char* tmp = std::getenv("TMPDIR");
  options->dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tvrl-bench";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Checked before the key is looked at, so each ++i below stays inside argv.
    if (i + 1 >= argc) return false;
    if (arg == "--size-mib") {
      options->sizeMiB = std::atoll(argv[++i]);
    } else if (arg == "--repeat") {
      options->repeat = std::atoi(argv[++i]);
    } else if (arg == "--dir") {
      options->dir = argv[++i];
    } else {
      return false;
    }
  }
  return options->sizeMiB > 0 && options->repeat > 0;
}

}  // namespace

// Returns 2 for bad arguments and 1 if the file cannot be prepared or a row fails or disagrees. A
// missed speed goal is only printed as MISS and leaves the result at 0.
int runHashBench(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, &options)) {
    std::fprintf(stderr, "usage: tvrl_bench hash [--size-mib N] [--repeat N] [--dir PATH]\n");
    return 2;
  }
  ::mkdir(options.dir.c_str(), 0755);
  const int64_t size = options.sizeMiB * kMiB;
  // The size in the name lets files of several sizes stay side by side for later runs.
  const std::string path = options.dir + "/hash-" + std::to_string(options.sizeMiB) + "MiB.bin";
  if (!prepareFile(path, size)) {
    std::fprintf(stderr, "cannot prepare %s\n", path.c_str());
    return 1;
  }

  struct Row {
    const char* algorithm;
    const char* baselineName;
    std::function<Run()> baseline;
    // Lowest accepted ratio of baseline time to our time.
    double goal;
  };
  const std::vector<Row> rows = {
      {"md5", "openssl dgst -md5", [&path] { return spawned({"openssl", "dgst", "-md5", path}); }, 0.95},
      {"sha1", "openssl dgst -sha1", [&path] { return spawned({"openssl", "dgst", "-sha1", path}); }, 0.9},
      {"crc", "zlib crc32", [&path] { return inChild([&path] { return zlibCrc(path); }); }, 0.8},
  };

  std::printf("hash: %" PRId64 " MiB file in the page cache, best of %d runs each\n", options.sizeMiB,
              options.repeat);
  std::printf("%-5s %10s  %-18s %10s  %6s  %-8s  %s\n", "pass", "ours MiB/s", "baseline", "MiB/s", "ratio", "goal",
              "our peak RSS MiB (growth over start)");
  bool allGood = true;
  for (const Row& row : rows) {
    const Run ours = best(options.repeat, [&] { return inChild([&] { return ourPass(path, row.algorithm); }); });
    const Run base = best(options.repeat, row.baseline);
    // Differing checksums fail the row, so speed is reported only for matching results.
    if (!ours.ok || !base.ok || ours.text != base.text) {
      std::printf("%-5s failed: ours \"%s\" (%s), %s \"%s\" (%s)\n", row.algorithm, ours.text.c_str(),
                  ours.ok ? "ran" : "failed", row.baselineName, base.text.c_str(), base.ok ? "ran" : "failed");
      allGood = false;
      continue;
    }
    const double mib = static_cast<double>(options.sizeMiB);
    // Above 1 means ours is faster: 1.8 s for the baseline against 2.0 s for ours gives 0.9.
    const double ratio = base.seconds / ours.seconds;
    const bool met = ratio >= row.goal;
    std::printf("%-5s %10.0f  %-18s %10.0f  %6.3f  >=%.2f %-3s  %.1f (+%.1f)\n", row.algorithm, mib / ours.seconds,
                row.baselineName, mib / base.seconds, ratio, row.goal, met ? "ok" : "MISS", ours.peakMiB,
                ours.growthMiB);
  }
  return allGood ? 0 : 1;
}
