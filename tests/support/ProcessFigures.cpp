/*
 * Samples a process through its /proc entries and polls until its descriptors and threads are back
 * at an earlier level. Memory plays no part in that wait.
 */
#include "support/ProcessFigures.h"

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace support {
namespace {

// The leading line break ties the key to the start of a line, and the 2 skips that break and the
// colon. "VmRSS:    1234 kB" gives 1234, as strtol passes over blanks and stops at the unit; a
// missing key gives 0.
long statusField(const std::string& status, const std::string& key) {
  const size_t at = status.find("\n" + key + ":");
  if (at == std::string::npos) return 0;
  return std::strtol(status.c_str() + at + key.size() + 2, nullptr, 10);
}

}  // namespace

bool readProcessFigures(pid_t pid, ProcessFigures* out) {
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream in(base + "/status");
  if (!in) return false;
  std::stringstream text;
  // The added line break lets statusField match the first line as well.
  text << "\n" << in.rdbuf();
  const std::string status = text.str();
  out->rssKib = statusField(status, "VmRSS");
  out->peakRssKib = statusField(status, "VmHWM");
  out->threads = static_cast<int>(statusField(status, "Threads"));
  // Reset because settleProcess passes the same object again on each poll.
  out->descriptors = 0;
  DIR* dir = ::opendir((base + "/fd").c_str());
  if (!dir) return false;
  while (const dirent* entry = ::readdir(dir)) out->descriptors += entry->d_name[0] != '.';
  ::closedir(dir);
  return true;
}

ProcessFigures settleProcess(pid_t pid, const ProcessFigures& start) {
  ProcessFigures now;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (readProcessFigures(pid, &now) && std::chrono::steady_clock::now() < deadline &&
         (now.descriptors > start.descriptors || now.threads > start.threads)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return now;
}

}  // namespace support
