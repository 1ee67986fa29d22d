/*
 * Runs programs in a private Wine prefix by building shell command lines and reading exit code and
 * output back into a WineRun. The constructor starts the server, sets up the prefix and registers
 * the module, in that order, and stops at the first failure with the reason in unavailable_.
 * Setup, teardown and wine() all go through shell(), which adds the environment, time limit and
 * redirections.
 */
#include "activex/WinePrefix.h"

#include <cstdlib>

#include <sys/stat.h>
#include <sys/wait.h>

#include "support/LargeFiles.h"

namespace support {

namespace {

// The loader of 64-bit programs: with the 32-bit loader installed, plain
// `wine` is that one.
std::string loader() {
  struct stat info;
  return ::stat("/usr/lib/wine/wine64", &info) == 0 ? "/usr/lib/wine/wine64" : "wine";
}

}  // namespace

// A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'. Empty text still yields one (empty)
// argument.
std::string shellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

WinePrefix& WinePrefix::instance() {
  static WinePrefix prefix;
  return prefix;
}

WinePrefix::WinePrefix() : prefix_(dir_.file("prefix")) {
  WineRun run;
  if (!display_.unavailable().empty()) {
    unavailable_ = "no virtual display: " + display_.unavailable();
    return;
  }
  ::mkdir(prefix_.c_str(), 0700);
  // A persistent server for the whole run: later programs find it running
  // instead of each starting (and inheriting the output of) their own.
  shell("wineserver -p", 60, {}, &run);
  if (run.exitCode != 0) {
    unavailable_ = "wineserver cannot start: " + run.err;
    return;
  }
  shell(loader() + " wineboot -i", 180, {}, &run);
  if (run.exitCode != 0) {
    unavailable_ = "wineboot failed: " + run.err;
    return;
  }
  run = wine({"regsvr32", "/s", TVRL_ACTIVEX_MODULE});
  if (run.exitCode != 0) unavailable_ = "regsvr32 failed: " + run.out + run.err;
}

// The body runs before the members are destroyed, so the display and the folder that shell()
// writes to still exist while the server stops.
WinePrefix::~WinePrefix() {
  WineRun run;
  shell("wineserver -k", 30, {}, &run);
}

std::string WinePrefix::windowsPath(const std::string& nativePath) {
  std::string out = "Z:";
  for (char c : nativePath) out += c == '/' ? '\\' : c;
  return out;
}

WineRun WinePrefix::wine(const std::vector<std::string>& args, int timeoutSec,
                         const std::vector<std::string>& env) const {
  std::string command = loader();
  for (const std::string& arg : args) command += " " + shellQuote(arg);
  WineRun run;
  shell(command, timeoutSec, env, &run);
  return run;
}

std::string WinePrefix::shell(const std::string& command, int timeoutSec, const std::vector<std::string>& env,
                              WineRun* run) const {
  static int serial = 0;
  const std::string out = dir_.file("out" + std::to_string(serial));
  const std::string err = dir_.file("err" + std::to_string(serial++));
  std::string line = "env WINEPREFIX=" + shellQuote(prefix_) + " WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=";
  for (const std::string& entry : env) line += " " + shellQuote(entry);
  // `command` goes in unquoted, so callers quote its arguments. timeout sends TERM at the limit
  // and KILL five seconds later.
  line += " timeout -k 5 " + std::to_string(timeoutSec) + " " + command + " >" + shellQuote(out) + " 2>" +
          shellQuote(err) + " </dev/null";
  const int status = std::system(line.c_str());
  // -1 means the shell itself did not exit normally.
  run->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run->out = readWholeFile(out);
  run->err = readWholeFile(err);
  return run->out;
}

}  // namespace support
