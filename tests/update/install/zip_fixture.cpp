/*
 * Writes a ZIP through libzip into a growable memory source, then reads that source back as a byte
 * vector. The archive is filled entry by entry, and its bytes exist only after the close, so
 * reading comes last.
 */
#include "zip_fixture.h"

#include <zip.h>

#include <cstring>
#include <stdexcept>

namespace test {

std::vector<std::uint8_t> make_zip(
    const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (target == nullptr) throw std::runtime_error("zip source");
  // The archive takes over one reference and drops it on close; this extra one keeps the finished
  // bytes readable.
  zip_source_keep(target);
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip open");
  for (const auto& [name, content] : entries) {
    if (!name.empty() && name.back() == '/') {
      zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_RAW);
      continue;
    }
    // The content is borrowed, not copied, so entries must stay alive until zip_close reads it.
    zip_source_t* data = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (data == nullptr ||
        zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE) < 0) {
      // A failed add leaves ownership here; freeing null does nothing.
      zip_source_free(data);
      throw std::runtime_error("zip add " + name);
    }
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip close");

  std::vector<std::uint8_t> out;
  if (zip_source_open(target) == 0) {
    zip_source_seek(target, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(target);
    zip_source_seek(target, 0, SEEK_SET);
    out.resize(static_cast<std::size_t>(size));
    zip_source_read(target, out.data(), static_cast<zip_uint64_t>(size));
    zip_source_close(target);
  }
  zip_source_free(target);
  zip_error_fini(&error);
  return out;
}

}  // namespace test
