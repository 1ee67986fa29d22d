#include "platform/File.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

class FileTest : public ::testing::Test {
 protected:
  std::wstring path(const std::string& name) const { return dir_.wfile(name); }
  std::string at(const std::string& name) const { return dir_.file(name); }

  support::TempDir dir_;
};

TEST_F(FileTest, ReadsWhatWasWrittenThroughALink) {
  {
    platform::File out = platform::File::create(path("data"));
    ASSERT_TRUE(out.isOpen());
    ASSERT_TRUE(out.writeAll("0123456789", 10));
  }
  fs::create_symlink(at("data"), at("link"));
  platform::File in = platform::File::openRead(path("link"));
  ASSERT_TRUE(in.isOpen());
  EXPECT_EQ(in.size(), 10);
  char buffer[16] = {};
  EXPECT_EQ(in.read(buffer, sizeof buffer), 10);  // asks for more than there is
  EXPECT_STREQ(buffer, "0123456789");
  EXPECT_EQ(in.read(buffer, sizeof buffer), 0);
}

TEST_F(FileTest, ReadAtLeavesThePositionAndStopsAtTheEnd) {
  std::ofstream(at("f")) << "abcdefghij";
  platform::File file = platform::File::openRead(path("f"));
  ASSERT_TRUE(file.isOpen());
  const struct {
    int64_t offset;
    size_t length;
    int64_t got;
    const char* text;
  } cases[] = {{0, 3, 3, "abc"}, {7, 10, 3, "hij"}, {10, 4, 0, ""}, {20, 4, 0, ""}, {-1, 4, -1, ""}};
  for (const auto& c : cases) {
    char buffer[16] = {};
    EXPECT_EQ(file.readAt(c.offset, buffer, c.length), c.got) << c.offset;
    EXPECT_STREQ(buffer, c.text) << c.offset;
  }
  char first[3] = {};
  EXPECT_EQ(file.read(first, 2), 2);  // the position is still at the start
  EXPECT_STREQ(first, "ab");
}

TEST_F(FileTest, RefusesEverythingButRegularFiles) {
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
  fs::create_directory(at("folder"));
  fs::create_symlink(at("fifo"), at("fifo-link"));
  fs::create_symlink(at("nowhere"), at("dangling"));
  for (const char* name : {"fifo", "folder", "fifo-link", "absent"}) {
    EXPECT_FALSE(platform::File::openRead(path(name)).isOpen()) << name;
  }
  for (const char* name : {"fifo", "folder", "fifo-link", "dangling", "absent/x"}) {
    EXPECT_FALSE(platform::File::create(path(name)).isOpen()) << name;
  }
  EXPECT_FALSE(platform::File::openRead(L"/dev/zero").isOpen());
  EXPECT_FALSE(platform::File::create(L"/dev/null").isOpen());
  EXPECT_FALSE(platform::File::openRead(L"").isOpen());
  EXPECT_FALSE(fs::exists(at("nowhere")));  // a dangling link is not followed to create
}

TEST_F(FileTest, ClosedFileReportsFailure) {
  platform::File none;
  EXPECT_FALSE(none.isOpen());
  EXPECT_EQ(none.size(), -1);
  char c;
  EXPECT_EQ(none.read(&c, 1), -1);
  EXPECT_EQ(none.readAt(0, &c, 1), -1);
  EXPECT_FALSE(none.writeAll("x", 1));
}

TEST_F(FileTest, MoveHandsOverTheDescriptor) {
  std::ofstream(at("f")) << "abc";
  platform::File a = platform::File::openRead(path("f"));
  platform::File b = std::move(a);
  EXPECT_FALSE(a.isOpen());
  ASSERT_TRUE(b.isOpen());
  EXPECT_EQ(b.size(), 3);
  a = std::move(b);
  EXPECT_TRUE(a.isOpen());
  EXPECT_FALSE(b.isOpen());
}

}  // namespace
