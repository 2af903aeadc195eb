#include "standin_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/files.h"
#include "support/wait.h"

extern char** environ;

namespace test {
namespace {

using test_support::read_file;

// Binds to port 0 so that the kernel picks an unused port, reads the choice back with getsockname,
// and closes the socket so that the child can bind the same number.
int free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  ::close(s);
  return port;
}

}  // namespace

StandinProcess::StandinProcess(const std::filesystem::path& dir, const nlohmann::json& config) {
  const auto config_path = dir / "standin.json";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // child starts.
  std::ofstream(config_path) << config.dump(2);
  cert_ = (dir / "standin-cert.pem").string();
  out_ = dir / "standin.out";
  port_ = free_port();

  const std::vector<std::string> args{ZORVIK_STANDIN_EXE,  "--port", std::to_string(port_),
                                      "--cert-out",        cert_,    "--config",
                                      config_path.string()};
  // These pointers refer into `args`, which must stay alive and unchanged until the spawn returns.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // O_TRUNC drops the output of an earlier run in the same folder, whose "listening" would end the
  // wait below at once. Descriptor 2 is copied from 1 afterwards, so errors land in the same file.
  posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    return;
  }
  // Its output is the only sign that it listens.
  bool ended = false;
  // Ends on either outcome: the word appears in the output, or WNOHANG reports that the child has
  // exited.
  test_support::poll_until([&] {
    if (read_file(out_).find("listening") != std::string::npos) return listening_ = true;
    int status = 0;
    return ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
  });
  // That waitpid already reaped the child and its id may be reused, so the destructor must not
  // signal it.
  if (ended) pid_ = -1;
}

StandinProcess::~StandinProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Blocks until the child is gone, which also keeps it from staying a zombie.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::string StandinProcess::log() const { return read_file(out_); }

namespace {
std::unique_ptr<httplib::SSLClient> client(int port, const std::string& cert) {
  auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
  c->set_ca_cert_path(cert.c_str());
  c->enable_server_certificate_verification(true);
  return c;
}
}  // namespace

nlohmann::json StandinProcess::stats() const {
  auto c = client(port_, cert_);
  const auto res = c->Get("/__standin/stats");
  if (!res || res->status != 200) throw std::runtime_error("stand-in stats failed");
  return nlohmann::json::parse(res->body);
}

void StandinProcess::reset_stats() const {
  auto c = client(port_, cert_);
  const auto res = c->Post("/__standin/stats/reset");
  if (!res || res->status != 204) throw std::runtime_error("stand-in reset failed");
}

void StandinProcess::serve(const std::string& version) const {
  auto c = client(port_, cert_);
  const auto res = c->Put("/__standin/serve", version, "text/plain");
  if (!res || res->status != 204) throw std::runtime_error("stand-in serve failed");
}

void StandinProcess::set_faults(const nlohmann::json& faults) const {
  auto c = client(port_, cert_);
  const auto res = c->Put("/__standin/faults", faults.dump(), "application/json");
  if (!res || res->status != 204) throw std::runtime_error("stand-in faults failed");
}

}  // namespace test
