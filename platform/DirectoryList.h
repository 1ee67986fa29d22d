// The entries of one directory, for walks over a folder tree.
//
// Entries come in name order (code point by code point), so a walk finds
// them in the same order on every run; "." and ".." are left out. Each entry
// says what it is, seen through symbolic links to files but not through
// links to directories: a link to a directory is no directory here, so a
// walk never enters it (a link to an ancestor would recurse without end).
// FIFOs, sockets, devices, dangling links, links to directories, names that
// are no UTF-8 and entries whose full path is longer than the OS accepts are
// kind Other.
//
// Thread-safe: listDirectory() keeps no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct DirectoryEntry {
  enum class Kind { File, Directory, Other };

  std::wstring name;
  Kind kind = Kind::Other;
  // A name that begins with ".": such entries are hidden on this platform.
  bool hidden = false;
  // A file's size in bytes when it was listed; 0 for other kinds.
  int64_t size = 0;
};

// False, with `entries` empty, when the directory cannot be read (missing,
// not a directory, no access, a NUL in the path).
bool listDirectory(const std::wstring& directory, std::vector<DirectoryEntry>& entries);

// directory + "/" + name (the host's joining separator, HostPaths.h), without
// doubling a trailing separator.
std::wstring childPath(const std::wstring& directory, const std::wstring& name);

}  // namespace platform
