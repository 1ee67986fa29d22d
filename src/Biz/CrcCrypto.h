// The standard reflected CRC-32 (polynomial 0x04C11DB7 bit-reversed, initial
// remainder and final XOR 0xFFFFFFFF), computed by zlib. finish() does not
// reset: a second finish() gives the same text, and updates in between carry
// on from the same remainder. Not thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "Biz/DataCrypto.h"

class CrcCrypto : public DataCrypto {
 public:
  CrcCrypto() = default;
  ~CrcCrypto() override = default;

  // A length that would wrap the end pointer around is taken as 0.
  void update(const void* data, uint32_t length) override;
  // The CRC in uppercase hex without leading zeros ("0" for zero).
  std::string finish() override;

 private:
  uint32_t remainder_ = 0xFFFFFFFFu;
};
