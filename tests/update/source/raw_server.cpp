/*
 * Serves canned bytes over a loopback socket from one background thread, one connection at a time.
 * The constructor has the socket listening before it starts the thread; serve() then reads a
 * request head, sends the response and the repeated piece through send_all(), and waits for the
 * client to finish before closing. The destructor sets the stop flag, shuts down both sockets to
 * unblock the thread, and joins it. The current connection is shared between the two threads under
 * the mutex.
 */
#include "raw_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace test_support {

// An empty piece forces the byte count to 0, because serve() would otherwise send zero bytes per
// round and never finish.
RawHttpServer::RawHttpServer(std::string response, std::string piece, std::uint64_t piece_bytes)
    : response_(std::move(response)),
      piece_(std::move(piece)),
      piece_bytes_(piece_.empty() ? 0 : piece_bytes) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one and getsockname() reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::abort();
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

RawHttpServer::~RawHttpServer() {
  stopping_ = true;
  // Wakes the blocked accept(), which then fails and ends the loop, and a write to
  // a client that no longer reads.
  ::shutdown(listener_, SHUT_RDWR);
  {
    std::lock_guard lock(connection_mutex_);
    if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
  }
  // Joining first keeps the listener's descriptor valid while the thread may still use it.
  thread_.join();
  ::close(listener_);
}

std::string RawHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool RawHttpServer::send_all(int connection, const char* data, std::size_t size) const {
  std::size_t sent = 0;
  while (sent < size && !stopping_) {
    const ssize_t n = ::send(connection, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return sent == size;
}

void RawHttpServer::serve() {
  for (;;) {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    {
      std::lock_guard lock(connection_mutex_);
      connection_ = connection;
      // Covers a connection accepted after the destructor looked for one to shut down.
      if (stopping_) ::shutdown(connection, SHUT_RDWR);
    }
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    if (request.find("\r\n\r\n") != std::string::npos) ++requests_;
    // The client may hang up early (a body cut short): errors do not matter here.
    bool open = send_all(connection, response_.data(), response_.size());
    for (std::uint64_t left = piece_bytes_; open && left > 0;) {
      // With a 4-byte piece and 10 bytes in all, the rounds send 4, 4 and 2.
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece_.size()));
      open = send_all(connection, piece_.data(), n);
      if (piece_bytes_ != ENDLESS) left -= n;
    }
    ::shutdown(connection, SHUT_WR);
    // Closing with unread input can reset the connection and cost the client the end of the
    // response.
    while (::recv(connection, buffer, sizeof buffer, 0) > 0) {
    }
    std::lock_guard lock(connection_mutex_);
    connection_ = -1;
    ::close(connection);
  }
}

}  // namespace test_support
