// A private Wine installation for one run of the control's tests: a fresh
// WINEPREFIX in a temporary folder, its server kept running for the run on
// a virtual display of its own (Wine's desktop is made once per server, so
// windows and dialogs need the display from the start), and the control
// registered in it. Programs run under it with their output
// sent to files (Wine's helper processes would otherwise hold the pipe of
// the first program open) and are killed when they overrun their time.
// One per test program, made on first use; not thread-safe.
#pragma once

#include <string>
#include <vector>

#include "support/TempDir.h"
#include "support/VirtualDisplay.h"

namespace support {

struct WineRun {
  int exitCode = -1;  // 124 or more: killed at its time limit
  std::string out;
  std::string err;
};

class WinePrefix {
 public:
  static WinePrefix& instance();
  ~WinePrefix();

  // Empty when the prefix is ready; otherwise why not.
  const std::string& unavailable() const { return unavailable_; }
  const std::string& path() const { return prefix_; }

  // Runs `args...` with the prefix under the Wine loader of the control's
  // width; `env` entries are "NAME=value".
  WineRun wine(const std::vector<std::string>& args, int timeoutSec = 120,
               const std::vector<std::string>& env = {}) const;
  // The same under another loader (the other width's).
  WineRun run(const std::string& loader, const std::vector<std::string>& args, int timeoutSec = 120,
              const std::vector<std::string>& env = {}) const;

  // The Windows form of a native absolute path (the prefix maps Z: to /).
  static std::string windowsPath(const std::string& nativePath);
  // A temporary folder for the files of one test.
  const TempDir& files() const { return files_; }

 private:
  WinePrefix();
  std::string shell(const std::string& command, int timeoutSec, const std::vector<std::string>& env,
                    WineRun* run) const;

  VirtualDisplay display_;
  TempDir dir_;
  TempDir files_;
  std::string prefix_;
  std::string unavailable_;
};

// Single-quoted for sh.
std::string shellQuote(const std::string& text);

}  // namespace support
