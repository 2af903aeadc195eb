// Times prepare_update of an N MiB package served by a local HTTPS server (a
// child process reading the file from disk), against `curl -o /dev/null` of the
// same URL plus `minisign -V` of the same file, in the same run; and reports the
// process's peak resident memory, which must stay within the package size + 64 MiB.
//
//   update_prepare_bench [--size-mib N] [--rounds R]

#include <curl/curl.h>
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
#include <sstream>
#include <string>
#include <vector>

#include "update/prepare.h"
#include "update/update_state.h"
#include "util/base64.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench set-up failed: %s\n", what);
    std::exit(2);
  }
}

double seconds_of(const std::string& command) {
  const auto start = Clock::now();
  const int rc = std::system(command.c_str());
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  must(rc == 0, command.c_str());
  return s;
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The server child: serves the manifest and the package file without holding it in memory.
[[noreturn]] void serve(const std::string& dir, int port_pipe) {
  httplib::SSLServer server((dir + "/cert.pem").c_str(), (dir + "/key.pem").c_str());
  const std::string package = dir + "/package.exe";
  const auto size = static_cast<std::size_t>(std::filesystem::file_size(package));
  int port = 0;
  const std::string manifest_path = dir + "/manifest.json";
  server.Get("/manifest", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(read_file(manifest_path), "application/json");
  });
  server.Get("/package.exe", [&](const httplib::Request&, httplib::Response& res) {
    const int fd = open(package.c_str(), O_RDONLY);
    res.set_content_provider(
        size, "application/octet-stream",
        [fd](size_t offset, size_t length, httplib::DataSink& sink) {
          std::vector<char> block(std::min<size_t>(length, 1 << 20));
          const ssize_t n = pread(fd, block.data(), block.size(), static_cast<off_t>(offset));
          return n > 0 && sink.write(block.data(), static_cast<size_t>(n));
        },
        [fd](bool) { close(fd); });
  });
  port = server.bind_to_any_port("127.0.0.1");
  if (write(port_pipe, &port, sizeof port) != sizeof port) _exit(3);
  close(port_pipe);
  server.listen_after_bind();
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t size_mib = 256;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--size-mib") size_mib = std::stoul(argv[i + 1]);
    if (flag == "--rounds") rounds = std::stoi(argv[i + 1]);
  }
  const std::size_t size = size_mib << 20;

  char pattern[] = "/tmp/zorvik-bench-XXXXXX";
  must(mkdtemp(pattern) != nullptr, "temp dir");
  const std::string dir = pattern;
  must(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                    " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                    dir + "/key.pem' -out '" + dir + "/cert.pem' >/dev/null 2>&1")
                       .c_str()) == 0,
       "certificate");
  {
    // Written in blocks so this process never holds the package before the run.
    std::ofstream out(dir + "/package.exe", std::ios::binary);
    std::vector<std::uint64_t> block(1 << 17);
    std::uint64_t x = 0x9e3779b97f4a7c15ULL;
    for (std::size_t written = 0; written < size; written += block.size() * 8) {
      for (auto& word : block) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        word = x;
      }
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(std::min(block.size() * 8, size - written)));
    }
  }
  must(std::system(("minisign -G -W -p '" + dir + "/k.pub' -s '" + dir + "/k.key' >/dev/null 2>&1")
                       .c_str()) == 0,
       "key pair");
  must(std::system(("minisign -S -s '" + dir + "/k.key' -m '" + dir +
                    "/package.exe' -t 'timestamp:1\tversion:9.0.0' >/dev/null 2>&1")
                       .c_str()) == 0,
       "signature");

  int pipe_fds[2];
  must(pipe(pipe_fds) == 0, "pipe");
  const pid_t child = fork();
  must(child >= 0, "fork");
  if (child == 0) {
    close(pipe_fds[0]);
    serve(dir, pipe_fds[1]);
  }
  close(pipe_fds[1]);
  int port = 0;
  must(read(pipe_fds[0], &port, sizeof port) == sizeof port && port > 0, "server port");
  close(pipe_fds[0]);
  const std::string origin = "https://127.0.0.1:" + std::to_string(port);
  const std::string package_url = origin + "/package.exe";
  {
    nlohmann::json manifest = {
        {"version", "9.0.0"},
        {"notes", "bench"},
        {"url", package_url},
        {"signature", util::base64_encode(read_file(dir + "/package.exe.minisig"))}};
    std::ofstream(dir + "/manifest.json") << manifest.dump();
  }

  curl_global_init(CURL_GLOBAL_DEFAULT);
  zorvik::update::UpdaterConfig config;
  config.endpoint = origin + "/manifest";
  config.public_key = util::base64_encode(read_file(dir + "/k.pub"));
  config.extra_ca_file = dir + "/cert.pem";

  const std::string curl_cmd =
      "curl -sS --fail --cacert '" + dir + "/cert.pem' -o /dev/null '" + package_url + "'";
  const std::string verify_cmd =
      "minisign -V -q -p '" + dir + "/k.pub' -m '" + dir + "/package.exe' >/dev/null";

  const long rss_before = peak_rss_kib();
  std::vector<double> ours, tools;
  std::uint64_t events = 0;
  for (int round = 0; round < rounds; ++round) {
    const double curl_s = seconds_of(curl_cmd);
    const double verify_s = seconds_of(verify_cmd);
    tools.push_back(curl_s + verify_s);

    zorvik::update::UpdateState state;
    zorvik::update::PrepareContext context{
        state, [&] { return zorvik::update::build_updater(config); },
        // What the application's emitter costs at least: writing the payload.
        [&](std::string_view, const nlohmann::json& payload) {
          events += payload.dump().size() > 0 ? 1 : 0;
        }};
    const auto start = Clock::now();
    auto result = zorvik::update::prepare_update_with(context);
    ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    must(result.ok(), result.ok() ? "" : result.error().c_str());
    must(state.snapshot()->bytes->size() == size, "stored size");
    std::printf("round %d: prepare_update %.3f s; curl %.3f s + minisign -V %.3f s = %.3f s\n",
                round + 1, ours.back(), curl_s, verify_s, tools.back());
  }
  if (std::getenv("ZORVIK_BENCH_BREAKDOWN") != nullptr) {
    auto updater = zorvik::update::build_updater(config);
    auto offered = updater->check();
    auto request = net::HttpRequest{};
    request.url = package_url;
    request.extra_ca_file = config.extra_ca_file;
    {
      struct Drop : net::HttpSink {
        bool on_head(const net::HttpResponseHead&) override { return true; }
        bool on_data(std::span<const std::uint8_t>) override { return true; }
      } drop;
      const auto t0 = Clock::now();
      auto r = net::http_get(request, drop);
      std::printf("http_get discarding %.3f s\n",
                  std::chrono::duration<double>(Clock::now() - t0).count());
    }
    for (bool hash : {false, true}) {
      const auto t0 = Clock::now();
      auto body = zorvik::update::download_to_memory(request, {}, hash);
      std::printf("download_to_memory(hash=%d) %.3f s\n", hash ? 1 : 0,
                  std::chrono::duration<double>(Clock::now() - t0).count());
    }
    const auto t0 = Clock::now();
    auto bytes = updater->download(**offered, {});
    std::printf("Updater::download %.3f s ok=%d\n",
                std::chrono::duration<double>(Clock::now() - t0).count(), bytes.ok() ? 1 : 0);
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  std::filesystem::remove_all(dir);

  std::sort(ours.begin(), ours.end());
  std::sort(tools.begin(), tools.end());
  const double ratio = ours[ours.size() / 2] / tools[tools.size() / 2];
  const long peak = peak_rss_kib();
  const double peak_mib = static_cast<double>(peak) / 1024.0;
  const double budget_mib = static_cast<double>(size_mib) + 64.0;
  std::printf("package %zu MiB, %d rounds, %llu progress/ready events\n", size_mib, rounds,
              static_cast<unsigned long long>(events));
  std::printf("median: prepare_update %.3f s vs curl+minisign %.3f s: ratio %.3f (goal <= 1.15)\n",
              ours[ours.size() / 2], tools[tools.size() / 2], ratio);
  std::printf("peak RSS %.1f MiB (%.1f MiB before the runs), budget %.1f MiB\n", peak_mib,
              static_cast<double>(rss_before) / 1024.0, budget_mib);
  const bool pass = ratio <= 1.15 && peak_mib <= budget_mib;
  std::printf("%s\n", pass ? "PASS" : "FAIL");
  return pass ? 0 : 1;
}
