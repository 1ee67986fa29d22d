// Directory entries that are not readable regular files, for tests of code
// that must refuse them without blocking (a FIFO would block a plain open).
// Free functions; each works on its own path and may run on any thread.
#pragma once

#include <string>

namespace support {

enum class Entry {
  kMissing,       // nothing at the path
  kEmpty,         // a regular file of 0 bytes
  kDirectory,
  kFifo,
  kDanglingLink,  // a symbolic link to a missing file
};

// Makes `entry` at `path`, which must not exist yet; false when that fails.
bool makeEntry(const std::string& path, Entry entry);

const char* entryName(Entry entry);

}  // namespace support
