/*
 * Picks a checksum implementation by name, with MD5 as the fallback, and gives the base class an
 * update() that ignores its input and a finish() that returns empty text.
 */
#include "Biz/DataCrypto.h"

#include "Biz/CrcCrypto.h"
#include "Biz/Md5Crypto.h"
#include "Biz/Sha1Crypto.h"

namespace {

// ASCII only, so the process locale (which tests may change) has no say.
bool equalsIgnoringCase(const std::string& text, const char* lower) {
  size_t i = 0;
  for (; i < text.size() && lower[i] != '\0'; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  // Both texts must end together: "sha" stops at i = 3 with '1' left over, so it does not match
  // "sha1".
  return i == text.size() && lower[i] == '\0';
}

}  // namespace

std::unique_ptr<DataCrypto> DataCrypto::create(std::string name) {
  if (equalsIgnoringCase(name, "sha1")) return std::make_unique<Sha1Crypto>();
  if (equalsIgnoringCase(name, "crc")) return std::make_unique<CrcCrypto>();
  return std::make_unique<Md5Crypto>();
}

void DataCrypto::update(const void*, uint32_t) {}

std::string DataCrypto::finish() { return std::string(); }
