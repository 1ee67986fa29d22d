#include "Biz/Helpers.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>

#include "platform/CodePage.h"
#include "platform/Encoding.h"
#include "platform/File.h"

namespace {

// Leading digits of `hundredths` (a value times 100) as three significant
// digits, truncated: 1.30, 22.9, 512.
std::wstring threeDigits(uint64_t hundredths) {
  const std::wstring whole = std::to_wstring(hundredths / 100);
  if (hundredths < 1000) {
    const uint64_t fraction = hundredths % 100;
    return whole + L'.' + static_cast<wchar_t>(L'0' + fraction / 10) +
           static_cast<wchar_t>(L'0' + fraction % 10);
  }
  if (hundredths < 10000) return whole + L'.' + static_cast<wchar_t>(L'0' + hundredths / 10 % 10);
  return whole;
}

// floor(value * factor / 2^shift) for 0 < shift < 64, exact although the
// product needs more than 64 bits: it is formed from 32-bit halves, which
// every target width multiplies natively.
uint64_t mulShiftRight(uint64_t value, uint32_t factor, int shift) {
  const uint64_t low = (value & 0xFFFFFFFFu) * factor;
  const uint64_t high = (value >> 32) * factor;
  const uint64_t productLow = low + (high << 32);
  const uint64_t productHigh = (high >> 32) + (productLow < low ? 1 : 0);
  return (productHigh << (64 - shift)) | (productLow >> shift);
}

}  // namespace

std::wstring formatSize(int64_t bytes) {
  if (bytes == 0) return L"0byte";
  if (bytes <= 1023) return int64ToWide(bytes) + L"bytes";
  static const wchar_t* const units[] = {L"KB", L"MB", L"GB", L"TB", L"PB", L"EB"};
  // A value that reaches 1000 units moves on to the next unit: 1022 KB shows
  // as 0.99 MB. Exact integer arithmetic keeps truncation right up to EB.
  const auto value = static_cast<uint64_t>(bytes);
  int unit = 0;
  while (unit < 5 && value >= (uint64_t{1000} << (10 * (unit + 1)))) ++unit;
  const uint64_t hundredths = mulShiftRight(value, 100, 10 * (unit + 1));
  return threeDigits(hundredths) + L' ' + units[unit];
}

std::wstring formatFileSize(const std::wstring& path) { return formatSize(fileSize(path)); }

std::string formatPercent(double done, double total) {
  if (done == 0 || total == 0) return "0%";
  // to_chars keeps "." whatever C locale the host has set; values that need
  // more than six characters are written whole rather than cut.
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, done / total * 100, std::chars_format::fixed, 2);
  return std::string(buffer, result.ptr) + "%";
}

std::string formatSeconds(int32_t seconds) {
  int64_t left = seconds;
  std::string text;
  if (left < 0) {
    text = "-";
    left = -left;
  }
  const auto twoDigits = [](int64_t part) {
    return part < 10 ? "0" + std::to_string(part) : std::to_string(part);
  };
  return text + twoDigits(left / 3600) + ":" + twoDigits(left / 60 % 60) + ":" +
         twoDigits(left % 60);
}

// The number texts are written whole: the callers' values fit the widths
// their buffers once had, and cutting a larger one would only corrupt it.
std::wstring int64ToWide(int64_t value) { return std::to_wstring(value); }
std::string intToText(int32_t value) { return std::to_string(value); }
std::string int64ToText(int64_t value) { return std::to_string(value); }

int64_t fileSize(const std::wstring& path) {
  const int64_t size = platform::File::openRead(path).size();
  return size < 0 ? 0 : size;
}

bool fileMissing(const std::wstring& path) { return !platform::File::openRead(path).isOpen(); }

std::shared_ptr<BufferView<char>> readFile(const std::wstring& path) {
  platform::File file = platform::File::openRead(path);
  const int64_t size = file.size();
  // A length the view cannot hold is treated like an unopenable file.
  if (size < 0 || size > std::numeric_limits<int32_t>::max()) return nullptr;
  auto view = std::make_shared<BufferView<char>>(new char[static_cast<size_t>(size)],
                                                 static_cast<int32_t>(size));
  // Bytes the read does not deliver stay zero; the size stays as measured.
  file.read(view->data(), static_cast<size_t>(size));
  return view;
}

int writeFile(const std::wstring& path, const std::string& bytes) {
  return platform::File::replace(path, bytes.data(), bytes.size()) ? 1 : 0;
}

std::wstring ansiToWide(const std::string& ansi) {
  return platform::ansiToWide(ansi.substr(0, ansi.find('\0')));
}

std::string wideToAnsi(const std::wstring& text) {
  return platform::wideToAnsi(text.substr(0, text.find(L'\0')));
}

std::string wideToUtf8(const std::wstring& text) { return platform::toUtf8(text); }

std::wstring utf8ToWide(const std::string& utf8) {
  std::wstring text;
  if (!platform::decodeUtf8(utf8, text)) throw std::range_error("malformed UTF-8");
  return text;
}

std::string urlEncode(std::string bytes) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // ASCII letters and digits only, whatever the host's C locale says.
    if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')) {
      out += c;
    } else if (byte == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0x0F];
    }
  }
  return out;
}

std::string hexText(const void* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<const unsigned char*>(bytes)[i];
    text[2 * i] = digits[byte >> 4];
    text[2 * i + 1] = digits[byte & 0x0F];
  }
  return text;
}

std::string newGuidText() {
  // One generator per thread, seeded from the OS once: a folder scan makes
  // an id for every file, and a system call for each would cost more than
  // the rest of the file's row. Ids name records; they guard nothing.
  thread_local boost::uuids::random_generator_mt19937 generator;
  const boost::uuids::uuid id = generator();
  return hexText(id.data, id.size());
}

std::wstring joinPath(const std::wstring& folder, const std::wstring& name) {
  // A backslash is an ordinary file-name character here, not a separator.
  if (!folder.empty() && folder.back() == L'/') return folder + name;
  return folder + L'/' + name;
}
