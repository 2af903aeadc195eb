// The configuration's updater entry is what the updater uses: the application
// build decodes it through the updater plugin, and the run's update source and its
// install take the public key and install mode from there.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "build_settings.h"
#include "context/app_context.h"
#include "platform_fake/fake_backend.h"
#include "update/program_state.h"

namespace zorvik::context {
namespace {

using nlohmann::json;
using update::InstallMode;

// The program's own context, with the updater entry replaced when one is given.
platform::PlatformContext program_context(const std::optional<json>& updater_entry) {
  auto context = generate_app_context();
  EXPECT_TRUE(context.ok());
  platform::PlatformContext platform_context = to_platform_context(context.value());
  // Replaces the whole entry and merges nothing, so a field left out by a test is really absent
  // and does not fall back to the compiled-in value.
  if (updater_entry) platform_context.plugin_config["updater"] = *updater_entry;
  return platform_context;
}

// Builds an application with the updater plugin registered, which is what makes the build decode
// the entry. A decoding failure comes back as the Result's error, so callers check ok() before
// they take the value.
util::Result<platform::Application> build_with(const std::optional<json>& updater_entry) {
  platform::Builder builder;
  builder.plugin(update::updater_plugin());
  return builder.build(program_context(updater_entry),
                       std::make_unique<platform::fake::FakeBackend>());
}

// Reads the settings through the application's handle, as held by the updater itself, and not from
// the JSON that went in. They are returned by value, so they outlive the application, which the
// loop below destroys after each row.
update::UpdaterSettings updater_of(const platform::Application& app) {
  const auto& updater = update::program_updater(app.handle());
  EXPECT_TRUE(updater.source.ok()) << updater.source.error();
  return updater.settings;
}

TEST(UpdaterEntry, TheUpdaterTakesItsKeyAndModeFromTheConfiguration) {
  // With nullopt the generated context stays as it is, so this part checks the values the program
  // ships with.
  auto compiled_in = build_with(std::nullopt);
  ASSERT_TRUE(compiled_in.ok()) << compiled_in.error();
  auto config = updater_of(compiled_in.value());
  EXPECT_EQ(config.public_key, build_settings::UPDATER_PUBLIC_KEY);
  EXPECT_EQ(config.install_mode, InstallMode::Quiet);

  struct Case {
    json entry;
    InstallMode mode;
  };
  // The rows cover each install mode and three ways of leaving it out: no "windows" at all, null,
  // and an empty object. The extra fields "endpoints" and "other" show that unknown names do not
  // stop the decoding.
  const std::vector<Case> cases = {
      {{{"pubkey", "another key"}, {"windows", {{"installMode", "basicUi"}}}},
       InstallMode::BasicUi},
      {{{"pubkey", "another key"}, {"windows", {{"installMode", "passive"}}}, {"endpoints", {}}},
       InstallMode::Passive},
      {{{"pubkey", "another key"}, {"windows", {{"installMode", "quiet"}, {"other", 1}}}},
       InstallMode::Quiet},
      // Without an install mode the updater's own default applies.
      {{{"pubkey", "another key"}}, InstallMode::Passive},
      {{{"pubkey", "another key"}, {"windows", nullptr}}, InstallMode::Passive},
      {{{"pubkey", "another key"}, {"windows", json::object()}}, InstallMode::Passive},
  };
  for (const auto& c : cases) {
    // Each row gets an application of its own, so no setting carries over from the row before.
    auto app = build_with(c.entry);
    ASSERT_TRUE(app.ok()) << c.entry.dump() << ": " << app.error();
    config = updater_of(app.value());
    EXPECT_EQ(config.public_key, "another key") << c.entry.dump();
    EXPECT_EQ(config.install_mode, c.mode) << c.entry.dump();
  }
}

TEST(UpdaterEntry, AnEntryThatCannotBeDecodedFailsTheBuild) {
  // Every message in this test begins with the path of the entry, followed by the decoder's own
  // words.
  const std::string lead = "invalid configuration entry plugins.updater: ";
  struct Case {
    std::optional<json> entry;  // nullopt: no entry at all
    std::string message;
  };
  // A missing key and a null key are told apart: the first is a missing field, the second a value
  // of the wrong type. Wrong types are reported with the value found and the type expected, at the
  // top level as well as inside "windows".
  const std::vector<Case> cases = {
      {json{{"windows", {{"installMode", "quiet"}}}}, "missing field `pubkey`"},
      {json{{"pubkey", 5}}, "invalid type: integer `5`, expected a string"},
      {json{{"pubkey", nullptr}}, "invalid type: null, expected a string"},
      {json{{"pubkey", "k"}, {"windows", "quiet"}},
       "invalid type: string \"quiet\", expected struct WindowsConfig"},
      {json{{"pubkey", "k"}, {"windows", {{"installMode", 1}}}},
       "invalid type: integer `1`, expected a string"},
      {json::array(), "invalid type: sequence, expected struct Config"},
  };
  for (const auto& c : cases) {
    auto app = build_with(c.entry);
    ASSERT_FALSE(app.ok()) << c.message;
    EXPECT_EQ(app.error(), lead + c.message);
  }
  // The install mode's names are compared byte for byte.
  for (const std::string mode : {"Quiet", "QUIET", "quiet ", "basicui", "", "silent"}) {
    auto app = build_with(json{{"pubkey", "k"}, {"windows", {{"installMode", mode}}}});
    ASSERT_FALSE(app.ok()) << mode;
    EXPECT_EQ(app.error(), lead + "unknown variant `" + mode +
                               "`, expected one of `basicUi`, `quiet`, `passive`");
  }
}

// Covers two mistakes that surface at different moments: a registered plugin without its entry
// fails the build, while a missing plugin is noticed only when the updater is asked for.
TEST(UpdaterEntry, ABuildWithoutTheEntryOrThePluginIsAProgramError) {
  platform::Builder builder;
  builder.plugin(update::updater_plugin());
  platform::PlatformContext context = program_context(std::nullopt);
  // Done by hand because build_with can replace the entry but not remove it. The absent entry is
  // then decoded as null, hence the message below.
  context.plugin_config.clear();
  auto without_entry = builder.build(context, std::make_unique<platform::fake::FakeBackend>());
  ASSERT_FALSE(without_entry.ok());
  EXPECT_EQ(without_entry.error(),
            "invalid configuration entry plugins.updater: invalid type: null, expected struct "
            "Config");

  // Without the plugin the build succeeds although the entry is present, since the updater's
  // absence is no error until someone looks it up.
  auto without_plugin = platform::Builder().build(program_context(std::nullopt),
                                                  std::make_unique<platform::fake::FakeBackend>());
  ASSERT_TRUE(without_plugin.ok());
  // The lookup throws instead of returning an error; the cast discards the unused result.
  EXPECT_THROW((void)update::program_updater(without_plugin->handle()), std::logic_error);
}

}  // namespace
}  // namespace zorvik::context
