/*
 * Answers the update, package and page requests of a client under test, and lets the test steer
 * those answers through the /__standin/ routes. An update or package request is counted, takes its
 * copy of the current fault, copies what it needs from the configuration and then goes to
 * answer(), which plays the fault around the real body. One mutex guards configuration, counters
 * and the stop flag; these two handlers release it before answering, since the timed waits lock it
 * themselves. stop() cuts those waits short so that the server can shut down.
 */
#include "server.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace standin {
namespace {

std::string percent_encode(const std::string& s) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    // isalnum needs a non-negative value, and so do the two table lookups: a space (0x20) becomes
    // "%20", the byte 0xC3 becomes "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

// The redirect chain keeps its position in the address, not in the server; a missing or unreadable
// hop counts as 0, the start of the chain.
int hop_of(const httplib::Request& req) {
  if (!req.has_param("hop")) return 0;
  try {
    return std::stoi(req.get_param_value("hop"));
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

Standin::Standin(Config config, std::string pages_dir, int port)
    : config_(std::move(config)), pages_dir_(std::move(pages_dir)), port_(port) {}

std::string Standin::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

void Standin::stop() {
  {
    const std::lock_guard lock(mutex_);
    // Set under the mutex so that a waiter cannot miss it between testing the flag and going to
    // sleep. Nothing here clears it, so later waits return at once.
    stopping_ = true;
  }
  wake_.notify_all();
}

// True when the whole time passed, false when stop() ended the wait. It locks mutex_ itself, so
// callers must not hold it.
bool Standin::wait_ms(int ms) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_; });
}

void Standin::count(const std::string& path, std::size_t Counters::*kind) {
  const std::lock_guard lock(mutex_);
  ++counters_.total;
  // A null kind leaves just the total and the per-path count, as for the static files.
  if (kind != nullptr) ++(counters_.*kind);
  ++counters_.paths[path];
}

// Returns the fault for this one request and uses up one of its count. With count 2, the first
// request lowers it to 1 and the second to 0, which resets the stored fault; both still get the
// copy made beforehand, and the third request gets no fault.
Fault Standin::take_fault(Fault Config::*which) {
  const std::lock_guard lock(mutex_);
  Fault& f = config_.*which;
  const Fault now = f;
  if (f.count) {
    if (*f.count <= 0) return Fault{};
    if (--*f.count == 0) f = Fault{};
  }
  return now;
}

bool Standin::redirect(const httplib::Request& req, httplib::Response& res, const Fault& fault) {
  const int hop = hop_of(req);
  // With redirects 3, hops 0, 1 and 2 are redirected and hop 3 gets the real answer; a negative
  // number never meets either condition, so the chain has no end. Each hop is a request of its own
  // and uses up one of the fault's count.
  if (fault.redirects == 0 || (fault.redirects > 0 && hop >= fault.redirects)) return false;
  std::string target = origin() + req.path + "?";
  // The other parameters travel along, because without "channel" the next hop of an update request
  // would be refused with 400.
  for (const auto& [k, v] : req.params) {
    if (k != "hop") target += percent_encode(k) + "=" + percent_encode(v) + "&";
  }
  target += "hop=" + std::to_string(hop + 1);
  res.status = 302;
  res.set_header("Location", target);
  return true;
}

// The faults apply in a fixed order: stall, redirect, status, then body. A redirect therefore
// comes before a fault status, and a status before a replaced body. Call it without holding
// mutex_.
void Standin::answer(const httplib::Request& req, httplib::Response& res, const Fault& fault,
                     std::string body, const char* content_type) {
  if (fault.stall_ms > 0 && !wait_ms(fault.stall_ms)) {
    res.status = 503;
    return;
  }
  if (redirect(req, res, fault)) return;
  if (fault.status) {
    res.status = *fault.status;
    return;
  }
  if (fault.body) body = *fault.body;

  // The providers run after this function has returned, so they share ownership of the body
  // instead of referring to the local.
  auto shared = std::make_shared<const std::string>(std::move(body));
  const std::size_t limit = fault.drop_after.value_or(shared->size());
  const auto provide = [this, shared, limit, fault](std::size_t offset, httplib::DataSink& sink) {
    // With drop_after 100 on a body of 1000 bytes, the header announces 1000, the chunks stop at
    // offset 100, and the next call ends up here.
    if (offset >= limit) return false;  // hang up: the client sees a short body
    // The last term keeps the read inside the body when drop_after is larger than the body.
    const std::size_t n = std::min({fault.chunk_size, limit - offset, shared->size() - offset});
    sink.write(shared->data() + offset, n);
    if (fault.chunk_delay_ms > 0 && !wait_ms(fault.chunk_delay_ms)) return false;
    return true;
  };
  if (fault.no_length) {
    // Without a length the end has to be signalled by done(), once the offset reaches the body's
    // size; an empty body gets there on the first call.
    res.set_chunked_content_provider(
        content_type, [shared, limit, provide](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= shared->size() && offset >= std::min(limit, shared->size())) {
            if (limit < shared->size()) return false;
            sink.done();
            return true;
          }
          return provide(offset, sink);
        });
  } else {
    res.set_content_provider(shared->size(), content_type,
                             [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               return provide(offset, sink);
                             });
  }
}

