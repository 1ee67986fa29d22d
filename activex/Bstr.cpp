#include "activex/Bstr.h"

#include "activex/Utf16Text.h"

Bstr::Bstr(const char16_t* text, size_t length) : text_(SysAllocStringLen(text, static_cast<UINT>(length))) {}

Bstr Bstr::fromUtf8(const std::string& utf8) { return Bstr(utf8ToUtf16(utf8)); }
