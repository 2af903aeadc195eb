#pragma once

// Runs zorvik-standin as a child process on a free port with its own certificate,
// and talks to its control endpoints.

#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace test {

class StandinProcess {
 public:
  // Starts the stand-in with this config (written to `dir`) and waits until it listens.
  StandinProcess(const std::filesystem::path& dir, const nlohmann::json& config);
  ~StandinProcess();
  StandinProcess(const StandinProcess&) = delete;
  StandinProcess& operator=(const StandinProcess&) = delete;

  bool running() const { return listening_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string endpoint() const {
    return origin() + "/api/desktop/update/windows-x86_64?channel=stable";
  }
  const std::string& cert_path() const { return cert_; }
  std::string log() const;

  nlohmann::json stats() const;
  void reset_stats() const;
  void serve(const std::string& version) const;  // "" offers nothing
  void set_faults(const nlohmann::json& faults) const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  bool listening_ = false;
  std::string cert_;
  std::filesystem::path out_;
};

}  // namespace test
