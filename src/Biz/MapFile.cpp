#include "Biz/MapFile.h"

#include <algorithm>

namespace Tavrel {
namespace IO {

bool MapFile::open(const std::wstring& path) {
  switch (platform::FileMapping::open(path, &mapping_, &fileSize_)) {
    case platform::FileMapping::Status::kOk:
      break;
    case platform::FileMapping::Status::kOpenFailed:
      fail(kOpenFailed);
      break;
    case platform::FileMapping::Status::kEmpty:
      fail(kMappingFailed);
      break;
  }
  return !failed();
}

int32_t MapFile::read(void* destination, int32_t size) {
  if (offset_ < 0 || offset_ >= fileSize_ || size <= 0) return 0;
  const int64_t count = std::min<int64_t>(size, fileSize_ - offset_);
  if (!mapping_ || offset_ % allocationGranularity() != 0) {
    fail(kViewFailed);
    return 0;
  }
  // A file cut short since open() delivers what is left; that is a failed
  // view too, so callers never take a short file for a whole one.
  const int64_t delivered = mapping_->readAt(offset_, destination, count);
  if (delivered < count) fail(kViewFailed);
  offset_ += delivered;
  return static_cast<int32_t>(delivered);
}

}  // namespace IO
}  // namespace Tavrel
