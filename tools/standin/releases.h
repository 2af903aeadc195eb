#pragma once

// The stand-in's configuration: the releases it offers (packages signed at start-up)
// and the faults it plays on the update endpoint and on package downloads.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace standin {

struct Fault {
  std::optional<int> status;        // answer this status with an empty body
  std::optional<std::string> body;  // answer this text instead of the real body
  int stall_ms = 0;                 // wait before the response head
  std::optional<std::size_t>
      drop_after;     // announce the whole length, send this many bytes, hang up
  int redirects = 0;  // chain of 302s before the real answer; -1: endless
  std::size_t chunk_size = 16384;
  int chunk_delay_ms = 0;    // pause after each chunk of the body
  bool no_length = false;    // chunked transfer, no Content-Length
  std::optional<int> count;  // applies to this many requests only, then clears
};

struct Release {
  std::string version;
  nlohmann::json notes;     // string or null; discarded when absent
  nlohmann::json pub_date;  // string or null; discarded when absent
  bool has_notes = false;
  bool has_pub_date = false;
  std::string file_name;                        // last part of the package address
  std::string bytes;                            // what /packages/ serves
  std::optional<std::string> signature;         // base64 of the .minisig file; none: key left out
  std::optional<std::string> url;               // address override for the manifest
  std::string platform_key = "windows-x86_64";  // "": top-level url/signature form
};

struct Config {
  std::vector<Release> releases;
  std::optional<std::string> serve;  // version offered now; none: nothing offered (204)
  Fault update;
  Fault package;
};

Fault parse_fault(const nlohmann::json& j);

// Reads the config file, loads and signs the packages. key_dir holds updater.key.
// Throws std::runtime_error with a readable message.
Config load_config(const std::string& path, const std::string& key_dir);

}  // namespace standin
