// Directory listings: name order, what each kind of entry counts as, and
// directories that cannot be listed.
#include "platform/DirectoryList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/Encoding.h"
#include "support/TempDir.h"

namespace {

using Kind = platform::DirectoryEntry::Kind;

// Each entry stands for a different rule. A link to a file counts as a file, but links to
// directories count as Other, as do the dangling link and the fifo. A leading dot marks an entry
// as hidden, whatever its kind.
TEST(DirectoryListTest, EntriesInNameOrderWithTheirKinds) {
  support::TempDir dir;
  const std::string d = dir.path() + "/";
  std::ofstream(d + "b.txt") << "bbb";
  std::ofstream(d + "A.txt") << "a";
  std::ofstream(d + ".hidden") << "h";
  std::ofstream(d + "\xe4\xb8\xad.txt") << "z";
  std::ofstream(d + "back\\slash") << "s";
  std::filesystem::create_directory(d + "sub");
  std::filesystem::create_directory(d + ".hdir");
  ASSERT_EQ(::mkfifo((d + "fifo").c_str(), 0644), 0);
  // Link targets are relative to the link's own folder, so "b.txt" means the file beside it.
  ASSERT_EQ(::symlink("b.txt", (d + "to-file").c_str()), 0);
  ASSERT_EQ(::symlink("sub", (d + "to-dir").c_str()), 0);
  ASSERT_EQ(::symlink("..", (d + "to-parent").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (d + "dangling").c_str()), 0);
  std::ofstream(d + "bad\xff" + "name") << "x";

  std::vector<platform::DirectoryEntry> entries;
  ASSERT_TRUE(platform::listDirectory(platform::fromUtf8(dir.path()), entries));
  // The order goes by character value, not by language: the dot comes first, capitals before small
  // letters, and U+4E2D last. Only files carry a size; the link to b.txt reports the 3 bytes of
  // its target.
  struct Expected {
    std::wstring name;
    Kind kind;
    bool hidden;
    int64_t size = 0;
  } expected[] = {
      {L".hdir", Kind::Directory, true},
      {L".hidden", Kind::File, true, 1},
      {L"A.txt", Kind::File, false, 1},
      {L"b.txt", Kind::File, false, 3},
      {L"back\\slash", Kind::File, false, 1},
      // Not UTF-8: no wide name leads back to it.
      {L"bad\ufffdname", Kind::Other, false},
      {L"dangling", Kind::Other, false},
      {L"fifo", Kind::Other, false},
      {L"sub", Kind::Directory, false},
      {L"to-dir", Kind::Other, false},
      {L"to-file", Kind::File, false, 3},
      {L"to-parent", Kind::Other, false},
      {L"\u4e2d.txt", Kind::File, false, 1},
  };
  // Asserted before the loop, which indexes both lists by the same number. It also shows that "."
  // and ".." are not listed.
  ASSERT_EQ(entries.size(), std::size(expected));
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i].name) << i;
    EXPECT_EQ(entries[i].kind, expected[i].kind) << platform::toUtf8(entries[i].name);
    EXPECT_EQ(entries[i].hidden, expected[i].hidden) << platform::toUtf8(entries[i].name);
    EXPECT_EQ(entries[i].size, expected[i].size) << platform::toUtf8(entries[i].name);
  }
}

TEST(DirectoryListTest, PathsThatListNothing) {
  support::TempDir dir;
  std::ofstream(dir.file("plain")) << "p";
  // The path with a NUL matters most: cut at the NUL, as a C string would be, it would name the
  // existing folder and list it. It has to be refused instead.
  const std::wstring cases[] = {
      dir.wfile("missing"),
      dir.wfile("plain"),
      dir.wpath() + std::wstring(1, L'\0') + L"x",
      L"",
  };
  for (const auto& path : cases) {
    // Starts with one entry, so a failed listing must also empty the list.
    std::vector<platform::DirectoryEntry> entries(1);
    EXPECT_FALSE(platform::listDirectory(path, entries)) << platform::toUtf8(path);
    EXPECT_TRUE(entries.empty());
  }
}

TEST(DirectoryListTest, ChildPathsJoinWithOneSeparator) {
  EXPECT_EQ(platform::childPath(L"/data", L"a"), L"/data/a");
  EXPECT_EQ(platform::childPath(L"/data/", L"a"), L"/data/a");
  // Only "/" counts as a separator. A closing backslash is part of the name, as in the entry
  // back\slash above, so a slash is still added.
  EXPECT_EQ(platform::childPath(L"C:\\data\\", L"a"), L"C:\\data\\/a");
}

}  // namespace
