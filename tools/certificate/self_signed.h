#pragma once

// A self-signed certificate for 127.0.0.1 and localhost with a fresh P-256 key: the
// local stand-in serves with one, and tests make one for each server they start.
// It is its own trust anchor, so a client trusts it by its PEM file alone.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace self_signed {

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

// Valid from a day ago for thirty days, with a random serial, so that a client that
// cached an earlier run's certificate does not take this one for it. Throws
// std::runtime_error when OpenSSL fails.
Certificate make_certificate();

// Write the certificate, resp. its private key, as PEM. The file appears whole
// (written aside, then renamed), so a client that reads it while a server starts
// never sees half a file. Throw std::runtime_error on failure.
void write_certificate_pem(const Certificate& c, const std::string& path);
void write_private_key_pem(const Certificate& c, const std::string& path);

}  // namespace self_signed
