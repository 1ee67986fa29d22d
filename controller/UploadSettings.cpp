/*
 * Turns a comma-separated filter into pieces, tests path endings against them, and checks numeric
 * settings before they are used.
 */
#include "controller/UploadSettings.h"

#include <algorithm>
#include <cwctype>

#include "platform/FileMapping.h"

namespace {

std::wstring upper(const std::wstring& text) {
  std::wstring result(text);
  for (wchar_t& c : result) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return result;
}

}  // namespace

// "a,,b" gives "a", "" and "b"; an empty text gives one empty piece, so the result is never empty.
std::vector<std::wstring> UploadSettings::splitFilter(const std::wstring& filter) {
  std::vector<std::wstring> pieces;
  size_t start = 0;
  for (;;) {
    const size_t comma = filter.find(L',', start);
    if (comma == std::wstring::npos) {
      pieces.push_back(filter.substr(start));
      return pieces;
    }
    pieces.push_back(filter.substr(start, comma - start));
    start = comma + 1;
  }
}

void UploadSettings::setFilter(const std::wstring& filter) {
  FileFilter = filter;
  if (filter == L"*")
    filterList.clear();
  else
    filterList = splitFilter(filter);
}

bool UploadSettings::matchesFilter(const std::wstring& path) const {
  if (filterList.empty()) return true;
  const std::wstring upperPath = upper(path);
  for (const std::wstring& piece : filterList) {
    // Without this test the unsigned subtraction below would wrap for a piece longer than the
    // path.
    if (piece.size() > upperPath.size()) continue;
    // For "/a/X.JPG" and "jpg" the last 3 of 8 characters, from index 5, are compared. An empty
    // piece matches every path.
    if (upperPath.compare(upperPath.size() - piece.size(), piece.size(), upper(piece)) == 0)
      return true;
  }
  return false;
}

bool UploadSettings::setRangeSize(int32_t bytes) {
  if (bytes <= 0 || bytes > kMaxRangeSize) return false;
  // The cast is lossless because bytes is positive here; a refused value leaves RangeSize
  // unchanged.
  if (static_cast<uint32_t>(bytes) % platform::kAllocationGranularity != 0) return false;
  RangeSize = bytes;
  return true;
}

int32_t UploadSettings::clampThreads(int32_t count) {
  return std::clamp(count, kMinThreads, kMaxThreads);
}
