/*
 * Pins down an in-memory file with stdio-like calls and the multipart form bodies that are built
 * in it. Reads, writes and seeks share one position and one size, so the tests fill a file, move
 * the position and then compare result, position and content together. A body is assembled in a
 * fixed order of fields, file part and closing delimiter, with one boundary string shared by the
 * process. Closing puts a file into a state where calls report failure until copyFrom() or clear()
 * makes it usable again.
 */
#include "Biz/MemFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// The size is checked first because a closed file reports -1, which as a size_t would ask for an
// enormous string, and its data() is null.
std::string content(const MemFile& file) {
  return file.size() > 0 ? std::string(file.data(), static_cast<size_t>(file.size())) : std::string();
}

// Writes at the current position and leaves the position behind the new bytes, so callers seek
// back before reading. With an element size of 1 the returned element count equals the byte count.
// A failed ASSERT here leaves this helper but not the calling test.
void fill(MemFile& file, const std::string& bytes) {
  ASSERT_EQ(file.write(bytes.data(), 1, bytes.size()), static_cast<int32_t>(bytes.size()));
}

// The i / 251 term shifts the sequence so that it does not repeat each 256 bytes. Byte 0 is 0,
// byte 256 is 1, and byte 65536 is 261 & 0xFF = 5, so a block copied to the wrong 64 KiB step
// shows up in a comparison.
std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return bytes;
}

// Position 0 with size 0 already counts as the end. The capacity of 0 shows that neither
// construction nor a failed getChar() allocates a buffer.
TEST(MemFile, NewFileIsEmptyAndAtItsEnd) {
  MemFile file;
  EXPECT_EQ(file.size(), 0);
  EXPECT_EQ(file.tell(), 0);
  EXPECT_TRUE(file.eof());
  EXPECT_EQ(file.error(), 0);
  EXPECT_TRUE(file.flush());
  EXPECT_EQ(file.getChar(), -1);
  EXPECT_EQ(file.capacity(), 0);
}

// The result counts complete elements while the position moves by bytes. Reading 2 elements of 3
// from "hello" copies the 5 bytes there are, returns 5 / 3 = 1 and leaves the position at 5. A
// start of 9 is beyond the end, gives 0 and stays at 9.
TEST(MemFile, ReadCutsAtTheEndAndCountsWholeElements) {
  const struct {
    int32_t start;
    size_t elementSize;
    size_t count;
    int32_t result;
    int32_t positionAfter;
    const char* bytes;
  } cases[] = {
      {0, 1, 10, 5, 5, "hello"},
      {0, 2, 2, 2, 4, "hell"},
      {0, 3, 2, 1, 5, "hello"},  // the partial second element is still copied
      {3, 1, 10, 2, 5, "lo"},
      {5, 1, 1, 0, 5, ""},
      {9, 1, 1, 0, 9, ""},
      {0, 0, 4, 0, 0, ""},
      {0, 4, 0, 0, 0, ""},
      {0, SIZE_MAX, 2, 0, 5, "hello"},  // a product past SIZE_MAX must not wrap
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " " << c.elementSize << "x" << c.count);
    MemFile file;
    fill(file, "hello");
    ASSERT_TRUE(file.seek(c.start, 0));
    // Zero-filled and longer than the content, so whatever read() copies is already a terminated
    // string for the comparison below.
    char out[16] = {};
    EXPECT_EQ(file.read(out, c.elementSize, c.count), c.result);
    EXPECT_EQ(file.tell(), c.positionAfter);
    EXPECT_EQ(std::string(out), c.bytes);
  }
}

TEST(MemFile, ReadIntoNullGivesNothing) {
  MemFile file;
  fill(file, "abc");
  file.seek(0, 0);
  EXPECT_EQ(file.read(nullptr, 1, 3), 0);
  EXPECT_EQ(file.tell(), 0);
}

