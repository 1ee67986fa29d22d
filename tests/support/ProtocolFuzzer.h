// A seeded fuzzer of the page protocol for brd6.svr: it generates the
// messages a broken or hostile page could send (random bytes as text and
// binary frames, truncated, huge and deeply nested JSON, every command with
// members of every wrong type, ids and paths with NUL, "..", separators,
// long and non-UTF-8 texts, commands in any order) and drives a running
// server with them over several WebSocket connections, in bursts, probing
// after each burst that it still answers. Between rounds it reads the
// server's resident memory, descriptors and threads from /proc.
//
// The same seed gives the same messages. One object per run, used from one
// thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/ProcessFigures.h"

namespace support {

class ProtocolFuzzer {
 public:
  struct Message {
    std::string payload;
    bool binary = false;
  };

  // `files` are real files the commands may name; `url` the upload URL
  // that a well-formed init gives.
  ProtocolFuzzer(uint64_t seed, std::vector<std::string> files, std::string url);

  Message next();
  // A well-formed init with the upload URL, a random block size and a few
  // random further keys.
  std::string initCommand();

 private:
  uint64_t below(uint64_t n) { return n == 0 ? 0 : random_() % n; }
  bool chance(int percent) { return below(100) < static_cast<uint64_t>(percent); }
  std::string randomBytes(size_t size);
  std::string nastyText();
  std::string nastyPath();
  std::string nastyId();
  std::string anyValue(int depth);
  std::string command();
  std::string config();

  std::mt19937_64 random_;
  std::vector<std::string> files_;
  std::string url_;
  std::vector<std::string> ids_;
};

struct FuzzOptions {
  uint64_t seed = 1;
  uint64_t messages = 100000;
  int rounds = 4;
  int connections = 4;
  int burst = 2000;
  uint16_t port = 0;
  pid_t pid = 0;
  std::vector<std::string> files;  // real files for the commands
  std::string url;                 // upload URL
  std::string probeFile;           // a file add_file answers for
  // The baseline of a benchmark: the same runner sending only the command
  // that does nothing ({"name":"stop_queue"}).
  bool plainOnly = false;
};

struct FuzzFigures {
  uint64_t sent = 0;
  double seconds = 0;
  ProcessFigures start;
  std::vector<ProcessFigures> afterRound;  // once the round's connections closed and jobs ended
  long peakRssKib = 0;
  std::string failure;  // empty when every probe was answered
};

// Runs the fuzz against the server at options.port (process options.pid).
// False, with figures->failure saying why, when the server exits or a probe
// goes unanswered for 5 s.
bool runProtocolFuzz(const FuzzOptions& options, FuzzFigures* figures);

}  // namespace support
