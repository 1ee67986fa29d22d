// Text, number, path and encoding helpers. Free functions with no state and no
// locks: each may be called from any thread.
//
// Paths are wide strings; JSON and HTTP texts are UTF-8 byte strings. The
// "ANSI code page" is the code set of the process locale (see
// platform/Encoding.h), which tests may override.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Biz/BufferView.h"

// Size text: "0byte", "<n>bytes" below 1024 and for negatives, then the shell
// style "1.30 KB", "22.9 KB", "2.28 MB" ... (three significant digits,
// truncated, base 1024).
std::wstring formatSize(int64_t bytes);
std::wstring formatFileSize(const std::wstring& path);
// "0%" when either is 0, else done/total*100 as "%.2f" followed by "%".
std::string formatPercent(double done, double total);
// hh:mm:ss, hours unbounded, a leading "-" for negatives.
std::string formatSeconds(int32_t seconds);

std::wstring int64ToWide(int64_t value);
std::string intToText(int32_t value);
std::string int64ToText(int64_t value);

// Only regular files count as openable: directories, FIFOs, sockets and
// devices are never opened (opening a FIFO would block).
int64_t fileSize(const std::wstring& path);
bool fileMissing(const std::wstring& path);
std::shared_ptr<BufferView<char>> readFile(const std::wstring& path);
// Creates or replaces the file; nonzero when every byte was written.
int writeFile(const std::wstring& path, const std::string& bytes);

std::wstring ansiToWide(const std::string& ansi);
std::string wideToAnsi(const std::wstring& text);
std::string wideToUtf8(const std::wstring& text);
// Throws std::range_error on malformed UTF-8.
std::wstring utf8ToWide(const std::string& utf8);

std::string urlEncode(std::string bytes);
// 32 lowercase hex digits of a random version-4 UUID.
std::string newGuidText();
// folder + name when folder ends in '\\' or '/', else folder + '/' + name.
std::wstring joinPath(const std::wstring& folder, const std::wstring& name);
