// Text, number, path and encoding helpers. Free functions with no state and no
// locks: each may be called from any thread.
//
// Paths are wide strings of code points (wchar_t is 32-bit, so characters
// beyond the BMP are single elements and UTF-8 conversions encode them
// directly); JSON and HTTP texts are UTF-8 byte strings. The "ANSI code page"
// is the code set of the process locale (see platform/CodePage.h), which
// tests may override.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Biz/BufferView.h"

// Size text: "0byte", "<n>bytes" below 1024 and for negatives, then the shell
// style "1.30 KB", "22.9 KB", "2.28 MB" ... (three significant digits,
// truncated, base 1024).
std::wstring formatSize(int64_t bytes);
std::wstring formatFileSize(const std::wstring& path);
// "0%" when either is 0, else done/total*100 with two decimals and "%"
// ("33.33%"); "." whatever the C locale.
std::string formatPercent(double done, double total);
// hh:mm:ss, hours unbounded, a leading "-" for negatives.
std::string formatSeconds(int32_t seconds);

std::wstring int64ToWide(int64_t value);
std::string intToText(int32_t value);
std::string int64ToText(int64_t value);

// Only regular files count as openable: directories, FIFOs, sockets and
// devices are never opened (opening a FIFO would block).
// Size in bytes; 0 when the file cannot be opened.
int64_t fileSize(const std::wstring& path);
bool fileMissing(const std::wstring& path);
// The whole file; empty pointer when it cannot be opened or is 2 GiB or more.
std::shared_ptr<BufferView<char>> readFile(const std::wstring& path);
// Creates or replaces the file in one step (File::replace: a new file beside
// it renamed over it, so a link at `path` is never followed and no
// half-written file is left); nonzero when every byte was written, 0 when
// it failed (the file is then left as it was).
int writeFile(const std::wstring& path, const std::string& bytes);

// ANSI conversions read the input up to its first zero; a character the code
// set lacks becomes '?', bytes that do not decode become U+FFFD.
std::wstring ansiToWide(const std::string& ansi);
std::string wideToAnsi(const std::wstring& text);
// Never throws; values that are no Unicode scalar become U+FFFD.
std::string wideToUtf8(const std::wstring& text);
// Throws std::range_error on malformed UTF-8.
std::wstring utf8ToWide(const std::string& utf8);

// Form encoding: ASCII letters and digits kept, blank to "+", every other
// byte to "%XX" (uppercase hex).
std::string urlEncode(std::string bytes);
// Two lowercase hex digits per byte, no separators: the text of every digest.
std::string hexText(const void* bytes, size_t size);
// 32 lowercase hex digits of a random version-4 UUID.
std::string newGuidText();
// folder + name when folder ends in '/', else folder + '/' + name (an empty
// folder gives "/name"); '\\' is an ordinary character.
std::wstring joinPath(const std::wstring& folder, const std::wstring& name);
