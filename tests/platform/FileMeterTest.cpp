#include "platform/FileMeter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Encoding.h"
#include "platform/File.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Measuring without opening tells what opening would: a size for every file
// that openRead opens, -1 for everything it refuses, whichever folder the
// meter looked into before.
TEST(FileMeterTest, ReadableSizeIsTheSizeOfWhatOpenReadOpens) {
  support::TempDir dir;
  const auto at = [&](const std::string& name) { return dir.file(name); };
  fs::create_directories(at("sub/deeper"));
  std::ofstream(at("f")) << "abcdefghij";
  std::ofstream(at("empty"));
  std::ofstream(at("sub/g")) << "abc";
  std::ofstream(at("unreadable")) << "abc";
  fs::permissions(at("unreadable"), fs::perms::none);
  std::ofstream(at("big"));
  fs::resize_file(at("big"), 5368709121LL);
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
  fs::create_symlink(at("f"), at("link"));
  fs::create_symlink(at("fifo"), at("fifo-link"));
  fs::create_symlink(at("nowhere"), at("dangling"));
  fs::create_symlink(at("sub"), at("sub-link"));
  const std::vector<std::wstring> paths = {
      dir.wfile("f"),         dir.wfile("sub/g"),       dir.wfile("empty"),     dir.wfile("sub/deeper"),
      dir.wfile("unreadable"), dir.wfile("big"),        dir.wfile("fifo"),      dir.wfile("sub"),
      dir.wfile("link"),      dir.wfile("fifo-link"),   dir.wfile("dangling"),  dir.wfile("absent"),
      dir.wfile("absent/x"),  dir.wfile("f/x"),         dir.wfile("sub-link/g"), dir.wfile("sub/"),
      dir.wfile("f") + std::wstring(1, L'\0') + L"x",  L"",  L"/dev/zero",        L"relative-absent",
  };
  platform::FileMeter meter;
  for (int round = 0; round < 2; ++round) {
    for (const std::wstring& path : paths) {
      const platform::File opened = platform::File::openRead(path);
      EXPECT_EQ(meter.readableSize(platform::toUtf8(path)), opened.isOpen() ? opened.size() : -1)
          << fs::path(path).string();
    }
  }
  EXPECT_EQ(meter.readableSize(dir.file("big")), 5368709121LL);
  EXPECT_EQ(meter.readableSize(dir.file("sub-link/g")), 3);
}

// Malformed UTF-8 names the path its wide text would, with U+FFFD, never
// the file of those raw bytes.
TEST(FileMeterTest, MalformedTextMeasuresThePathItReadsAs) {
  support::TempDir dir;
  std::ofstream(dir.file("bad\xff")) << "raw bytes";
  std::ofstream(dir.file("bad\xef\xbf\xbd")) << "ab";
  platform::FileMeter meter;
  EXPECT_EQ(meter.readableSize(dir.file("bad\xff")), 2);
  EXPECT_EQ(meter.readableSize(dir.file("bad\xff\xfe")), -1);
}

}  // namespace
