// The long run of the protocol fuzz: a million hostile page messages (by
// default) against the server program, beside a baseline of as many
// commands that do nothing, sent by the same runner. Prints messages per
// second of both and their ratio, and the server's memory, descriptors and
// threads after each round; fails when the server stops answering or its
// descriptors or threads do not come back.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/Benchmarks.h"
#include "support/LargeFiles.h"
#include "support/ProtocolFuzzer.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

namespace {

// Each call starts its own server process, so the two measurements share no process state. The
// result is true only when the runner reports success and the process is still running afterwards.
// files must hold at least one path, because files[0] becomes the probe file.
bool fuzzOnce(support::FuzzOptions options, const std::vector<std::string>& files, const std::string& url,
              support::FuzzFigures* figures) {
  support::ServerProcess server;
  // A child process receives its environment when it is created, so these variables have to be set
  // before start().
  server.setEnv("DISPLAY", "");
  server.setEnv("WAYLAND_DISPLAY", "");
  server.setEnv("TVRL_PICKER_SCRIPT", "");
  if (!server.start()) {
    figures->failure = server.failure();
    return false;
  }
  // The port and the process id are known only once the server has started. options is a copy, so
  // filling it in leaves the caller's settings as they were for the next call.
  options.port = server.port();
  options.pid = server.pid();
  options.files = files;
  options.url = url;
  options.probeFile = files[0];
  return support::runProtocolFuzz(options, figures) && server.running();
}

// Prints one line in up to two parts. The rate falls back to 0 when no time was measured, which
// avoids a division by zero.
void print(const char* label, const support::FuzzFigures& figures) {
  std::printf("  %-10s %9llu messages %7.1f s %8.0f/s; rss start %ld KiB", label,
              static_cast<unsigned long long>(figures.sent), figures.seconds,
              figures.seconds > 0 ? figures.sent / figures.seconds : 0.0, figures.start.rssKib);
  // A run that ended before its first round has no last element to read, so this part is left out
  // and only the newline follows.
  if (!figures.afterRound.empty()) {
    std::printf(", last round %ld KiB, peak %ld KiB, fds %d -> %d, threads %d -> %d",
                figures.afterRound.back().rssKib, figures.peakRssKib, figures.start.descriptors,
                figures.afterRound.back().descriptors, figures.start.threads, figures.afterRound.back().threads);
  }
  std::printf("\n");
}

}  // namespace

int runFuzzBench(int argc, char** argv) {
  support::FuzzOptions options;
  options.seed = 20261226;
  options.messages = 1000000;
  options.rounds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--seed") {
      options.seed = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (key == "--messages") {
      options.messages = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (key == "--rounds") {
      // Zero, negative or non-numeric input becomes one round: atoi gives 0 for "abc", and max
      // lifts it to 1.
      options.rounds = std::max(1, std::atoi(argv[i + 1]));
    } else {
      std::fprintf(stderr, "usage: tvrl_bench fuzz [--seed N] [--messages N] [--rounds N]\n");
      return 2;
    }
  }
  support::TempDir dir;
  std::vector<std::string> files;
  for (int i = 0; i < 4; ++i) {
    files.push_back(dir.file("f" + std::to_string(i) + ".bin"));
    // The sizes grow eightfold, plus an odd remainder that keeps the later files off round sizes:
    // 16384, 131072 + 17 = 131089, 1048576 + 34 = 1048610 and 8388608 + 51 = 8388659 bytes.
    if (!support::writePatternFile(files.back(), (int64_t{1} << (14 + 3 * i)) + 17 * i, i)) return 1;
  }
  support::TestHttpServer::Options httpOptions;
  httpOptions.keepBodies = false;
  httpOptions.storeFiles = false;
  support::TestHttpServer http(httpOptions);

  support::FuzzFigures plain, fuzzed;
  // The baseline copies seed, message count and rounds, so plainOnly is the one setting in which
  // the two runs differ.
  support::FuzzOptions baseline = options;
  baseline.plainOnly = true;
  const bool plainOk = fuzzOnce(baseline, files, http.url(), &plain);
  const bool fuzzOk = fuzzOnce(options, files, http.url(), &fuzzed);
  std::printf("protocol fuzz, seed %llu, %d rounds\n", static_cast<unsigned long long>(options.seed), options.rounds);
  print("no-op", plain);
  print("fuzz", fuzzed);
  for (size_t i = 0; i < fuzzed.afterRound.size(); ++i) {
    std::printf("    round %2zu: rss %ld KiB, fds %d, threads %d\n", i + 1, fuzzed.afterRound[i].rssKib,
                fuzzed.afterRound[i].descriptors, fuzzed.afterRound[i].threads);
  }
  // Either time can be 0 when a server did not start, and the ratio would then divide by zero.
  if (plain.seconds > 0 && fuzzed.seconds > 0) {
    std::printf("  ratio fuzz/no-op messages per second %.2f\n",
                (fuzzed.sent / fuzzed.seconds) / (plain.sent / plain.seconds));
  }
  // Checked only after printing, so a failed run still shows the figures it gathered.
  if (!plainOk || !fuzzOk) {
    std::fprintf(stderr, "fuzz bench failed: %s%s\n", plain.failure.c_str(), fuzzed.failure.c_str());
    return 1;
  }
  // Every round is held against the count at the start: with 20 descriptors at the start, a round
  // with 20 passes and one with 21 makes the exit status 1. Memory is printed but not judged.
  for (const auto& round : fuzzed.afterRound) {
    if (round.descriptors > fuzzed.start.descriptors || round.threads > fuzzed.start.threads) return 1;
  }
  return 0;
}
