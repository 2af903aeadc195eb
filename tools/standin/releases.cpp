/*
 * Turns the JSON configuration into a Config whose releases are already signed, so that serving
 * needs no keys. load_config parses the file, makes one temporary folder for the whole load and
 * passes each release through parse_release, which reads the package bytes and signs them as the
 * release's signature mode asks. The signing runs the external minisign program on files in that
 * folder, and the folder goes away when the load ends, by return or by exception. JSON errors are
 * rethrown as std::runtime_error with the configuration's path in front.
 */
#include "releases.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "run_program.h"

namespace standin {
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

// Standard alphabet with padding. "Ma" is 0x4D 0x61, so v is 0x4D6100; its first three groups of
// six bits are 19, 22 and 4, which gives "TWE=". Empty input gives an empty string.
std::string base64(const std::string& in) {
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) {
    // The step through unsigned char keeps bytes from 0x80 up from being sign-extended, which
    // would set bits belonging to their neighbours in v.
    return static_cast<unsigned>(static_cast<unsigned char>(in[k]));
  };
  // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
  // bytes.
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += ALPHABET[v & 63];
  }
  if (i + 1 == in.size()) {
    const unsigned v = byte(i) << 16;
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zorvik-standin-XXXXXX").string();
    // mkdtemp replaces the X's in place, so tmpl holds the real folder name afterwards.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload does not throw on a failed removal, which matters in a destructor
    // that may run while another exception is unwinding.
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Signs with the minisign tool, an independent implementation of the format.
std::string sign(const TempDir& tmp, const std::string& bytes, const fs::path& secret_key,
                 const std::string& trusted_comment, bool legacy) {
  // The names are the same for every call, so signings that share a TempDir must run one after the
  // other; the result is read back before the next one overwrites it.
  const fs::path file = tmp.path() / "package";
  const fs::path sig = tmp.path() / "package.minisig";
  write_file(file, bytes);
  std::vector<std::string> argv{"minisign", "-S",           "-s", secret_key.string(),
                                "-m",       file.string(),  "-x", sig.string(),
                                "-t",       trusted_comment};
  if (legacy) argv.emplace_back("-l");
  if (run_program(argv) != 0)
    throw std::runtime_error("minisign could not sign with " + secret_key.string());
  return base64(read_file(sig));
}

// A key pair unrelated to updater.key, made at the first request and reused by later releases of
// the same load. -W makes it without a password, so signing with it asks for none.
fs::path other_key(const TempDir& tmp) {
  const fs::path key = tmp.path() / "other.key";
  if (!fs::exists(key)) {
    const std::vector<std::string> argv{
        "minisign", "-G", "-W", "-p", (tmp.path() / "other.pub").string(), "-s", key.string()};
    if (run_program(argv) != 0) throw std::runtime_error("minisign could not make a second key");
  }
  return key;
}

Release parse_release(const nlohmann::json& j, const fs::path& base, std::size_t index,
                      const TempDir& tmp, const fs::path& key_dir) {
  Release r;
  r.version = j.at("version").get<std::string>();
  if (j.contains("notes")) {
    r.has_notes = true;
    r.notes = j["notes"];
  }
  if (j.contains("pub_date")) {
    r.has_pub_date = true;
    r.pub_date = j["pub_date"];
  }
  if (j.contains("package")) {
    fs::path p = j["package"].get<std::string>();
    // Relative package paths count from the configuration file's folder, not from the current
    // folder.
    if (p.is_relative()) p = base / p;
    r.bytes = read_file(p);
    r.file_name = p.filename().string();
  } else if (j.contains("package_text")) {
    r.bytes = j["package_text"].get<std::string>();
    r.file_name = "package-" + std::to_string(index) + ".bin";
  } else {
    throw std::runtime_error("release " + r.version + ": give \"package\" or \"package_text\"");
  }
  if (j.contains("url")) r.url = j["url"].get<std::string>();
  if (j.contains("platform_key")) r.platform_key = j["platform_key"].get<std::string>();

  const std::string mode = j.value("signature", "valid");
  const fs::path demo_key = key_dir / "updater.key";
  const auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // Builds the trusted comment, which minisign signs along with the file, for example
  // "timestamp:1700000000", "file:package-0.bin" and "version:1.2.0" joined by tabs.
  const auto comment = [&](const std::string& version) {
    return "timestamp:" + std::to_string(stamp) + "\tfile:" + r.file_name + "\tversion:" + version;
  };
  if (mode == "valid") {
    r.signature = sign(tmp, r.bytes, demo_key, comment(r.version), false);
  } else if (mode == "legacy") {
    r.signature = sign(tmp, r.bytes, demo_key, comment(r.version), true);
  } else if (mode == "no_version") {
    r.signature = sign(tmp, r.bytes, demo_key, "timestamp:" + std::to_string(stamp), false);
  } else if (mode == "wrong_version") {
    // The signature itself verifies here; only the version named in the trusted comment differs
    // from the release's.
    r.signature = sign(tmp, r.bytes, demo_key, comment(j.value("signed_version", "9.9.9")), false);
  } else if (mode == "bad") {
    // Signed, but the served bytes are not the signed ones.
    r.signature = sign(tmp, r.bytes, demo_key, comment(r.version), false);
    // Must come after signing, or the signature would cover the added byte and match again.
    r.bytes += '\n';
  } else if (mode == "other_key") {
    r.signature = sign(tmp, r.bytes, other_key(tmp), comment(r.version), false);
  } else if (mode == "none") {
    r.signature.reset();
  } else if (mode == "text") {
    r.signature = j.at("signature_text").get<std::string>();
  } else {
    throw std::runtime_error("release " + r.version + ": unknown signature mode \"" + mode + "\"");
  }
  return r;
}

}  // namespace

