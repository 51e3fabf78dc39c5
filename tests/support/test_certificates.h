// Certificates for the TLS tests, made at run time with OpenSSL (no key is
// kept in the tree): a test CA and server certificates signed by it or by a
// CA nobody trusts.
#ifndef NQMP4CORE_TESTS_SUPPORT_TEST_CERTIFICATES_H
#define NQMP4CORE_TESTS_SUPPORT_TEST_CERTIFICATES_H

#include <string>

namespace nqtest {

// A server's certificate and private key, both PEM.
struct TlsIdentity {
  std::string certificate;
  std::string key;
};

struct TestCertificates {
  std::string ca_file;        // the trusted CA's certificate, as a file
  TlsIdentity good;           // for 127.0.0.1 and localhost, valid now
  TlsIdentity expired;        // for 127.0.0.1, ended yesterday
  TlsIdentity wrong_host;     // valid now, for wrong.example only
  TlsIdentity untrusted;      // for 127.0.0.1, signed by another CA
};

// Made once per process; nullptr (with *why) when the tests were built
// without OpenSSL or the certificates could not be made.
const TestCertificates* GetTestCertificates(std::string* why);

}  // namespace nqtest

#endif
