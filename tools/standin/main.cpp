// zorvik-standin: a local HTTPS stand-in for the Zorvik service (pages, update
// endpoint, packages) for end-to-end tests and the demo. See README.md.

#include <httplib.h>
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "build_settings.h"
#include "certificate/self_signed.h"
#include "releases.h"
#include "server.h"

namespace {

struct Options {
  int port = build_settings::STANDIN_PORT;
  std::string cert_out = build_settings::DEV_TRUST_CERT;
  std::string config;
  std::string key_dir = build_settings::DEMO_KEY_DIR;
  std::string pages_dir = ZORVIK_STANDIN_PAGES_DIR;
};

[[noreturn]] void usage(const char* message) {
  std::cerr << "zorvik-standin: " << message << "\n"
            << "usage: zorvik-standin [--port N] [--cert-out PATH] [--config FILE] [--key-dir DIR] "
               "[--pages DIR]\n";
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--help" || flag == "-h") usage("help");
    if (i + 1 >= argc) usage(("missing value for " + flag).c_str());
    const std::string value = argv[++i];
    if (flag == "--port") {
      try {
        o.port = std::stoi(value);
      } catch (const std::exception&) {
        usage("--port needs a number");
      }
    } else if (flag == "--cert-out") {
      o.cert_out = value;
    } else if (flag == "--config") {
      o.config = value;
    } else if (flag == "--key-dir") {
      o.key_dir = value;
    } else if (flag == "--pages") {
      o.pages_dir = value;
    } else {
      usage(("unknown flag " + flag).c_str());
    }
  }
  if (o.port <= 0) usage("no --port given and the build has no stand-in port");
  if (o.cert_out.empty()) usage("no --cert-out given and the build has no DEV_TRUST_CERT");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = parse_options(argc, argv);

    // Signals are taken by one thread so that stop() runs outside a handler.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    standin::Config config;
    if (!options.config.empty()) config = standin::load_config(options.config, options.key_dir);

    const self_signed::Certificate cert = self_signed::make_certificate();
    httplib::SSLServer server(cert.cert.get(), cert.key.get());
    if (!server.is_valid()) throw std::runtime_error("TLS set-up failed");
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    standin::Standin standin(std::move(config), options.pages_dir, options.port);
    standin.install_routes(server);

    // One stand-in per port: while another one still listens there (a run cut
    // short), this one fails, and leaves the port and the certificate file to it,
    // instead of sharing the port (the server's default) and answering half the
    // requests with a certificate no client trusts.
    server.set_socket_options([](int sock) {
      const int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    if (!server.bind_to_port("127.0.0.1", options.port)) {
      throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(options.port));
    }
    self_signed::write_certificate_pem(cert, options.cert_out);
    // Every signal asks the server to stop (one that comes before the listen loop
    // runs is not lost: a second one still works); the last wake-up ends the watcher.
    std::atomic<bool> finished{false};
    std::thread watcher([&server, &standin, &finished, signals] {
      for (;;) {
        int sig = 0;
        sigwait(&signals, &sig);
        if (finished) return;
        standin.stop();
        server.stop();
      }
    });

    std::printf("zorvik-standin listening on https://127.0.0.1:%d (certificate %s)\n", options.port,
                options.cert_out.c_str());
    std::fflush(stdout);
    server.listen_after_bind();
    finished = true;
    pthread_kill(watcher.native_handle(), SIGTERM);
    watcher.join();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "zorvik-standin: " << e.what() << "\n";
    return 1;
  }
}