// Anything but an object, null included, gives a Fault with its defaults. A value of the wrong
// type throws a JSON exception, which the caller has to catch.
Fault parse_fault(const nlohmann::json& j) {
  Fault f;
  if (!j.is_object()) return f;
  if (j.contains("status")) f.status = j["status"].get<int>();
  if (j.value("malformed", false)) f.body = "{\"version\": \"0.9.0\", \"platforms\": {";
  // Read after "malformed", so an explicit body wins when both are given.
  if (j.contains("body")) f.body = j["body"].get<std::string>();
  f.stall_ms = j.value("stall_ms", 0);
  if (j.contains("drop_after")) f.drop_after = j["drop_after"].get<std::size_t>();
  f.redirects = j.value("redirects", 0);
  // At least 1: with a chunk size of 0 the body would never advance.
  f.chunk_size = std::max<std::size_t>(1, j.value("chunk_size", std::size_t{16384}));
  f.chunk_delay_ms = j.value("chunk_delay_ms", 0);
  f.no_length = j.value("no_length", false);
  if (j.contains("count")) f.count = j["count"].get<int>();
  return f;
}

Config load_config(const std::string& path, const std::string& key_dir) {
  const fs::path file(path);
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(read_file(file));
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
  Config c;
  const TempDir tmp;
  try {
    std::size_t index = 0;
    for (const auto& r : j.value("releases", nlohmann::json::array())) {
      // The index goes up with every release, so it equals the position in c.releases, the number
      // that package addresses carry.
      c.releases.push_back(parse_release(r, file.parent_path(), index++, tmp, key_dir));
    }
    // Three cases: a version string is offered, an explicit null offers nothing, and a missing key
    // offers the last release listed.
    if (j.contains("serve")) {
      if (!j["serve"].is_null()) c.serve = j["serve"].get<std::string>();
    } else if (!c.releases.empty()) {
      c.serve = c.releases.back().version;
    }
    const auto faults = j.value("faults", nlohmann::json::object());
    c.update = parse_fault(faults.value("update", nlohmann::json::object()));
    c.package = parse_fault(faults.value("package", nlohmann::json::object()));
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
  return c;
}

}  // namespace standin
