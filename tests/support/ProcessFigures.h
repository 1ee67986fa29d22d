// What /proc says about a process: resident memory, its peak, open
// descriptors and threads. For tests and benchmarks that watch the server
// program from outside. Thread-safe: free functions.
#pragma once

#include <sys/types.h>

namespace support {

struct ProcessFigures {
  long rssKib = 0;
  long peakRssKib = 0;  // VmHWM
  int descriptors = 0;
  int threads = 0;
};

// False when the process is gone.
bool readProcessFigures(pid_t pid, ProcessFigures* out);
// Waits up to 20 s for the descriptors and threads of `pid` to come back
// to `start` (jobs of closed connections end on their own threads) and
// gives the figures then.
ProcessFigures settleProcess(pid_t pid, const ProcessFigures& start);

}  // namespace support
