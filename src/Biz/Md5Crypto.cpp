/*
 * Feeds bytes to a Crypto++ MD5 object and returns its 16-byte digest as hex text.
 */
#include "Biz/Md5Crypto.h"

#include "Biz/Helpers.h"

void Md5Crypto::update(const void* data, uint32_t length) {
  md5_.Update(static_cast<const CryptoPP::byte*>(data), length);
}

std::string Md5Crypto::finish() {
  CryptoPP::byte digest[CryptoPP::Weak1::MD5::DIGESTSIZE];
  md5_.Final(digest);
  return hexText(digest, sizeof digest);
}
