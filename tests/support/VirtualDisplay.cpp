#include "support/VirtualDisplay.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/ChildProcess.h"

extern char** environ;

namespace support {
namespace {

pid_t spawn(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Reaps the child. A wait interrupted by a signal is repeated; a child ended by a signal gives -1,
// as it has no exit code.
int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The server's keeper: a process of its own, in a process group of its own,
// that starts Xvfb and ends it as soon as the test process lets go of
// `lifeFd` (the destructor closes it; the kernel closes it when the test
// exits, aborts or is killed, SIGKILL included). Xvfb dies with the keeper
// (PR_SET_PDEATHSIG), should the keeper itself be killed. Between fork and
// exit only async-signal-safe calls: the test may run threads.
pid_t startKeeper(const std::string& xvfb, int lifeFd, int readyFd) {
  static const char* const argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24",
                                     "-nolisten", "tcp", "-noreset", nullptr};
  // Above the descriptors the keeper arranges, so no dup2 overwrites them.
  const int life = fcntl(lifeFd, F_DUPFD_CLOEXEC, 10);
  const int ready = fcntl(readyFd, F_DUPFD_CLOEXEC, 10);
  const pid_t parent = getpid();
  pid_t keeper = life >= 0 && ready >= 0 ? fork() : -1;
  if (keeper == 0) {
    setpgid(0, 0);
    const int devNull = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) dup2(devNull, fd);
    dup2(ready, 3);
    dup2(life, 4);
    syscall(SYS_close_range, 5, ~0U, 0);
    if (getppid() != parent) _exit(1);
    const pid_t keeperPid = getpid();
    const pid_t server = fork();
    if (server == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != keeperPid) _exit(1);
      close(4);
      execv(xvfb.c_str(), const_cast<char* const*>(argv));
      _exit(127);
    }
    close(3);
    char c;
    while (server > 0) {
      const ssize_t got = read(4, &c, 1);
      if (got == 0 || (got < 0 && errno != EINTR)) break;
    }
    if (server > 0) {
      kill(server, SIGTERM);
      // A server that does not end in time goes with the keeper (SIGALRM).
      alarm(10);
      int status = 0;
      while (waitpid(server, &status, 0) < 0 && errno == EINTR) {
      }
    }
    _exit(0);
  }
  if (life >= 0) close(life);
  if (ready >= 0) close(ready);
  return keeper;
}

}  // namespace

VirtualDisplay::VirtualDisplay() {
  const std::string xvfb = platform::ChildProcess::findOnPath("Xvfb");
  if (xvfb.empty()) {
    unavailable_ = "Xvfb is not installed (scripts/install-deps.sh --tests)";
    return;
  }
  int life[2];
  int ready[2];
  if (pipe2(life, O_CLOEXEC) != 0) {
    unavailable_ = "no pipe for Xvfb";
    return;
  }
  if (pipe2(ready, O_CLOEXEC) != 0) {
    close(life[0]);
    close(life[1]);
    unavailable_ = "no pipe for Xvfb";
    return;
  }
  // Xvfb picks a free display number itself and writes it to descriptor 3.
  keeper_ = startKeeper(xvfb, life[0], ready[1]);
  close(life[0]);
  close(ready[1]);
  lifeFd_ = life[1];
  std::string number;
  pollfd p{ready[0], POLLIN, 0};
  char c;
  while (keeper_ > 0 && poll(&p, 1, 10000) > 0 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
  close(ready[0]);
  if (number.empty()) {
    stop();
    unavailable_ = "Xvfb did not start";
    return;
  }
  name_ = ":" + number;
  setenv("DISPLAY", name_.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  // No accessibility bus here: GTK would wait for it.
  setenv("NO_AT_BRIDGE", "1", 1);
}

VirtualDisplay::~VirtualDisplay() { stop(); }

void VirtualDisplay::stop() {
  // The keeper ends the server once the last copy of this end is closed.
  if (lifeFd_ >= 0) close(lifeFd_);
  lifeFd_ = -1;
  if (keeper_ > 0) waitFor(keeper_);
  keeper_ = -1;
}

bool VirtualDisplay::installed(const std::vector<std::string>& programs) {
  for (const std::string& p : programs) {
    if (platform::ChildProcess::findOnPath(p).empty()) return false;
  }
  return true;
}

int VirtualDisplay::run(const std::vector<std::string>& argv) {
  pid_t pid = spawn(argv);
  return pid > 0 ? waitFor(pid) : -1;
}

std::string VirtualDisplay::output(const std::vector<std::string>& argv) {
  platform::ChildProcess::Result result = platform::ChildProcess::run(argv, 10000);
  return result.succeeded() ? result.output : std::string();
}

std::string VirtualDisplay::waitForWindow(const std::vector<std::string>& searchArgs, int timeoutMs) {
  std::vector<std::string> argv{"xdotool", "search", "--onlyvisible"};
  argv.insert(argv.end(), searchArgs.begin(), searchArgs.end());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The deadline is checked only between searches, so a slow search can run past it. xdotool
  // prints one window id per line; the first is taken.
  while (std::chrono::steady_clock::now() < deadline) {
    std::string found = output(argv);
    if (!found.empty()) return found.substr(0, found.find('\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::string();
}

bool VirtualDisplay::sendKeys(const std::string& window, const std::vector<std::string>& keys) {
  if (run({"xdotool", "windowfocus", "--sync", window}) != 0) return false;
  std::vector<std::string> argv{"xdotool", "key", "--clearmodifiers"};
  argv.insert(argv.end(), keys.begin(), keys.end());
  return run(argv) == 0;
}

bool VirtualDisplay::typeText(const std::string& window, const std::string& text) {
  if (run({"xdotool", "windowfocus", "--sync", window}) != 0) return false;
  return run({"xdotool", "type", "--delay", "5", "--clearmodifiers", text}) == 0;
}

bool VirtualDisplay::pressUntilClosed(const std::string& window, const std::vector<std::string>& keys) {
  // Up to 10 rounds of keys, each followed by 10 checks 100 ms apart. A non-zero exit of
  // getwindowname counts as the window being gone, also when the keys could not be sent because it
  // had closed already.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (!sendKeys(window, keys)) return run({"xdotool", "getwindowname", window}) != 0;
    for (int poll = 0; poll < 10; ++poll) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (run({"xdotool", "getwindowname", window}) != 0) return true;
    }
  }
  return false;
}

bool VirtualDisplay::enterPath(const std::string& window, const std::string& path) {
  return sendKeys(window, {"ctrl+l"}) && typeText(window, path) && pressUntilClosed(window, {"Return"});
}

bool VirtualDisplay::offerClipboard(const std::string& target, const std::string& content) {
  const std::string file = dir_.file("clipboard");
  // The temporary stream closes at the end of this statement, so the content is on file before
  // xclip reads it.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
  // xclip forks a process that owns the selection until it is replaced; it
  // takes the selection only after the first process has exited.
  if (run({"xclip", "-selection", "clipboard", "-t", target, "-i", file}) != 0) return false;
  // Reading the selection back shows when the new owner serves it; the pauses add up to 2.5
  // seconds.
  for (int poll = 0; poll < 50; ++poll) {
    if (output({"xclip", "-selection", "clipboard", "-o", "-t", target}) == content) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace support
