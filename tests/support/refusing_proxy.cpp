#include "support/refusing_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;

// A request head longer than this is cut: only its first line is kept.
constexpr std::size_t HEAD_LIMIT = 16 * 1024;
// Connections that send nothing (a speculative one may wait for a request that
// never comes) are closed after this, and the oldest goes when there are too many.
constexpr auto IDLE_LIMIT = std::chrono::seconds(5);
constexpr std::size_t OPEN_LIMIT = 64;

constexpr char REFUSAL[] =
    "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 33\r\n"
    "Connection: close\r\n\r\ntest web views stay on this host\n";

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("refusing proxy: " + what + ": " + std::strerror(errno));
}

struct Open {
  int fd;
  std::string head;
  Clock::time_point since;
};

// The host a request line names: "CONNECT host:443 HTTP/1.1" or "GET http://host:80/x HTTP/1.1".
std::string host_of(const std::string& line) {
  const auto target_at = line.find(' ');
  if (target_at == std::string::npos) return "";
  std::string target = line.substr(target_at + 1, line.find(' ', target_at + 1) - target_at - 1);
  if (const auto scheme = target.find("://"); scheme != std::string::npos)
    target = target.substr(scheme + 3);
  return target.substr(0, target.find_first_of(":/"));
}

}  // namespace

RefusingProxy::RefusingProxy() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener_ < 0) fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int saved = errno;
    ::close(listener_);
    errno = saved;
    fail("listen");
  }
  url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    ::close(listener_);
    fail("pipe");
  }
  auto started = util::start_thread([this] { serve(); }, {0, "refusing-proxy"});
  if (!started) {
    ::close(listener_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
    throw std::runtime_error("refusing proxy: " + started.error());
  }
  thread_ = std::move(started).value();
}

RefusingProxy::~RefusingProxy() {
  const char stop = 0;
  (void)!::write(stop_pipe_[1], &stop, 1);
  // The server reads this object: with the wait refused it must not go on.
  util::join_or_abort(thread_, "the refusing proxy's thread");
  ::close(listener_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

std::vector<std::string> RefusingProxy::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RefusingProxy::hang_up_on(std::string host) {
  std::lock_guard lock(mutex_);
  hang_up_hosts_.insert(std::move(host));
}

void RefusingProxy::serve() {
  std::vector<Open> open;
  const auto finish = [&](std::size_t i, bool answer = true) {
    if (answer) (void)::send(open[i].fd, REFUSAL, sizeof REFUSAL - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(open[i].fd);
    open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
  };
  for (;;) {
    std::vector<pollfd> polled{{stop_pipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const Open& o : open) polled.push_back({o.fd, POLLIN, 0});
    if (::poll(polled.data(), polled.size(), 200) < 0 && errno != EINTR) return;
    if (polled[0].revents != 0) break;

    // Reads first, so that the indices of `polled` still match `open`.
    for (std::size_t i = open.size(); i-- > 0;) {
      if (polled[i + 2].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::recv(open[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) open[i].head.append(buffer, static_cast<std::size_t>(got));
      const bool whole = open[i].head.find("\r\n\r\n") != std::string::npos;
      if (got > 0 && !whole && open[i].head.size() < HEAD_LIMIT) continue;
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      const std::string line = open[i].head.substr(0, open[i].head.find("\r\n"));
      bool answer = true;
      if (!line.empty()) {
        std::lock_guard lock(mutex_);
        requests_.push_back(line.substr(0, 1024));
        answer = hang_up_hosts_.count(host_of(line)) == 0;
      }
      finish(i, answer);
    }
    for (std::size_t i = open.size(); i-- > 0;) {
      if (Clock::now() - open[i].since > IDLE_LIMIT) finish(i);
    }
    if (polled[1].revents != 0) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        if (open.size() >= OPEN_LIMIT) finish(0);
        open.push_back({fd, {}, Clock::now()});
      }
    }
  }
  for (std::size_t i = open.size(); i-- > 0;) finish(i);
}

}  // namespace test_support