// Origin 0 counts from the start, 1 from the current position and 2 from the end. A target below 0
// is clamped and still succeeds: 3 - 10 gives position 0. A target above the end is accepted, as 5
// + 10 = 15. An unknown origin fails and leaves the position alone.
TEST(MemFile, SeekOrigins) {
  const struct {
    int32_t start;
    int32_t offset;
    int origin;
    bool result;
    int32_t position;
  } cases[] = {
      {0, 2, 0, true, 2},   {0, 10, 2, true, 15}, {3, -10, 1, true, 0}, {3, 1, 1, true, 4},
      {3, -2, 2, true, 3},  {3, -9, 0, true, 0},  {3, 1, 3, false, 3},  {3, 1, -1, false, 3},
      {3, INT32_MAX, 2, false, 3},  // past 2 GiB: refused, position kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " " << c.offset << " " << c.origin);
    MemFile file;
    fill(file, "12345");
    ASSERT_TRUE(file.seek(c.start, 0));
    EXPECT_EQ(file.seek(c.offset, c.origin), c.result);
    EXPECT_EQ(file.tell(), c.position);
  }
}

// Seeking beyond the end moves the position without changing the size; the next write makes the
// gap real. Here bytes 5 to 14 become zeros and the size is 15 + 2 = 17. Until that write error()
// reports 1, afterwards 0 again.
TEST(MemFile, WriteBeyondTheEndFillsTheGapWithZeros) {
  MemFile file;
  fill(file, "12345");
  ASSERT_TRUE(file.seek(10, 2));
  EXPECT_EQ(file.tell(), 15);
  EXPECT_TRUE(file.eof());
  EXPECT_EQ(file.error(), 1);
  EXPECT_EQ(file.size(), 5);
  fill(file, "xy");
  EXPECT_EQ(file.size(), 17);
  EXPECT_EQ(file.error(), 0);
  EXPECT_EQ(content(file), std::string("12345") + std::string(10, '\0') + "xy");
}

// One element of two bytes returns 1 but moves the position by 2, from 2 to 4. The bytes behind
// the written range stay, since a write inside the content does not truncate.
TEST(MemFile, OverwriteInsideKeepsTheSize) {
  MemFile file;
  fill(file, "abcdef");
  file.seek(2, 0);
  EXPECT_EQ(file.write("XY", 2, 1), 1);
  EXPECT_EQ(file.tell(), 4);
  EXPECT_EQ(content(file), "abXYef");
}

// The position is 3, so INT32_MAX more bytes would pass the int32_t size limit. The source "x"
// holds far fewer bytes than these calls claim, so the refusal has to come before any copying.
TEST(MemFile, RefusedWritesChangeNothing) {
  MemFile file;
  fill(file, "abc");
  EXPECT_EQ(file.write(nullptr, 1, 3), 0);
  EXPECT_EQ(file.write("x", 0, 3), 0);
  EXPECT_EQ(file.write("x", 1, 0), 0);
  // Past 2 GiB in total: refused before any allocation.
  EXPECT_EQ(file.write("x", 1, static_cast<size_t>(INT32_MAX)), 0);
  // The product is 2 to the power of 64, which wraps to 0 in a 64-bit size_t, so the limit cannot
  // be tested on a plain multiplication.
  EXPECT_EQ(file.write("x", size_t{1} << 32, size_t{1} << 32), 0);
  EXPECT_EQ(content(file), "abc");
  EXPECT_EQ(file.tell(), 3);
}

TEST(MemFile, WriteGivesTheElementCount) {
  MemFile file;
  const uint32_t words[3] = {1, 2, 3};
  EXPECT_EQ(file.write(words, sizeof(uint32_t), 3), 3);
  EXPECT_EQ(file.size(), 12);
  EXPECT_EQ(std::memcmp(file.data(), words, 12), 0);
}

// The capacity is the next multiple of 65536 strictly above the size: 65535 bytes fit in one step,
// but exactly 65536 bytes already take two. 1048576 + 300 bytes need 17 steps, which is 1114112.
TEST(MemFile, GrowsInStepsOf64KiB) {
  const struct {
    size_t bytes;
    int32_t capacity;
  } cases[] = {
      {1, 65536},
      {65535, 65536},
      {65536, 131072},
      {65537, 131072},
      {1048576 + 300, 1048576 + 65536},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    MemFile file;
    const std::string bytes = pattern(c.bytes);
    fill(file, bytes);
    EXPECT_EQ(file.capacity(), c.capacity);
    EXPECT_EQ(content(file), bytes);
  }
}

