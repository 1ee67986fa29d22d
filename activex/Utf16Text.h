// UTF-16 texts of the COM boundary (BSTR, OLECHAR) and the wide texts of the
// engine, whose wchar_t holds one code point: characters outside the Basic
// Multilingual Plane become surrogate pairs one way and single elements the
// other. An unpaired surrogate becomes U+FFFD. Thread-safe, no Win32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::u16string toUtf16(const std::wstring& text);
std::wstring fromUtf16(const char16_t* text, size_t length);
// Straight to and from the UTF-8 of messages.
std::string utf16ToUtf8(const char16_t* text, size_t length);
std::u16string utf8ToUtf16(const std::string& utf8);
