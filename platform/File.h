// An open file descriptor, closed on destruction. Only regular files are
// opened: a directory, FIFO, socket or device counts as unopenable and is
// never opened for real (the type is checked first, and opening is
// non-blocking), so a FIFO can never block the caller. Windows sharing modes
// have no equivalent here: another process writing the file does not make it
// unopenable. A path holding a NUL names nothing (see osPath() in
// Encoding.h): every operation fails on it as on a path that does not exist.
// Not thread-safe except readAt(); movable, not copyable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing regular file for reading.
  static File openRead(const std::wstring& path);
  // Creates a regular file, or empties an existing one, for writing.
  static File create(const std::wstring& path);

  // Whether the path names an entry of any kind (folders included),
  // following links.
  static bool exists(const std::wstring& path);
  // Whether the path names a folder, following links.
  static bool isDirectory(const std::wstring& path);
  // Deletes the entry the path names (not a folder; a link, never its
  // target); false when it could not.
  static bool remove(const std::wstring& path);
  // Renames `from` to `to`, replacing whatever is at `to` (a link there is
  // replaced, not followed); both on one file system. False on failure.
  static bool rename(const std::wstring& from, const std::wstring& to);
  // Opens an existing regular file for reading and writing; a symbolic
  // link at `path` is refused rather than followed.
  static File openReadWrite(const std::wstring& path);
  // Creates a new regular file for writing; fails when anything, a link
  // included, is already at `path`.
  static File createNew(const std::wstring& path);
  // Replaces the file at `path` with `data` as one step: the bytes go to a
  // new file beside it, which is then renamed over `path`. A link at `path`
  // is replaced, never followed; anything else that is no regular file
  // (folder, FIFO, device) is refused; a failure at any point leaves `path`
  // as it was (no half-written file). False on failure.
  static bool replace(const std::wstring& path, const void* data, size_t length);

  bool isOpen() const { return fd_ >= 0; }
  // Size in bytes, -1 when not open.
  int64_t size() const;
  // Reads up to `length` bytes, retrying short reads until end of file;
  // returns the count read, -1 on error.
  int64_t read(void* buffer, size_t length);
  // As read(), at `offset`, leaving the file position alone; safe to call
  // from several threads on one file.
  int64_t readAt(int64_t offset, void* buffer, size_t length) const;
  // Writes every byte, retrying short writes; false when any write fails.
  bool writeAll(const void* data, size_t length);
  // Cuts the file to 0 bytes and moves the position to its start.
  bool truncate();

 private:
  explicit File(int fd) : fd_(fd) {}
  void close();

  int fd_ = -1;
};

}  // namespace platform
