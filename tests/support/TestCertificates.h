// Certificates for HTTPS tests, made once per test program with OpenSSL: a
// test CA, and three server identities (key and certificate chain, PEM):
// - valid:     127.0.0.1 and localhost (subjectAltName), signed by the CA;
// - wrongHost: only the name wrong-host.invalid, signed by the CA;
// - untrusted: 127.0.0.1 and localhost, signed by a second CA nobody trusts.
// The CA certificate is written to a temporary file for clients (caFile()).
// Thread-safe: instance() builds everything on first use.
#pragma once

#include <string>

namespace support {

struct ServerIdentity {
  std::string certificatePem;  // leaf certificate
  std::string keyPem;          // its private key
};

class TestCertificates {
 public:
  static const TestCertificates& instance();

  const ServerIdentity& valid() const { return valid_; }
  const ServerIdentity& wrongHost() const { return wrongHost_; }
  const ServerIdentity& untrusted() const { return untrusted_; }
  const std::string& caPem() const { return caPem_; }
  // Path of a PEM file holding the test CA's certificate.
  const std::string& caFile() const { return caFile_; }

 private:
  TestCertificates();

  std::string caPem_;
  std::string caFile_;
  ServerIdentity valid_;
  ServerIdentity wrongHost_;
  ServerIdentity untrusted_;
};

}  // namespace support
