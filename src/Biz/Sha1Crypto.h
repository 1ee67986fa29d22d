// SHA-1 through CryptoApiHash. The hash is acquired at construction; a
// failure there leaves the object refusing updates and finish() giving the
// empty text. finish() releases the hash: a second finish() gives the same
// text and updates in between are refused. Not thread-safe.
#pragma once

#include <string>

#include "Biz/CryptoApiHash.h"
#include "Biz/DataCrypto.h"

class Sha1Crypto : public DataCrypto {
 public:
  Sha1Crypto();
  ~Sha1Crypto() override = default;

  // Failures are kept in hash().lastError(), not reported.
  void update(const void* data, uint32_t length) override;
  // 40 lowercase hex digits, or empty when no hash value could be taken.
  std::string finish() override;

  const CryptoApiHash& hash() const { return hash_; }

 private:
  CryptoApiHash hash_;
};
