/*
 * Holds the rules behind the settings record: which values its setters take and how a path is
 * tested against the file filter. setFilter() keeps the filter text and the pieces cut from it in
 * step, and matchesFilter() reads just the pieces, so text written straight into FileFilter has no
 * effect on matching. setRangeSize() refuses a bad value, while clampThreads() bends it into
 * range.
 */
#include "component/UploadSettings.h"

#include <algorithm>
#include <cstddef>
#include <cwctype>

#include "platform/FileMapping.h"

namespace {

wint_t upper(wchar_t c) { return std::towupper(static_cast<wint_t>(c)); }

// Compared in place: a folder scan asks this for every file it meets.
bool endsWithIgnoringCase(const std::wstring& text, const std::wstring& end) {
  // Without this test the subtraction below would step before the start of a shorter text.
  if (end.size() > text.size()) return false;
  return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                    [](wchar_t a, wchar_t b) { return upper(a) == upper(b); });
}

}  // namespace

UploadSettings& UploadSettings::instance() {
  static UploadSettings settings;
  return settings;
}

std::mutex& UploadSettings::instanceLock() {
  static std::mutex lock;
  return lock;
}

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
    // The next piece starts past the comma, so ".txt," gives ".txt" and an empty piece, and that
    // empty piece matches every path.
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
  return std::any_of(filterList.begin(), filterList.end(),
                     [&path](const std::wstring& piece) { return endsWithIgnoringCase(path, piece); });
}

bool UploadSettings::setRangeSize(int32_t bytes) {
  if (bytes <= 0 || bytes > kMaxRangeSize) return false;
  if (static_cast<uint32_t>(bytes) % platform::kAllocationGranularity != 0) return false;
  RangeSize = bytes;
  return true;
}

int32_t UploadSettings::clampThreads(int32_t count) {
  return std::clamp(count, kMinThreads, kMaxThreads);
}
