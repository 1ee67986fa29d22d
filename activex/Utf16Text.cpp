/*
 * Both directions pass through the wide text: the UTF-8 functions only chain a UTF-16 step with
 * the platform's encoder or decoder, so pairs are split and joined in one place each.
 */
#include "activex/Utf16Text.h"

#include "platform/Encoding.h"

namespace {
const wchar_t kReplacement = 0xFFFD;
}

std::u16string toUtf16(const std::wstring& text) {
  std::u16string out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    const uint32_t cp = static_cast<uint32_t>(c);
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      const uint32_t v = cp - 0x10000;
      // U+1F600 gives v = 0xF600: its high ten bits, 0x3D, make 0xD83D and its low ten, 0x200,
      // make 0xDE00.
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(static_cast<char16_t>(kReplacement));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::wstring fromUtf16(const char16_t* text, size_t length) {
  std::wstring out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const char16_t c = text[i];
    // The test of i + 1 keeps a high surrogate at the very end from reading past length; it
    // becomes U+FFFD instead.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out.push_back(static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00)));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out.push_back(kReplacement);
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
  }
  return out;
}

std::string utf16ToUtf8(const char16_t* text, size_t length) { return platform::toUtf8(fromUtf16(text, length)); }

std::u16string utf8ToUtf16(const std::string& utf8) { return toUtf16(platform::fromUtf8(utf8)); }
