/*
 * Checks MapFile, which fixes a file's size at open and then copies pieces out from an offset that
 * moves on by what each read delivered. Files are filled with a pattern, so the tests compare
 * bytes as well as counts. The codes expected here are 1 for an entry that is not opened, 2 for an
 * empty file, and 3 for a read off the granularity, cut short by a shrunken file or made after
 * close. Reaching the end is no error. Forked children change files during a read sequence, as
 * another program would.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Biz/MapFile.h"
#include "platform/Encoding.h"
#include "support/FileEntries.h"
#include "support/LargeFiles.h"
#include "support/TempDir.h"

namespace {

using Tavrel::IO::MapFile;

constexpr int32_t kMiB = 1 << 20;

// Truncates `path` from a separate process, as another program would.
void truncateFromOtherProcess(const std::string& path, off_t size) {
  // The child leaves through _exit so that it runs none of the test program's exit handlers. A
  // failed ASSERT returns from this helper alone; the calling test goes on.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(::truncate(path.c_str(), size) == 0 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class MapFileTest : public ::testing::Test {
 protected:
  // Uses EXPECT because ASSERT needs a function that returns void; the path is returned even if
  // writing the file failed.
  std::string makeFile(const std::string& name, int64_t size) {
    const std::string path = dir_.file(name);
    EXPECT_TRUE(support::writePatternFile(path, size));
    return path;
  }

  support::TempDir dir_;
};

// Offsets in the tests below are built from this value, which is coarser than the 4096-byte page
// that the PageMultiple case tries.
TEST_F(MapFileTest, ReportsTheAllocationGranularity) {
  EXPECT_EQ(MapFile().allocationGranularity(), 65536u);
}

// The file has 65572 bytes: reads of 65536 deliver 65536, then 36, then 0. The short piece at the
// end and the empty read after it leave the code at 0.
TEST_F(MapFileTest, SequentialReadsStopAtTheEnd) {
  const std::string path = makeFile("granule-and-a-bit.bin", 65536 + 36);
  const std::string bytes = support::readWholeFile(path);
  MapFile file;
  ASSERT_TRUE(file.open(platform::fromUtf8(path)));
  EXPECT_EQ(file.fileSize(), 65536 + 36);

  std::vector<char> buffer(65536);
  ASSERT_EQ(file.read(buffer.data(), 65536), 65536);
  EXPECT_EQ(std::string(buffer.data(), 65536), bytes.substr(0, 65536));
  EXPECT_EQ(file.offset(), 65536);
  ASSERT_EQ(file.read(buffer.data(), 65536), 36);
  EXPECT_EQ(std::string(buffer.data(), 36), bytes.substr(65536));
  EXPECT_EQ(file.offset(), 65536 + 36);
  EXPECT_EQ(file.read(buffer.data(), 65536), 0);
  EXPECT_EQ(file.offset(), 65536 + 36);
  EXPECT_FALSE(file.failed());
  EXPECT_EQ(file.code(), 0);
}

// A read that ends off the granularity leaves the offset there, so the next
// read of a small file fails rather than continuing.
TEST_F(MapFileTest, ReadAfterAShortPieceIsOffTheGranularity) {
  const std::string path = makeFile("hundred.bin", 100);
  const std::string bytes = support::readWholeFile(path);
  MapFile file;
  ASSERT_TRUE(file.open(platform::fromUtf8(path)));
  char buffer[64];
  ASSERT_EQ(file.read(buffer, 64), 64);
  EXPECT_EQ(std::string(buffer, 64), bytes.substr(0, 64));
  EXPECT_EQ(file.offset(), 64);
  // 36 bytes remain, but the offset 64 is no multiple of 65536, so nothing is delivered and the
  // offset stays.
  EXPECT_EQ(file.read(buffer, 64), 0);
  EXPECT_EQ(file.offset(), 64);
  EXPECT_EQ(file.code(), 3);
}

// The number delivered is both the expected return value and the distance the offset must move. A
// code of 0 means the object must not count as failed.
struct OffsetCase {
  const char* label;
  int64_t offset;
  int32_t size;
  int32_t delivered;
  int32_t code;
};

class MapFileOffsetTest : public MapFileTest, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(MapFileOffsetTest, ReadsOnlyAtGranularityMultiplesInsideTheFile) {
  const OffsetCase& c = GetParam();
  const std::string path = makeFile("mebibyte.bin", kMiB);
  const std::string bytes = support::readWholeFile(path);
  MapFile file;
  ASSERT_TRUE(file.open(platform::fromUtf8(path)));
  file.setOffset(c.offset);

  // At least one byte, so that data() points to real storage for the sizes 0 and -1; a negative
  // size turned into size_t would ask for a huge buffer.
  std::vector<char> buffer(c.size > 0 ? static_cast<size_t>(c.size) : 1);
  ASSERT_EQ(file.read(buffer.data(), c.size), c.delivered);
  EXPECT_EQ(file.code(), c.code);
  EXPECT_EQ(file.failed(), c.code != 0);
  EXPECT_EQ(file.offset(), c.offset + c.delivered);
  // The guard is needed for the offsets outside the file: substr throws when its start lies past
  // the end, and -65536 becomes a huge start once it is cast.
  if (c.delivered > 0) {
    EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(c.delivered)),
              bytes.substr(static_cast<size_t>(c.offset), static_cast<size_t>(c.delivered)));
  }
}

// CutAtTheEnd starts at 983040 and asks for 1048576 bytes, but gets the 65536 that are left,
// without an error. An offset outside the file or a size of zero or less also reads nothing with
// code 0; code 3 is for offsets inside the file that are off the granularity.
INSTANTIATE_TEST_SUITE_P(
    Offsets, MapFileOffsetTest,
    ::testing::Values(OffsetCase{"SecondGranule", 65536, 65536, 65536, 0},
                      OffsetCase{"CutAtTheEnd", kMiB - 65536, kMiB, 65536, 0},
                      OffsetCase{"WholeFile", 0, kMiB + 1, kMiB, 0},
                      // Linux would map a page multiple; we hold to the granularity.
                      OffsetCase{"PageMultiple", 4096, 4096, 0, 3}, OffsetCase{"Unaligned", 1000, 4096, 0, 3},
                      OffsetCase{"Negative", -65536, 4096, 0, 0}, OffsetCase{"AtTheEnd", kMiB, 4096, 0, 0},
                      OffsetCase{"PastTheEnd", 2 * kMiB, 4096, 0, 0}, OffsetCase{"ZeroSize", 0, 0, 0, 0},
                      OffsetCase{"NegativeSize", 0, -1, 0, 0}),
    [](const ::testing::TestParamInfo<OffsetCase>& info) { return info.param.label; });

// Neither setOffset nor a successful read clears the failure, so a caller can check once after a
// series of reads.
TEST_F(MapFileTest, ErrorsAreStickyAndTheLatestCodeShows) {
  const std::string path = makeFile("sticky.bin", 3 * 65536);
  MapFile file;
  ASSERT_TRUE(file.open(platform::fromUtf8(path)));
  std::vector<char> buffer(65536);
  file.setOffset(1000);
  EXPECT_EQ(file.read(buffer.data(), 65536), 0);
  file.setOffset(65536);
  // A good read after a failed one still delivers, but the state stays failed.
  EXPECT_EQ(file.read(buffer.data(), 65536), 65536);
  EXPECT_TRUE(file.failed());
  EXPECT_EQ(file.code(), 3);
}

struct OpenCase {
  support::Entry entry;
  int32_t code;
};

class MapFileOpenTest : public MapFileTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(MapFileOpenTest, FailsWithItsCodeAndReadsNothing) {
  const std::string path = dir_.file("entry");
  ASSERT_TRUE(support::makeEntry(path, GetParam().entry));
  MapFile file;
  EXPECT_FALSE(file.open(platform::fromUtf8(path)));
  EXPECT_TRUE(file.failed());
  EXPECT_EQ(file.code(), GetParam().code);
  // A failed open leaves nothing behind from the file: no size and no mapping.
  EXPECT_EQ(file.fileSize(), 0);
  EXPECT_EQ(file.mapping(), nullptr);
  char buffer[16];
  // The read must keep the code of the failed open rather than replace it with 3, so the first
  // cause stays visible.
  EXPECT_EQ(file.read(buffer, sizeof(buffer)), 0);
  EXPECT_EQ(file.code(), GetParam().code);
}

// Only a regular file is opened; an empty one has nothing to map.
INSTANTIATE_TEST_SUITE_P(Entries, MapFileOpenTest,
                         ::testing::Values(OpenCase{support::Entry::kMissing, 1},
                                           OpenCase{support::Entry::kDirectory, 1},
                                           OpenCase{support::Entry::kFifo, 1},
                                           OpenCase{support::Entry::kDanglingLink, 1},
                                           OpenCase{support::Entry::kEmpty, 2}),
                         [](const ::testing::TestParamInfo<OpenCase>& info) {
                           // The name becomes part of the test's name, where googletest accepts
                           // letters, digits and underscores and wants each one unique.
                           return std::string(support::entryName(info.param.entry));
                         });

TEST_F(MapFileTest, OpensNonAsciiNames) {
  const std::string path = makeFile("данные 数据.bin", 70000);
  MapFile file;
  ASSERT_TRUE(file.open(platform::fromUtf8(path)));
  EXPECT_EQ(file.fileSize(), 70000);
}

TEST_F(MapFileTest, TruncationBetweenReadsGivesShortReads) {
  const std::string path = makeFile("shrinks.bin", kMiB);
  const std::string bytes = support::readWholeFile(path);
  MapFile file;
  ASSERT_TRUE(file.open(platform::fromUtf8(path)));
  std::vector<char> buffer(65536);
  ASSERT_EQ(file.read(buffer.data(), 65536), 65536);

  truncateFromOtherProcess(path, 100000);
  // The file now ends at 100000, so the read from 65536 gets 34464 bytes. Unlike a piece cut at
  // the size found by open, this one sets code 3.
  ASSERT_EQ(file.read(buffer.data(), 65536), 100000 - 65536);
  EXPECT_EQ(std::string(buffer.data(), 100000 - 65536), bytes.substr(65536, 100000 - 65536));
  EXPECT_EQ(file.code(), 3);
  EXPECT_EQ(file.offset(), 100000);
  // The size found by open still bounds reads; what is gone reads as nothing.
  file.setOffset(131072);
  // 131072 is a multiple of the granularity and below the 1 MiB found by open, so the read is
  // tried and finds nothing. At the true end of an unchanged file the result would also be 0, but
  // with code 0.
  EXPECT_EQ(file.read(buffer.data(), 65536), 0);
  EXPECT_EQ(file.offset(), 131072);
  EXPECT_EQ(file.code(), 3);
}

// Code 2 belongs to a file found empty by open. One emptied afterwards gives code 3 at the first
// read.
TEST_F(MapFileTest, TruncationToNothingRightAfterOpen) {
  const std::string path = makeFile("vanishes.bin", kMiB);
  MapFile file;
  ASSERT_TRUE(file.open(platform::fromUtf8(path)));
  truncateFromOtherProcess(path, 0);
  std::vector<char> buffer(65536);
  EXPECT_EQ(file.read(buffer.data(), 65536), 0);
  EXPECT_EQ(file.offset(), 0);
  EXPECT_EQ(file.code(), 3);
}

// Another process keeps cutting the file down and growing it back while we
// read it: every read must deliver either its whole count or, flagged with
// code 3, less. A reader that copies from a mapping dies of SIGBUS here.
TEST_F(MapFileTest, SurvivesAFileTruncatedWhileItIsRead) {
  constexpr int64_t kSize = 4 * kMiB;
  const std::string path = makeFile("churn.bin", kSize);
  // Serves as a stop signal: nothing is ever written, and closing the parent's write end tells the
  // child to finish.
  int running[2];
  ASSERT_EQ(::pipe(running), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Churns until the test closes its end of the pipe.
    ::close(running[1]);
    ::fcntl(running[0], F_SETFL, O_NONBLOCK);
    // The child gave up its own copy of the write end, otherwise it would never see the end of the
    // pipe. While the parent holds its end the read returns -1 at once; after the close it returns
    // 0 and the loop stops.
    char byte;
    for (int i = 0; ::read(running[0], &byte, 1) < 0; ++i) {
      // Cuts to 0, 1, 2 and 3 MiB in turn, each time growing back to 4 MiB. The regrown part holds
      // zeros, not the pattern, so the parent checks counts and codes but not bytes.
      if (::truncate(path.c_str(), (i % 4) * kMiB) != 0 || ::truncate(path.c_str(), kSize) != 0) _exit(1);
    }
    _exit(0);
  }
  ::close(running[0]);

  std::vector<char> buffer(static_cast<size_t>(kMiB));
  int shortReads = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Ends after 50 short reads or five seconds, so a machine where the race seldom hits cannot
  // stall the test.
  while (shortReads < 50 && std::chrono::steady_clock::now() < until) {
    MapFile file;
    if (!file.open(platform::fromUtf8(path))) {
      EXPECT_EQ(file.code(), 2);  // caught while empty
      continue;
    }
    // The bound is the size this open happened to see, anywhere from 1 to 4 MiB. Steps of 1 MiB
    // stay on the granularity, so code 3 can only come from a cut.
    for (int64_t at = 0; at < file.fileSize(); at += kMiB) {
      file.setOffset(at);
      const int64_t want = std::min<int64_t>(kMiB, file.fileSize() - at);
      const int32_t got = file.read(buffer.data(), kMiB);
      ASSERT_LE(got, want);
      if (got < want) {
        ++shortReads;
        EXPECT_EQ(file.code(), 3);
      }
    }
  }
  ::close(running[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Without a single short read the race did not happen, and the checks above would have proved
  // nothing.
  EXPECT_GT(shortReads, 0) << "the file was never caught short";
}

TEST_F(MapFileTest, GrowthAfterOpenIsNotRead) {
  const std::string path = makeFile("grows.bin", 65536);
  MapFile file;
  ASSERT_TRUE(file.open(platform::fromUtf8(path)));
  ASSERT_EQ(::truncate(path.c_str(), 3 * 65536), 0);
  std::vector<char> buffer(3 * 65536);
  // The size from open still limits the read: it gets 65536 of the 196608 bytes now there. Growth,
  // unlike a cut, is not reported as a failure.
  EXPECT_EQ(file.read(buffer.data(), 3 * 65536), 65536);
  EXPECT_EQ(file.read(buffer.data(), 65536), 0);
  EXPECT_FALSE(file.failed());
}

TEST_F(MapFileTest, MappingHandleOutlivesTheObjectUntilItsHolderLetsGo) {
  const std::string path = makeFile("kept.bin", 2 * 65536);
  const std::string bytes = support::readWholeFile(path);
  std::shared_ptr<const platform::FileMapping> mapping;
  {
    MapFile file;
    ASSERT_TRUE(file.open(platform::fromUtf8(path)));
    // The MapFile is destroyed at the end of this block, so from there on the shared pointer taken
    // here is what keeps the file readable.
    mapping = file.mapping();
  }
  // Still readable through the handle, even with the name gone.
  ASSERT_EQ(std::remove(path.c_str()), 0);
  std::vector<char> buffer(65536);
  ASSERT_EQ(mapping->readAt(65536, buffer.data(), 65536), 65536);
  EXPECT_EQ(std::string(buffer.data(), 65536), bytes.substr(65536));
}

TEST_F(MapFileTest, ReadAfterCloseFailsTheView) {
  const std::string path = makeFile("closed.bin", 65536);
  MapFile file;
  ASSERT_TRUE(file.open(platform::fromUtf8(path)));
  file.close();
  EXPECT_EQ(file.mapping(), nullptr);
  char buffer[16];
  // After close a read fails with code 3, although the same call on an object whose open failed
  // keeps the open's code.
  EXPECT_EQ(file.read(buffer, sizeof(buffer)), 0);
  EXPECT_EQ(file.code(), 3);
  EXPECT_EQ(file.offset(), 0);
}

TEST_F(MapFileTest, ObjectsOnSeveralThreadsReadOneFile) {
  const std::string path = makeFile("shared.bin", 8 * 65536 + 17);
  const std::string bytes = support::readWholeFile(path);
  // Sized before any thread starts, so the references handed out stay valid, and each thread
  // writes to its own string without a lock.
  std::vector<std::string> copies(4);
  std::vector<std::thread> threads;
  for (auto& copy : copies) {
    threads.emplace_back([&path, &copy] {
      MapFile file;
      if (!file.open(platform::fromUtf8(path))) return;
      std::vector<char> buffer(65536);
      // Eight full pieces, then 17 bytes, then 0 to end the loop. A thread whose open or read
      // fails leaves a short copy, which the comparison after the joins catches.
      for (int32_t n; (n = file.read(buffer.data(), 65536)) > 0;) copy.append(buffer.data(), static_cast<size_t>(n));
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& copy : copies) EXPECT_EQ(copy, bytes);
}

}  // namespace
