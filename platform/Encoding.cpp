#include "platform/Encoding.h"

#include <cstddef>
#include <cstdint>

#include "platform/HostPaths.h"

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isScalar(uint32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

// Writes the UTF-8 form of c at `out`, which has room for 4 bytes; returns
// the end of what it wrote.
char* putUtf8(char* out, uint32_t c) {
  if (!isScalar(c)) c = kReplacement;
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Decodes the sequence at `pos`. On success stores the code point and the
// sequence length; on failure stores the length of the maximal ill-formed
// prefix (at least 1), so lenient decoding emits one U+FFFD per such prefix.
bool decodeOne(const std::string& s, size_t pos, uint32_t& code, size_t& length) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  length = 1;
  if (lead < 0x80) {
    code = lead;
    return true;
  }
  size_t need;
  unsigned char low = 0x80, high = 0xBF;  // valid range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return false;
  }
  for (size_t i = 1; i <= need; ++i) {
    if (pos + i >= s.size()) return false;
    const unsigned char b = byte(pos + i);
    if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return false;
    code = (code << 6) | (b & 0x3F);
    length = i + 1;
  }
  return true;
}

// Decodes all of `utf8` into `out`. A malformed sequence becomes U+FFFD,
// or, when `strict`, ends the decoding with false.
bool decode(const std::string& utf8, std::wstring& out, bool strict) {
  out.clear();
  out.reserve(utf8.size());
  uint32_t code;
  size_t length;
  for (size_t pos = 0; pos < utf8.size(); pos += length) {
    if (!decodeOne(utf8, pos, code, length)) {
      if (strict) return false;
      code = kReplacement;
    }
    out += static_cast<wchar_t>(code);
  }
  return true;
}

}  // namespace

std::string toUtf8(const std::wstring& text) {
  // Written into room for the longest form, then cut: paths are converted
  // for every file of a folder scan.
  std::string out(text.size() * 4, '\0');
  char* end = out.data();
  for (wchar_t c : text) end = putUtf8(end, static_cast<uint32_t>(c));
  out.resize(static_cast<size_t>(end - out.data()));
  return out;
}

std::wstring fromUtf8(const std::string& utf8) {
  std::wstring out;
  decode(utf8, out, false);
  return out;
}

bool decodeUtf8(const std::string& utf8, std::wstring& out) { return decode(utf8, out, true); }

bool isUtf8(const std::string& utf8) {
  uint32_t code;
  size_t length;
  for (size_t pos = 0; pos < utf8.size(); pos += length) {
    // Runs of ASCII, the usual case, need no decoding.
    if (static_cast<unsigned char>(utf8[pos]) < 0x80) {
      length = 1;
      continue;
    }
    if (!decodeOne(utf8, pos, code, length)) return false;
  }
  return true;
}

bool osPath(const std::wstring& path, std::string* out) {
  if (path.empty() || path.find(L'\0') != std::wstring::npos) return false;
  if (const auto rule = hostPathRule()) return (*rule)(path, out);
  *out = toUtf8(path);
  return true;
}

bool osPathOfUtf8(const std::string& utf8Path, std::string* out) {
  if (hostPathRule() || !isUtf8(utf8Path)) return osPath(fromUtf8(utf8Path), out);
  if (utf8Path.empty() || utf8Path.find('\0') != std::string::npos) return false;
  *out = utf8Path;
  return true;
}

}  // namespace platform
