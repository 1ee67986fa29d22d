// Text conversions at the OS boundary. Wide strings (paths, dialog texts)
// hold one Unicode code point per element, wchar_t being 32 bits here, so
// characters outside the Basic Multilingual Plane are single elements and
// need no surrogate pairs. Byte strings hold UTF-8 unless named otherwise.
// Thread-safe.
#pragma once

#include <string>

namespace platform {

// Wide to UTF-8; values that are no Unicode scalar become U+FFFD. Never throws.
std::string toUtf8(const std::wstring& text);
// UTF-8 to wide; malformed bytes become U+FFFD. Never throws.
std::wstring fromUtf8(const std::string& utf8);
// Strict UTF-8 to wide: false, with `out` unspecified, when any sequence is
// malformed (overlong, surrogate, above U+10FFFF, truncated, stray byte).
bool decodeUtf8(const std::string& utf8, std::wstring& out);

}  // namespace platform
