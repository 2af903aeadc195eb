/*
 * Keeps a growable byte buffer in private anonymous memory mappings, resized with Linux's mremap.
 * Room is made by reserve and filled by append, which never grows the buffer itself. The pointer,
 * size and capacity change together: a null pointer goes with zero capacity, and otherwise the
 * capacity is the mapped length in whole pages, as munmap and mremap need it.
 */
#include "util/mapped_bytes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "util/os_error.h"

namespace util {

namespace {

std::size_t page_size() {
  static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// `size` rounded up to whole pages, or 0 when that does not fit a size_t.
std::size_t whole_pages(std::size_t size) {
  const std::size_t page = page_size();
  if (size > std::numeric_limits<std::size_t>::max() - (page - 1)) return 0;
  // With 4096-byte pages, 5000 becomes 8192.
  return (size + page - 1) / page * page;
}

}  // namespace

MappedBytes::MappedBytes(MappedBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

MappedBytes& MappedBytes::operator=(MappedBytes&& other) noexcept {
  // Without this test, self-assignment would unmap the very bytes it is about to take.
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

MappedBytes::~MappedBytes() { release(); }

void MappedBytes::release() {
  if (data_ != nullptr) (void)munmap(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

Result<MappedBytes> MappedBytes::copy_of(std::span<const std::uint8_t> bytes) {
  MappedBytes copy;
  // For empty input nothing is mapped, and append returns before it touches the null pointer.
  if (auto reserved = copy.reserve(bytes.size()); !reserved) return err(reserved.error());
  copy.append(bytes);
  return copy;
}

Result<void> MappedBytes::reserve(std::size_t capacity, const std::function<void()>& before_move) {
  if (capacity <= capacity_) return Ok{};
  const std::size_t length = whole_pages(capacity);
  // The request exceeds the current capacity here and so is not zero; a zero length can only mean
  // overflow.
  if (length == 0) return err(os_error_text(ENOMEM));
  if (data_ == nullptr) {
    void* block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return err(os_error_text(errno));
    data_ = static_cast<std::uint8_t*>(block);
    capacity_ = length;
    return Ok{};
  }
  // Growth is tried in place first, which keeps existing pointers valid. Only if that fails does
  // before_move run, while the old address is still mapped. Should the moving attempt fail as
  // well, the old mapping and all fields stay as they were, although before_move has already been
  // called.
  if (mremap(data_, capacity_, length, 0) == MAP_FAILED) {
    if (before_move) before_move();
    void* moved = mremap(data_, capacity_, length, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return err(os_error_text(errno));
    data_ = static_cast<std::uint8_t*>(moved);
  }
  capacity_ = length;
  return Ok{};
}

void MappedBytes::append(std::span<const std::uint8_t> bytes) {
  assert(bytes.size() <= capacity_ - size_);
  if (bytes.empty()) return;
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void MappedBytes::shrink_to_fit() {
  if (data_ == nullptr) return;
  // No bytes would round to zero pages, a length mremap rejects, so the whole mapping is released
  // instead.
  if (size_ == 0) {
    release();
    return;
  }
  const std::size_t length = whole_pages(size_);
  if (length < capacity_) {
    // Shrinking in place cannot fail; should it, the room simply stays.
    if (mremap(data_, capacity_, length, 0) != MAP_FAILED) capacity_ = length;
  }
}

bool operator==(const MappedBytes& a, std::span<const std::uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace util
