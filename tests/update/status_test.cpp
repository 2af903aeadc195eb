// The status objects and the progress payload, byte for byte.

#include "update/status.h"

#include <gtest/gtest.h>

namespace {

// The JSON library sorts keys by name, so the expected text is alphabetical whatever order the
// code sets them in.
TEST(StatusObjects, HaveExactBytes) {
  using namespace zorvik::update;
  EXPECT_EQ(no_update_status().dump(),
            R"({"available":false,"current":"0.2.10","ready":false,"target":"windows-x86_64"})");
  // Unlike the status above, this one has no "ready" key at all.
  EXPECT_EQ(install_no_update_status().dump(),
            R"({"available":false,"current":"0.2.10","target":"windows-x86_64"})");
  EXPECT_EQ(
      ready_status("0.3.0", "修复").dump(),
      R"({"available":true,"current":"0.2.10","notes":"修复","ready":true,"target":"windows-x86_64","version":"0.3.0"})");
  auto date = util::parse_rfc3339("2025-01-15T08:30:00+08:00");
  ASSERT_TRUE(date.ok());
  // The hour loses its leading zero (08 becomes 8), while the fraction and the offset's seconds
  // are written out.
  EXPECT_EQ(
      check_status(true, "0.2.10", "0.3.0", std::string("n\"1"), *date).dump(),
      R"({"available":true,"current":"0.2.10","date":"2025-01-15 8:30:00.0 +08:00:00","notes":"n\"1","ready":true,"target":"windows-x86_64","version":"0.3.0"})");
  // Missing notes and a missing date become empty strings, not null.
  EXPECT_EQ(
      check_status(false, "0.2.10", "0.3.0", std::nullopt, std::nullopt).dump(),
      R"({"available":true,"current":"0.2.10","date":"","notes":"","ready":false,"target":"windows-x86_64","version":"0.3.0"})");
  EXPECT_EQ((UpdateProgress{512, 2048, "0.3.0"}.to_json().dump()),
            R"({"downloaded":512,"total":2048,"version":"0.3.0"})");
  // An unknown total, by contrast, is kept as null.
  EXPECT_EQ((UpdateProgress{7, std::nullopt, "0.3.0"}.to_json().dump()),
            R"({"downloaded":7,"total":null,"version":"0.3.0"})");
}

}  // namespace
