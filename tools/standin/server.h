#pragma once

// The stand-in's routes: pages, the update endpoint, packages and its own control
// endpoints under /__standin/.

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "releases.h"

namespace standin {

class Standin {
 public:
  Standin(Config config, std::string pages_dir, int port);

  void install_routes(httplib::Server& server);
  // Wakes every stalled or trickling answer so that the server can stop.
  void stop();

 private:
  struct Counters {
    std::size_t total = 0;
    std::size_t update = 0;
    std::size_t package = 0;
    std::size_t pages = 0;
    std::map<std::string, std::size_t> paths;
  };

  void count(const std::string& path, std::size_t Counters::*kind);
  // Takes one use of the fault (see Fault::count) and returns what applies now.
  Fault take_fault(Fault Config::*which);
  bool wait_ms(int ms);  // false when stopping
  void answer(const httplib::Request& req, httplib::Response& res, const Fault& fault,
              std::string body, const char* content_type);
  bool redirect(const httplib::Request& req, httplib::Response& res, const Fault& fault);

  void on_update(const httplib::Request& req, httplib::Response& res);
  void on_package(const httplib::Request& req, httplib::Response& res);
  void on_page(const std::string& file, const char* content_type, httplib::Response& res);

  std::string origin() const;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  Config config_;
  Counters counters_;
  std::string pages_dir_;
  int port_;
};

}  // namespace standin
