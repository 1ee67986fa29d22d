/*
 * Computes one digest through OpenSSL's EVP calls and turns their failures into a code and a text.
 * acquire() fetches the algorithm and starts a context, update() feeds it, and finalize() stores
 * the result and frees both handles. Those two handles are the state that decides which call is
 * accepted: acquire() wants them unset, the other two want both set.
 */
#include "Biz/CryptoApiHash.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <utility>

#include "Biz/Helpers.h"

namespace {

// The most recent OpenSSL error of this thread; the queue is emptied so a
// later failure does not report a stale one.
uint32_t lastOpensslError() {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  return static_cast<uint32_t>(code);
}

}  // namespace

CryptoApiHash::CryptoApiHash(std::string algorithm) : algorithm_(std::move(algorithm)) {}

CryptoApiHash::~CryptoApiHash() { release(); }

bool CryptoApiHash::acquire() {
  lastError_ = CryptoApiError();
  if (acquired()) {
    record(0, "Cryptographic provider already acquired!");
    return false;
  }
  // The previous digest stays readable after finalize() and goes only here, once a new computation
  // really starts.
  digest_.clear();
  provider_ = EVP_MD_fetch(nullptr, algorithm_.c_str(), nullptr);
  if (provider_ == nullptr) {
    record(lastOpensslError(), "Failed to acquire cryptographic context.");
    return false;
  }
  hash_ = EVP_MD_CTX_new();
  if (hash_ == nullptr || EVP_DigestInit_ex(hash_, provider_, nullptr) != 1) {
    record(lastOpensslError(), "Failed to acquire cryptographic context.");
    // The provider, and perhaps a context, already exists here; left in place, both would make
    // acquired() true for a hash that never started.
    release();
    return false;
  }
  return true;
}

bool CryptoApiHash::update(const void* data, uint32_t length) {
  lastError_ = CryptoApiError();
  if (!acquired()) {
    record(0, "Cryptographic provider not acquired!");
    return false;
  }
  if (EVP_DigestUpdate(hash_, data, length) != 1) {
    record(lastOpensslError(), "Updating hash failed!");
    return false;
  }
  return true;
}

bool CryptoApiHash::finalize() {
  lastError_ = CryptoApiError();
  if (!acquired()) {
    record(0, "Cryptographic provider not acquired!");
    return false;
  }
  bool ok = false;
  const int size = EVP_MD_get_size(provider_);
  if (size < 0) {
    record(lastOpensslError(), "Failed computing hash length!");
  } else {
    // A value that cannot be read leaves the digest as zeros of its size.
    digest_.assign(static_cast<size_t>(size), 0);
    unsigned int written = 0;
    if (size == 0 || EVP_DigestFinal_ex(hash_, digest_.data(), &written) == 1) {
      ok = true;
    } else {
      record(lastOpensslError(), "Failed retrieving hash value!");
    }
  }
  // Comes last, since the size and the value are read through the two handles.
  release();
  return ok;
}

std::string CryptoApiHash::digestToHex() const { return hexText(digest_.data(), digest_.size()); }

// Both free calls accept null, so this also serves a half-finished acquire() and the destructor
// after finalize().
void CryptoApiHash::release() {
  EVP_MD_CTX_free(hash_);
  hash_ = nullptr;
  EVP_MD_free(provider_);
  provider_ = nullptr;
}

void CryptoApiHash::record(uint32_t code, const char* text) {
  lastError_.code = code;
  lastError_.text = text;
}
