#include "support/certificate.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace test_support {

namespace {

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using Number = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using File = std::unique_ptr<BIO, Deleter<BIO_free_all>>;

void must(bool ok, const char* step) {
  if (!ok) throw std::runtime_error(std::string("certificate: ") + step + " failed");
}

void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  Extension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  must(ext != nullptr, value);
  must(X509_add_ext(cert, ext.get(), -1) == 1, value);
}

}  // namespace

CertificateFiles make_certificate(const std::filesystem::path& folder, const std::string& name) {
  CertificateFiles files{(folder / (name + ".cert.pem")).string(),
                         (folder / (name + ".key.pem")).string()};

  Key key(EVP_EC_gen("P-256"));
  must(key != nullptr, "key generation");
  Cert cert(X509_new());
  must(cert != nullptr, "X509_new");
  must(X509_set_version(cert.get(), 2) == 1, "version");

  // A random serial: a client that cached an earlier run's certificate must not
  // take this one for it.
  unsigned char serial[16];
  must(RAND_bytes(serial, sizeof serial) == 1, "serial");
  serial[0] &= 0x7f;
  Number number(BN_bin2bn(serial, sizeof serial, nullptr));
  must(number != nullptr, "serial");
  must(BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get())) != nullptr, "serial");

  must(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "validity");
  must(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 24 * 3600) != nullptr, "validity");
  must(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");

  X509_NAME* subject = X509_get_subject_name(cert.get());
  must(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                                  0) == 1,
       "subject");
  must(X509_set_issuer_name(cert.get(), subject) == 1, "issuer");

  // What a self-signed certificate made by the command-line tool carries.
  add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert.get(), NID_subject_key_identifier, "hash");
  add_extension(cert.get(), NID_authority_key_identifier, "keyid:always");
  add_extension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1");
  must(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing");

  File key_out(BIO_new_file(files.key_pem.c_str(), "w"));
  must(key_out != nullptr, "opening the key file");
  must(PEM_write_bio_PrivateKey(key_out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) ==
           1,
       "writing the key");
  File cert_out(BIO_new_file(files.cert_pem.c_str(), "w"));
  must(cert_out != nullptr, "opening the certificate file");
  must(PEM_write_bio_X509(cert_out.get(), cert.get()) == 1, "writing the certificate");
  return files;
}

}  // namespace test_support
