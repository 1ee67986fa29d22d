// Questions about a path and the removal of a file, at the OS boundary.
// A path that holds a NUL character names nothing: it would be cut short
// there and reach another file, so every operation refuses it.
//
// Thread-safe: free functions without state.
#pragma once

#include <string>

namespace platform {

// True when something (file, directory, any other entry) exists at the path;
// a symbolic link counts by its target.
bool pathExists(const std::wstring& path);
// Removes the file or link at the path (never a directory); false when
// nothing was removed.
bool removeFile(const std::wstring& path);

}  // namespace platform
