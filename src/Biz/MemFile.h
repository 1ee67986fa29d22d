// A growable file held in memory, and the writer of multipart/form-data
// request bodies. The content lives in one contiguous heap buffer that grows
// in steps of 64 KiB, so a block body costs a few reallocations and its file
// bytes are copied in once; a sender that clears and refills one file for
// every block reuses the buffer and can read the file bytes straight into it.
//
// A failed allocation leaves the file without a buffer: from then on every
// operation behaves as on a closed file (size() and tell() give -1).
// Positions beyond the end are allowed; a write there zero-fills the gap.
// Sizes and positions are 32-bit: a request that would pass 2 GiB fails.
//
// Not thread-safe: one object belongs to one thread. Not copyable; use
// copyFrom() to duplicate content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The boundary of every multipart body and Content-Type header of this
// process: 27 hyphens and the first 13 characters of a new id text. Made on
// first use (thread-safe) and never changed afterwards.
const std::string& multipartBoundary();

class MemFile {
 public:
  MemFile();
  virtual ~MemFile();
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;

  // Frees the buffer; size becomes 0, position and capacity stay. Always true.
  virtual bool close();
  // Whole elements copied into `destination`, cut at the end of the content.
  virtual int32_t read(void* destination, size_t elementSize, size_t count);
  // `count` on success, 0 when nothing could be written (no buffer, null
  // source, zero bytes, allocation failure).
  virtual int32_t write(const void* source, size_t elementSize, size_t count);
  // Replaces the content with a copy of `other`'s; the result of the write.
  virtual int32_t copyFrom(const MemFile& other);
  // origin 0: from the start, 1: from the position, 2: from the end. A
  // negative result becomes 0. False without a buffer or for another origin.
  virtual bool seek(int32_t offset, int origin);
  virtual int32_t tell() const;
  virtual int32_t size() const;
  virtual bool flush();
  virtual bool eof() const;
  // -1 without a buffer, 1 when the position lies beyond the end, else 0.
  virtual int32_t error() const;
  virtual bool putChar(char byte);
  // The byte at the position as 0..255, or -1 at the end.
  virtual int32_t getChar();
  // Reads up to n - 1 bytes, stopping after a line feed, and terminates them
  // with a zero byte. Null when the end comes first or n < 1.
  virtual char* getLine(char* destination, int32_t n);
  // Device control has no meaning for memory: accepts anything, gives 0.
  virtual int32_t control(int32_t request, void* argument);

  // Makes room for `needed` bytes; false when the file has no buffer after.
  bool grow(int64_t needed);
  // Empties the file and rewinds it, keeping the buffer and its capacity for
  // the next content; a file without a buffer gets a new, empty one.
  void clear();
  // Room for `length` bytes after the end, to be filled in place and then
  // taken in with commit(); null when it cannot be made. Valid until the
  // next operation that writes or grows.
  char* reserve(int32_t length);
  // Appends the first `length` bytes of the room reserve() gave and moves
  // the position to the new end. False without a buffer or beyond the room.
  bool commit(int32_t length);
  const char* data() const { return buffer_; }
  int32_t capacity() const { return capacity_; }
  const std::string& boundary() const { return boundary_; }

  // Multipart writers; each gives true when every byte went in. Names and
  // values are inserted unchanged: callers encode them. A file name may hold
  // what ends its quoted text or its header line (a local name on this OS
  // can): '"', CR and LF become %22, %0D and %0A, as browsers write them.
  bool writeField(const std::string& name, const std::string& value);
  // `bytes` holds at least `length` bytes and is only read.
  bool writeFilePart(const std::string& fileName, int32_t length, const std::string& fieldName,
                     const char* bytes);
  // The same part written in three steps, for content read in place between
  // them (reserve() and commit()): the part's head, then its end.
  bool writeFilePartHead(const std::string& fileName, const std::string& fieldName);
  bool writeFilePartEnd();
  bool writeEnd();

 private:
  bool writeText(const std::string& text);

  char* buffer_ = nullptr;
  int32_t size_ = 0;
  int32_t position_ = 0;
  int32_t capacity_ = 0;
  std::string boundary_;
};
