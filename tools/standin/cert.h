#pragma once

// A self-signed certificate for 127.0.0.1 and localhost, made afresh at every start.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace standin {

struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

struct Certificate {
  std::unique_ptr<X509, X509Free> cert;
  std::unique_ptr<EVP_PKEY, PkeyFree> key;
};

// Throws std::runtime_error when OpenSSL fails.
Certificate make_self_signed_certificate();

// Writes the certificate as PEM; the file appears whole (written aside, then renamed),
// so a client that reads it while the stand-in starts never sees half a file.
void write_certificate_pem(const Certificate& c, const std::string& path);

}  // namespace standin
