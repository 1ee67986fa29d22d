/*
 * Opens a file into a shared, immutable mapping and serves positioned reads from it, turning
 * failures into a status or a zero count.
 */
#include "platform/FileMapping.h"

#include <utility>

namespace platform {

FileMapping::Status FileMapping::open(const std::wstring& path,
                                      std::shared_ptr<const FileMapping>* mapping,
                                      int64_t* fileSize) {
  mapping->reset();
  File file = File::openRead(path);
  if (!file.isOpen()) return Status::kOpenFailed;
  const int64_t size = file.size();
  if (size < 0) return Status::kOpenFailed;
  *fileSize = size;
  if (size == 0) return Status::kEmpty;
  mapping->reset(new FileMapping(std::move(file)));
  return Status::kOk;
}

int64_t FileMapping::readAt(int64_t offset, void* destination, int64_t count) const {
  // Negative counts are turned away first, because the cast to size_t would make -1 a huge length.
  if (offset < 0 || count <= 0) return 0;
  const int64_t n = file_.readAt(offset, destination, static_cast<size_t>(count));
  return n < 0 ? 0 : n;
}

}  // namespace platform
