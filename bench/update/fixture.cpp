/*
 * Builds the temporary folder, package, keys and local server that an update benchmark runs
 * against. make_fixture writes the certificate, package and signature first, then forks a child
 * that binds a free port and reports it through a pipe. Only then can the parent form the URLs and
 * write the manifest, so the child reads the manifest afresh on each request. The caller ends the
 * child and deletes the folder with stop().
 */
#include "fixture.h"

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "util/base64.h"

namespace bench_update {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The server child: serves the manifest and the package file without holding it in memory.
[[noreturn]] void serve(const std::string& dir, int port_pipe) {
  httplib::SSLServer server((dir + "/cert.pem").c_str(), (dir + "/key.pem").c_str());
  const std::string package = dir + "/package.exe";
  // Taken once, before any request, so the package must be complete when the child is forked.
  const auto size = static_cast<std::size_t>(std::filesystem::file_size(package));
  const std::string manifest_path = dir + "/manifest.json";
  const std::string page_path = dir + "/page.html";
  server.Get("/manifest", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(read_file(manifest_path), "application/json");
  });
  server.Get("/page.html", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(read_file(page_path), "text/html; charset=utf-8");
  });
  server.Get("/package.exe", [&](const httplib::Request&, httplib::Response& res) {
    const int fd = open(package.c_str(), O_RDONLY);
    // The library calls the provider again with a growing offset until the whole size is sent.
    // Each call reads at most 1 MiB, so a 256 MiB package takes at least 256 calls; a failed or
    // empty read returns false and ends the transfer.
    res.set_content_provider(
        size, "application/octet-stream",
        [fd](size_t offset, size_t length, httplib::DataSink& sink) {
          std::vector<char> block(std::min<size_t>(length, 1 << 20));
          const ssize_t n = pread(fd, block.data(), block.size(), static_cast<off_t>(offset));
          return n > 0 && sink.write(block.data(), static_cast<size_t>(n));
        },
        [fd](bool) { close(fd); });
  });
  // A failed bind gives a port that is not positive, which the parent's check rejects.
  const int port = server.bind_to_any_port("127.0.0.1");
  if (write(port_pipe, &port, sizeof port) != sizeof port) _exit(3);
  close(port_pipe);
  server.listen_after_bind();
  // Unlike exit, this does not flush output the parent had buffered before the fork, which would
  // print it twice.
  _exit(0);
}

void write_package(const std::string& path, std::size_t size) {
  // Written in blocks so this process never holds the package before the run.
  std::ofstream out(path, std::ios::binary);
  // 1 << 17 words of 8 bytes make a 1 MiB block.
  std::vector<std::uint64_t> block(1 << 17);
  // The fixed start value gives the same bytes on every run. It must not be zero, since these
  // shifts and xors would then yield only zeros.
  std::uint64_t x = 0x9e3779b97f4a7c15ULL;
  for (std::size_t written = 0; written < size; written += block.size() * 8) {
    for (auto& word : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      word = x;
    }
    // The last write is cut to what remains: 2.5 MiB would go out as 1, 1 and 0.5 MiB.
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min(block.size() * 8, size - written)));
  }
}

}  // namespace

void fail(const std::string& what) {
  std::fprintf(stderr, "bench set-up failed: %s\n", what.c_str());
  std::exit(2);
}

// The time includes starting the shell and the tool, and is taken before the status is checked.
double seconds_of(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::system(command.c_str());
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  must(rc == 0, command.c_str());
  return s;
}

// On Linux this is in KiB and is a high-water mark that never falls. Child processes, such as the
// server and the tools, are not counted.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Sorts its own copy, so the caller's order stays. An even count gives the upper middle value:
// index 2 of 4.
double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A second call does nothing, as both fields are reset. The check on server also matters because
// kill with -1 would signal every process it may reach.
void Fixture::stop() {
  if (server > 0) {
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    server = -1;
  }
  if (!dir.empty()) std::filesystem::remove_all(dir);
  dir.clear();
}

Fixture make_fixture(std::size_t size_mib, std::optional<std::string> page_html) {
  Fixture f;
  f.size = size_mib << 20;
  char pattern[] = "/tmp/zorvik-bench-XXXXXX";
  must(mkdtemp(pattern) != nullptr, "temp dir");
  f.dir = pattern;
  const std::string& dir = f.dir;
  f.cert_path = dir + "/cert.pem";
  must(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                    " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                    dir + "/key.pem' -out '" + f.cert_path + "' >/dev/null 2>&1")
                       .c_str()) == 0,
       "certificate");
  write_package(dir + "/package.exe", f.size);
  // -W makes a key without a password, so neither this command nor the signing below stops to ask
  // for one.
  must(std::system(("minisign -G -W -p '" + dir + "/k.pub' -s '" + dir + "/k.key' >/dev/null 2>&1")
                       .c_str()) == 0,
       "key pair");
  must(std::system(("minisign -S -s '" + dir + "/k.key' -m '" + dir +
                    "/package.exe' -t 'timestamp:1\tversion:9.0.0' >/dev/null 2>&1")
                       .c_str()) == 0,
       "signature");
  if (page_html) std::ofstream(dir + "/page.html") << *page_html;

  int pipe_fds[2];
  must(pipe(pipe_fds) == 0, "pipe");
  const pid_t child = fork();
  must(child >= 0, "fork");
  if (child == 0) {
    close(pipe_fds[0]);
    serve(dir, pipe_fds[1]);
  }
  f.server = child;
  // With the parent's copy of the write end closed, a child that dies early makes the read below
  // return 0 and fail, where it would otherwise wait forever.
  close(pipe_fds[1]);
  int port = 0;
  must(read(pipe_fds[0], &port, sizeof port) == sizeof port && port > 0, "server port");
  close(pipe_fds[0]);
  f.origin = "https://127.0.0.1:" + std::to_string(port);
  f.package_url = f.origin + "/package.exe";
  f.page_url = f.origin + "/page.html";
  {
    nlohmann::json manifest = {
        {"version", "9.0.0"},
        {"notes", "bench"},
        {"url", f.package_url},
        {"signature", util::base64_encode(read_file(dir + "/package.exe.minisig"))}};
    std::ofstream(dir + "/manifest.json") << manifest.dump();
  }

  f.config.endpoint = f.origin + "/manifest";
  f.config.public_key = util::base64_encode(read_file(dir + "/k.pub"));
  f.config.extra_ca_file = f.cert_path;
  // --fail turns an HTTP error into a non-zero status, so seconds_of stops the bench and does not
  // time an error page.
  f.curl_cmd =
      "curl -sS --fail --cacert '" + f.cert_path + "' -o /dev/null '" + f.package_url + "'";
  f.verify_cmd = "minisign -V -q -p '" + dir + "/k.pub' -m '" + dir + "/package.exe' >/dev/null";
  return f;
}

}  // namespace bench_update
