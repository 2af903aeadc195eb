// Extraction of a ZIP package into the hand-off's working folder.

#include <zip.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "update/install/install_os.h"
#include "update/install/installer_handoff.h"
#include "update/install/zip_entry_name.h"

namespace zorvik::update {
namespace {

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// The error's text; the error is done with.
std::string take_error_text(zip_error_t& error) {
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::string archive_error(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

// The entry's path components, or none when the name is absolute, names a drive,
// climbs out with "..", or has a component that names a device or a stream (its
// bytes would go there, not to a file in the folder). Both '/' and '\' separate, as
// they do on Windows. Windows also drops a name's trailing dots and blanks, so ".. "
// would climb out there.
std::optional<std::vector<std::string>> safe_components(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;
  std::vector<std::string> parts;
  std::string part;
  const auto flush = [&]() -> bool {
    if (part == ".." || names_device_or_stream(part)) return false;
#ifdef _WIN32
    if (!part.empty() && part != "." && (part.back() == '.' || part.back() == ' ')) return false;
#endif
    if (!part.empty() && part != ".") parts.push_back(part);
    part.clear();
    return true;
  };
  for (const char c : name) {
    if (c == '/' || c == '\\') {
      if (!flush()) return std::nullopt;
    } else if (c == '\0') {
      return std::nullopt;
    } else {
      part += c;
    }
  }
  if (!flush()) return std::nullopt;
  return parts;
}

util::Result<void> write_entry(zip_t* archive, zip_uint64_t index, const std::string& target) {
  Entry entry(zip_fopen_index(archive, index, 0));
  if (!entry) return util::err("unsupported Zip archive: " + archive_error(archive));
  auto file = os::NewFile::create(target, os::NewFile::Mode::Replace);
  if (!file) return util::err(io_error_at(file.error(), target));
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (n < 0) {
      return util::err("invalid Zip archive: " +
                       std::string(zip_error_strerror(zip_file_get_error(entry.get()))));
    }
    if (n == 0) break;
    auto written = file->write(std::span(buffer).first(static_cast<std::size_t>(n)));
    if (!written) return util::err(io_error_at(written.error(), target));
  }
  auto closed = file->close();
  if (!closed) return util::err(io_error_at(closed.error(), target));
  return util::Ok{};
}

// Creates each folder on the way to `parts` below `folder` (those that exist are
// fine) and returns the deepest.
util::Result<std::string> make_folders(const std::string& folder,
                                       const std::vector<std::string>& parts, std::size_t count) {
  std::string path = folder;
  for (std::size_t i = 0; i < count; ++i) {
    path = os::join_path(path, parts[i]);
    auto made = os::create_folder(path);
    if (!made && !made.error().already_exists) return util::err(io_error_at(made.error(), path));
  }
  return path;
}

}  // namespace

util::Result<void> extract_zip(std::span<const std::uint8_t> bytes, const std::string& folder) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) return util::err("invalid Zip archive: " + take_error_text(error));
  Archive archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) {
    zip_source_free(source);
    return util::err("invalid Zip archive: " + take_error_text(error));
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) {
    zip_error_init_with_code(&error, ZIP_ER_INCONS);
    return util::err("invalid Zip archive: " + take_error_text(error));
  }

  // Every name is checked before the first byte is written.
  struct Planned {
    zip_uint64_t index;
    std::vector<std::string> parts;
    bool folder;
  };
  std::vector<Planned> plan;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* raw = zip_get_name(archive.get(), i, ZIP_FL_ENC_GUESS);
    if (raw == nullptr) return util::err("invalid Zip archive: " + archive_error(archive.get()));
    const std::string_view name(raw);
    auto parts = safe_components(name);
    if (!parts) return util::err("invalid Zip archive: entry name leads outside the folder");
    const bool is_folder = name.ends_with('/') || name.ends_with('\\') || parts->empty();
    plan.push_back({i, std::move(*parts), is_folder});
  }

  for (const auto& item : plan) {
    const std::size_t folders = item.folder ? item.parts.size() : item.parts.size() - 1;
    auto made = make_folders(folder, item.parts, folders);
    if (!made) return util::err(std::move(made).error());
    if (item.folder) continue;
    const std::string target = os::join_path(*made, item.parts.back());
    if (auto written = write_entry(archive.get(), item.index, target); !written) return written;
  }
  return util::Ok{};
}

}  // namespace zorvik::update
