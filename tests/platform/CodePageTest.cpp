/*
 * Checks text conversion between wide strings and the process's ANSI code set. setAnsiCodeSet
 * chooses the set, ansiCodeSet names it, and wideToAnsi and ansiToWide convert through it. The
 * choice is process-wide and outlasts a test, so the fixture undoes it each time. Without a choice
 * the set follows the locale, which is tested in child processes.
 */
#include "platform/CodePage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class CodePageTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::setAnsiCodeSet(""); }
};

TEST_F(CodePageTest, UnknownCodeSetIsRefusedAndEmptyRestoresLocale) {
  const std::string fromLocale = platform::ansiCodeSet();
  EXPECT_FALSE(platform::setAnsiCodeSet("NO-SUCH-CODESET"));
  // A refused name leaves the earlier choice standing.
  EXPECT_EQ(platform::ansiCodeSet(), fromLocale);
  ASSERT_TRUE(platform::setAnsiCodeSet("GB18030"));
  EXPECT_EQ(platform::ansiCodeSet(), "GB18030");
  ASSERT_TRUE(platform::setAnsiCodeSet("ANSI_X3.4-1968"));
  // ANSI_X3.4-1968 is another name for ASCII; the set is reported under the short name.
  EXPECT_EQ(platform::ansiCodeSet(), "ASCII");
  ASSERT_TRUE(platform::setAnsiCodeSet(""));
  EXPECT_EQ(platform::ansiCodeSet(), fromLocale);
}

// The locale's code set is read once per process, so each case runs in a
// fresh one with its own environment.
TEST(CodePageLocaleTest, FollowsTheLocaleEnvironment) {
  // This style runs the test binary anew for each child. A plain fork would inherit a code set the
  // parent had already read.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* locale;
    const char* codeSet;
  } cases[] = {{"C.UTF-8", "UTF-8"}, {"C", "ASCII"}, {"POSIX", "ASCII"}, {"xx_NO.NOWHERE", "ASCII"}};
  for (const auto& c : cases) {
    // The environment changes in the child only, and the child answers through its exit code.
    EXPECT_EXIT(
        {
          setenv("LC_ALL", c.locale, 1);
          std::_Exit(platform::ansiCodeSet() == c.codeSet ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << c.locale;
  }
}

TEST_F(CodePageTest, StatefulCodeSetsReturnToTheInitialStateAroundReplacements) {
  // ESC $ B switches to double-byte characters and ESC ( B back to ASCII. U+00E9 has no code in
  // this set, so it becomes the '?' between the two kana.
  ASSERT_TRUE(platform::setAnsiCodeSet("ISO-2022-JP"));
  // Each '?' is written in the ASCII state, so a reader never sees it as
  // half of a double-byte character.
  EXPECT_EQ(platform::wideToAnsi(L"\u3042\u00E9\u3042"), "\x1B$B$\"\x1B(B?\x1B$B$\"\x1B(B");
  EXPECT_EQ(platform::ansiToWide("\x1B$B$\"\x1B(B" "a"), L"\u3042a");
}

TEST_F(CodePageTest, UndecodableBytesBecomeReplacementCharacters) {
  // Each undecodable byte gives one U+FFFD, so the two bytes of the cut-off character give two.
  // Literals such as "\xFF" "b" are split because the hex escape would otherwise take in the b.
  const struct {
    const char* codeSet;
    std::string ansi;
    std::wstring wide;
  } cases[] = {
      {"UTF-8", "a\xFF" "b", L"a\uFFFDb"},
      {"UTF-8", "a\xE4\xB8", L"a\uFFFD\uFFFD"},  // incomplete at the end
      {"ASCII", "\x80z", L"\uFFFDz"},
      {"GB18030", "\xD6\xD0\xFF", L"\u4E2D\uFFFD"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::setAnsiCodeSet(c.codeSet));
    EXPECT_EQ(platform::ansiToWide(c.ansi), c.wide) << c.codeSet;
  }
}

TEST_F(CodePageTest, TextsLongerThanOneBufferConvertWhole) {
  ASSERT_TRUE(platform::setAnsiCodeSet("GB18030"));
  std::wstring wide;
  std::string ansi;
  // Each round adds a two-byte and a four-byte character, 18000 bytes in all. A cut at byte 4096,
  // for instance, would fall inside a four-byte character, so pieces must be joined without loss.
  for (int i = 0; i < 3000; ++i) {
    wide += L"\u4E2D\U0001F600";
    ansi += "\xD6\xD0\x94\x39\xFC\x36";
  }
  // Compared inside EXPECT_TRUE so that a failure does not print both long texts.
  EXPECT_TRUE(platform::wideToAnsi(wide) == ansi);
  EXPECT_TRUE(platform::ansiToWide(ansi) == wide);
}

}  // namespace
