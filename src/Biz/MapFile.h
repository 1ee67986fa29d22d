// Reads a local file read-only, piece by piece, at 64-bit offsets that must
// be multiples of the allocation granularity. Failures are sticky (ErrorBase):
// code 1 = the file could not be opened (missing, no rights, not a regular
// file), 2 = no mapping could be made (empty file), 3 = a view could not be
// read (offset off the granularity, no mapping, file cut short meanwhile).
//
// The mapping is a shared handle: close() drops this object's reference, and
// whoever took mapping() keeps it open past the object; nothing leaks.
// Not thread-safe: one object belongs to one thread at a time; different
// objects may read the same file at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Biz/ErrorBase.h"
#include "platform/FileMapping.h"

namespace Tavrel {
namespace IO {

class MapFile : public System::ErrorBase {
 public:
  enum : int32_t { kOpenFailed = 1, kMappingFailed = 2, kViewFailed = 3 };

  MapFile() = default;
  ~MapFile() override = default;
  MapFile(const MapFile&) = delete;
  MapFile& operator=(const MapFile&) = delete;

  // True unless the object has failed.
  bool open(const std::wstring& path);
  // Copies up to `size` bytes at the offset into `destination` (which holds
  // `size` bytes) and advances the offset by what it delivered. Gives 0 at or
  // past the end, for a negative offset or size, and on failure.
  int32_t read(void* destination, int32_t size);
  // Releases this object's mapping handle; later reads fail with code 3.
  void close() { mapping_.reset(); }

  int64_t offset() const { return offset_; }
  void setOffset(int64_t offset) { offset_ = offset; }
  // Size found by open(), 0 before.
  int64_t fileSize() const { return fileSize_; }
  uint32_t allocationGranularity() const { return platform::kAllocationGranularity; }
  std::shared_ptr<const platform::FileMapping> mapping() const { return mapping_; }

 private:
  std::shared_ptr<const platform::FileMapping> mapping_;
  int64_t offset_ = 0;
  int64_t fileSize_ = 0;
};

}  // namespace IO
}  // namespace Tavrel
