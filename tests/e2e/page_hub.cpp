#include "page_hub.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace e2e {

namespace {

// Runs the fragment's script with done() and invoke() at hand; with no script it
// waits for the next address. Reports arriving in the query are passed on first.
// A page sent by the hub carries the hub's generation in its query ("s") and asks
// for its next address with it.
constexpr char RUN_PAGE[] = R"(<!doctype html><meta charset="utf-8"><title>hub</title><script>
(function () {
  var query = new URLSearchParams(location.search);
  var poll = '/next' + (query.has('s') ? '?s=' + encodeURIComponent(query.get('s')) : '');
  function next() {
    fetch(poll).then(function (r) { return r.status === 200 ? r.text() : ''; })
      .then(function (url) { if (url) location.href = url; else next(); }, function () { next(); });
  }
  window.done = function (value) {
    fetch('/report', {method: 'POST', body: JSON.stringify(value === undefined ? null : value)})
      .then(next, next);
  };
  window.invoke = function (cmd, args) { return window.__ZORVIK_IPC__.invoke(cmd, args); };
  if (query.has('report')) {
    fetch('/report', {method: 'POST', body: query.get('report')}).then(next, next);
  } else if (location.hash.length > 1) {
    (0, eval)(decodeURIComponent(location.hash.slice(1)));
  } else {
    next();
  }
})();
</script>)";

constexpr char WORKSPACE_PAGE[] =
    R"(<!doctype html><meta charset="utf-8"><title>workspace</title><script>
(function () {
  var HUB = '@HUB@';
  var query = new URLSearchParams(location.search);
  var generation = query.has('s') ? 's=' + encodeURIComponent(query.get('s')) + '&' : '';
  window.done = function (value) {
    location.href = HUB + '/run.html?' + generation + 'report=' +
        encodeURIComponent(JSON.stringify(value === undefined ? null : value));
  };
  window.invoke = function (cmd, args) { return window.__ZORVIK_IPC__.invoke(cmd, args); };
  if (location.hash.length > 1) (0, eval)(decodeURIComponent(location.hash.slice(1)));
  else location.href = HUB + '/run.html';
})();
</script>)";

}  // namespace

std::string percent_encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

struct PageHub::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::string> next;
  std::deque<nlohmann::json> reports;
  bool stopping = false;
  // A report that did not come in time leaves the hub out of step with the pages
  // (a late one would answer the next run), and usually means the client is gone:
  // every later wait fails at once instead of waiting out its own time.
  bool lost = false;
  int runs = 0;  // each run gets its own query, so that no run is a mere fragment change
  // Bumped to turn away the polls of pages that are gone; written by the test thread only.
  int generation = 0;
};

PageHub::PageHub() : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  impl->server.Get("/run.html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(RUN_PAGE, "text/html; charset=utf-8");
  });
  // /parts?n=<count>: the run page `count` times as the parts of one multipart answer,
  // 200 ms apart, each told which part it is (window.part, window.parts).
  impl->server.Get("/parts", [](const httplib::Request& req, httplib::Response& res) {
    const int parts = std::clamp(std::atoi(req.get_param_value("n").c_str()), 1, 10);
    res.set_chunked_content_provider(
        "multipart/x-mixed-replace; boundary=hub-part",
        [parts](std::size_t, httplib::DataSink& sink) {
          for (int part = 1; part <= parts; ++part) {
            if (part > 1) std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const std::string body =
                "--hub-part\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                "<script>window.part = " +
                std::to_string(part) + "; window.parts = " + std::to_string(parts) + ";</script>" +
                RUN_PAGE + "\r\n";
            if (!sink.write(body.data(), body.size())) return false;
          }
          const std::string end = "--hub-part--\r\n";
          sink.write(end.data(), end.size());
          sink.done();
          return true;
        });
  });
  // /r?n=<hops>&to=<address>: that many redirects on this host, then one to `to`.
  impl->server.Get("/r", [](const httplib::Request& req, httplib::Response& res) {
    const int hops = std::atoi(req.get_param_value("n").c_str());
    const std::string to = req.get_param_value("to");
    res.set_redirect(hops > 0 ? "/r?n=" + std::to_string(hops - 1) + "&to=" + percent_encode(to)
                              : to);
  });
  impl->server.Get("/next", [impl](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(impl->mutex);
    // A long poll: answered as soon as the test names an address. A poll of a page
    // the hub sent before it forgot its waiting pages is turned away even when it
    // arrives after that (a request the ended client sent just before it ended):
    // the address would go to a page that is gone.
    const int generation =
        req.has_param("s") ? std::atoi(req.get_param_value("s").c_str()) : impl->generation;
    impl->cv.wait_for(lock, std::chrono::seconds(20), [impl, generation] {
      return impl->stopping || !impl->next.empty() || impl->generation != generation;
    });
    if (impl->next.empty() || impl->generation != generation) {
      res.status = 204;
      return;
    }
    res.set_content(impl->next.front(), "text/plain");
    impl->next.pop_front();
  });
  impl->server.Post("/report", [impl](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(impl->mutex);
      impl->reports.push_back(nlohmann::json::parse(req.body, nullptr, false));
    }
    impl->cv.notify_all();
    res.status = 204;
  });
  impl->port = impl->server.bind_to_any_port("127.0.0.1");
  impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
  // The socket listens from bind_to_any_port on; connections queue until the loop accepts.
}

PageHub::~PageHub() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  impl_->server.stop();
  impl_->thread.join();
}

int PageHub::port() const { return impl_->port; }

std::string PageHub::origin(const std::string& host) const {
  return "http://" + host + ":" + std::to_string(impl_->port);
}

std::string PageHub::workspace_page() const {
  std::string page = WORKSPACE_PAGE;
  page.replace(page.find("@HUB@"), 5, origin());
  return page;
}

void PageHub::forget_waiting_pages() {
  {
    std::lock_guard lock(impl_->mutex);
    ++impl_->generation;
  }
  impl_->cv.notify_all();
}

void PageHub::go(const std::string& url) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->next.push_back(url);
  }
  impl_->cv.notify_all();
}

std::optional<nlohmann::json> PageHub::report(std::chrono::seconds timeout) {
  std::unique_lock lock(impl_->mutex);
  if (impl_->lost) return std::nullopt;
  if (!impl_->cv.wait_for(lock, timeout, [this] { return !impl_->reports.empty(); })) {
    impl_->lost = true;
    return std::nullopt;
  }
  nlohmann::json value = std::move(impl_->reports.front());
  impl_->reports.pop_front();
  return value;
}

std::optional<nlohmann::json> PageHub::run_at(const std::string& origin,
                                              const std::string& script) {
  go(origin + "/run.html?run=" + std::to_string(++impl_->runs) +
     "&s=" + std::to_string(impl_->generation) + "#" + percent_encode(script));
  return report();
}

std::optional<nlohmann::json> PageHub::run_allowed(const std::string& base_url,
                                                   const std::string& script) {
  go(base_url + "/workspace?run=" + std::to_string(++impl_->runs) +
     "&s=" + std::to_string(impl_->generation) + "#" + percent_encode(script));
  return report();
}

}  // namespace e2e
