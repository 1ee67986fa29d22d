/*
 * Runs checksum passes over generated files and compares the signals and the return value with
 * what the file's size and content call for. The fixture records both signals in vectors, and a
 * hook inside the progress slot lets a test set the stop flag or truncate the file at an exact
 * block. Expected checksums mostly come from hashing the same file in a single update. A pass that
 * is stopped or cut short returns true without a completion, while an entry that cannot be hashed
 * returns false without signals.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Biz/CryptoCalculator.h"
#include "Biz/DataCrypto.h"
#include "platform/Encoding.h"
#include "support/FileEntries.h"
#include "support/LargeFiles.h"
#include "support/TempDir.h"

namespace {

// 64-bit, so that std::min can take it together with file sizes and offsets without casts.
constexpr int64_t kMiB = 1 << 20;
// A whole number of blocks, so a window's end is also a block's end.
constexpr int64_t kWindow = 10 * kMiB;

struct Progress {
  int32_t percent;
  int32_t bytes;
  int64_t done;
  bool operator==(const Progress& o) const { return percent == o.percent && bytes == o.bytes && done == o.done; }
};

// Lets gtest print the three values of an event when a comparison fails, instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const Progress& p) {
  return out << "(" << p.percent << ", " << p.bytes << ", " << p.done << ")";
}

// The checksum of the file's whole content in one update, away from the
// pass's windows and blocks. Read in one go: a character-wise read of tens
// of MiB is too slow under the thread sanitizer.
std::string oneShot(const std::string& algorithm, const std::string& path) {
  // Opened at the end so that tellg() gives the size; the seek back to 0 has to come before the
  // read.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
  std::unique_ptr<DataCrypto> crypto = DataCrypto::create(algorithm);
  // The length is passed in 32 bits, so this helper suits files below 4 GiB.
  crypto->update(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return crypto->finish();
}

// Runs passes and records what they signal; `onProgress` runs inside the
// progress slot, on the pass's own thread, after the event is recorded.
class CryptoCalculatorTest : public ::testing::Test {
 protected:
  CryptoCalculatorTest() {
    calculator_.setStopFlag(stop_);
    calculator_.progress.connect([this](int32_t percent, int32_t bytes, int64_t done) {
      progress_.push_back({percent, bytes, done});
      // The count includes the event just recorded, so the hook sees 1 during the first block.
      if (onProgress_) onProgress_(progress_.size());
    });
    calculator_.complete.connect([this](const std::string& text) { complete_.push_back(text); });
  }

  std::string makeFile(const std::string& name, int64_t size, uint64_t seed = 1) {
    const std::string path = dir_.file(name);
    // ASSERT_TRUE would need a function returning void; here a failed write is recorded and the
    // test goes on.
    EXPECT_TRUE(support::writePatternFile(path, size, seed));
    return path;
  }

  bool calc(const std::string& path, const std::string& algorithm = "md5") {
    return calculator_.calc(platform::fromUtf8(path), algorithm);
  }

  support::TempDir dir_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  CryptoCalculator calculator_;
  std::vector<Progress> progress_;
  std::vector<std::string> complete_;
  std::function<void(size_t events)> onProgress_;
};

struct SizeCase {
  const char* label;
  int64_t size;
};

// The shared fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface rather than TestWithParam.
class CryptoCalculatorSizeTest : public CryptoCalculatorTest, public ::testing::WithParamInterface<SizeCase> {};

// Blocks are at most 1 MiB and never straddle a 10 MiB window; percent is
// truncated and reaches 100 only with the last block.
TEST_P(CryptoCalculatorSizeTest, ReportsEveryBlockAndCompletes) {
  const int64_t size = GetParam().size;
  const std::string path = makeFile("file.bin", size);
  ASSERT_TRUE(calc(path));

  int64_t done = 0;
  int32_t lastPercent = 0;
  for (const Progress& p : progress_) {
    // At a window's end the remainder is 0 and a full window is left. For a file of kWindow + 1
    // bytes with done at kWindow, the expected block is the least of 1 MiB, 10 MiB and 1, so 1
    // byte.
    const int64_t windowLeft = kWindow - done % kWindow;
    EXPECT_EQ(p.bytes, std::min({kMiB, windowLeft, size - done})) << p;
    done += p.bytes;
    EXPECT_EQ(p.done, done);
    EXPECT_GE(p.percent, lastPercent);
    // The product needs 64 bits: the largest case times 100 is over 3.1 billion. For kMiB + 3
    // bytes the first block gives 99, and the last 3 bytes bring it to 100.
    EXPECT_EQ(p.percent, static_cast<int32_t>(done * 100 / size)) << p;
    lastPercent = p.percent;
  }
  EXPECT_EQ(done, size);
  // back() on an empty vector is undefined, so the test has to end here if nothing was recorded.
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.back().percent, 100);
  for (size_t i = 0; i + 1 < progress_.size(); ++i) EXPECT_LT(progress_[i].percent, 100);
  ASSERT_EQ(complete_.size(), 1u);
  EXPECT_EQ(complete_[0], oneShot("md5", path));
}

// Sizes lie on and around the block and window boundaries, where an off-by-one would change the
// last block or its percent. The label becomes part of the test's name, so it must be unique and
// free of spaces.
INSTANTIATE_TEST_SUITE_P(Sizes, CryptoCalculatorSizeTest,
                         ::testing::Values(SizeCase{"OneByte", 1}, SizeCase{"OneBlockAndABit", kMiB + 3},
                                           SizeCase{"WindowLessOne", kWindow - 1}, SizeCase{"Window", kWindow},
                                           SizeCase{"WindowAndOne", kWindow + 1},
                                           SizeCase{"SeveralWindows", 3 * kWindow + 12345}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return info.param.label; });

TEST_F(CryptoCalculatorTest, ExactProgressOfSmallAndBoundaryFiles) {
  ASSERT_TRUE(calc(makeFile("one.bin", 1)));
  EXPECT_EQ(progress_, (std::vector<Progress>{{100, 1, 1}}));

  progress_.clear();
  ASSERT_TRUE(calc(makeFile("three.bin", 3 * kMiB)));
  // One third and two thirds are truncated, not rounded: 66, where rounding would give 67.
  EXPECT_EQ(progress_, (std::vector<Progress>{{33, 1 << 20, kMiB}, {66, 1 << 20, 2 * kMiB}, {100, 1 << 20, 3 * kMiB}}));

  progress_.clear();
  ASSERT_TRUE(calc(makeFile("window.bin", kWindow)));
  ASSERT_EQ(progress_.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(progress_[i].percent, 10 * (i + 1));

  progress_.clear();
  ASSERT_TRUE(calc(makeFile("window1.bin", kWindow + 1)));
  ASSERT_EQ(progress_.size(), 11u);
  // The full window is 99 percent of a file one byte longer; the single byte left makes a block of
  // its own and brings 100.
  EXPECT_EQ(progress_[9], (Progress{99, 1 << 20, kWindow}));
  EXPECT_EQ(progress_[10], (Progress{100, 1, kWindow + 1}));
  // Unlike progress_, complete_ is not cleared between the passes, so it holds one text from each
  // of the four.
  EXPECT_EQ(complete_.size(), 4u);
}

struct AlgorithmCase {
  const char* name;
  // 0 skips the length check; the text is still compared with oneShot().
  size_t textLength;
};

class CryptoCalculatorAlgorithmTest : public CryptoCalculatorTest,
                                      public ::testing::WithParamInterface<AlgorithmCase> {};

TEST_P(CryptoCalculatorAlgorithmTest, CompletesWithTheAlgorithmsText) {
  // Thirteen full blocks and a last one of 7 bytes, so the checksum state has to carry over from
  // the first window to the second.
  const std::string path = makeFile("file.bin", kWindow + 3 * kMiB + 7, 42);
  ASSERT_TRUE(calc(path, GetParam().name));
  ASSERT_EQ(complete_.size(), 1u);
  EXPECT_EQ(complete_[0], oneShot(GetParam().name, path));
  // oneShot() picks its algorithm through the same names, so a wrong choice could match there too;
  // the length tells a 40-digit text from a 32-digit one.
  if (GetParam().textLength != 0) {
    EXPECT_EQ(complete_[0].size(), GetParam().textLength);
  }
}

// Names are tried in both letter cases, and an unknown name is expected to give a text as long as
// that of md5.
INSTANTIATE_TEST_SUITE_P(Algorithms, CryptoCalculatorAlgorithmTest,
                         ::testing::Values(AlgorithmCase{"md5", 32}, AlgorithmCase{"sha1", 40}, AlgorithmCase{"SHA1", 40},
                                           AlgorithmCase{"crc", 0}, AlgorithmCase{"CRC", 0},
                                           AlgorithmCase{"anything", 32}));

TEST_F(CryptoCalculatorTest, CrcTextOfAKnownFile) {
  const std::string path = dir_.file("nine.txt");
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  // Nine bytes exactly: fputs writes neither a newline nor the terminating zero, and either would
  // change the checksum.
  std::fputs("123456789", file);
  std::fclose(file);
  ASSERT_TRUE(calc(path, "crc"));
  // A fixed value, the well-known CRC-32 of these nine digits, so an error shared by the pass and
  // oneShot() would still show here.
  EXPECT_EQ(complete_, std::vector<std::string>{"CBF43926"});
}

class CryptoCalculatorRefusalTest : public CryptoCalculatorTest,
                                    public ::testing::WithParamInterface<support::Entry> {};

TEST_P(CryptoCalculatorRefusalTest, GivesFalseWithoutSignals) {
  const std::string path = dir_.file("entry");
  ASSERT_TRUE(support::makeEntry(path, GetParam()));
  // False sets an unusable entry apart from a stopped pass, which gives true.
  EXPECT_FALSE(calc(path));
  EXPECT_TRUE(progress_.empty());
  EXPECT_TRUE(complete_.empty());
}

// Opening a FIFO for reading normally blocks until a writer appears, so a pass that tried it would
// hang this test. An empty file belongs here too, having no size to take a percent of.
INSTANTIATE_TEST_SUITE_P(Entries, CryptoCalculatorRefusalTest,
                         ::testing::Values(support::Entry::kEmpty, support::Entry::kMissing,
                                           support::Entry::kDirectory, support::Entry::kFifo,
                                           support::Entry::kDanglingLink),
                         [](const ::testing::TestParamInfo<support::Entry>& info) {
                           return std::string(support::entryName(info.param));
                         });

TEST_F(CryptoCalculatorTest, StoppedBeforeThePassSignalsNothing) {
  const std::string path = makeFile("file.bin", 3 * kMiB);
  stop_->store(true);
  // A stop is not a failure: the result is true, and the absent completion is what shows that no
  // checksum was made.
  EXPECT_TRUE(calc(path));
  EXPECT_TRUE(progress_.empty());
  EXPECT_TRUE(complete_.empty());
}

struct StopCase {
  const char* label;
  int64_t size;
  size_t stopAfter;  // progress events before the job stops the pass
};

class CryptoCalculatorStopTest : public CryptoCalculatorTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(CryptoCalculatorStopTest, StopEndsThePassWithoutCompleting) {
  const StopCase& c = GetParam();
  const std::string path = makeFile("file.bin", c.size);
  onProgress_ = [this, &c](size_t events) {
    // Set on the pass's own thread, inside the slot, so the flag is up before the next block can
    // begin and the event count is exact.
    if (events == c.stopAfter) stop_->store(true);
  };
  EXPECT_TRUE(calc(path));
  EXPECT_EQ(progress_.size(), c.stopAfter);
  EXPECT_TRUE(complete_.empty());
}

// Ten blocks fill the first window, so 10 stops right between windows and 13 stops three blocks
// into the second. With 2 MiB and 2 events the whole file has been reported, yet the stop must
// still hold back the completion.
INSTANTIATE_TEST_SUITE_P(Moments, CryptoCalculatorStopTest,
                         ::testing::Values(StopCase{"MidWindow", 3 * kMiB, 1},
                                           StopCase{"AtAWindowsEnd", kWindow + kMiB, 10},
                                           StopCase{"InTheSecondWindow", 2 * kWindow, 13},
                                           StopCase{"AfterTheLastBlock", 2 * kMiB, 2}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.label; });

// The job stops the pass from its own thread: no block after the stop is
// reported, and there is no result.
TEST_F(CryptoCalculatorTest, StopFromAnotherThreadEndsThePass) {
  const std::string path = makeFile("file.bin", 3 * kWindow);
  std::atomic<bool> started{false};
  // The first block's slot holds the pass until the stop has landed.
  onProgress_ = [this, &started](size_t) {
    // Releases the stopper, so the stop arrives during the first block and not before the pass has
    // begun.
    started.store(true);
    while (!stop_->load()) std::this_thread::yield();
  };
  std::thread stopper([this, &started] {
    while (!started.load()) std::this_thread::yield();
    stop_->store(true);
  });
  EXPECT_TRUE(calc(path));
  // The thread uses the local started flag and must be joined before leaving scope; destroying a
  // joinable std::thread ends the program.
  stopper.join();
  EXPECT_TRUE(complete_.empty());
  EXPECT_EQ(progress_.size(), 1u);
}

TEST_F(CryptoCalculatorTest, RunsWithoutAStopFlag) {
  // The fixture's calculator has been given a stop flag, so this test needs one of its own.
  CryptoCalculator calculator;
  std::vector<std::string> texts;
  calculator.complete.connect([&texts](const std::string& text) { texts.push_back(text); });
  const std::string path = makeFile("file.bin", kMiB + 1);
  EXPECT_TRUE(calculator.calc(platform::fromUtf8(path), "crc"));
  EXPECT_EQ(texts, std::vector<std::string>{oneShot("crc", path)});
}

// The file shrinks under the pass (another program truncates it after the
// first window was read): the pass ends short, still true, without a result.
TEST_F(CryptoCalculatorTest, FileShrinkingDuringThePassGivesNoResult) {
  const std::string path = makeFile("file.bin", 2 * kWindow + kMiB);
  onProgress_ = [&path](size_t events) {
    if (events == 1) {
      // ASSERT_EQ returns from the hook alone; the pass goes on even if truncating fails.
      ASSERT_EQ(::truncate(path.c_str(), kWindow + 3 * kMiB + 5), 0);
    }
  };
  EXPECT_TRUE(calc(path));
  EXPECT_TRUE(complete_.empty());
  ASSERT_FALSE(progress_.empty());
  // The cut leaves 13 MiB and 5 bytes, ending inside a block of the second window. The bytes that
  // remain are still hashed and reported, down to the last 5.
  EXPECT_EQ(progress_.back().done, kWindow + 3 * kMiB + 5);
  // Percent is not taken from the new size: that would make the last event 100 although the pass
  // ended short.
  EXPECT_LT(progress_.back().percent, 100);
}

TEST_F(CryptoCalculatorTest, FileCutToNothingDuringThePassGivesNoResult) {
  const std::string path = makeFile("file.bin", kWindow + kMiB);
  onProgress_ = [&path](size_t events) {
    if (events == 1) {
      ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    }
  };
  // True, although a file that is empty from the start is refused: this pass had already begun.
  EXPECT_TRUE(calc(path));
  EXPECT_TRUE(complete_.empty());
  // Blocks are read as they are hashed: none after the cut is reported.
  EXPECT_EQ(progress_.size(), 1u);
}

TEST_F(CryptoCalculatorTest, OneObjectRunsPassesOneAfterAnother) {
  // Same size but different seeds, so the two checksums can differ through the content alone.
  const std::string first = makeFile("first.bin", kMiB + 1, 1);
  const std::string second = makeFile("second.bin", kMiB + 1, 2);
  ASSERT_TRUE(calc(first));
  ASSERT_TRUE(calc(second));
  ASSERT_TRUE(calc(first));
  ASSERT_EQ(complete_.size(), 3u);
  EXPECT_NE(complete_[0], complete_[1]);
  // Equal texts show that the second pass left nothing behind in the object that changes the
  // third.
  EXPECT_EQ(complete_[0], complete_[2]);
}

}  // namespace
