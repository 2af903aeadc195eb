/*
 * Reads and writes whole files for tests through binary streams, so bytes pass unchanged.
 */
#include "support/files.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also sets the fail state, so this one test catches it too.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace test_support
