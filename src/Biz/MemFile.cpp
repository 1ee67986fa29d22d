#include "Biz/MemFile.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "Biz/Helpers.h"

namespace {

constexpr int64_t kGrowStep = 65536;

// The file name as it goes between the quotes of the part's head.
std::string quotedFileName(const std::string& fileName) {
  std::string quoted;
  quoted.reserve(fileName.size());
  for (const char c : fileName) {
    switch (c) {
      case '"':
        quoted += "%22";
        break;
      case '\r':
        quoted += "%0D";
        break;
      case '\n':
        quoted += "%0A";
        break;
      default:
        quoted += c;
    }
  }
  return quoted;
}

}  // namespace

const std::string& multipartBoundary() {
  static const std::string boundary = std::string(27, '-') + newGuidText().substr(0, 13);
  return boundary;
}

MemFile::MemFile() : boundary_(multipartBoundary()) {
  // Capacity stays 0 so the first write allocates its full step.
  buffer_ = static_cast<char*>(std::malloc(1));
}

MemFile::~MemFile() { std::free(buffer_); }

bool MemFile::close() {
  std::free(buffer_);
  buffer_ = nullptr;
  size_ = 0;
  return true;
}

// Like fread, it also copies a trailing partial element but does not count it: with 10 bytes left,
// 3 elements of 4 bytes copy 10 bytes, move the position by 10 and return 2.
int32_t MemFile::read(void* destination, size_t elementSize, size_t count) {
  if (!destination || !buffer_ || position_ >= size_ || elementSize == 0 || count == 0) return 0;
  const size_t available = static_cast<size_t>(size_ - position_);
  // Division instead of a product: elementSize * count may overflow.
  const size_t wanted = count > available / elementSize ? available : elementSize * count;
  std::memcpy(destination, buffer_ + position_, wanted);
  position_ += static_cast<int32_t>(wanted);
  return static_cast<int32_t>(wanted / elementSize);
}

int32_t MemFile::write(const void* source, size_t elementSize, size_t count) {
  if (!buffer_ || !source || elementSize == 0 || count == 0) return 0;
  // Checked by division first, so the product below cannot overflow and fits 32 bits.
  if (count > static_cast<size_t>(INT32_MAX) / elementSize) return 0;
  const int64_t bytes = static_cast<int64_t>(elementSize * count);
  const int64_t end = int64_t{position_} + bytes;
  if (end > INT32_MAX) return 0;
  if (capacity_ < end && !grow(end)) return 0;
  // A gap left by a seek past the end reads as zeros, never as old heap bytes.
  if (position_ > size_) std::memset(buffer_ + size_, 0, static_cast<size_t>(position_ - size_));
  std::memcpy(buffer_ + position_, source, static_cast<size_t>(bytes));
  position_ = static_cast<int32_t>(end);
  if (position_ > size_) size_ = position_;
  return static_cast<int32_t>(count);
}

int32_t MemFile::copyFrom(const MemFile& other) {
  // Closing first would free the very bytes to be copied.
  if (&other == this) return buffer_ && size_ > 0 ? 1 : 0;
  close();
  // close() keeps the old capacity; left standing, it would let write() skip grow() and run past
  // the new one-byte buffer.
  capacity_ = 0;
  size_ = 0;
  position_ = 0;
  buffer_ = static_cast<char*>(std::malloc(1));
  // An empty or closed source leaves this file open and empty, with result 0.
  if (other.size_ <= 0) return 0;
  return write(other.buffer_, static_cast<size_t>(other.size_), 1);
}

bool MemFile::seek(int32_t offset, int origin) {
  if (!buffer_) return false;
  int64_t target;
  switch (origin) {
    case 0:
      target = offset;
      break;
    case 1:
      target = int64_t{position_} + offset;
      break;
    case 2:
      target = int64_t{size_} + offset;
      break;
    default:
      return false;
  }
  // Position 10 moved by -20 from the current position gives -10, so the file rewinds to 0.
  if (target < 0) target = 0;
  if (target > INT32_MAX) return false;
  position_ = static_cast<int32_t>(target);
  return true;
}

