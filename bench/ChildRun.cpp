/*
 * Measures time and memory of a piece of work. In inChild() the forked child reads its own growth
 * from /proc and sends it through a pipe behind the work's text; finishChild() drains the pipe,
 * reaps the child and adds time and peak, and inChild() then splits the reply. inProcess() takes
 * its figures directly, so its peak covers the whole process.
 */
#include "bench/ChildRun.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace bench {

double kibToMiB(long kib) { return static_cast<double>(kib) / 1024.0; }

long statusKib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length);
  }
  return -1;
}

Run finishChild(pid_t pid, int fd, std::chrono::steady_clock::time_point start) {
  Run run;
  char buffer[4096];
  // Reading to the end comes before the wait: a child with more output than the pipe holds would
  // block in its write and never exit.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    run.text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.peakMiB = kibToMiB(usage.ru_maxrss);
  return run;
}

Run inChild(const std::function<std::string()>& work) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return Run();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return Run();
  if (pid == 0) {
    ::close(pipeFds[0]);
    // The value 5 makes the kernel reset VmHWM to the present resident size.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKib("VmRSS:");
    const std::string text = work();
    const long peak = statusKib("VmHWM:");
    const std::string reply = text + " " + std::to_string(peak >= 0 && before >= 0 ? peak - before : -1);
    const bool sent = ::write(pipeFds[1], reply.data(), reply.size()) == static_cast<ssize_t>(reply.size());
    // _exit() skips the exit handlers and stdio buffers copied from the parent, whose pending
    // output would otherwise appear twice.
    _exit(sent && !text.empty() ? 0 : 1);
  }
  ::close(pipeFds[1]);
  Run run = finishChild(pid, pipeFds[0], start);
  // The text may hold spaces itself, so the last one counts: "a b 2048" gives the text "a b" and a
  // growth of 2 MiB.
  const size_t space = run.text.rfind(' ');
  if (space != std::string::npos) {
    const long growth = std::atol(run.text.c_str() + space + 1);
    if (growth >= 0) run.growthMiB = kibToMiB(growth);
    run.text.resize(space);
  }
  return run;
}

Run inProcess(const std::function<std::string()>& work) {
  Run run;
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = statusKib("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  run.text = work();
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long peak = statusKib("VmHWM:");
  run.peakMiB = kibToMiB(peak);
  if (peak >= 0 && before >= 0) run.growthMiB = kibToMiB(peak - before);
  run.ok = !run.text.empty();
  return run;
}

long vmHwmKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

}  // namespace bench
