/*
 * Launches a server binary with posix_spawn and follows it by polling: its output goes to two
 * files that are reread whole on each check, and its end is noticed by a non-blocking waitpid.
 * pid_ is the shared state: positive from a successful spawn until the child is reaped, -1
 * otherwise. start() builds on spawn() and adds port choice and the wait for the listening line,
 * while stop() and kill() send a signal and then rely on waitExit() to reap. Variables and the
 * runtime directory are read at spawn time, so setting them later does not reach a running child.
 */
#include "support/ServerProcess.h"

#include "support/ProcessFigures.h"
#include "support/TestHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace support {
namespace {

using Clock = std::chrono::steady_clock;

// Polls `done` every 5 ms; false when it still does not hold after timeoutMs.
template <typename Done>
bool waitUntil(Done done, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // The condition is tested before the clock, so even a timeout of 0 gives it one try.
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// ownRuntime_ is declared before runtimeDir_ and so is built first; the path is read from a
// directory that already exists.
ServerProcess::ServerProcess()
    : ownRuntime_(std::make_unique<TempDir>()), runtimeDir_(ownRuntime_->path()) {}

ServerProcess::~ServerProcess() { stop(); }

std::string ServerProcess::binaryPath() { return std::string(TVRL_BINARY_DIR) + "/edge/brd6.svr"; }

uint16_t ServerProcess::freePort() { return freeLoopbackPort(); }

void ServerProcess::setEnv(const std::string& name, const std::string& value) {
  env_[name] = value;
}

void ServerProcess::setRuntimeDir(const std::string& dir) { runtimeDir_ = dir; }

bool ServerProcess::spawn(const std::vector<std::string>& args) {
  if (pid_ > 0) {
    failure_ = "already running";
    return false;
  }
  std::vector<std::string> argStrings{binaryPath()};
  argStrings.insert(argStrings.end(), args.begin(), args.end());

  std::map<std::string, std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string pair(*entry);
    const size_t equals = pair.find('=');
    // Splits at the first '=', so "A=b=c" becomes name "A" with value "b=c".
    if (equals != std::string::npos) environment[pair.substr(0, equals)] = pair.substr(equals + 1);
  }
  environment["XDG_RUNTIME_DIR"] = runtimeDir_;
  // Applied last, so a variable from setEnv() replaces the inherited one and even XDG_RUNTIME_DIR.
  for (const auto& [name, value] : env_) environment[name] = value;
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : environment) envStrings.push_back(name + "=" + value);

  std::vector<char*> argv;
  // argv and envp only point into the strings of argStrings and envStrings; neither vector may
  // change between here and the spawn.
  for (std::string& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& pair : envStrings) envp.push_back(pair.data());
  envp.push_back(nullptr);

  const std::string out = files_.file("stdout");
  const std::string err = files_.file("stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // O_TRUNC empties the file on each spawn, so a retry in start() cannot mistake an earlier
  // attempt's output for its own.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  pid_t pid = -1;
  const int result = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    failure_ = "cannot run " + argStrings[0];
    return false;
  }
  pid_ = pid;
  exitCode_ = -1;
  return true;
}

// The timeout counts anew for each attempt. Only a child that exits early leads to another try
// with a new port; a failed spawn or a timeout ends the loop at once.
bool ServerProcess::start(const std::vector<std::string>& extraArgs, int timeoutMs) {
  // A free port can be taken by someone else before the child binds it:
  // try a few.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = freePort();
    std::vector<std::string> args{"ws://localhost:" + std::to_string(port_) + "/"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    if (!spawn(args)) return false;
    // The newline closes the number: without it, waiting for port 4321 would also match a line for
    // port 43210.
    const std::string ready = "listening on 127.0.0.1:" + std::to_string(port_) + "\n";
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
      if (output().find(ready) != std::string::npos) return true;
      if (reaped()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Still positive means the deadline passed; reaped() would have set it to -1.
    if (pid_ > 0) {
      failure_ = "brd6.svr did not listen in time; output: " + output() + errors();
      stop();
      return false;
    }
    failure_ = "brd6.svr exited with " + std::to_string(exitCode_) + ": " + errors();
  }
  return false;
}

// Call only while pid_ is positive: waitpid(-1) would collect any child of the test process.
bool ServerProcess::reaped() {
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
  pid_ = -1;
  // A child ended by SIGKILL (9) gives 137, by SIGTERM (15) 143.
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

int ServerProcess::waitExit(int timeoutMs) {
  // A child already collected keeps its code, so repeated calls return the same value.
  if (pid_ <= 0) return exitCode_;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (reaped()) return exitCode_;
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ServerProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Real codes are never negative, so -1 here can only mean that the child still runs.
  if (waitExit(5000) == -1) kill();
}

void ServerProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  // SIGKILL needs no grace period; this wait collects the child so that no zombie stays and pid_
  // is reset.
  waitExit(60000);
}

std::string ServerProcess::output() const { return readWhole(files_.file("stdout")); }

std::string ServerProcess::errors() const { return readWhole(files_.file("stderr")); }

std::string ServerProcess::sanitizerReports() const {
  const std::string text = errors();
  std::string reports;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline still counts.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.find("runtime error:") != std::string::npos || line.find("Sanitizer") != std::string::npos) {
      reports += line + "\n";
    }
    start = end + 1;
  }
  return reports;
}

bool ServerProcess::waitForOutput(const std::string& text, int timeoutMs) const {
  return waitUntil([&] { return output().find(text) != std::string::npos; }, timeoutMs);
}

size_t ServerProcess::threadCount() const {
  ProcessFigures figures;
  if (pid_ <= 0 || !readProcessFigures(pid_, &figures)) return 0;
  return static_cast<size_t>(figures.threads);
}

// A child that has ended counts as 0 threads, so the wait then succeeds for any count.
bool ServerProcess::waitForThreads(size_t count, int timeoutMs) const {
  return waitUntil([&] { return threadCount() <= count; }, timeoutMs);
}

}  // namespace support
