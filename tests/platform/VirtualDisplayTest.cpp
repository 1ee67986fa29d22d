// The tests' virtual display ends with the test process, however that
// process ends: its destructor, an exit that skips destructors, an abort, or
// a SIGKILL as a test runner sends when a test overruns its time.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/VirtualDisplay.h"

namespace {

using support::VirtualDisplay;

enum class End { kDestructor, kExitWithoutDestructors, kAbort, kKilled };

struct ProcessStat {
  std::string name;
  char state = 0;
  pid_t parent = 0;
};

// False when /proc has no such process.
bool readStat(pid_t pid, ProcessStat* out) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t open = line.find('(');
  const size_t close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size()) return false;
  out->name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 2));
  rest >> out->state >> out->parent;
  return true;
}

// False when no process has the id, or only its exit status is left.
bool running(pid_t pid) {
  ProcessStat stat;
  return readStat(pid, &stat) && stat.state != 'Z' && stat.state != 'X';
}

bool endsWithin(pid_t pid, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (running(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The Xvfb that a display started in `test` runs, at any depth below it.
pid_t serverUnder(pid_t test) {
  std::map<pid_t, ProcessStat> all;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    ProcessStat stat;
    if (readStat(std::stoi(name), &stat)) all.emplace(std::stoi(name), stat);
  }
  for (const auto& [pid, stat] : all) {
    if (stat.name != "Xvfb") continue;
    for (pid_t up = stat.parent; up > 1 && all.count(up) != 0; up = all[up].parent) {
      if (up == test) return pid;
    }
  }
  return 0;
}

// The child test process: starts a display, tells its name, and once told
// to go on (or its parent has gone) ends as asked.
[[noreturn]] void child(int out, int go, End end) {
  alarm(60);  // never outlives a broken test by long
  {
    VirtualDisplay display;
    const std::string line = display.name() + "\n";
    if (write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(3);
    char c;
    while (read(go, &c, 1) < 0 && errno == EINTR) {
    }
    switch (end) {
      case End::kDestructor:
        break;
      case End::kExitWithoutDestructors:
        _exit(0);
      case End::kAbort:
        signal(SIGABRT, SIG_DFL);
        abort();
      case End::kKilled:
        for (;;) pause();
    }
  }
  _exit(0);
}

TEST(VirtualDisplay, TheServerEndsWithTheTestProcess) {
  if (!VirtualDisplay::installed({"Xvfb"})) GTEST_SKIP() << "Xvfb is not installed";
  const struct {
    const char* what;
    End end;
  } cases[] = {
      {"destructor", End::kDestructor},
      {"exit without destructors", End::kExitWithoutDestructors},
      {"abort", End::kAbort},
      {"SIGKILL", End::kKilled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fds[2];
    int go[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      close(go[1]);
      child(fds[1], go[0], c.end);
    }
    close(fds[1]);
    close(go[0]);
    std::string name;
    char ch;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 30000) > 0 && read(fds[0], &ch, 1) == 1 && ch != '\n') name += ch;
    close(fds[0]);
    ASSERT_FALSE(name.empty()) << "the child's display did not start";
    const pid_t server = serverUnder(pid);
    EXPECT_GT(server, 0) << "no Xvfb for " << name;
    EXPECT_TRUE(running(server));
    if (c.end == End::kKilled) kill(pid, SIGKILL);
    close(go[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (c.end == End::kDestructor) {
      // The destructor returns once the server has gone.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_FALSE(running(server));
    }
    if (server > 0) {
      EXPECT_TRUE(endsWithin(server, std::chrono::seconds(15))) << "Xvfb " << server << " outlived its test";
    }
  }
}

}  // namespace
