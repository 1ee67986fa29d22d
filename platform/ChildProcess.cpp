/*
 * Starts a program with its standard output tied to a pipe, reads the pipe until it ends, the time
 * is up or the limit is passed, then waits for the child and reports how it ended. The order
 * matters: the parent's write end is closed before reading starts, and the read end before the
 * wait. findOnPath lets a caller learn beforehand whether a program is there.
 */
#include "platform/ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Waits for the child, retrying interrupted waits. False when the child is
// not ours to wait for (SIGCHLD ignored by someone else).
bool reap(pid_t pid, int* status) {
  for (;;) {
    if (waitpid(pid, status, 0) == pid) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

ChildProcess::Result ChildProcess::run(const std::vector<std::string>& argv, int timeoutMs,
                                       size_t maxOutput) {
  Result result;
  if (argv.empty()) return result;

  int fds[2];
  // Close-on-exec keeps both ends out of programs that other threads start meanwhile; the dup2
  // onto standard output below clears the flag for that copy.
  if (pipe2(fds, O_CLOEXEC) != 0) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Sockets of the server must not outlive it in a dialog left open.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  // The child starts with default signal handling whatever the server set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Ignored signals stay ignored across exec, so they have to be reset by name.
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  sigset_t noMask;
  sigemptyset(&noMask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &noMask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // While this copy of the write end is open, the read loop would not see the end of the output.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return result;
  }
  result.started = true;

  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  bool killed = false;
  char buffer[65536];
  for (;;) {
    int waitMs = -1;
    if (timeoutMs > 0) {
      // Computed anew each round, so output that trickles in does not extend the deadline. Past it
      // the wait is 0, since a negative value would make poll wait without limit.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
      waitMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    pollfd p{fds[0], POLLIN, 0};
    int ready = poll(&p, 1, waitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Cannot wrap, as output stays within maxOutput. With a limit of 100 and 90 bytes held, a read
    // of 20 keeps 10 and marks the result truncated; output of exactly 100 is not truncated.
    size_t room = maxOutput - result.output.size();
    if (static_cast<size_t>(n) > room) {
      result.output.append(buffer, room);
      result.truncated = true;
      // Nobody reads the rest: stop the child instead of blocking it.
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    result.output.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);

  int status = 0;
  // A killed child is still waited for, so it leaves no zombie, but exited stays false for it.
  if (reap(pid, &status) && !killed && WIFEXITED(status)) {
    result.exited = true;
    result.exitCode = WEXITSTATUS(status);
  }
  return result;
}

std::string ChildProcess::findOnPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::string();
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The <= lets a trailing colon count as an empty entry, which means the current directory:
  // "/bin:" tries /bin and then ".".
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    struct stat st;
    // Directories can carry execute permission too, hence the test for a regular file.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return std::string();
}

}  // namespace platform
