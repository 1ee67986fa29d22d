#include "platform/HostPaths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/DirectoryList.h"
#include "platform/Encoding.h"
#include "platform/File.h"
#include "platform/FileMeter.h"
#include "support/TempDir.h"

namespace {

// A host whose paths are Windows paths on drive X:, which is the test
// folder; any other drive names nothing.
class HostPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir(dir_.file("sub").c_str(), 0700);
    std::ofstream(dir_.file("sub/a.txt")) << "a";
    const std::string root = dir_.file("");
    platform::setHostPaths(
        [root](const std::wstring& path, std::string* native) {
          if (path.rfind(L"X:", 0) != 0) return path[0] == L'/' ? (*native = platform::toUtf8(path), true) : false;
          std::string rest = platform::toUtf8(path.substr(2));
          for (char& c : rest)
            if (c == '\\') c = '/';
          *native = root + rest;
          return true;
        },
        true);
  }
  void TearDown() override { platform::setHostPaths(nullptr, false); }

  support::TempDir dir_;
};

TEST_F(HostPathsTest, PathsReachTheOsThroughTheHostsRule) {
  struct Case {
    const wchar_t* path;
    bool exists;
    bool directory;
  };
  const Case cases[] = {
      {L"X:\\sub\\a.txt", true, false}, {L"X:/sub/a.txt", true, false}, {L"X:\\sub", true, true},
      {L"X:\\sub\\b.txt", false, false}, {L"Y:\\sub\\a.txt", false, false},
  };
  platform::FileMeter meter;
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.path));
    EXPECT_EQ(platform::File::exists(c.path), c.exists);
    EXPECT_EQ(platform::File::isDirectory(c.path), c.directory);
    // A stored path is measured through the rule too.
    EXPECT_EQ(meter.readableSize(platform::toUtf8(c.path)), c.exists && !c.directory ? 1 : -1);
  }
  // A native path the rule passes on still names its file.
  EXPECT_TRUE(platform::File::exists(dir_.wfile("sub/a.txt")));
  std::vector<platform::DirectoryEntry> entries;
  ASSERT_TRUE(platform::listDirectory(L"X:\\sub", entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, L"a.txt");
}

TEST_F(HostPathsTest, WindowsPathsSeparateAndJoinWithBackslashes) {
  EXPECT_TRUE(platform::isPathSeparator(L'\\'));
  EXPECT_TRUE(platform::isPathSeparator(L'/'));
  EXPECT_EQ(platform::childPath(L"X:\\sub", L"a.txt"), L"X:\\sub\\a.txt");
  EXPECT_EQ(platform::childPath(L"X:\\sub\\", L"a.txt"), L"X:\\sub\\a.txt");
  EXPECT_EQ(platform::childPath(L"X:/sub/", L"a.txt"), L"X:/sub/a.txt");

  // Without a host rule "\" is an ordinary character and paths go as they are.
  platform::setHostPaths(nullptr, false);
  EXPECT_FALSE(platform::isPathSeparator(L'\\'));
  EXPECT_EQ(platform::childPath(L"/data\\x", L"a.txt"), L"/data\\x/a.txt");
  EXPECT_FALSE(platform::File::exists(L"X:\\sub\\a.txt"));
}

}  // namespace
