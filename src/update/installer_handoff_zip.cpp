/*
 * Unpacks a zip held in memory into a folder, using libzip. extract_zip opens the archive over the
 * caller's bytes, turns the entry names into a plan of target paths, and then carries out that
 * plan in archive order through write_entry. A refused name therefore leaves the disk untouched,
 * while a failure during the second pass leaves the entries written before it.
 */
#include "update/installer_handoff_zip.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "update/installer_handoff.h"

namespace zorvik::update {
namespace {

// Discarding closes the archive without writing anything back, which suits one opened only for
// reading.
struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// For a failure known only by its code. The text is copied out before zip_error_fini releases what
// the error holds.
std::string error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::string archive_error(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

// The entry's path components, or none when the name is absolute, names a drive,
// or climbs out with "..". Both '/' and '\' separate, as they do on Windows.
std::optional<std::vector<std::string>> safe_components(std::string_view name) {
  // Tested on the whole name because flush drops empty parts: "/etc/x" would otherwise pass as the
  // relative path etc/x.
  if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;
  std::vector<std::string> parts;
  std::string part;
  const auto flush = [&]() -> bool {
    // ".." is refused wherever it stands, even in "a/../b", which would stay inside. Empty and "."
    // parts are dropped, so "a//./b" gives a and b.
    if (part == "..") return false;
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
  // The last part has no separator after it: for "a/b" the loop flushes only a, and this call adds
  // b.
  if (!flush()) return std::nullopt;
  return parts;
}

util::Result<void> write_entry(zip_t* archive, zip_uint64_t index,
                               const std::filesystem::path& target) {
  Entry entry(zip_fopen_index(archive, index, 0));
  if (!entry) return util::err("unsupported Zip archive: " + archive_error(archive));
  // O_TRUNC lets a later entry of the same name replace the earlier one's content; O_NOFOLLOW
  // makes the open fail when the last path component is a symbolic link.
  const int fd =
      ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return util::err(io_error_at(errno, target));
  std::vector<char> buffer(64 * 1024);
  util::Result<void> result = util::Ok{};
  for (;;) {
    const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (n < 0) {
      result = util::err("invalid Zip archive: " +
                         std::string(zip_error_strerror(zip_file_get_error(entry.get()))));
      break;
    }
    if (n == 0) break;
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(n)) {
      const ssize_t w = ::write(fd, buffer.data() + done, static_cast<std::size_t>(n) - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        result = util::err(io_error_at(errno, target));
        break;
      }
      done += static_cast<std::size_t>(w);
    }
    // The break on a write error leaves only the inner loop; this one stops the reading too.
    if (!result) break;
  }
  // close runs whatever happened before, but its error counts only when nothing failed earlier.
  if (::close(fd) != 0 && result) result = util::err(io_error_at(errno, target));
  return result;
}

}  // namespace

util::Result<void> extract_zip(std::span<const std::uint8_t> bytes,
                               const std::filesystem::path& folder) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer. It reads the caller's bytes in place, so they must
  // outlive the archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return util::err("invalid Zip archive: " + text);
  }
  Archive archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) {
    // A successful open hands the source to the archive; after a failed one it still belongs to
    // this function.
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return util::err("invalid Zip archive: " + text);
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) return util::err("invalid Zip archive: " + error_text(ZIP_ER_INCONS));

  // Every name is checked before the first byte is written.
  struct Planned {
    zip_uint64_t index;
    std::filesystem::path target;
    bool folder;
  };
  std::vector<Planned> plan;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* raw = zip_get_name(archive.get(), i, ZIP_FL_ENC_GUESS);
    if (raw == nullptr) return util::err("invalid Zip archive: " + archive_error(archive.get()));
    const std::string_view name(raw);
    const auto parts = safe_components(name);
    if (!parts) return util::err("invalid Zip archive: entry name leads outside the folder");
    std::filesystem::path target = folder;
    for (const auto& p : *parts) target /= p;
    // The parts no longer show a trailing separator, so the raw name decides: "docs/" is a folder,
    // "docs" a file. A name like "./" has no parts and stands for the target folder itself.
    const bool is_folder = name.ends_with('/') || name.ends_with('\\') || parts->empty();
    plan.push_back({i, std::move(target), is_folder});
  }

  for (const auto& item : plan) {
    std::error_code ec;
    if (item.folder) {
      std::filesystem::create_directories(item.target, ec);
      if (ec) return util::err(io_error_at(ec.value(), item.target));
      continue;
    }
    // An archive need not list a folder before the files in it, so the parents are made here;
    // folders that already exist are no error.
    std::filesystem::create_directories(item.target.parent_path(), ec);
    if (ec) return util::err(io_error_at(ec.value(), item.target.parent_path()));
    auto written = write_entry(archive.get(), item.index, item.target);
    if (!written) return written;
  }
  return util::Ok{};
}

}  // namespace zorvik::update
