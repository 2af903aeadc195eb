#pragma once

#include <filesystem>
#include <string>

namespace test_support {

// A self-signed certificate for 127.0.0.1 and its private key, as PEM files.
struct CertificateFiles {
  std::string cert_pem;
  std::string key_pem;
};

// Makes a fresh key and a certificate for it (certificate/self_signed.h) in
// `folder`, as <name>.cert.pem and <name>.key.pem. Throws on failure.
CertificateFiles make_certificate(const std::filesystem::path& folder,
                                  const std::string& name = "server");

}  // namespace test_support
