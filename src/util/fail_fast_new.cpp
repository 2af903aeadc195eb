// The replaceable global allocation functions. A throwing form whose request the
// heap refuses ends the process at once through the fail-fast stop (SIGABRT),
// after one line that gives the size: nothing is unwound, released or reported
// as a fatal failure. The nothrow forms keep their promise and return nullptr,
// since their callers asked to handle a refusal themselves.

#include "util/fail_fast_new.h"

#if UTIL_FAIL_FAST_NEW

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string_view>

namespace {

// Formats into a buffer on the stack: the heap has just said no.
[[noreturn]] void allocation_failed(std::size_t size) noexcept {
  constexpr std::string_view HEAD = "memory allocation of ";
  constexpr std::string_view TAIL = " bytes failed\n";
  char digits[20];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + size % 10);
    size /= 10;
  } while (size != 0);
  char line[HEAD.size() + sizeof digits + TAIL.size()];
  char* end = std::copy(HEAD.begin(), HEAD.end(), line);
  end = std::reverse_copy(digits, digits + count, end);
  end = std::copy(TAIL.begin(), TAIL.end(), end);
  (void)!write(STDERR_FILENO, line, static_cast<std::size_t>(end - line));
  std::abort();
}

void* try_allocate(std::size_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

void* try_allocate(std::size_t size, std::align_val_t alignment) noexcept {
  // posix_memalign wants at least the alignment of a pointer.
  const std::size_t align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
  void* block = nullptr;
  return posix_memalign(&block, align, size == 0 ? 1 : size) == 0 ? block : nullptr;
}

void* allocate(std::size_t size) noexcept {
  void* block = try_allocate(size);
  if (block == nullptr) allocation_failed(size);
  return block;
}

void* allocate(std::size_t size, std::align_val_t alignment) noexcept {
  void* block = try_allocate(size, alignment);
  if (block == nullptr) allocation_failed(size);
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate(size, alignment);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return try_allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return try_allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return try_allocate(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return try_allocate(size, alignment);
}

// Every form above takes its block from malloc or posix_memalign, so free
// releases each of them.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(block);
}

#endif