void Standin::on_update(const httplib::Request& req, httplib::Response& res) {
  // Counted before the channel check, so refused requests show in the statistics, while the fault
  // is taken after it, so they use up none of its count.
  count(req.path, &Counters::update);
  if (req.get_param_value("channel") != "stable") {
    res.status = 400;
    res.set_content("unknown channel\n", "text/plain");
    return;
  }
  const Fault fault = take_fault(&Config::update);
  std::optional<nlohmann::json> manifest;
  {
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < config_.releases.size(); ++i) {
      const Release& r = config_.releases[i];
      // When serve is unset every release is skipped; when two releases share a version, the first
      // one listed is offered.
      if (!config_.serve || r.version != *config_.serve) continue;
      nlohmann::json m;
      m["version"] = r.version;
      if (r.has_notes) m["notes"] = r.notes;
      if (r.has_pub_date) m["pub_date"] = r.pub_date;
      // on_package finds the release by the index in this address; the file name after it plays no
      // part in the lookup.
      const std::string url = r.url.value_or(origin() + "/packages/" + std::to_string(i) + "/" +
                                             percent_encode(r.file_name));
      nlohmann::json entry;
      entry["url"] = url;
      if (r.signature) entry["signature"] = *r.signature;
      if (r.platform_key.empty()) {
        // An empty platform key puts url and signature at the top level of the manifest instead of
        // under "platforms".
        m.update(entry);
      } else {
        m["platforms"][r.platform_key] = entry;
      }
      manifest = std::move(m);
      break;
    }
  }
  // Nothing is offered and no fault replaces the answer: stall and redirects still apply, but the
  // chain ends in 204 rather than in a body.
  if (!manifest && !fault.status && !fault.body) {
    if (fault.stall_ms > 0 && !wait_ms(fault.stall_ms)) return;
    if (!redirect(req, res, fault)) res.status = 204;
    return;
  }
  answer(req, res, fault, manifest ? manifest->dump() : std::string(), "application/json");
}

void Standin::on_package(const httplib::Request& req, httplib::Response& res) {
  count(req.path, &Counters::package);
  const Fault fault = take_fault(&Config::package);
  std::string bytes;
  {
    const std::lock_guard lock(mutex_);
    std::size_t index = 0;
    try {
      // The route admits digits alone, so this throws when the number is too large for the type;
      // the index then becomes the release count and falls into the 404 below.
      index = std::stoul(req.matches[1].str());
    } catch (const std::exception&) {
      index = config_.releases.size();
    }
    if (index >= config_.releases.size()) {
      res.status = 404;
      return;
    }
    // Copied under the lock, so that a slow or stalled download does not hold up the other
    // requests.
    bytes = config_.releases[index].bytes;
  }
  answer(req, res, fault, std::move(bytes), "application/octet-stream");
}

// The file is read anew at each request, so an edited page shows without a restart. The names come
// from the fixed routes below, not from the request.
void Standin::on_page(const std::string& file, const char* content_type, httplib::Response& res) {
  std::ifstream in(pages_dir_ + "/" + file, std::ios::binary);
  if (!in) {
    res.status = 404;
    return;
  }
  std::ostringstream s;
  s << in.rdbuf();
  res.set_content(s.str(), content_type);
}

