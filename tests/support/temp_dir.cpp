#include "support/temp_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <stdexcept>

namespace test_support {

TempDir::TempDir(const std::string& tag) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / ("zorvik-" + tag + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary folder from " + pattern);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::listing() const {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(path_)) {
    out.push_back(std::filesystem::relative(e.path(), path_).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace test_support
