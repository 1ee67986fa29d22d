// The "ANSI code page": the code set of the process's locale environment
// (LC_ALL, LC_CTYPE, LANG), read without changing the process's own C
// locale. The "C"/"POSIX" locale's code set counts as ASCII. Tests may
// override the code set. Conversions go through iconv. Thread-safe.
#pragma once

#include <string>

namespace platform {

// Uses `codeSet` (an iconv name such as "GB18030") from now on; an empty name
// returns to the locale's code set. False, changing nothing, when iconv does
// not know the name.
bool setAnsiCodeSet(const std::string& codeSet);
// The iconv name of the code set in use.
std::string ansiCodeSet();

// Bytes in the code set to code points; bytes that do not decode become
// U+FFFD. Never throws.
std::wstring ansiToWide(const std::string& ansi);
// Code points to the code set; a character the code set lacks becomes '?'.
// Never throws.
std::string wideToAnsi(const std::wstring& text);

}  // namespace platform
