/*
 * Builds two certificate authorities and four server certificates in memory on the first request,
 * then hands the same set to later callers. Make creates the CAs first, because Leaf signs with
 * their certificates and keys through Build, and it writes just the first CA to a temporary file.
 * GetTestCertificates publishes the finished set through a global, which the exit handler also
 * reads to delete that file. Without OpenSSL the getter returns null and a reason.
 */
#include "test_certificates.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#if defined(NQ_TEST_HAVE_OPENSSL)
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#endif

namespace nqtest {

#if defined(NQ_TEST_HAVE_OPENSSL)

namespace {

// Owns its key for the scope. Generation can fail and leave null, which Build rejects and
// EVP_PKEY_free ignores.
struct Key {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  ~Key() { EVP_PKEY_free(key); }
};

struct Cert {
  X509* cert = X509_new();
  ~Cert() { X509_free(cert); }
};

// The context supplies the subject and issuer certificates from which values such as "hash" and
// "keyid:always" are computed. X509_add_ext stores a copy, so the extension is freed here whether
// or not adding it worked.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) return false;
  bool ok = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return ok;
}

// Fills `cert` for `subject_key`, signed by `issuer_key` (the issuer's
// certificate, or nullptr for a self-signed one). Validity in days from now.
bool Build(X509* cert, EVP_PKEY* subject_key, const char* common_name, const char* alt_names, long serial,
           long from_days, long to_days, X509* issuer, EVP_PKEY* issuer_key) {
  if (cert == nullptr || subject_key == nullptr || issuer_key == nullptr) return false;
  // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), from_days * 86400L);
  X509_gmtime_adj(X509_getm_notAfter(cert), to_days * 86400L);
  // The key must be in place before the "hash" extension is added, since that value is a digest of
  // it.
  X509_set_pubkey(cert, subject_key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                             0);
  X509* signer = issuer != nullptr ? issuer : cert;
  // A self-signed certificate copies its own subject here, so the name entry has to be added
  // first.
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  bool ok = AddExtension(cert, signer, NID_subject_key_identifier, "hash");
  // Null alternative names select a CA, anything else a server leaf. The leaf's "keyid:always"
  // needs a signer that carries a subject key identifier, which the CAs get from the "hash"
  // extension.
  if (alt_names == nullptr) {
    ok = ok && AddExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = ok && AddExtension(cert, signer, NID_authority_key_identifier, "keyid:always") &&
         AddExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(cert, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
         AddExtension(cert, signer, NID_ext_key_usage, "serverAuth") &&
         AddExtension(cert, signer, NID_subject_alt_name, alt_names);
  }
  // Signing comes last because the signature covers the fields and extensions set above.
  return ok && X509_sign(cert, issuer_key, EVP_sha256()) > 0;
}

std::string CertPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  std::string text;
  if (bio != nullptr && PEM_write_bio_X509(bio, cert) == 1) {
    char* data = nullptr;
    // The pointer refers to the BIO's own buffer, so the text is copied out before BIO_free.
    long n = BIO_get_mem_data(bio, &data);
    text.assign(data, static_cast<size_t>(n));
  }
  BIO_free(bio);
  return text;
}

std::string KeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  std::string text;
  if (bio != nullptr && PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    text.assign(data, static_cast<size_t>(n));
  }
  BIO_free(bio);
  return text;
}

bool Leaf(const char* alt_names, long serial, long from_days, long to_days, X509* ca, EVP_PKEY* ca_key,
          TlsIdentity* out) {
  Key key;
  Cert cert;
  if (!Build(cert.cert, key.key, "nqmp4core test server", alt_names, serial, from_days, to_days, ca, ca_key))
    return false;
  out->certificate = CertPem(cert.cert);
  out->key = KeyPem(key.key);
  return !out->certificate.empty() && !out->key.empty();
}

bool Make(TestCertificates* out, std::string* why) {
  Key ca_key, other_key;
  Cert ca, other;
  if (!Build(ca.cert, ca_key.key, "nqmp4core test CA", nullptr, 1, -2, 30, nullptr, ca_key.key) ||
      !Build(other.cert, other_key.key, "nqmp4core untrusted CA", nullptr, 1, -2, 30, nullptr, other_key.key)) {
    *why = "could not make the test CAs";
    return false;
  }
  const char* local = "IP:127.0.0.1,DNS:localhost";
  // The expired leaf runs from three days ago to one day ago, the others from yesterday to
  // tomorrow. The last one differs from the good one in its signer, not in its names or dates.
  if (!Leaf(local, 2, -1, 1, ca.cert, ca_key.key, &out->good) ||
      !Leaf(local, 3, -3, -1, ca.cert, ca_key.key, &out->expired) ||
      !Leaf("DNS:wrong.example", 4, -1, 1, ca.cert, ca_key.key, &out->wrong_host) ||
      !Leaf(local, 5, -1, 1, other.cert, other_key.key, &out->untrusted)) {
    *why = "could not make the test certificates";
    return false;
  }
  char path[] = "/tmp/nqmp4core-test-ca-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) {
    *why = "no temporary file for the CA";
    return false;
  }
  std::string pem = CertPem(ca.cert);
  bool written = ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
  ::close(fd);
  if (!written) {
    *why = "could not write the CA file";
    return false;
  }
  out->ca_file = path;
  return true;
}

TestCertificates* g_certificates = nullptr;
std::string g_why;

void RemoveCaFile() {
  if (g_certificates != nullptr) std::remove(g_certificates->ca_file.c_str());
}

}  // namespace

const TestCertificates* GetTestCertificates(std::string* why) {
  static std::once_flag once;
  // Concurrent first callers wait for one run. A failed run is not repeated: g_why keeps its
  // reason for later calls.
  std::call_once(once, [] {
    auto* made = new TestCertificates();
    if (Make(made, &g_why)) {
      g_certificates = made;
      std::atexit(RemoveCaFile);
    } else {
      delete made;
    }
  });
  if (g_certificates == nullptr && why != nullptr) *why = g_why;
  return g_certificates;
}

#else

const TestCertificates* GetTestCertificates(std::string* why) {
  if (why != nullptr) *why = "the tests were built without OpenSSL (apt-get install libssl-dev)";
  return nullptr;
}

#endif

}  // namespace nqtest
