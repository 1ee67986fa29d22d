// The checksum interface: feed bytes with update(), take the text with
// finish(). The text forms are the system's own and travel unchanged through
// the page, request headers, state files and folder databases:
//   MD5   32 lowercase hex digits
//   SHA-1 40 lowercase hex digits, empty when no hash value could be taken
//   CRC-32 uppercase hex without leading zeros, 1 to 8 digits ("0" for zero)
// Not thread-safe: each object belongs to one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class DataCrypto {
 public:
  DataCrypto() = default;
  virtual ~DataCrypto() = default;
  DataCrypto(const DataCrypto&) = delete;
  DataCrypto& operator=(const DataCrypto&) = delete;

  // "sha1" in any case gives SHA-1 (already acquired), "crc" in any case
  // CRC-32, any other name (the empty one included) MD5.
  static std::unique_ptr<DataCrypto> create(std::string name);

  virtual void update(const void* data, uint32_t length);
  virtual std::string finish();
};