int32_t MemFile::tell() const { return buffer_ ? position_ : -1; }

int32_t MemFile::size() const { return buffer_ ? size_ : -1; }

bool MemFile::flush() { return buffer_ != nullptr; }

bool MemFile::eof() const { return !buffer_ || position_ >= size_; }

int32_t MemFile::error() const {
  if (!buffer_) return -1;
  return position_ > size_ ? 1 : 0;
}

bool MemFile::putChar(char byte) { return write(&byte, 1, 1) == 1; }

int32_t MemFile::getChar() {
  if (eof()) return -1;
  // Unsigned, so that byte 0xFF comes back as 255 and not as the end mark -1.
  return static_cast<unsigned char>(buffer_[position_++]);
}

char* MemFile::getLine(char* destination, int32_t n) {
  if (!destination || n < 1) return nullptr;
  int32_t stored = 0;
  while (stored < n - 1) {
    const int32_t c = getChar();
    // Bytes read so far stay consumed, and the destination gets no terminator.
    if (c < 0) return nullptr;
    destination[stored++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  destination[stored] = '\0';
  return destination;
}

int32_t MemFile::control(int32_t, void*) { return 0; }

bool MemFile::grow(int64_t needed) {
  if (capacity_ >= needed) return buffer_ != nullptr;
  // Rounds up to a step strictly above the need: 1 gives 65536, 65536 gives 131072, 70000 gives
  // 131072.
  const int64_t capacity = needed - needed % kGrowStep + kGrowStep;
  // Refused before realloc, so the present content stays intact.
  if (capacity > INT32_MAX) return false;
  char* grown = static_cast<char*>(std::realloc(buffer_, static_cast<size_t>(capacity)));
  if (!grown) {
    // The file is unusable from here on, as after close().
    std::free(buffer_);
    buffer_ = nullptr;
    size_ = 0;
    return false;
  }
  buffer_ = grown;
  capacity_ = static_cast<int32_t>(capacity);
  return true;
}

void MemFile::clear() {
  if (!buffer_) {
    buffer_ = static_cast<char*>(std::malloc(1));
    capacity_ = 0;
  }
  size_ = 0;
  position_ = 0;
}

char* MemFile::reserve(int32_t length) {
  if (!buffer_ || length < 0) return nullptr;
  if (!grow(int64_t{size_} + length)) return nullptr;
  // Room starts at the end of the content, wherever the position stands.
  return buffer_ + size_;
}

bool MemFile::commit(int32_t length) {
  if (!buffer_ || length < 0 || int64_t{size_} + length > capacity_) return false;
  size_ += length;
  // Lets a following writeFilePartEnd() continue right behind the committed bytes.
  position_ = size_;
  return true;
}

// The whole text counts as one element, so the write is all or nothing; an empty text gives false.
bool MemFile::writeText(const std::string& text) { return write(text.data(), text.size(), 1) == 1; }

bool MemFile::writeField(const std::string& name, const std::string& value) {
  return writeText("--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + name +
                   "\"\r\n\r\n" + value + "\r\n");
}

bool MemFile::writeFilePartHead(const std::string& fileName, const std::string& fieldName) {
  return writeText("--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + fieldName +
                   "\"; filename=\"" + quotedFileName(fileName) +
                   "\"\r\nContent-Type: application/octet-stream\r\n"
                   "Content-Transfer-Encoding: binary\r\n\r\n");
}

bool MemFile::writeFilePartEnd() { return writeText("\r\n"); }

bool MemFile::writeFilePart(const std::string& fileName, int32_t length,
                            const std::string& fieldName, const char* bytes) {
  bool ok = writeFilePartHead(fileName, fieldName);
  // A zero length skips the write, whose result 0 would look like a failure. The write stands left
  // of `ok`, so it runs even after a failed head.
  if (length > 0) ok = write(bytes, static_cast<size_t>(length), 1) == 1 && ok;
  return writeFilePartEnd() && ok;
}

bool MemFile::writeEnd() { return writeText("--" + boundary_ + "--\r\n"); }
