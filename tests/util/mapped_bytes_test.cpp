// Bytes in a mapping of their own: growth keeps the bytes and says before it moves
// them, a refusal is the system's text, and the bytes survive shrinking and moves.

#include "util/mapped_bytes.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

const std::size_t PAGE = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

TEST(MappedBytes, GrowingKeepsTheBytesAndRunsTheHookBeforeTheyMove) {
  const auto bytes = pattern(PAGE);
  util::MappedBytes buffer;
  ASSERT_TRUE(buffer.reserve(PAGE));
  buffer.append(bytes);
  // With the page after the mapping taken (by us, unless something holds it
  // already), growth has no room in place.
  void* wanted = const_cast<std::uint8_t*>(buffer.data()) + buffer.capacity();
  void* blocker =
      mmap(wanted, PAGE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_TRUE(blocker == wanted || (blocker == MAP_FAILED && errno == EEXIST));

  const std::uint8_t* before = buffer.data();
  int hook_runs = 0;
  bool intact_at_hook = false;
  ASSERT_TRUE(buffer.reserve(64 * PAGE, [&] {
    ++hook_runs;
    // Still the old addresses, still readable.
    intact_at_hook = buffer.data() == before && buffer == bytes;
  }));
  EXPECT_EQ(hook_runs, 1);
  EXPECT_TRUE(intact_at_hook);
  EXPECT_NE(buffer.data(), before);
  EXPECT_TRUE(buffer == bytes);
  EXPECT_EQ(buffer.capacity(), 64 * PAGE);
  // The room is usable to its end.
  const auto more = pattern(63 * PAGE);
  buffer.append(more);
  EXPECT_TRUE(std::equal(more.begin(), more.end(), buffer.begin() + PAGE));
  if (blocker != MAP_FAILED) munmap(blocker, PAGE);

  // Room already there is no growth.
  EXPECT_TRUE(buffer.reserve(PAGE, [&] { ++hook_runs; }));
  EXPECT_EQ(hook_runs, 1);
}

TEST(MappedBytes, ARefusalIsTheSystemsTextAndLeavesTheBytesAsTheyWere) {
  const auto bytes = pattern(100);
  for (const bool holding : {false, true}) {
    SCOPED_TRACE(holding ? "holding bytes" : "empty");
    util::MappedBytes buffer;
    if (holding) {
      ASSERT_TRUE(buffer.reserve(bytes.size()));
      buffer.append(bytes);
    }
    const std::size_t capacity = buffer.capacity();
    // More than any address space holds, and more than a size counts in whole pages.
    for (const std::size_t impossible :
         {std::size_t{1} << 62, std::numeric_limits<std::size_t>::max()}) {
      auto refused = buffer.reserve(impossible);
      ASSERT_FALSE(refused);
      EXPECT_NE(refused.error().find(" (os error "), std::string::npos) << refused.error();
      EXPECT_EQ(buffer.capacity(), capacity);
      EXPECT_TRUE(buffer == (holding ? std::span<const std::uint8_t>(bytes)
                                     : std::span<const std::uint8_t>()));
    }
  }
}

TEST(MappedBytes, ShrinkingAndMovingKeepTheBytes) {
  const auto bytes = pattern(PAGE + 10);
  auto copy = util::MappedBytes::copy_of(bytes);
  ASSERT_TRUE(copy);
  util::MappedBytes buffer = std::move(copy).value();
  ASSERT_TRUE(buffer.reserve(std::size_t{1} << 20));
  buffer.shrink_to_fit();
  EXPECT_EQ(buffer.capacity(), 2 * PAGE);
  EXPECT_TRUE(buffer == bytes);

  util::MappedBytes moved(std::move(buffer));
  EXPECT_TRUE(moved == bytes);
  EXPECT_TRUE(buffer.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_EQ(buffer.capacity(), 0u);
  util::MappedBytes assigned;
  ASSERT_TRUE(assigned.reserve(PAGE));
  assigned = std::move(moved);
  EXPECT_TRUE(assigned == bytes);

  util::MappedBytes empty;
  ASSERT_TRUE(empty.reserve(PAGE));
  empty.shrink_to_fit();
  EXPECT_EQ(empty.capacity(), 0u);
  EXPECT_EQ(empty.begin(), empty.end());
}

}  // namespace