// The handlers keep this pointer, so the Standin must stay alive for as long as the server handles
// requests.
void Standin::install_routes(httplib::Server& server) {
  for (const char* page : {"workspace", "login", "register"}) {
    const std::string name = page;
    server.Get("/" + name, [this, name](const httplib::Request& req, httplib::Response& res) {
      count(req.path, &Counters::pages);
      on_page(name + ".html", "text/html; charset=utf-8", res);
    });
  }
  server.Get(
      "/", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/workspace"); });
  server.Get("/static/app.js", [this](const httplib::Request& req, httplib::Response& res) {
    count(req.path, nullptr);
    on_page("app.js", "text/javascript; charset=utf-8", res);
  });
  server.Get("/static/style.css", [this](const httplib::Request& req, httplib::Response& res) {
    count(req.path, nullptr);
    on_page("style.css", "text/css; charset=utf-8", res);
  });
  server.Get("/api/desktop/update/windows-x86_64",
             [this](const httplib::Request& req, httplib::Response& res) { on_update(req, res); });
  // The first group is the release index that on_package reads as matches[1].
  server.Get(R"(/packages/(\d+)/.*)",
             [this](const httplib::Request& req, httplib::Response& res) { on_package(req, res); });

  // The /__standin/ routes do not call count(), so reading the statistics does not change them.
  server.Get("/__standin/stats", [this](const httplib::Request&, httplib::Response& res) {
    nlohmann::json j;
    {
      const std::lock_guard lock(mutex_);
      j["total_requests"] = counters_.total;
      j["update_requests"] = counters_.update;
      j["package_requests"] = counters_.package;
      j["page_requests"] = counters_.pages;
      j["paths"] = counters_.paths;
      j["serve"] = config_.serve ? nlohmann::json(*config_.serve) : nlohmann::json(nullptr);
    }
    res.set_content(j.dump(), "application/json");
  });
  server.Post("/__standin/stats/reset", [this](const httplib::Request&, httplib::Response& res) {
    {
      const std::lock_guard lock(mutex_);
      counters_ = Counters{};
    }
    res.status = 204;
  });
  // A multipart/x-mixed-replace answer whose n parts (1 to 10, 200 ms apart) are each the
  // workspace page, told which part it is: a browser shows each part as a new document.
  server.Get("/__standin/parts", [this](const httplib::Request& req, httplib::Response& res) {
    // atoi gives 0 for a missing or non-numeric n, which the clamp raises to 1.
    const int parts = std::clamp(std::atoi(req.get_param_value("n").c_str()), 1, 10);
    std::ifstream in(pages_dir_ + "/workspace.html", std::ios::binary);
    std::ostringstream page;
    page << in.rdbuf();
    res.set_chunked_content_provider(
        "multipart/x-mixed-replace; boundary=standin-part",
        [this, parts, page = page.str()](std::size_t, httplib::DataSink& sink) {
          // One call writes all the parts, so the offset is not needed; a stop during a pause or a
          // failed write ends the answer early.
          for (int part = 1; part <= parts; ++part) {
            if (part > 1 && !wait_ms(200)) return false;
            const std::string body =
                "--standin-part\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                "<script>window.part = " +
                std::to_string(part) + "; window.parts = " + std::to_string(parts) + ";</script>" +
                page + "\r\n";
            if (!sink.write(body.data(), body.size())) return false;
          }
          const std::string end = "--standin-part--\r\n";
          sink.write(end.data(), end.size());
          sink.done();
          return true;
        });
  });
  // Body: {"update": {...}, "package": {...}}; a missing section clears that fault.
  server.Put("/__standin/faults", [this](const httplib::Request& req, httplib::Response& res) {
    try {
      const auto j = nlohmann::json::parse(req.body);
      // Both sections are parsed before either is stored, so a bad one answers 400 and leaves the
      // old faults in place.
      const Fault update = parse_fault(j.value("update", nlohmann::json::object()));
      const Fault package = parse_fault(j.value("package", nlohmann::json::object()));
      const std::lock_guard lock(mutex_);
      config_.update = update;
      config_.package = package;
      res.status = 204;
    } catch (const std::exception& e) {
      res.status = 400;
      res.set_content(std::string(e.what()) + "\n", "text/plain");
    }
  });
  // Body: the version to offer from now on; the empty body offers nothing.
  server.Put("/__standin/serve", [this](const httplib::Request& req, httplib::Response& res) {
    const std::lock_guard lock(mutex_);
    if (req.body.empty()) {
      config_.serve.reset();
      res.status = 204;
      return;
    }
    // The body must equal a loaded version exactly; an unknown one leaves the current offer
    // unchanged.
    const bool known = std::any_of(config_.releases.begin(), config_.releases.end(),
                                   [&](const Release& r) { return r.version == req.body; });
    if (!known) {
      res.status = 404;
      res.set_content("no such release\n", "text/plain");
      return;
    }
    config_.serve = req.body;
    res.status = 204;
  });
}

}  // namespace standin
