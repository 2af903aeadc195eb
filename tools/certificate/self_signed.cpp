/*
 * Builds a P-256 key and a certificate signed with that same key, and stores either one as PEM.
 * The certificate is filled in a fixed order: the subject before it is copied to the issuer, the
 * public key before the identifiers derived from it, and the signature last, because it covers all
 * the other fields. Both PEM writers pass a callback to one helper that handles the temporary file
 * and the rename.
 */
#include "certificate/self_signed.h"

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>

namespace self_signed {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("certificate: ") + what + " failed");
}

// The certificate stands as both issuer and subject in the context, which is where "hash" and
// "keyid:always" find the key and its identifier. X509_add_ext stores a copy, so ext is freed here
// before the check can throw.
void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, value);
  const int added = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  check(added == 1, value);
}

void write_pem_file(const std::string& path, const std::function<bool(FILE*)>& write) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  const std::string aside = path + ".tmp." + std::to_string(::getpid());
  FILE* f = std::fopen(aside.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + aside);
  const bool written = write(f);
  // Buffered bytes may reach the file only at fclose, so its result counts as much as that of the
  // write.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    fs::remove(aside);
    throw std::runtime_error("cannot write " + aside);
  }
  fs::rename(aside, target);
}

}  // namespace

Certificate make_certificate() {
  Certificate c;
  c.key.reset(EVP_EC_gen("P-256"));
  check(c.key != nullptr, "key generation");
  c.cert.reset(X509_new());
  check(c.cert != nullptr, "X509_new");
  X509* x = c.cert.get();
  // The version field counts from zero: 2 means X.509 v3, the version that has extensions.
  check(X509_set_version(x, 2) == 1, "version");

  unsigned char serial_bytes[16];
  check(RAND_bytes(serial_bytes, sizeof serial_bytes) == 1, "serial");
  // With the top bit clear (0xff becomes 0x7f) the DER integer needs no leading zero byte and
  // stays within 16 octets.
  serial_bytes[0] &= 0x7f;
  BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
  check(serial != nullptr, "serial");
  const bool serial_set = BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(x)) != nullptr;
  BN_free(serial);
  check(serial_set, "serial");

  check(X509_gmtime_adj(X509_getm_notBefore(x), -24L * 3600) != nullptr, "notBefore");
  check(X509_gmtime_adj(X509_getm_notAfter(x), 30L * 24 * 3600) != nullptr, "notAfter");
  check(X509_set_pubkey(x, c.key.get()) == 1, "pubkey");

  X509_NAME* name = X509_get_subject_name(x);
  const auto add_entry = [&](const char* field, const char* value) {
    check(X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(value), -1, -1, 0) == 1,
          "name");
  };
  add_entry("O", "Zorvik stand-in");
  add_entry("CN", "127.0.0.1");
  check(X509_set_issuer_name(x, name) == 1, "issuer");

  add_extension(x, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(x, NID_key_usage, "critical,digitalSignature,keyCertSign");
  add_extension(x, NID_ext_key_usage, "serverAuth");
  add_extension(x, NID_subject_key_identifier, "hash");
  add_extension(x, NID_authority_key_identifier, "keyid:always");
  add_extension(x, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");

  // X509_sign returns the signature's length, so success is any positive number, not 1.
  check(X509_sign(x, c.key.get(), EVP_sha256()) > 0, "sign");
  return c;
}

void write_certificate_pem(const Certificate& c, const std::string& path) {
  write_pem_file(path, [&](FILE* f) { return PEM_write_X509(f, c.cert.get()) == 1; });
}

void write_private_key_pem(const Certificate& c, const std::string& path) {
  write_pem_file(path, [&](FILE* f) {
    return PEM_write_PrivateKey(f, c.key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
}

}  // namespace self_signed
