// MD5 through OpenSSL's EVP interface, whose transform is the machine's
// fastest. finish() restarts the digest, so a second finish() gives the MD5
// of what was fed since the first. The state is wiped when the object goes.
// Not thread-safe.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "Biz/DataCrypto.h"

class Md5Crypto : public DataCrypto {
 public:
  Md5Crypto();
  ~Md5Crypto() override = default;

  void update(const void* data, uint32_t length) override;
  // 32 lowercase hex digits.
  std::string finish() override;

 private:
  struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  // Starts a new digest in the context.
  void restart();

  std::unique_ptr<EVP_MD_CTX, ContextFree> context_;
};
