#include "Biz/Helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

#include "platform/CodePage.h"
#include "platform/Encoding.h"
#include "support/LargeFiles.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

TEST(FormatSize, Table) {
  const struct {
    int64_t bytes;
    const wchar_t* text;
  } cases[] = {
      {0, L"0byte"},
      {1, L"1bytes"},
      {512, L"512bytes"},
      {1023, L"1023bytes"},
      {-5, L"-5bytes"},
      {-2048, L"-2048bytes"},
      {INT64_MIN, L"-9223372036854775808bytes"},
      {1024, L"1.00 KB"},
      {1034, L"1.00 KB"},  // 1.0097: truncated, not rounded
      {1340, L"1.30 KB"},
      {10239, L"9.99 KB"},
      {10240, L"10.0 KB"},
      {23506, L"22.9 KB"},
      {102399, L"99.9 KB"},
      {102400, L"100 KB"},
      {1023999, L"999 KB"},
      {1024000, L"0.97 MB"},  // 1000 KB moves on to the next unit
      {1046862, L"0.99 MB"},
      {1048575, L"0.99 MB"},
      {1048576, L"1.00 MB"},
      {2400016, L"2.28 MB"},
      {1073741824, L"1.00 GB"},
      {2400000000, L"2.23 GB"},
      {int64_t{1} << 40, L"1.00 TB"},
      {(int64_t{1} << 40) * 999 + (int64_t{1} << 39), L"999 TB"},
      {int64_t{1} << 50, L"1.00 PB"},
      // From here on bytes * 100 needs more than 64 bits.
      {(int64_t{1} << 58) - 1, L"255 PB"},
      {(int64_t{1000} << 50) - 1, L"999 PB"},
      {int64_t{1000} << 50, L"0.97 EB"},
      {int64_t{1} << 60, L"1.00 EB"},
      {INT64_MAX, L"7.99 EB"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatSize(c.bytes), c.text) << c.bytes;
}

// Two decimals, rounded: 2 of 3 gives "66.67%". A done or total of zero gives the short "0%",
// which also avoids the division by zero, while a tiny share such as 1 of 1000000 keeps its
// decimals as "0.00%".
TEST(FormatPercent, Table) {
  const struct {
    double done, total;
    const char* text;
  } cases[] = {
      {1, 3, "33.33%"}, {2, 3, "66.67%"}, {0, 10, "0%"},     {5, 0, "0%"},
      {10, 10, "100.00%"}, {1, 8, "12.50%"}, {1, 1000000, "0.00%"},
      {12, 1, "1200.00%"},  // too wide for the old buffer: written whole
  };
  for (const auto& c : cases) EXPECT_EQ(formatPercent(c.done, c.total), c.text) << c.done << "/" << c.total;
}

// Hours do not wrap into days: 90061 = 25 * 3600 + 61 gives "25:01:01", and hours may take more
// than two digits. A negative time gets one sign in front. INT32_MIN is listed because negating it
// in 32 bits overflows.
TEST(FormatSeconds, Table) {
  const struct {
    int32_t seconds;
    const char* text;
  } cases[] = {
      {0, "00:00:00"},      {59, "00:00:59"},        {60, "00:01:00"},
      {3600, "01:00:00"},   {86399, "23:59:59"},     {90061, "25:01:01"},
      {360000, "100:00:00"}, {-61, "-00:01:01"},     {INT32_MAX, "596523:14:07"},
      {INT32_MIN, "-596523:14:08"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatSeconds(c.seconds), c.text) << c.seconds;
}

TEST(NumberTexts, Table) {
  const int64_t values[] = {0, 7, -7, 123456789, -12345678, INT32_MAX, INT32_MIN, INT64_MAX, INT64_MIN};
  for (const int64_t v : values) {
    const std::string expected = std::to_string(v);
    EXPECT_EQ(int64ToText(v), expected);
    // Copying char by char into a wide string is enough here, as the text holds nothing but ASCII
    // digits and a minus sign.
    EXPECT_EQ(int64ToWide(v), std::wstring(expected.begin(), expected.end()));
    // intToText takes 32 bits, so a larger value would be changed by the cast before the call.
    if (v >= INT32_MIN && v <= INT32_MAX) {
      EXPECT_EQ(intToText(static_cast<int32_t>(v)), expected);
    }
  }
}

// Works on bytes, so U+4E2D turns into three escapes. Letters and digits pass, a space becomes
// "+", and the rest is escaped, even "-", "_", "." and "~", which RFC 3986 would leave as they
// are.
TEST(UrlEncode, Table) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"a b/c-1", "a+b%2Fc%2D1"},
      {"\xE4\xB8\xAD", "%E4%B8%AD"},
      {"AZaz09", "AZaz09"},
      {"-_.~\\", "%2D%5F%2E%7E%5C"},
      {std::string("\0\x7F\xFF", 3), "%00%7F%FF"},
      {"  ", "++"},
  };
  for (const auto& c : cases) EXPECT_EQ(urlEncode(c.in), c.out) << c.in;
}

