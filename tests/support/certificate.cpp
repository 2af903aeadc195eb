/*
 * Generates one certificate and writes its private key and the certificate to two PEM files, whose
 * paths it returns.
 */
#include "support/certificate.h"

#include "certificate/self_signed.h"

namespace test_support {

CertificateFiles make_certificate(const std::filesystem::path& folder, const std::string& name) {
  CertificateFiles files{(folder / (name + ".cert.pem")).string(),
                         (folder / (name + ".key.pem")).string()};
  // Both files come from this one object, so key and certificate match.
  const self_signed::Certificate certificate = self_signed::make_certificate();
  self_signed::write_private_key_pem(certificate, files.key_pem);
  self_signed::write_certificate_pem(certificate, files.cert_pem);
  return files;
}

}  // namespace test_support
