// Read-only access to one regular file for block readers, standing in for a
// file-mapping object: it stays valid while anyone holds it, and the file
// stays readable through it even after its path is removed.
//
// Views are read with pread() into the caller's memory rather than copied out
// of an mmap(): a file truncated by another process then gives a short read
// instead of SIGBUS, and nothing of the file counts against our memory.
// Thread-safe: readAt() may be called from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/File.h"

namespace platform {

// View offsets must be multiples of this, as on the system the engine was
// designed for; callers enforce it even where the kernel would take pages.
constexpr uint32_t kAllocationGranularity = 64 * 1024;

class FileMapping {
 public:
  enum class Status { kOk, kOpenFailed, kEmpty };

  // Opens `path` for reading (regular files only, see File::openRead) and
  // gives the mapping and the file's size. An empty file gives kEmpty and
  // size 0: there is nothing to map. `mapping` stays empty unless kOk.
  static Status open(const std::wstring& path, std::shared_ptr<const FileMapping>* mapping,
                     int64_t* fileSize);

  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;

  // Copies up to `count` bytes at `offset` into `destination`; gives the bytes
  // delivered, fewer when the file now ends earlier or a read fails.
  int64_t readAt(int64_t offset, void* destination, int64_t count) const;

 private:
  explicit FileMapping(File file) : file_(std::move(file)) {}

  File file_;
};

}  // namespace platform
