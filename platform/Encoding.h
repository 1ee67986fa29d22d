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
// Whether every sequence is well formed, as decodeUtf8 would find it: then
// fromUtf8 and back gives the same bytes.
bool isUtf8(const std::string& utf8);

// The UTF-8 form of a path for a system call; false when it is empty or
// holds a NUL. The kernel reads a path up to its first NUL, so such a path
// would name another entry (a prefix of it) than the caller meant, say the
// user's own file instead of its state file beside it: every path crosses
// to the OS through here and such a path names nothing. A host's path rule
// (HostPaths.h) turns its paths into native ones here.
bool osPath(const std::wstring& path, std::string* out);
// osPath() of the path whose UTF-8 text is `utf8Path` (a path as stored):
// the text itself where no host rule is installed and it is well formed,
// without the round trip through wide text.
bool osPathOfUtf8(const std::string& utf8Path, std::string* out);

}  // namespace platform
