#include "Biz/Md5Crypto.h"

#include <new>

#include "Biz/Helpers.h"

namespace {

// Fetched once per process: every block's digest would otherwise look the
// algorithm up again. Lives as long as the process.
const EVP_MD* md5Algorithm() {
  static const EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return algorithm;
}

}  // namespace

Md5Crypto::Md5Crypto() : context_(EVP_MD_CTX_new()) {
  // MD5 cannot fail but for want of memory.
  if (!context_ || md5Algorithm() == nullptr) throw std::bad_alloc();
  restart();
}

void Md5Crypto::restart() {
  if (EVP_DigestInit_ex(context_.get(), md5Algorithm(), nullptr) != 1) throw std::bad_alloc();
}

void Md5Crypto::update(const void* data, uint32_t length) {
  EVP_DigestUpdate(context_.get(), data, length);
}

std::string Md5Crypto::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(context_.get(), digest, &size);
  restart();
  return hexText(digest, size);
}
