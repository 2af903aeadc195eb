#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// A fresh folder below the system's temporary folder, removed with its contents.
class TempDir {
 public:
  // `tag` shows in the folder's name, to tell the suites' leftovers apart.
  explicit TempDir(const std::string& tag = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the folder, as text.
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  // Every path below the folder, relative, sorted, with '/' between names.
  std::vector<std::string> listing() const;

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
