// The "check" action against a local update service: whether the offered release
// is the prepared one, what it answers when nothing is offered or something fails,
// and that it never waits for a preparation.

#include "update/check.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service_fixture.h"
#include "support/wait.h"
#include "update/status.h"
#include "update/update_state.h"

namespace {

using nlohmann::json;
using zorvik::update::PreparedUpdate;
using zorvik::update::UpdateState;

class CheckAction : public test_support::UpdateService {
 protected:
  util::Result<json> check() { return check(config()); }
  util::Result<json> check(zorvik::update::UpdaterConfig updater_config) {
    return zorvik::update::check_update_with(
        state, [updater_config] { return zorvik::update::build_updater(updater_config); });
  }
  void prepare_record(const std::string& version) {
    const std::uint8_t zeros[3] = {};
    state.store(PreparedUpdate{version, "旧说明", test_support::shared_bytes(zeros)});
  }
  std::optional<std::string> stored_version() {
    const auto stored = state.snapshot();
    return stored ? std::optional<std::string>(stored->version) : std::nullopt;
  }
  json offered_status(bool ready, const std::string& version) {
    const auto date = util::parse_rfc3339("2025-01-15T08:30:00+08:00");
    return zorvik::update::check_status(ready, "0.2.10", version, std::string("新版本"), *date);
  }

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
    answer_manifest(manifest(c.offered));
    auto answer = check();
    ASSERT_TRUE(answer.ok()) << c.offered << ": " << answer.error();
    EXPECT_EQ(answer->dump(), offered_status(c.ready, c.offered).dump())
        << c.prepared.value_or("(none)") << " / " << c.offered;
    EXPECT_EQ(stored_version(), c.prepared) << "a check leaves the record alone";
  }
}

TEST_F(CheckAction, NoOfferIsTheNoUpdateStatusEvenWithAPreparedPackage) {
  prepare_record("0.3.0");
  const std::vector<std::function<void()>> no_offer = {
      [this] {
        on_check([](int, const httplib::Request&, httplib::Response& res) { res.status = 204; });
      },
      [this] { answer_manifest(manifest("0.2.10")); },
  };
  for (const auto& arrange : no_offer) {
    arrange();
    auto answer = check();
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer->dump(), zorvik::update::no_update_status().dump());
    EXPECT_EQ(stored_version(), "0.3.0");
  }
}

TEST_F(CheckAction, FailuresCarryTheCheckLeadInOnlyWhenTheRequestFailed) {
  prepare_record("0.3.0");
  auto bad_endpoint = config();
  bad_endpoint.endpoint = "not a url";
  auto insecure = config();
  insecure.endpoint = "http://127.0.0.1:1/api/desktop/update/windows-x86_64?channel=stable";
  // The builder's own texts, passed on without the lead-in, and no request sent.
  for (const auto& [updater_config, text] :
       std::vector<std::pair<zorvik::update::UpdaterConfig, std::string>>{
           {bad_endpoint, "更新地址不合法：RelativeUrlWithoutBase"},
           {insecure,
            "更新器初始化失败：The configured updater endpoint must use a secure protocol like "
            "`https`."}}) {
    auto answer = check(updater_config);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), text);
  }
  EXPECT_EQ(checks.load(), 0);

  // A failed request: the lead-in and the cause; a repeated call asks again.
  on_check([](int, const httplib::Request&, httplib::Response& res) { res.status = 500; });
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto answer = check();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "检查更新失败：Could not fetch a valid release JSON from the remote");
    EXPECT_EQ(checks.load(), attempt);
  }
  EXPECT_EQ(stored_version(), "0.3.0");
}

TEST_F(CheckAction, NeverWaitsForAPreparationAndDecidesOnTheRecordItFoundFirst) {
  // A preparation holds the lock throughout; the check goes on regardless.
  auto held = state.prepare_lock().acquire();
  // The record arrives while the request is under way: too late for this check.
  on_check([this](int, const httplib::Request&, httplib::Response& res) {
    prepare_record("0.3.0");
    res.set_content(manifest("0.3.0").dump(), "application/json");
  });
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
