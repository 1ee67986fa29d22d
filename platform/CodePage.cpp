/*
 * Converts between the code set in use and wide text, opening an iconv descriptor for each
 * conversion and closing it at the end. ansiCodeSet decides which code set applies: the override
 * if one is set, else that of the locale environment. Converter::run holds the loop for both
 * directions, and its callers supply the replacement to write and the number of input bytes to
 * skip on bad input. The mutex guards the override alone; conversions run outside it.
 */
#include "platform/CodePage.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

// glibc's name of the host's wchar_t form (UTF-32 in host byte order).
constexpr const char* kWide = "WCHAR_T";
constexpr const char* kAscii = "ASCII";

std::string normalise(const std::string& codeSet) {
  // glibc reports this name for the C locale; an empty name is treated alike.
  if (codeSet.empty() || codeSet == "ANSI_X3.4-1968") return kAscii;
  return codeSet;
}

std::string localeCodeSet() {
  locale_t environment = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  // Happens, for one, when the environment names a locale that is not installed.
  if (environment == static_cast<locale_t>(0)) return kAscii;
  // Copied before freelocale, since the returned pointer may belong to the locale object.
  std::string codeSet = nl_langinfo_l(CODESET, environment);
  freelocale(environment);
  return normalise(codeSet);
}

struct Selection {
  std::mutex mutex;
  std::string overridden;
};

Selection& selection() {
  static Selection s;
  return s;
}

// One descriptor per conversion: iconv descriptors are not thread-safe.
class Converter {
 public:
  Converter(const char* to, const std::string& from) : cd_(iconv_open(to, from.c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts `in`; on an unconvertible or incomplete input unit calls
  // onBad(out) and skips `badStep` bytes of input.
  template <typename OnBad>
  std::string run(const char* in, size_t inLeft, size_t badStep, OnBad onBad) {
    std::string out;
    char buffer[1024];
    while (inLeft > 0) {
      char* inPtr = const_cast<char*>(in);
      char* outPtr = buffer;
      size_t outLeft = sizeof buffer;
      const bool failed = iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1);
      // Saved at once, as the append below may change errno.
      const int error = errno;
      in = inPtr;
      out.append(buffer, static_cast<size_t>(outPtr - buffer));
      // iconv has moved the pointers past what it converted, so a full buffer just means another
      // round from there.
      if (!failed || error == E2BIG) continue;
      if (error != EILSEQ && error != EINVAL) break;  // iconv's own failure: keep what converted
      // Back to the initial shift state, so that the replacement is not read in a shifted
      // character set.
      flushShift(out);
      onBad(out);
      // UTF-8 bytes 41 FF 42 with a step of 1 give "A", the replacement and "B". The cap keeps
      // inLeft from wrapping below zero.
      const size_t step = std::min(badStep, inLeft);
      in += step;
      inLeft -= step;
    }
    flushShift(out);
    return out;
  }

 private:
  // Returns a stateful encoding to its initial shift state.
  void flushShift(std::string& out) {
    char buffer[64];
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    iconv(cd_, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, static_cast<size_t>(outPtr - buffer));
  }

  iconv_t cd_;
};

}  // namespace

bool setAnsiCodeSet(const std::string& codeSet) {
  if (!codeSet.empty() && !Converter(kWide, normalise(codeSet)).ok()) return false;
  std::lock_guard<std::mutex> lock(selection().mutex);
  selection().overridden = codeSet.empty() ? std::string() : normalise(codeSet);
  return true;
}

std::string ansiCodeSet() {
  // Read once, at the first call; later changes of the environment have no effect.
  static const std::string fromLocale = localeCodeSet();
  std::lock_guard<std::mutex> lock(selection().mutex);
  return selection().overridden.empty() ? fromLocale : selection().overridden;
}

std::wstring ansiToWide(const std::string& ansi) {
  if (ansi.empty()) return std::wstring();
  Converter converter(kWide, ansiCodeSet());
  if (!converter.ok()) return std::wstring(ansi.size(), L'\uFFFD');
  const std::string wide = converter.run(ansi.data(), ansi.size(), 1, [](std::string& out) {
    // run collects raw bytes, so the replacement goes in as the bytes of one wchar_t, which keeps
    // the output in whole characters.
    const wchar_t replacement = L'\uFFFD';
    out.append(reinterpret_cast<const char*>(&replacement), sizeof replacement);
  });
  std::wstring result(wide.size() / sizeof(wchar_t), L'\0');
  std::memcpy(result.data(), wide.data(), result.size() * sizeof(wchar_t));
  return result;
}

std::string wideToAnsi(const std::wstring& text) {
  if (text.empty()) return std::string();
  Converter converter(ansiCodeSet().c_str(), kWide);
  if (!converter.ok()) return std::string(text.size(), '?');
  return converter.run(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t),
                       sizeof(wchar_t), [](std::string& out) { out += '?'; });
}

}  // namespace platform
