#pragma once

// What both update benchmarks share: a temporary folder holding a self-signed
// certificate, a random package of the asked size, a minisign key pair and the
// package's signature; a local HTTPS server child serving the manifest, the package
// and (when given) one page; and the curl and minisign commands to compare against.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "update/source/http_source.h"

namespace bench_update {

struct Fixture {
  std::size_t size = 0;     // package bytes
  std::string dir;          // removed by stop()
  std::string origin;       // https://127.0.0.1:<port>
  std::string package_url;  // origin + "/package.exe"
  std::string page_url;     // origin + "/page.html"
  std::string cert_path;    // the server's certificate, to trust
  zorvik::update::HttpSourceConfig config;
  std::string curl_cmd;    // downloads the package to /dev/null
  std::string verify_cmd;  // minisign -V of the package on disk
  pid_t server = -1;

  // Ends the server and removes the folder.
  void stop();
};

// Sets everything up; the server is a forked child, so call this before any
// thread or toolkit starts. Exits the process with status 2 on a set-up failure.
Fixture make_fixture(std::size_t size_mib, std::optional<std::string> page_html = std::nullopt);

[[noreturn]] void fail(const std::string& what);
inline void must(bool ok, const char* what) {
  if (!ok) fail(what);
}

// Wall time of a shell command; exits when it fails.
double seconds_of(const std::string& command);
long peak_rss_kib();
double median(std::vector<double> values);

}  // namespace bench_update
