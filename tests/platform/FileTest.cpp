/*
 * Tests platform::File on real files in a temporary directory: opening, reading, writing, moving,
 * and the calls that work on a path. Many cases check refusals, as for FIFOs, folders, devices,
 * links and names with a NUL, and then look at the directory to see that nothing was changed or
 * created. Setup and checks go through the standard library and POSIX, so that an error in File
 * can't hide itself.
 */
#include "platform/File.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/FileMapping.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fixture of its own and so its own directory. path() gives the wide name that
// File takes, at() the narrow name of the same entry for the standard library and POSIX calls.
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
  // The 16 zeroed bytes leave a NUL behind the 10 that are read, which the string comparison
  // needs.
  char buffer[16] = {};
  EXPECT_EQ(in.read(buffer, sizeof buffer), 10);  // asks for more than there is
  EXPECT_STREQ(buffer, "0123456789");
  EXPECT_EQ(in.read(buffer, sizeof buffer), 0);
}

TEST_F(FileTest, ReadAtLeavesThePositionAndStopsAtTheEnd) {
  // The temporary stream is closed at the end of the statement, so the content is in the file
  // before it is opened below.
  std::ofstream(at("f")) << "abcdefghij";
  platform::File file = platform::File::openRead(path("f"));
  ASSERT_TRUE(file.isOpen());
  // Reading 10 bytes at offset 7 of a 10-byte file gives the 3 that are left, "hij". At the end or
  // past it the result is 0, which is no error; a negative offset gives -1.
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
  // A plain open of a FIFO waits for the other end, so the refusal must also come without
  // blocking; otherwise the test hangs here.
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
  fs::create_directory(at("folder"));
  fs::create_symlink(at("fifo"), at("fifo-link"));
  fs::create_symlink(at("nowhere"), at("dangling"));
  for (const char* name : {"fifo", "folder", "fifo-link", "absent"}) {
    EXPECT_FALSE(platform::File::openRead(path(name)).isOpen()) << name;
  }
  // "absent/x" stands for a file in a missing folder: create makes the file, not the folders above
  // it.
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
  // A file that is not open answers -1, which callers can tell from the 0 of an empty file or of
  // the end.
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
  // The moved-from object is queried on purpose: it must count as closed, so that just one of the
  // two owns the descriptor.
  EXPECT_FALSE(a.isOpen());
  ASSERT_TRUE(b.isOpen());
  EXPECT_EQ(b.size(), 3);
  // Move assignment into a closed object must make it usable again and close the source in the
  // same way.
  a = std::move(b);
  EXPECT_TRUE(a.isOpen());
  EXPECT_FALSE(b.isOpen());
}

}  // namespace

