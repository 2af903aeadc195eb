#pragma once

// Bytes in an anonymous memory mapping of their own, for data whose size is known
// only once it has arrived (a downloaded package). Growing never copies: the kernel
// moves the mapping's pages. Every refusal (no address space left, a commit limit)
// is a value carrying the system's text, never the end of the process the way a
// refused operator new is. Pages are committed as they are first written.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "util/result.h"

namespace util {

class MappedBytes {
 public:
  MappedBytes() = default;
  MappedBytes(MappedBytes&& other) noexcept;
  MappedBytes& operator=(MappedBytes&& other) noexcept;
  MappedBytes(const MappedBytes&) = delete;
  MappedBytes& operator=(const MappedBytes&) = delete;
  ~MappedBytes();

  // A buffer holding a copy of `bytes`.
  static Result<MappedBytes> copy_of(std::span<const std::uint8_t> bytes);

  // Read-only: the bytes change only through append().
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The room mapped, whole pages.
  std::size_t capacity() const { return capacity_; }
  const std::uint8_t* begin() const { return data_; }
  const std::uint8_t* end() const { return data_ + size_; }

  // Makes room for `capacity` bytes in all. Grows in place where the addresses
  // after the mapping are free; otherwise the mapping moves, and `before_move` runs
  // first, so that threads using the old addresses can stop. A refusal leaves the
  // bytes where they were.
  Result<void> reserve(std::size_t capacity, const std::function<void()>& before_move = {});

  // Appends `bytes`, which must fit in the room reserved.
  void append(std::span<const std::uint8_t> bytes);

  // Gives the pages beyond size() back to the system.
  void shrink_to_fit();

  friend bool operator==(const MappedBytes& a, std::span<const std::uint8_t> b);

 private:
  void release();

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace util
