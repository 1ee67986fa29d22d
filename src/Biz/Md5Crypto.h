// MD5 through Crypto++. finish() restarts the digest, so a second finish()
// gives the MD5 of what was fed since the first. Crypto++ wipes the state
// when the object goes. Not thread-safe.
#pragma once

#include <string>

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include "Biz/DataCrypto.h"

class Md5Crypto : public DataCrypto {
 public:
  Md5Crypto() = default;
  ~Md5Crypto() override = default;

  void update(const void* data, uint32_t length) override;
  // 32 lowercase hex digits.
  std::string finish() override;

 private:
  CryptoPP::Weak1::MD5 md5_;
};
