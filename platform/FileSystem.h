// Path operations at the OS boundary, other than opening files (File.h).
//
// Every path that reaches the kernel goes through osPath(): the kernel reads
// a path up to its first NUL, so a wide path holding one would name a
// different entry (a prefix of it) than the caller meant, say the user's
// own file instead of its state file beside it. Such a path names nothing
// here: every operation fails on it as on a path that does not exist.
// Thread-safe: free functions without state.
#pragma once

#include <string>

namespace platform {

// The UTF-8 form of `path` for a system call; false when it is empty or
// holds a NUL.
bool osPath(const std::wstring& path, std::string* out);

// Any kind of entry, links followed (a dangling link does not exist).
bool pathExists(const std::wstring& path);
bool isDirectory(const std::wstring& path);
// Removes a file or a link (never the link's target); false when nothing
// was removed.
bool removeFile(const std::wstring& path);
// Renames `from` to `to`, replacing whatever is at `to` (a link there is
// replaced, not followed). Both must be on one file system.
bool renamePath(const std::wstring& from, const std::wstring& to);

}  // namespace platform
