/*
 * Checks what the replaced allocation operators do when memory is refused and when it is granted.
 * Throwing forms must print one line and abort, which is watched in child processes, while nothrow
 * forms must return null in this one. Zero-size requests must still give distinct, aligned blocks.
 */
#include "util/fail_fast_new.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <new>

namespace {

// More than any heap can give, so the request is refused at once.
constexpr std::size_t IMPOSSIBLE = std::size_t{1} << 62;
// The number is 2^62, the size asked for. The anchors make any further output on stderr a failure.
constexpr char REFUSAL_LINE[] = "^memory allocation of 4611686018427387904 bytes failed\n$";

// Keeps the compiler from dropping an allocation whose block nothing reads.
void* volatile kept = nullptr;

// Sanitizer builds keep their runtime's allocator, which has rules of its own.
class FailFastNew : public testing::Test {
 protected:
  // A skip in SetUp keeps the test's body from running at all.
  void SetUp() override {
    if (!util::FAIL_FAST_NEW) GTEST_SKIP() << "this build keeps the sanitizer's allocator";
  }
};

struct Form {
  const char* name;
  void (*allocate)(std::size_t size);
};

TEST_F(FailFastNew, EveryThrowingFormEndsTheProcessAfterOneLineWithTheSize) {
  // This style runs the binary afresh for each child instead of going on from a bare fork, which
  // is risky once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Form forms[] = {
      {"new", [](std::size_t size) { kept = ::operator new(size); }},
      {"new[]", [](std::size_t size) { kept = ::operator new[](size); }},
      {"aligned new", [](std::size_t size) { kept = ::operator new (size, std::align_val_t{64}); }},
      {"aligned new[]",
       [](std::size_t size) { kept = ::operator new[](size, std::align_val_t{64}); }},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    // Only the child dies, so the loop goes on to the next form.
    EXPECT_EXIT(form.allocate(IMPOSSIBLE), testing::KilledBySignal(SIGABRT), REFUSAL_LINE);
  }
}

TEST_F(FailFastNew, NothrowFormsStillAnswerNull) {
  EXPECT_EQ(::operator new(IMPOSSIBLE, std::nothrow), nullptr);
  EXPECT_EQ(::operator new[](IMPOSSIBLE, std::nothrow), nullptr);
  EXPECT_EQ(::operator new (IMPOSSIBLE, std::align_val_t{64}, std::nothrow), nullptr);
  EXPECT_EQ(::operator new[](IMPOSSIBLE, std::align_val_t{64}, std::nothrow), nullptr);
}

TEST_F(FailFastNew, BlocksAreUsableAlignedAndReleasable) {
  for (const std::size_t alignment : {std::size_t{1}, std::size_t{64}, std::size_t{4096}}) {
    SCOPED_TRACE(alignment);
    // Size zero must still yield a real block, and it has to be freed with the same alignment.
    void* block = ::operator new (0, std::align_val_t{alignment});
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u);
    ::operator delete (block, std::align_val_t{alignment});
  }
  void* first = ::operator new(0);
  void* second = ::operator new(0);
  EXPECT_NE(first, nullptr);
  // Both blocks are live, so they may not share an address.
  EXPECT_NE(first, second);
  ::operator delete(first);
  ::operator delete(second);
}

}  // namespace