// The sizes run through 40000, 80000, 120000, 160000 and 196625, so the buffer grows on some
// writes and has room on others. The last size is 17 bytes past three steps and therefore ends at
// four.
TEST(MemFile, ContentSurvivesRepeatedGrowth) {
  MemFile file;
  const std::string bytes = pattern(3 * 65536 + 17);
  // Pieces that straddle every step.
  for (size_t at = 0; at < bytes.size(); at += 40000)
    fill(file, bytes.substr(at, 40000));
  EXPECT_EQ(file.capacity(), 4 * 65536);
  EXPECT_EQ(content(file), bytes);
}

// getChar() must give bytes from 0x80 up as 128 to 255. With sign extension 0xFF would come back
// as -1 and look like the end of the file.
TEST(MemFile, PutCharAndGetCharRoundTripEveryByte) {
  MemFile file;
  for (int c = 0; c < 256; ++c) ASSERT_TRUE(file.putChar(static_cast<char>(c)));
  EXPECT_EQ(file.size(), 256);
  file.seek(0, 0);
  for (int c = 0; c < 256; ++c) ASSERT_EQ(file.getChar(), c);
  EXPECT_EQ(file.getChar(), -1);
}

// A single putChar() after a seek fills the gap like write() does: from an empty file the size
// becomes 70001, which needs two steps of 65536.
TEST(MemFile, PutCharBeyondTheEndGrows) {
  MemFile file;
  ASSERT_TRUE(file.seek(70000, 0));
  EXPECT_TRUE(file.putChar('z'));
  EXPECT_EQ(file.size(), 70001);
  EXPECT_EQ(file.capacity(), 131072);
  EXPECT_EQ(file.data()[70000], 'z');
  EXPECT_EQ(file.data()[69999], '\0');
}

// The limit includes the terminator, so 4 allows three characters and "ab\n" just fits. The second
// call reaches the end after "cd" without a line feed and gives null, although those bytes were
// copied. The '#' filling makes untouched bytes visible.
TEST(MemFile, GetLineStopsAfterLineFeedOrAtTheLimit) {
  MemFile file;
  fill(file, "ab\ncd");
  file.seek(0, 0);
  char line[8];
  std::memset(line, '#', sizeof(line));
  EXPECT_EQ(file.getLine(line, 4), line);
  EXPECT_STREQ(line, "ab\n");
  std::memset(line, '#', sizeof(line));
  EXPECT_EQ(file.getLine(line, 4), nullptr);
  // The bytes before the end stay stored, without a terminator.
  EXPECT_EQ(std::string(line, 3), "cd#");
}

