#pragma once

#include <filesystem>
#include <string>

namespace test_support {

// A self-signed certificate for IP 127.0.0.1 and its private key, as PEM files.
struct CertificateFiles {
  std::string cert_pem;
  std::string key_pem;
};

// Makes a fresh P-256 key and a certificate for it (valid from an hour ago for two
// days) in `folder`, as <name>.cert.pem and <name>.key.pem. Throws on failure.
CertificateFiles make_certificate(const std::filesystem::path& folder,
                                  const std::string& name = "server");

}  // namespace test_support
