/*
 * Generates P-256 keys and X.509 certificates in memory and keeps them as PEM text. Two
 * self-signed CAs come first, then three server certificates signed by one or the other. Only the
 * first CA goes into the file for clients, so a client that trusts just that file rejects the
 * identity signed by the second. The constructor does all the work, once, through the
 * function-local static in instance(); a step that reports failure through fail() ends the
 * program.
 */
#include "support/TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "support/TempDir.h"

namespace support {
namespace {

// Deleters that let unique_ptr release OpenSSL objects with their own free functions.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "test certificates: %s failed\n", what);
  std::abort();
}

Key newKey() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) fail("key generation");
  return key;
}

void addExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* extension = X509V3_EXT_nconf_nid(nullptr, ctx, nid, value);
  if (!extension || !X509_add_ext(cert, extension, -1)) fail("certificate extension");
  // X509_add_ext stores a copy, so this one still has to be freed here.
  X509_EXTENSION_free(extension);
}

// A certificate for `key` named `commonName`; self-signed when no issuer is
// given. `altNames` empty makes a CA.
Cert makeCertificate(EVP_PKEY* key, const char* commonName, const char* altNames, X509* issuer,
                     EVP_PKEY* issuerKey, long serial) {
  Cert cert(X509_new());
  if (!cert) fail("X509_new");
  // The field counts from zero: 2 means version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago, so a slightly slow clock does not reject it, until 30 days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // Without an issuer the certificate names itself, and the signature below uses its own key.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The extension code takes key identifiers from the certificates set here: the subject's for
  // "hash", the issuer's for "keyid".
  X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  addExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
  if (altNames) {
    addExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), &ctx, NID_subject_alt_name, altNames);
    // Copies the issuer's subject key identifier, which the CA has because that extension is added
    // to every certificate above. With "always" a missing identifier is an error.
    addExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
  } else {
    addExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  // Comes last, because the signature covers everything set before it.
  if (!X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256())) fail("X509_sign");
  return cert;
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  // The memory belongs to the BIO and has no terminating NUL, so it is copied by length while the
  // BIO still exists.
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(size));
}

std::string certificatePem(X509* cert) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || !PEM_write_bio_X509(bio.get(), cert)) fail("PEM_write_bio_X509");
  return bioText(bio.get());
}

std::string keyPem(EVP_PKEY* key) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || !PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr))
    fail("PEM_write_bio_PrivateKey");
  return bioText(bio.get());
}

ServerIdentity makeIdentity(const char* altNames, X509* issuer, EVP_PKEY* issuerKey, long serial) {
  Key key = newKey();
  Cert cert = makeCertificate(key.get(), "test server", altNames, issuer, issuerKey, serial);
  return ServerIdentity{certificatePem(cert.get()), keyPem(key.get())};
}

}  // namespace

const TestCertificates& TestCertificates::instance() {
  static const TestCertificates certificates;
  return certificates;
}

TestCertificates::TestCertificates() {
  Key caKey = newKey();
  Cert ca = makeCertificate(caKey.get(), "upload test CA", nullptr, nullptr, nullptr, 1);
  Key otherKey = newKey();
  Cert other = makeCertificate(otherKey.get(), "untrusted test CA", nullptr, nullptr, nullptr, 1);

  valid_ = makeIdentity("IP:127.0.0.1,DNS:localhost", ca.get(), caKey.get(), 2);
  wrongHost_ = makeIdentity("DNS:wrong-host.invalid", ca.get(), caKey.get(), 3);
  // Same host names as valid_, so the signer is what a client can object to. Serial 2 may repeat
  // because serials are unique per issuer only.
  untrusted_ = makeIdentity("IP:127.0.0.1,DNS:localhost", other.get(), otherKey.get(), 2);
  caPem_ = certificatePem(ca.get());

  // Lives as long as the program: clients may read the file at any time.
  static const TempDir directory;
  caFile_ = directory.file("ca.pem");
  std::ofstream out(caFile_, std::ios::binary);
  out << caPem_;
  // Flushing here brings a write error to light before a client gets the path.
  if (!out.flush()) fail("writing the CA file");
}

}  // namespace support
