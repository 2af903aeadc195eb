#pragma once

// The proxy that test web views use, so that no page of a test reaches a host other
// than this machine: WebKit sends every request for a non-loopback host here, even
// a speculative connection made before a navigation is decided, and this proxy
// forwards nothing. It answers each request "403 Forbidden" itself, or, for a host
// named to hang_up_on(), closes the connection unanswered (a network failure to the
// client), and records its request line (e.g. "CONNECT creator.douyin.com:443 HTTP/1.1").

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "util/thread.h"

namespace test_support {

class RefusingProxy {
 public:
  // Listens on 127.0.0.1 at a free port; throws when it cannot.
  RefusingProxy();
  ~RefusingProxy();
  RefusingProxy(const RefusingProxy&) = delete;
  RefusingProxy& operator=(const RefusingProxy&) = delete;

  // "http://127.0.0.1:<port>", for platform::PlatformContext::test_proxy.
  const std::string& url() const { return url_; }
  // The request lines that reached it, in order. Any thread.
  std::vector<std::string> requests() const;
  // From now on, requests for `host` (a host name, without port) get no answer at all.
  // Any thread.
  void hang_up_on(std::string host);

 private:
  void serve();

  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::string url_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::set<std::string> hang_up_hosts_;
  util::Thread thread_;
};

}  // namespace test_support
