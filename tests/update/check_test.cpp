// The "check" action on an in-memory source: whether the offered release is the
// prepared one, what it answers when nothing is offered or something fails, and
// that it never waits for a preparation.

#include "update/check.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_update_source.h"
#include "support/wait.h"
#include "update/status.h"
#include "update/update_state.h"

namespace {

using nlohmann::json;
using test_support::FakeUpdateSource;
using zorvik::update::PreparedUpdate;
using zorvik::update::UpdateState;

class CheckAction : public ::testing::Test {
 protected:
  util::Result<json> check() { return check(FakeUpdateSource::built(fake)); }
  util::Result<json> check(const zorvik::update::BuiltSource& source) {
    return zorvik::update::check_update(source, state);
  }
  void prepare_record(const std::string& version) {
    const std::uint8_t zeros[3] = {};
    state.store(PreparedUpdate{
        version, "旧说明",
        std::make_shared<const util::MappedBytes>(util::MappedBytes::copy_of(zeros).value())});
  }
  std::optional<std::string> stored_version() {
    const auto stored = state.snapshot();
    return stored ? std::optional<std::string>(stored->version) : std::nullopt;
  }
  json offered_status(bool ready, const std::string& version) {
    const auto date = util::parse_rfc3339("2025-01-15T08:30:00+08:00");
    return zorvik::update::check_status(ready, "0.2.10", version, std::string("新版本"), *date);
  }

  std::shared_ptr<FakeUpdateSource> fake = std::make_shared<FakeUpdateSource>();
  UpdateState state;
};

TEST_F(CheckAction, ReadyOnlyWhenThePreparedVersionIsTheOfferedOneByteForByte) {
  struct Case {
    std::optional<std::string> prepared;
    std::string offered;
    bool ready;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "0.3.0", false},
      {"0.3.0", "0.3.0", true},
      {"0.3.0-beta.1", "0.3.0-beta.1", true},
      {"0.3.0-BETA.1", "0.3.0-beta.1", false},  // letter case
      {"0.3.0-beta", "0.3.0-beta.1", false},    // the offered one has a suffix more
      {"0.3.0-beta.1", "0.3.0-beta", false},    // the prepared one has
      {"0.3.0", "0.4.0", false},                // a newer release since
  };
  for (const auto& c : cases) {
    state.take();
    if (c.prepared) prepare_record(*c.prepared);
    fake->offer(c.offered);
    auto answer = check();
    ASSERT_TRUE(answer.ok()) << c.offered << ": " << answer.error();
    EXPECT_EQ(answer->dump(), offered_status(c.ready, c.offered).dump())
        << c.prepared.value_or("(none)") << " / " << c.offered;
    EXPECT_EQ(stored_version(), c.prepared) << "a check leaves the record alone";
  }
}

TEST_F(CheckAction, NoOfferIsTheNoUpdateStatusEvenWithAPreparedPackage) {
  prepare_record("0.3.0");
  fake->offer_nothing();
  auto answer = check();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->dump(), zorvik::update::no_update_status().dump());
  EXPECT_EQ(stored_version(), "0.3.0");
}

TEST_F(CheckAction, FailuresCarryTheCheckLeadInOnlyWhenTheRequestFailed) {
  prepare_record("0.3.0");
  // The build's own texts, passed on without the lead-in.
  for (const std::string text :
       {"更新地址不合法：RelativeUrlWithoutBase",
        "更新器初始化失败：The configured updater endpoint must use a secure protocol like "
        "`https`."}) {
    auto answer = check(util::err(text));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), text);
  }

  // A failed check: the lead-in and the cause; a repeated call asks again.
  fake->fail_check("Could not fetch a valid release JSON from the remote");
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto answer = check();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "检查更新失败：Could not fetch a valid release JSON from the remote");
    EXPECT_EQ(fake->checks(), attempt);
  }
  EXPECT_EQ(stored_version(), "0.3.0");
}

TEST_F(CheckAction, NeverWaitsForAPreparationAndDecidesOnTheRecordItFoundFirst) {
  // A preparation holds the lock throughout; the check goes on regardless.
  auto held = state.prepare_lock().acquire();
  // The record arrives while the check is under way: too late for this check.
  fake->on_check([this](int) { prepare_record("0.3.0"); });
  auto answer = std::async(std::launch::async, [this] { return check(); });
  ASSERT_EQ(answer.wait_for(test_support::HANG_LIMIT), std::future_status::ready);
  auto first = answer.get();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->dump(), offered_status(false, "0.3.0").dump());

  auto second = check();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ((*second)["ready"], true);
  held.release();
}

}  // namespace