// At most n - 1 characters are taken. With n = 1 the call succeeds without moving the position, so
// a loop with that limit would not advance; n of 0 or below fails.
TEST(MemFile, GetLineLimits) {
  const struct {
    int32_t n;
    bool result;
    const char* line;
    int32_t positionAfter;
  } cases[] = {
      {1, true, "", 0},  // only the terminator fits
      {3, true, "ab", 2},
      {4, true, "ab\n", 3},
      {9, true, "ab\n", 3},
      {0, false, "", 0},
      {-1, false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    MemFile file;
    fill(file, "ab\ncd");
    file.seek(0, 0);
    char line[16] = {};
    EXPECT_EQ(file.getLine(line, c.n) != nullptr, c.result);
    EXPECT_STREQ(line, c.line);
    EXPECT_EQ(file.tell(), c.positionAfter);
  }
}

// Methods that give a size, position or error code answer -1 on a closed file, while transfers
// answer 0. Closing a second time still succeeds.
TEST(MemFile, ClosedFileGivesNothingResults) {
  MemFile file;
  fill(file, "abc");
  EXPECT_TRUE(file.close());
  EXPECT_EQ(file.data(), nullptr);
  EXPECT_EQ(file.size(), -1);
  EXPECT_EQ(file.tell(), -1);
  EXPECT_EQ(file.error(), -1);
  EXPECT_TRUE(file.eof());
  EXPECT_FALSE(file.flush());
  EXPECT_FALSE(file.seek(0, 0));
  EXPECT_EQ(file.write("x", 1, 1), 0);
  EXPECT_FALSE(file.putChar('x'));
  EXPECT_EQ(file.getChar(), -1);
  char out[4];
  EXPECT_EQ(file.read(out, 1, 4), 0);
  EXPECT_FALSE(file.writeField("a", "b"));
  EXPECT_FALSE(file.writeEnd());
  EXPECT_TRUE(file.close());
}

// The position ends behind the copied bytes, so a following write appends. The source keeps its
// content.
TEST(MemFile, CopyFromReplacesTheContent) {
  MemFile source;
  const std::string bytes = pattern(100000);
  fill(source, bytes);
  MemFile target;
  fill(target, "old content");
  EXPECT_EQ(target.copyFrom(source), 1);
  EXPECT_EQ(content(target), bytes);
  EXPECT_EQ(target.tell(), 100000);
  EXPECT_EQ(content(source), bytes);
}

TEST(MemFile, CopyFromWorksAgainAfterClose) {
  MemFile source;
  fill(source, "abc");
  MemFile target;
  target.close();
  EXPECT_EQ(target.write("x", 1, 1), 0);
  EXPECT_EQ(target.copyFrom(source), 1);
  EXPECT_EQ(content(target), "abc");
  fill(target, "d");
  EXPECT_EQ(content(target), "abcd");
}

// The return value 0 means that nothing was copied, not that the target was left alone: its old
// "abc" is gone in both cases.
TEST(MemFile, CopyFromAnEmptyOrClosedFileLeavesAnEmptyUsableFile) {
  MemFile empty;
  MemFile closed;
  closed.close();
  for (const MemFile* source : {&empty, &closed}) {
    MemFile target;
    fill(target, "abc");
    EXPECT_EQ(target.copyFrom(*source), 0);
    EXPECT_EQ(target.size(), 0);
    EXPECT_EQ(target.tell(), 0);
    fill(target, "z");
    EXPECT_EQ(content(target), "z");
  }
}

// Dropping the target's bytes before copying would lose the source here, because both are the same
// object.
TEST(MemFile, CopyFromItselfKeepsTheContent) {
  MemFile file;
  fill(file, "abc");
  EXPECT_EQ(file.copyFrom(file), 1);
  EXPECT_EQ(content(file), "abc");
}

// 27 dashes and 13 hexadecimal digits make the 40 characters.
TEST(MultipartBoundary, ShapeAndStability) {
  const std::string& boundary = multipartBoundary();
  ASSERT_EQ(boundary.size(), 40u);
  EXPECT_EQ(boundary.substr(0, 27), std::string(27, '-'));
  const std::string id = boundary.substr(27);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  EXPECT_EQ(id[12], '4');  // the version digit of a random id
  // Comparing addresses shows that repeated calls return the same string object. A fresh value per
  // call would make the delimiters within one body disagree.
  EXPECT_EQ(&multipartBoundary(), &boundary);
  EXPECT_EQ(MemFile().boundary(), boundary);
}

// The value is written as given: the percent escape is neither decoded nor escaped again.
TEST(MultipartBody, FieldFramingByteForByte) {
  MemFile file;
  const std::string& b = multipartBoundary();
  EXPECT_TRUE(file.writeField("pathSvr", "a%2Fb"));
  EXPECT_EQ(content(file), "--" + b + "\r\nContent-Disposition: form-data; name=\"pathSvr\"\r\n\r\na%2Fb\r\n");
}

TEST(MultipartBody, WholeBodyByteForByte) {
  const std::string& b = multipartBoundary();
  const std::string head = "--" + b + "\r\nContent-Disposition: form-data; name=\"pathSvr\"\r\n\r\nx+y\r\n" +
                           "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"/home/u/a b.bin\"\r\n" +
                           "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n";
  // The first line break closes the file part, before the end delimiter. It is framing and not
  // file data, so it is there even for a block of 0 bytes.
  const std::string tail = "\r\n--" + b + "--\r\n";
  for (size_t n : {size_t{0}, size_t{1}, size_t{65536}, size_t{1048576}}) {
    SCOPED_TRACE(n);
    const std::string bytes = pattern(n);
    MemFile file;
    EXPECT_TRUE(file.writeField("pathSvr", "x+y"));
    EXPECT_TRUE(file.writeFilePart("/home/u/a b.bin", static_cast<int32_t>(n), "file", bytes.data()));
    EXPECT_TRUE(file.writeEnd());
    EXPECT_EQ(file.size(), static_cast<int32_t>(n + head.size() + tail.size()));
    EXPECT_EQ(content(file), head + bytes + tail);
  }
}

// The part's length comes from the argument, so the last five characters are "abc" and the line
// break, without "def".
TEST(MultipartBody, FilePartTakesOnlyTheGivenLength) {
  // The block buffer is one byte longer than the block, as the sender makes it.
  const std::string buffer = "abcdef";
  MemFile file;
  EXPECT_TRUE(file.writeFilePart("n", 3, "file", buffer.data()));
  const std::string text = content(file);
  EXPECT_EQ(text.substr(text.size() - 5), "abc\r\n");
}

// A sender's body refilled for block after block, its file bytes read in
// place: each body is the same bytes writeFilePart gives, and the buffer is
// reused, not grown again.
TEST(MultipartBody, RefilledInPlaceGivesTheBodyOfEachBlock) {
  MemFile reused;
  int32_t capacityAfterFirst = 0;
  // The largest block comes first, so its buffer has room for the later, smaller ones.
  for (size_t n : {size_t{1048576}, size_t{65536}, size_t{0}, size_t{1048576}, size_t{300000}}) {
    SCOPED_TRACE(n);
    const std::string bytes = pattern(n);
    MemFile expected;
    expected.writeField("pathSvr", "x+y");
    expected.writeFilePart("/home/u/a b.bin", static_cast<int32_t>(n), "file", bytes.data());
    expected.writeEnd();

    reused.clear();
    ASSERT_TRUE(reused.writeField("pathSvr", "x+y"));
    ASSERT_TRUE(reused.writeFilePartHead("/home/u/a b.bin", "file"));
    // reserve() gives the place right behind the part's head without changing the size; commit()
    // then counts the copied bytes in. The part's end must follow the commit, or it would land
    // where the file bytes belong. A request for 0 bytes also gives a non-null pointer.
    char* room = reused.reserve(static_cast<int32_t>(n));
    ASSERT_NE(room, nullptr);
    if (n > 0) std::memcpy(room, bytes.data(), n);
    ASSERT_TRUE(reused.commit(static_cast<int32_t>(n)));
    ASSERT_TRUE(reused.writeFilePartEnd());
    ASSERT_TRUE(reused.writeEnd());
    EXPECT_EQ(content(reused), content(expected));
    EXPECT_EQ(reused.tell(), reused.size());
    if (capacityAfterFirst == 0) capacityAfterFirst = reused.capacity();
    EXPECT_EQ(reused.capacity(), capacityAfterFirst) << "the first block's buffer serves every later one";
  }
}

// The bound for commit() is the free capacity, not the amount last reserved: capacity minus size
// bytes would fill the buffer, and one more is refused with the size unchanged.
TEST(MemFile, CommitTakesNoMoreThanTheRoomAndClearRevivesAFailedFile) {
  MemFile file;
  ASSERT_TRUE(file.writeField("a", "b"));
  const int32_t size = file.size();
  ASSERT_NE(file.reserve(10), nullptr);
  EXPECT_FALSE(file.commit(file.capacity() - size + 1)) << "past the buffer";
  EXPECT_FALSE(file.commit(-1));
  EXPECT_EQ(file.size(), size);
  EXPECT_EQ(file.reserve(-1), nullptr);

  file.close();
  EXPECT_EQ(file.reserve(1), nullptr);
  EXPECT_FALSE(file.commit(0));
  // After close() even an empty commit fails; clear() brings the file back with size 0, and the
  // same field then gives the same size as before.
  file.clear();
  EXPECT_EQ(file.size(), 0);
  EXPECT_TRUE(file.writeField("a", "b"));
  EXPECT_EQ(file.size(), size);
}

}  // namespace