namespace {

// Reads without platform::File. A missing file gives an empty string just as an empty one does, so
// absence is checked with fs::exists.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The kernel cuts a path at its first NUL: each operation on "<f>\0x" would
// act on <f>. Every one must fail instead and leave <f> alone.
TEST_F(FileTest, APathHoldingANulNamesNothing) {
  std::ofstream(at("f"), std::ios::binary) << "keep";
  fs::create_directory(at("d"));
  // The NUL is added as a string of length 1; as part of a literal it would end the text that is
  // appended.
  const std::wstring cutFile = path("f") + std::wstring(1, L'\0') + L"x";
  const std::wstring cutFolder = path("d") + std::wstring(1, L'\0');
  const std::wstring target = path("renamed");
  // The calls run while the table is filled, in the order listed and before the first check. The
  // state of the directory is looked at after all of them.
  const struct {
    const char* operation;
    bool done;
  } cases[] = {
      {"openRead", platform::File::openRead(cutFile).isOpen()},
      {"create", platform::File::create(cutFile).isOpen()},
      {"openReadWrite", platform::File::openReadWrite(cutFile).isOpen()},
      {"createNew", platform::File::createNew(path("new") + std::wstring(1, L'\0')).isOpen()},
      {"replace", platform::File::replace(cutFile, "bad", 3)},
      {"pathExists", platform::File::exists(cutFile)},
      {"isDirectory", platform::File::isDirectory(cutFolder)},
      {"removeFile", platform::File::remove(cutFile)},
      {"renamePath from", platform::File::rename(cutFile, target)},
      {"renamePath to", platform::File::rename(path("absent"), cutFile)},
  };
  for (const auto& c : cases) EXPECT_FALSE(c.done) << c.operation;
  std::shared_ptr<const platform::FileMapping> mapping;
  int64_t size = -1;
  EXPECT_EQ(platform::FileMapping::open(cutFile, &mapping, &size), platform::FileMapping::Status::kOpenFailed);
  // Unchanged content shows that neither create, replace nor remove reached the file with the
  // shortened name.
  EXPECT_EQ(readAll(at("f")), "keep");
  EXPECT_TRUE(fs::is_directory(at("d")));
  EXPECT_FALSE(fs::exists(at("renamed")));
  EXPECT_FALSE(fs::exists(at("new")));
  // Without the NUL the same calls work.
  EXPECT_TRUE(platform::File::exists(path("f")));
  EXPECT_TRUE(platform::File::isDirectory(path("d")));
  EXPECT_FALSE(platform::File::isDirectory(path("f")));
}

TEST_F(FileTest, ReplaceSwapsTheWholeFileAndNeverFollowsALink) {
  std::ofstream(at("victim"), std::ios::binary) << "precious";
  fs::create_symlink(at("victim"), at("state"));
  // Replace acts on the name "state" itself: the link gives way to a regular file and its target
  // keeps its content.
  ASSERT_TRUE(platform::File::replace(path("state"), "new record", 10));
  EXPECT_EQ(readAll(at("victim")), "precious");
  EXPECT_FALSE(fs::is_symlink(at("state")));
  EXPECT_EQ(readAll(at("state")), "new record");
  // The second round replaces a regular file, and the shorter "v2" must leave nothing of "new
  // record" behind.
  ASSERT_TRUE(platform::File::replace(path("state"), "v2", 2));
  EXPECT_EQ(readAll(at("state")), "v2");

  // What is no file or link stays as it is.
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
  fs::create_directory(at("folder"));
  for (const char* name : {"fifo", "folder", "absent/x"}) EXPECT_FALSE(platform::File::replace(path(name), "x", 1)) << name;
  EXPECT_TRUE(fs::is_fifo(at("fifo")));
  size_t entries = 0;
  // Adds 1 for each entry ending in ".tmp": neither the replaces that worked nor those refused may
  // leave a temporary file.
  for (const auto& entry : fs::directory_iterator(dir_.path())) entries += entry.path().extension() == ".tmp";
  EXPECT_EQ(entries, 0u);
}

TEST_F(FileTest, CreateNewAndOpenReadWriteRefuseWhatIsThere) {
  std::ofstream(at("f"), std::ios::binary) << "abc";
  fs::create_symlink(at("f"), at("link"));
  fs::create_symlink(at("nowhere"), at("dangling"));
  // Any entry at the path counts as taken, even a link whose target is missing; following that one
  // would create "nowhere".
  for (const char* name : {"f", "link", "dangling"}) EXPECT_FALSE(platform::File::createNew(path(name)).isOpen()) << name;
  EXPECT_FALSE(fs::exists(at("nowhere")));
  EXPECT_FALSE(platform::File::openReadWrite(path("link")).isOpen());
  EXPECT_FALSE(platform::File::openReadWrite(path("absent")).isOpen());
  platform::File file = platform::File::openReadWrite(path("f"));
  ASSERT_TRUE(file.isOpen());
  // The cut comes before the write: one byte written over "abc" alone would leave "zbc".
  ASSERT_TRUE(file.truncate());
  ASSERT_TRUE(file.writeAll("z", 1));
  // The file is still open here, so the byte must have reached the system with writeAll and not
  // wait for a close.
  EXPECT_EQ(readAll(at("f")), "z");
  EXPECT_TRUE(platform::File::createNew(path("fresh")).isOpen());
}

TEST_F(FileTest, RemoveFileTakesTheLinkNotItsTarget) {
  std::ofstream(at("f"), std::ios::binary) << "abc";
  fs::create_symlink(at("f"), at("link"));
  EXPECT_TRUE(platform::File::remove(path("link")));
  EXPECT_EQ(readAll(at("f")), "abc");
  // The name went with the first call, so removing it again must report failure.
  EXPECT_FALSE(platform::File::remove(path("link")));
}

}  // namespace
