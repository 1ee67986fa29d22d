#include "platform/Encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const wchar_t kBad = L'\uFFFD';

TEST(Encoding, EncodesEveryLengthAndReplacesNonScalars) {
  // The explicit length 3 keeps the text behind the embedded NUL; a string built from the bare
  // literal would end at it.
  const struct {
    std::wstring wide;
    std::string utf8;
  } cases[] = {
      {L"", ""},
      {std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
      {L"\u007F\u0080\u07FF\u0800\uFFFF", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {L"\U00010000\U0010FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {std::wstring{static_cast<wchar_t>(0xDFFF)}, "\xEF\xBF\xBD"},
      {std::wstring{static_cast<wchar_t>(0x110000)}, "\xEF\xBF\xBD"},
      {std::wstring{static_cast<wchar_t>(-1)}, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::toUtf8(c.wide), c.utf8);
  }
}

TEST(Encoding, LenientDecodingReplacesEachIllFormedPart) {
  const struct {
    std::string utf8;
    std::wstring wide;
  } cases[] = {
      {"plain", L"plain"},
      {"\xE4\xB8\xAD\xF0\x9F\x98\x80", L"\u4E2D\U0001F600"},
      {"a\xE4\xB8" "b", std::wstring{L'a', kBad, L'b'}},          // truncated: one replacement
      {"\x80\x80", std::wstring{kBad, kBad}},                    // each stray byte
      {"\xC0\xAF", std::wstring{kBad, kBad}},                    // overlong lead is never valid
      {"\xED\xA0\x80", std::wstring{kBad, kBad, kBad}},          // surrogate
      {"\xF4\x90\x80\x80", std::wstring{kBad, kBad, kBad, kBad}},  // above U+10FFFF
      {"\xF0\x9F\x98", std::wstring{kBad}},                      // truncated at the end
  };
  for (const auto& c : cases) EXPECT_EQ(platform::fromUtf8(c.utf8), c.wide) << c.utf8;
}

TEST(Encoding, StrictDecodingRefusesWhatLenientReplaces) {
  const std::string bad[] = {"a\xE4\xB8" "b", "\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xBF\xBF",
                             "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF0\x9F\x98"};
  for (const auto& b : bad) {
    std::wstring out;
    EXPECT_FALSE(platform::decodeUtf8(b, out)) << b;
    EXPECT_FALSE(platform::isUtf8(b)) << b;
    EXPECT_FALSE(platform::isUtf8("ascii " + b + " ascii")) << b;
  }
  for (const std::string good : {"", "plain", "\xEE\x80\x80\xF3\xBF\xBF\xBF", "a\xE4\xB8\xAD\x01\x7F"}) {
    EXPECT_TRUE(platform::isUtf8(good)) << good;
  }
  std::wstring out = L"stale";
  EXPECT_TRUE(platform::decodeUtf8("\xEE\x80\x80\xF3\xBF\xBF\xBF", out));
  EXPECT_EQ(out, L"\uE000\U000FFFFF");
  EXPECT_TRUE(platform::decodeUtf8("", out));
  EXPECT_EQ(out, L"");
}

TEST(Encoding, EveryScalarRoundTrips) {
  std::wstring all;
  for (wchar_t c = 1; c <= 0x10FFFF; ++c) {
    // Surrogates are left out: the encoder turns them into U+FFFD, so they could not come back
    // equal.
    if (c < 0xD800 || c > 0xDFFF) all += c;
  }
  std::wstring back;
  ASSERT_TRUE(platform::decodeUtf8(platform::toUtf8(all), back));
  EXPECT_TRUE(back == all);
  EXPECT_TRUE(platform::fromUtf8(platform::toUtf8(all)) == all);
}

}  // namespace
