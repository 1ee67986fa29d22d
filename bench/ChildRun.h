// Measured runs of the benchmarks in child processes, so that each run's
// wall time and peak resident memory are its own. Free functions; one run
// at a time per calling thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>

namespace bench {

struct Run {
  bool ok = false;
  double seconds = 0;
  std::string text;       // what the run printed (a checksum text, a count)
  double peakMiB = 0;     // peak resident set of the child
  double growthMiB = -1;  // peak minus resident set at the start, when known
};

double kibToMiB(long kib);
// A "Field:" of /proc/self/status in KiB, -1 when absent.
long statusKib(const char* field);
// Reads everything the child writes to `fd`, then reaps it.
Run finishChild(pid_t pid, int fd, std::chrono::steady_clock::time_point start);
// Runs `work` in a forked child, which sends back "<text> <rss kib>": the
// peak is reset first, so the growth it reports is the work's alone. An
// empty text counts as a failed run.
Run inChild(const std::function<std::string()>& work);
// Runs `work` in this process with the same measures as inChild(): for work
// whose pages a fork would have to copy on first write, which a child would
// pay for and a baseline in this process would not.
Run inProcess(const std::function<std::string()>& work);

// The VmHWM of another process in KiB, -1 when it cannot be read.
long vmHwmKib(pid_t pid);

// The better of `repeat` runs of `once` (a Run or any result with `ok` and
// `seconds`); a failed run spoils the measurement.
template <typename Once>
auto best(int repeat, Once once) -> decltype(once()) {
  decltype(once()) chosen;
  for (int i = 0; i < repeat; ++i) {
    auto run = once();
    if (!run.ok) return run;
    if (i == 0 || run.seconds < chosen.seconds) chosen = std::move(run);
  }
  return chosen;
}

}  // namespace bench
