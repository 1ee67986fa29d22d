// The page protocol fuzzed from a seeded generator against the real server
// program. TVRL_FUZZ_SEED, TVRL_FUZZ_MESSAGES and TVRL_FUZZ_ROUNDS choose the
// run (the
// benchmark program runs the long one). It passes when the server never
// exits, answers after every burst, its descriptors and threads come back
// to where they started and its resident memory stops growing from one
// round of the same mix to the next.
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/LargeFiles.h"
#include "support/ProtocolFuzzer.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

namespace {

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer runs the server some twenty times slower.
constexpr uint64_t kDefaultMessages = 50000;
#else
constexpr uint64_t kDefaultMessages = 100000;
#endif

uint64_t setting(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

TEST(ProtocolFuzzTest, TheServerSurvivesAndComesBackToItsStartingLevel) {
  support::TempDir dir;
  std::vector<std::string> files;
  for (int i = 0; i < 4; ++i) {
    files.push_back(dir.file("f" + std::to_string(i) + ".bin"));
    // From part of one small block to a few of the largest.
    ASSERT_TRUE(support::writePatternFile(files.back(), (int64_t{1} << (14 + 3 * i)) + 17 * i, i));
  }
  support::TestHttpServer::Options httpOptions;
  httpOptions.keepBodies = false;
  httpOptions.storeFiles = false;
  support::TestHttpServer http(httpOptions);
  support::ServerProcess server;
  // The desktop's own pickers, on no desktop: every dialog is a cancel and
  // the clipboard is empty, so no command waits for a user.
  server.setEnv("DISPLAY", "");
  server.setEnv("WAYLAND_DISPLAY", "");
  server.setEnv("TVRL_PICKER_SCRIPT", "");
  ASSERT_TRUE(server.start()) << server.failure();

  support::FuzzOptions options;
  options.seed = setting("TVRL_FUZZ_SEED", 20261226);
  options.messages = setting("TVRL_FUZZ_MESSAGES", kDefaultMessages);
  options.rounds = static_cast<int>(setting("TVRL_FUZZ_ROUNDS", 4));
  options.port = server.port();
  options.pid = server.pid();
  options.files = files;
  options.url = http.url();
  options.probeFile = files[0];
  support::FuzzFigures figures;
  const bool ok = support::runProtocolFuzz(options, &figures);
  std::printf("fuzz seed %llu: %llu messages in %.1f s (%.0f/s); start %ld KiB rss, %d fds, %d threads\n",
              static_cast<unsigned long long>(options.seed), static_cast<unsigned long long>(figures.sent),
              figures.seconds, figures.seconds > 0 ? figures.sent / figures.seconds : 0.0, figures.start.rssKib,
              figures.start.descriptors, figures.start.threads);
  for (size_t i = 0; i < figures.afterRound.size(); ++i) {
    const auto& f = figures.afterRound[i];
    std::printf("  after round %zu: %ld KiB rss, %ld KiB peak, %d fds, %d threads\n", i + 1, f.rssKib,
                f.peakRssKib, f.descriptors, f.threads);
  }
  ASSERT_TRUE(ok) << figures.failure << "\nseed " << options.seed << "\n" << server.errors();
  EXPECT_TRUE(server.running());
  EXPECT_EQ(server.sanitizerReports(), "");
  for (const auto& f : figures.afterRound) {
    EXPECT_LE(f.descriptors, figures.start.descriptors);
    EXPECT_LE(f.threads, figures.start.threads);
  }
  // The first round grows the heap to what the mix needs; later rounds of
  // the same mix must not keep adding to it.
  ASSERT_GE(figures.afterRound.size(), 3u);
  const long settled = figures.afterRound[1].rssKib;
  EXPECT_LE(figures.afterRound.back().rssKib, settled + settled / 5 + 16 * 1024)
      << "resident memory keeps growing over rounds of the same mix";
}

}  // namespace
