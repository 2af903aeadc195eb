#pragma once

// Drives the pages of a running client from the test. A plain HTTP server on
// 127.0.0.1 serves /run.html, which runs the script in its fragment and reports
// what it hands to done(); between runs the page waits on /next for the address
// the test sends it to. The service's own workspace page (served by the stand-in
// from a folder the hub fills) does the same for scripts that need an allowed
// origin, reporting by navigating back to the hub. /r?n=<hops>&to=<address> answers
// with that many redirects on the hub's own host, then one to the address, and
// /parts?n=<count> with the run page as each part of a multipart/x-mixed-replace answer.

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace e2e {

class PageHub {
 public:
  PageHub();
  ~PageHub();
  PageHub(const PageHub&) = delete;
  PageHub& operator=(const PageHub&) = delete;

  int port() const;
  // "http://<host>:<port>" of this hub; WebKit resolves every *.localhost name to
  // loopback, so "app.localhost" reaches it too.
  std::string origin(const std::string& host = "127.0.0.1") const;
  // The workspace page for the stand-in's --pages folder: it runs its fragment's
  // script, or goes to this hub when it has none.
  std::string workspace_page() const;

  // Sends the waiting page to `url`.
  void go(const std::string& url);
  // The pages waiting now are gone (their client ended): their polls get nothing, so
  // that no address sent later goes to them, also those still on their way here.
  void forget_waiting_pages();
  // The next value a page reported, in order; nothing when none came in time, and
  // nothing at once after any earlier report failed to come in time.
  std::optional<nlohmann::json> report(std::chrono::seconds timeout = std::chrono::seconds(120));

  // Runs `script` in a page of this hub at `origin` (it must end in done(value)).
  std::optional<nlohmann::json> run_at(const std::string& origin, const std::string& script);
  // Runs `script` in the workspace page at `base_url` + "/workspace".
  std::optional<nlohmann::json> run_allowed(const std::string& base_url, const std::string& script);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "%"-encoding of every byte outside the unreserved set.
std::string percent_encode(const std::string& text);

}  // namespace e2e
