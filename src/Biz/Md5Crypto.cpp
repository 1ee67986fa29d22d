#include "Biz/Md5Crypto.h"

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>

void Md5Crypto::update(const void* data, uint32_t length) {
  md5_.Update(static_cast<const CryptoPP::byte*>(data), length);
}

std::string Md5Crypto::finish() {
  CryptoPP::byte digest[CryptoPP::Weak1::MD5::DIGESTSIZE];
  md5_.Final(digest);
  std::string text;
  CryptoPP::HexEncoder encoder(new CryptoPP::StringSink(text), false, 0, "");
  encoder.Put(digest, sizeof(digest));
  encoder.MessageEnd();
  return text;
}
