// The child processes that the pickers and the clipboard run: arguments
// reach the program untouched, and every way a child can end is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/ChildProcess.h"

namespace {

using platform::ChildProcess;
using Args = std::vector<std::string>;

// Each argument after the format is text a shell would expand, split or interpret. printf repeats
// its format for every remaining argument, so the output shows each one followed by a bar, and a
// split or dropped argument would move the bars.
TEST(ChildProcess, PassesArgumentsAsTheyAreWithoutAShell) {
  const Args argv{"printf", "%s|", "$(touch /tmp/tvrl-never)", "a b", "'q'", ";", "*"};
  ChildProcess::Result r = ChildProcess::run(argv);
  ASSERT_TRUE(r.started);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "$(touch /tmp/tvrl-never)|a b|'q'|;|*|");
  // A shell would have run the substitution and created this file.
  EXPECT_FALSE(std::filesystem::exists("/tmp/tvrl-never"));
}

TEST(ChildProcess, ReportsExitCodesMissingProgramsTimeoutsAndLongOutput) {
  ChildProcess::Result failed = ChildProcess::run({"sh", "-c", "echo partial; exit 3"});
  EXPECT_TRUE(failed.exited);
  EXPECT_EQ(failed.exitCode, 3);
  EXPECT_EQ(failed.output, "partial\n");
  EXPECT_FALSE(failed.succeeded());

  ChildProcess::Result missing = ChildProcess::run({"tvrl-no-such-program"});
  EXPECT_FALSE(missing.started);
  EXPECT_FALSE(missing.exited);

  auto start = std::chrono::steady_clock::now();
  // The child would sleep for 30 s, so returning within 5 s proves that the timeout ended the
  // wait.
  ChildProcess::Result hung = ChildProcess::run({"sleep", "30"}, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(hung.started);
  EXPECT_FALSE(hung.exited) << "killed at the timeout";

  // yes writes without end, so the output limit of 1000 bytes has to stop it; the kept output is
  // exactly that long.
  ChildProcess::Result flood = ChildProcess::run({"yes"}, 0, 1000);
  EXPECT_TRUE(flood.truncated);
  EXPECT_FALSE(flood.exited);
  EXPECT_EQ(flood.output.size(), 1000u);
  EXPECT_FALSE(flood.succeeded()) << "a cut output is no answer";

  EXPECT_TRUE(ChildProcess::run({"true"}).succeeded());
  // An empty argument list names no program and is reported as not started.
  EXPECT_EQ(ChildProcess::run({}).started, false);
}

TEST(ChildProcess, ChildInheritsNoDescriptorButItsOutput) {
  int fds[2];
  // Both pipe ends survive an exec, so they stay out of the child only if run closes them there.
  ASSERT_EQ(pipe(fds), 0);  // deliberately without close-on-exec
  ChildProcess::Result r = ChildProcess::run({"sh", "-c", "ls /proc/self/fd"});
  close(fds[0]);
  close(fds[1]);
  // 0, 1, 2 and the descriptor ls opens to read the folder.
  std::string listed = r.output;
  size_t lines = std::count(listed.begin(), listed.end(), '\n');
  EXPECT_LE(lines, 4u) << listed;
  // The write end is the one to look for: ls opens the folder on the lowest free number, usually
  // 3, which may equal the read end's number. The write end got a higher one.
  EXPECT_EQ(listed.find(std::to_string(fds[1]) + "\n"), std::string::npos) << listed;
}

TEST(ChildProcess, FindsProgramsOnPath) {
  EXPECT_FALSE(ChildProcess::findOnPath("sh").empty());
  EXPECT_TRUE(ChildProcess::findOnPath("tvrl-no-such-program").empty());
  EXPECT_TRUE(ChildProcess::findOnPath("/bin/sh").empty()) << "only names are searched";
  EXPECT_TRUE(ChildProcess::findOnPath("").empty());
}

}  // namespace
