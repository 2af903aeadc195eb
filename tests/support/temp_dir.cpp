#include "support/temp_dir.h"

#include <algorithm>
#include <random>
#include <stdexcept>

namespace test_support {

TempDir::TempDir(const std::string& tag) {
  // A new name until one is free (the Windows build has no mkdtemp); only the
  // owner may enter it.
  const auto base = std::filesystem::temp_directory_path();
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("zorvik-" + tag + "-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all);
      path_ = std::move(candidate);
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder in " + base.string());
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::listing() const {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(path_)) {
    out.push_back(std::filesystem::relative(e.path(), path_).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace test_support
