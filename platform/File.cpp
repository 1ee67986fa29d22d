#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

#include "platform/Encoding.h"

namespace platform {
namespace {

// Opens `path` with `flags` only if it is (or, when creating, will be) a
// regular file. O_NONBLOCK keeps a FIFO swapped in after the stat from
// blocking the open; the fstat then rejects it.
int openRegular(const std::wstring& path, int flags, bool mayCreate) {
  std::string name;
  if (!platform::osPath(path, &name)) return -1;
  struct stat info;
  const bool exclusive = (flags & O_EXCL) != 0;
  if ((exclusive ? ::lstat(name.c_str(), &info) : ::stat(name.c_str(), &info)) == 0) {
    if (exclusive || !S_ISREG(info.st_mode)) return -1;
  } else if (!mayCreate || errno != ENOENT || ::lstat(name.c_str(), &info) == 0) {
    return -1;  // unreadable, or a dangling link that creating would follow
  }
  int fd;
  do {
    fd = ::open(name.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  // Regular files ignore O_NONBLOCK, but clear it to state the intent.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

bool File::exists(const std::wstring& path) {
  std::string name;
  struct stat info;
  return osPath(path, &name) && ::stat(name.c_str(), &info) == 0;
}

bool File::isDirectory(const std::wstring& path) {
  std::string name;
  struct stat info;
  return osPath(path, &name) && ::stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool File::remove(const std::wstring& path) {
  std::string name;
  return osPath(path, &name) && ::unlink(name.c_str()) == 0;
}

bool File::rename(const std::wstring& from, const std::wstring& to) {
  std::string source, target;
  return osPath(from, &source) && osPath(to, &target) && std::rename(source.c_str(), target.c_str()) == 0;
}

File::~File() { close(); }

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File File::openRead(const std::wstring& path) { return File(openRegular(path, O_RDONLY, false)); }

File File::create(const std::wstring& path) {
  return File(openRegular(path, O_WRONLY | O_CREAT | O_TRUNC, true));
}

File File::openReadWrite(const std::wstring& path) {
  return File(openRegular(path, O_RDWR | O_NOFOLLOW, false));
}

File File::createNew(const std::wstring& path) {
  return File(openRegular(path, O_WRONLY | O_CREAT | O_EXCL, true));
}

bool File::replace(const std::wstring& path, const void* data, size_t length) {
  std::string checked;
  if (!osPath(path, &checked)) return false;
  // Only a file (or a link, which is replaced) is ever replaced: a folder,
  // FIFO, socket or device at the name stays as it is.
  struct stat info;
  if (::lstat(checked.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
    return false;
  }
  // A name nobody else can guess or hold: O_EXCL refuses anything already
  // there, a planted link included.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::wstring temporary = path + L"." + std::to_wstring(random()) + L".tmp";
    File file = createNew(temporary);
    if (!file.isOpen()) continue;
    const bool written = file.writeAll(data, length) && ::fsync(file.fd_) == 0;
    file.close();
    if (written && rename(temporary, path)) return true;
    remove(temporary);
    return false;
  }
  return false;
}

int64_t File::size() const {
  struct stat info;
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

namespace {

// Repeats `readSome` (which returns what one system call gave) until
// `length` bytes arrived or the file ended.
template <typename ReadSome>
int64_t readFully(size_t length, ReadSome readSome) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = readSome(done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

}  // namespace

int64_t File::read(void* buffer, size_t length) {
  if (fd_ < 0) return -1;
  return readFully(length, [&](size_t done) {
    return ::read(fd_, static_cast<char*>(buffer) + done, length - done);
  });
}

int64_t File::readAt(int64_t offset, void* buffer, size_t length) const {
  if (fd_ < 0 || offset < 0) return -1;
  return readFully(length, [&](size_t done) {
    return ::pread(fd_, static_cast<char*>(buffer) + done, length - done,
                   static_cast<off_t>(offset + static_cast<int64_t>(done)));
  });
}

bool File::writeAll(const void* data, size_t length) {
  if (fd_ < 0) return false;
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd_, static_cast<const char*>(data) + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool File::truncate() {
  return fd_ >= 0 && ::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0;
}

void File::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace platform
