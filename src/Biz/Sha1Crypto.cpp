/*
 * Thin forwarding to one hash object; finish() finalizes before it reads the digest.
 */
#include "Biz/Sha1Crypto.h"

Sha1Crypto::Sha1Crypto() { hash_.acquire(); }

void Sha1Crypto::update(const void* data, uint32_t length) { hash_.update(data, length); }

std::string Sha1Crypto::finish() {
  hash_.finalize();
  return hash_.digestToHex();
}
