// One hash computation over OpenSSL's EVP interface with an acquire / update /
// finalize life: the fetched digest algorithm plays the provider, the digest
// context the hash. Every operation clears lastError() first and records why
// it failed; none throws. finalize() releases both, keeping the digest, so
// later updates are refused and the digest can be read again.
// Not thread-safe: one object belongs to one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct evp_md_st EVP_MD;
typedef struct evp_md_ctx_st EVP_MD_CTX;

struct CryptoApiError {
  uint32_t code = 0;  // OpenSSL error code, 0 when the failure has none
  std::string text;
};

class CryptoApiHash {
 public:
  // `algorithm` is an OpenSSL digest name.
  explicit CryptoApiHash(std::string algorithm = "SHA1");
  ~CryptoApiHash();
  CryptoApiHash(const CryptoApiHash&) = delete;
  CryptoApiHash& operator=(const CryptoApiHash&) = delete;

  // Fails when already acquired or when the algorithm is unavailable.
  bool acquire();
  bool update(const void* data, uint32_t length);
  // Reads the digest and releases provider and hash whatever happens.
  bool finalize();

  const std::vector<uint8_t>& digest() const { return digest_; }
  // The digest as two lowercase hex digits per byte; empty for no digest.
  std::string digestToHex() const;
  const CryptoApiError& lastError() const { return lastError_; }
  bool acquired() const { return provider_ != nullptr && hash_ != nullptr; }

 private:
  void release();
  void record(uint32_t code, const char* text);

  const std::string algorithm_;
  CryptoApiError lastError_;
  EVP_MD* provider_ = nullptr;
  EVP_MD_CTX* hash_ = nullptr;
  std::vector<uint8_t> digest_;
};