// The length is passed along with the pointer, so a zero byte is data and does not end the input.
TEST(HexText, Table) {
  const struct {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", ""},
      {std::string("\0", 1), "00"},
      {"\x0F\xF0\xAB", "0ff0ab"},  // leading zero kept, lowercase
      {std::string("\x01\x23\x45\x67\x89\xAB\xCD\xEF\xFE\xDC\xBA\x98\x76\x54\x32\x10", 16),
       "0123456789abcdeffedcba9876543210"},
  };
  for (const auto& c : cases) EXPECT_EQ(hexText(c.bytes.data(), c.bytes.size()), c.text);
}

// A "/" is put between the parts unless the folder already ends in one. An empty folder therefore
// gives "/b", a path from the root and not a relative one.
TEST(JoinPath, Table) {
  const struct {
    const wchar_t *folder, *name, *joined;
  } cases[] = {
      {L"/a", L"b", L"/a/b"},
      {L"/a/", L"b", L"/a/b"},
      {L"C:\\a\\", L"b", L"C:\\a\\/b"},  // a backslash is no separator here
      {L"C:\\a", L"b", L"C:\\a/b"},
      {L"", L"b", L"/b"},
      {L"/a", L"/b", L"/a//b"},  // the name is appended unchanged
      {L"/文件夹", L"名.txt", L"/文件夹/名.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(joinPath(c.folder, c.name), c.joined);
}

TEST(NewGuidText, ShapeAndUniqueness) {
  // 32 lowercase hex digits without dashes: 12 + 1 + 3 + 1 + 15. The fixed 4 is the version digit
  // of a random UUID, and the 8, 9, a or b after three more digits marks its variant.
  const auto shape = ::testing::MatchesRegex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = newGuidText();
    ASSERT_THAT(id, shape);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Utf8Conversion, RoundTripsEveryPlane) {
  // The five characters take 1, 2, 3, 4 and 4 bytes in UTF-8, so each sequence length occurs, up
  // to the last code point, U+10FFFF.
  const std::wstring text = L"a\u00E9\u4E2D\U0001F600\U0010FFFF";
  const std::string utf8 = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF";
  EXPECT_EQ(wideToUtf8(text), utf8);
  EXPECT_EQ(utf8ToWide(utf8), text);
  EXPECT_EQ(wideToUtf8(L""), "");
  EXPECT_EQ(utf8ToWide(""), L"");
  // The explicit length 3 keeps the zero inside the string. These two functions convert past it,
  // while ansiToWide and wideToAnsi stop there.
  EXPECT_EQ(utf8ToWide(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
}

TEST(Utf8Conversion, MalformedThrowsRangeError) {
  const std::string cases[] = {
      "\x80",                  // stray continuation
      "a\xC3",                 // truncated
      "\xE4\xB8",              // truncated three-byte
      "\xC0\xAF",              // overlong slash
      "\xE0\x80\xAF",          // overlong
      "\xED\xA0\x80",          // surrogate
      "\xF4\x90\x80\x80",      // above U+10FFFF
      "\xFF",                  // never valid
      "ok\xE4\x41\xAD",        // continuation missing
  };
  for (const auto& bad : cases) EXPECT_THROW(utf8ToWide(bad), std::range_error) << bad;
}

// Unlike utf8ToWide, this direction replaces instead of throwing: a surrogate and a value one past
// U+10FFFF each turn into U+FFFD, which is EF BF BD in UTF-8.
TEST(Utf8Conversion, WideNeverThrowsAndReplacesNonScalars) {
  const std::wstring bad{static_cast<wchar_t>(0xD800), L'x', static_cast<wchar_t>(0x110000)};
  EXPECT_EQ(wideToUtf8(bad), "\xEF\xBF\xBD" "x" "\xEF\xBF\xBD");
}

class AnsiCodeSet : public ::testing::Test {
 protected:
  // The code set outlives a single test, so it is set again here. GoogleTest runs TearDown even
  // when an ASSERT has ended the test body early.
  void TearDown() override { platform::setAnsiCodeSet(""); }
};

TEST_F(AnsiCodeSet, ConvertsBothWaysInTheSetCodeSet) {
  // Some byte strings are split in two because a hex escape takes as many hex digits as follow: in
  // "\xC4a" the letter would become part of the escape.
  const struct {
    const char* codeSet;
    std::wstring wide;
    std::string ansi;
  } cases[] = {
      {"GB18030", L"中文a", "\xD6\xD0\xCE\xC4" "a"},
      {"ISO-8859-1", L"caf\u00E9", "caf\xE9"},
      {"CP1252", L"\u20AC1", "\x80" "1"},
      {"UTF-8", L"\u4E2D", "\xE4\xB8\xAD"},
      {"ASCII", L"plain", "plain"},
  };
  for (const auto& c : cases) {
    // Stops the test when the code set cannot be selected, since the conversions would then be
    // compared in a different one.
    ASSERT_TRUE(platform::setAnsiCodeSet(c.codeSet)) << c.codeSet;
    EXPECT_EQ(wideToAnsi(c.wide), c.ansi) << c.codeSet;
    EXPECT_EQ(ansiToWide(c.ansi), c.wide) << c.codeSet;
  }
}

// Each character without a counterpart gives one "?", so the rest of the text keeps its place.
// GB18030 can encode all of Unicode's characters, which is why its row needs a lone surrogate to
// have something missing.
TEST_F(AnsiCodeSet, MissingCharacterBecomesQuestionMark) {
  const struct {
    const char* codeSet;
    std::wstring wide;
    std::string ansi;
  } cases[] = {
      {"ISO-8859-1", L"a\u4E2Db", "a?b"},
      {"ASCII", L"\u00E9t\u00E9", "?t?"},
      {"GB18030", L"x\xD800y", "x?y"},  // a lone surrogate is no character
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::setAnsiCodeSet(c.codeSet)) << c.codeSet;
    EXPECT_EQ(wideToAnsi(c.wide), c.ansi) << c.codeSet;
  }
}

TEST_F(AnsiCodeSet, UndecodableBytesBecomeReplacementCharacter) {
  ASSERT_TRUE(platform::setAnsiCodeSet("UTF-8"));
  EXPECT_EQ(ansiToWide("a\xFF" "b"), L"a\uFFFDb");
  // A sequence cut off at the end gives one U+FFFD for each of its bytes, two here. utf8ToWide
  // would throw on the same input.
  EXPECT_EQ(ansiToWide("a\xE4\xB8"), L"a\uFFFD\uFFFD");
}

TEST_F(AnsiCodeSet, InputEndsAtFirstZero) {
  ASSERT_TRUE(platform::setAnsiCodeSet("GB18030"));
  // Five bytes: one two-byte character, a zero, and another two-byte character that must not
  // appear in the result.
  EXPECT_EQ(ansiToWide(std::string("\xD6\xD0\0\xCE\xC4", 5)), L"中");
  EXPECT_EQ(wideToAnsi(std::wstring(L"中\0文", 3)), "\xD6\xD0");
  EXPECT_EQ(ansiToWide(""), L"");
  EXPECT_EQ(wideToAnsi(L""), "");
}

TEST_F(AnsiCodeSet, LongTextConvertsWhole) {
  ASSERT_TRUE(platform::setAnsiCodeSet("ISO-8859-1"));
  std::wstring wide;
  std::string ansi;
  for (int i = 0; i < 5000; ++i) {
    wide += i % 7 == 0 ? L'\u4E2D' : L'\u00E9';  // U+4E2D is missing: '?'
    ansi += i % 7 == 0 ? '?' : '\xE9';
  }
  const std::string converted = wideToAnsi(wide);
  EXPECT_EQ(converted.size(), ansi.size());
  EXPECT_TRUE(converted == ansi);
  std::wstring back = wide;
  // The "?" that replaced U+4E2D cannot be turned back, so the text expected from the return trip
  // has "?" in those places too.
  std::replace(back.begin(), back.end(), L'\u4E2D', L'?');
  // Compared inside EXPECT_TRUE so that a failure does not print thousands of characters.
  EXPECT_TRUE(ansiToWide(ansi) == back);
}

// path() gives the wide name for the helpers under test, and at() gives the same file's narrow
// name for the standard library and system calls that set up and check it.
class HelperFilesTest : public ::testing::Test {
 protected:
  std::wstring path(const std::string& name) const { return dir_.wfile(name); }
  std::string at(const std::string& name) const { return dir_.file(name); }
  void put(const std::string& name, const std::string& bytes) const {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a helper looks at the file.
    std::ofstream(at(name), std::ios::binary) << bytes;
  }

  support::TempDir dir_;
};

TEST_F(HelperFilesTest, RegularFilesAreSizedAndRead) {
  const struct {
    std::string name, bytes;
  } cases[] = {
      {"empty", ""},
      {"text.txt", "hello"},
      {"文件 名", std::string("a\0\xFF" "b", 4)},
      {"big", std::string(300000, 'x')},
  };
  for (const auto& c : cases) {
    put(c.name, c.bytes);
    EXPECT_FALSE(fileMissing(path(c.name))) << c.name;
    EXPECT_EQ(fileSize(path(c.name)), static_cast<int64_t>(c.bytes.size())) << c.name;
    const auto view = readFile(path(c.name));
    ASSERT_NE(view, nullptr) << c.name;
    EXPECT_EQ(view->size(), static_cast<int32_t>(c.bytes.size()));
    EXPECT_EQ(view->position(), 0);
    EXPECT_EQ(std::string(view->data(), static_cast<size_t>(view->size())), c.bytes) << c.name;
  }
  // 300000 / 1024 = 292.97, cut to three digits.
  EXPECT_EQ(formatFileSize(path("big")), L"292 KB");
}

TEST_F(HelperFilesTest, SizesBeyond32BitsAndTooLargeToRead) {
  // The view holds its size in 32 bits, so 2^31 - 1 is the largest that fits. Cut to 32 bits, the
  // last size would become 2^30 + 17, a plausible positive number, so the refusal has to look at
  // the full 64-bit size.
  const struct {
    int64_t size;
    bool fitsTheView;
  } cases[] = {
      {(int64_t{1} << 31) - 1, true},
      {int64_t{1} << 31, false},         // the view's 32-bit size cannot hold it
      {(int64_t{5} << 30) + 17, false},  // and would wrap to a small one
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(support::makeSparseFile(at("sparse"), c.size));
    EXPECT_EQ(fileSize(path("sparse")), c.size);
    EXPECT_FALSE(fileMissing(path("sparse")));
    // Reading the one that fits would cost 2 GiB of memory: only refusals are read.
    if (!c.fitsTheView) {
      EXPECT_EQ(readFile(path("sparse")), nullptr) << c.size;
    }
  }
  // Relies on the last row of the table, whose file is still in place.
  EXPECT_EQ(formatFileSize(path("sparse")), L"5.00 GB");
}

// Opening a FIFO for reading normally waits for a writer, and none exists here, so a helper that
// opened it that way would hang the test instead of failing it.
TEST_F(HelperFilesTest, UnopenableTargetsCountAsMissingWithoutBlocking) {
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
  fs::create_directory(at("folder"));
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = at("sock");
  // Strictly less leaves room for a closing zero, which the zero-initialized address supplies
  // because copy() writes none.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  put("locked", "x");
  fs::permissions(at("locked"), fs::perms::none);
  // Root may read a file whatever its permissions. The locked file joins the list only if this
  // process really cannot read it.
  const bool rootReadsAnyway = access(at("locked").c_str(), R_OK) == 0;

  std::vector<std::wstring> targets = {path("fifo"), path("folder"), path("sock"), path("absent"),
                                       L"/dev/null", L""};
  if (!rootReadsAnyway) targets.push_back(path("locked"));
  for (const auto& target : targets) {
    EXPECT_TRUE(fileMissing(target)) << platform::toUtf8(target);
    EXPECT_EQ(fileSize(target), 0);
    EXPECT_EQ(readFile(target), nullptr);
    EXPECT_EQ(formatFileSize(target), L"0byte");
  }
  close(sock);
}

// writeFile returns nonzero for success, even when it has written no bytes.
TEST_F(HelperFilesTest, WriteFileCreatesAndReplaces) {
  EXPECT_NE(writeFile(path("new"), "first content"), 0);
  EXPECT_EQ(support::readWholeFile(at("new")), "first content");
  EXPECT_NE(writeFile(path("new"), "2nd"), 0);  // shorter: nothing of the old text stays
  EXPECT_EQ(support::readWholeFile(at("new")), "2nd");
  EXPECT_NE(writeFile(path("new"), ""), 0);
  EXPECT_EQ(fileSize(path("new")), 0);
  const std::string bytes(3 << 20, '\x5A');
  EXPECT_NE(writeFile(path("new"), bytes), 0);
  EXPECT_EQ(support::readWholeFile(at("new")), bytes);
}

TEST_F(HelperFilesTest, WriteFileFailsOnUnwritableTargetsAndLeavesThemAlone) {
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
  fs::create_directory(at("folder"));
  put("folder/inside", "keep");
  const std::wstring targets[] = {path("fifo"), path("folder"), path("absent/child"), L""};
  // Zero means failure. The path under "absent" shows that missing parent folders are not created,
  // and the checks after the loop that a refused write neither empties a folder nor puts a regular
  // file in place of the FIFO.
  for (const auto& target : targets) EXPECT_EQ(writeFile(target, "data"), 0) << platform::toUtf8(target);
  EXPECT_EQ(support::readWholeFile(at("folder/inside")), "keep");
  EXPECT_TRUE(fs::is_fifo(at("fifo")));
}

// writeFile of "<f>\0x" once replaced <f> itself: the kernel reads the path
// up to the NUL.
TEST_F(HelperFilesTest, APathHoldingANulIsAFileThatDoesNotExist) {
  put("f", "keep");
  // The zero is added as a counted wstring, since a literal converted to a wstring would end at it
  // and the path would silently be that of another file.
  const std::wstring cut = path("f") + std::wstring(1, L'\0') + L"x";
  EXPECT_EQ(fileSize(cut), 0);
  EXPECT_TRUE(fileMissing(cut));
  EXPECT_FALSE(readFile(cut));
  EXPECT_EQ(writeFile(cut, "replaced"), 0);
  EXPECT_EQ(support::readWholeFile(at("f")), "keep");
}

// The name itself is replaced: afterwards "state" is a regular file with the new text, and the
// file the link pointed to keeps its content.
TEST_F(HelperFilesTest, WriteFileReplacesALinkInsteadOfItsTarget) {
  put("victim", "precious");
  fs::create_symlink(at("victim"), at("state"));
  EXPECT_NE(writeFile(path("state"), "record"), 0);
  EXPECT_EQ(support::readWholeFile(at("victim")), "precious");
  EXPECT_FALSE(fs::is_symlink(at("state")));
  EXPECT_EQ(support::readWholeFile(at("state")), "record");
}

TEST_F(HelperFilesTest, WriteFileReportsAShortWrite) {
  // /dev/full is no regular file, so a full disk is shown with a file-size limit.
  put("limited", "old");
  // The limit would hold for all later writes of the process, so it is set in a child.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exceeding the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with an error that writeFile can report.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    // At most 1000 of the 5000 bytes fit, so writeFile must return 0, which maps to exit code 0.
    // _exit leaves without running the exit handlers and flushing the output buffers copied from
    // the parent.
    _exit(writeFile(path("limited"), std::string(5000, 'y')) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Separates a child killed by a signal from one that returned a result; the exit status has a
  // meaning only for the second.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a partial write was reported as success";
}

}  // namespace
