#include "context/app_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_settings.h"
#include "context/app_config.h"
#include "context/app_package.h"

namespace zorvik::context {
namespace {

std::string base64_decode(const std::string& text) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const auto at = alphabet.find(c);
    if (at == std::string::npos) return "<invalid>";
    buffer = (buffer << 6) | static_cast<std::uint32_t>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

TEST(AppConfiguration, CarriesTheProgramsOwnValuesAndTheUpdaterEntry) {
  const AppConfiguration config = build_app_configuration();
  EXPECT_EQ(config.product_name, std::optional<std::string>("Zorvik"));
  EXPECT_EQ(config.version, std::optional<std::string>("0.2.10"));
  EXPECT_EQ(config.identifier, "com.zorvik.desktop");
  EXPECT_TRUE(config.window_definitions.empty());
  EXPECT_FALSE(config.freeze_prototype);
  EXPECT_TRUE(config.global_page_api);
  EXPECT_FALSE(config.content_security_policy.has_value());
  EXPECT_FALSE(config.tray_icon.has_value());
  EXPECT_FALSE(config.data_folder_override.has_value());
  EXPECT_EQ(config.bundle_icons, std::vector<std::string>{"icons/icon.ico"});

  ASSERT_EQ(config.plugins.size(), 1u);
  EXPECT_EQ(config.plugins.count("updater"), 1u);
  EXPECT_EQ(config.plugins.count("updater "), 0u);
  EXPECT_EQ(config.plugins.at("updater").dump(), std::string(R"({"endpoints":[],"pubkey":")") +
                                                     build_settings::UPDATER_PUBLIC_KEY +
                                                     R"(","windows":{"installMode":"quiet"}})");
}

TEST(AppConfiguration, PublicKeyIsAMinisignKeyFileInBase64) {
  // The comment line's length follows the key id, so only the key line has a fixed size.
  const std::string file = base64_decode(build_settings::UPDATER_PUBLIC_KEY);
  const auto first_break = file.find('\n');
  ASSERT_NE(first_break, std::string::npos);
  EXPECT_EQ(file.rfind("untrusted comment: ", 0), 0u);
  const std::string key_line = file.substr(first_break + 1);
  ASSERT_EQ(key_line.size(), 57u);
  EXPECT_EQ(key_line.back(), '\n');
  const std::string key = base64_decode(key_line.substr(0, 56));
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
}

TEST(AppPackage, IsBuiltFromTheCompiledInTexts) {
  const auto package = build_app_package(APP_VERSION);
  ASSERT_TRUE(package.ok()) << package.error();
  EXPECT_EQ(package->name, "Zorvik");
  EXPECT_EQ(package->version, (util::Version{0, 2, 10, {}, {}}));
  EXPECT_EQ(package->authors, "");
  EXPECT_EQ(package->description, "Zorvik 桌面客户端");
  EXPECT_EQ(package->package_name, "zorvik-desktop");
}

TEST(AppPackage, AVersionThatIsNotSemanticIsAnError) {
  for (const char* text : {"0.2", "0.2.10.1", "v0.2.10", "01.2.3", "1.2.3-", ""}) {
    const auto package = build_app_package(text);
    ASSERT_FALSE(package.ok()) << text;
    EXPECT_NE(package.error().find(std::string("\"") + text + "\""), std::string::npos)
        << package.error();
  }
}

TEST(AppContext, GenerationGivesTheWholeContext) {
  auto generated = generate_app_context();
  ASSERT_TRUE(generated.ok()) << generated.error();
  const AppContext& context = *generated;
  EXPECT_EQ(context.configuration.identifier, "com.zorvik.desktop");
  EXPECT_EQ(context.package.version, (util::Version{0, 2, 10, {}, {}}));
  ASSERT_NE(context.authority, nullptr);
  EXPECT_EQ(context.authority->manifests().size(), 12u);
  EXPECT_EQ(context.authority->allowed_commands().size(), 94u);
  EXPECT_TRUE(context.authority->denied_commands().empty());
  EXPECT_EQ(context.authority->manifests().count(std::string(APP_ACL_MANIFEST_KEY)), 1u);
  ASSERT_TRUE(context.default_icon.has_value());
  EXPECT_EQ(context.default_icon->rgba.size(), 4096u);

  const platform::PlatformContext platform_context = to_platform_context(context);
  EXPECT_EQ(platform_context.identifier, "com.zorvik.desktop");
  EXPECT_EQ(platform_context.page_api_name, "__ZORVIK_IPC__");
  EXPECT_EQ(platform_context.authority.get(), context.authority.get());
  ASSERT_TRUE(platform_context.default_icon.has_value());
  EXPECT_EQ(platform_context.default_icon->rgba, context.default_icon->rgba);

  const std::string trust = build_settings::DEV_TRUST_CERT;
  if (trust.empty()) {
    EXPECT_TRUE(platform_context.trusted_certificates.empty());
  } else {
    std::string host = std::string(build_settings::BASE_URL).substr(8);
    host = host.substr(0, host.find(':'));
    ASSERT_EQ(platform_context.trusted_certificates.size(), 1u);
    EXPECT_EQ(platform_context.trusted_certificates[0].host, host);
    EXPECT_EQ(platform_context.trusted_certificates[0].pem_path, trust);
  }

  // The same build always yields the same content.
  auto again = generate_app_context();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->authority->manifests(), context.authority->manifests());
  EXPECT_EQ(again->default_icon->rgba, context.default_icon->rgba);
  EXPECT_EQ(again->configuration.plugins, context.configuration.plugins);
}

TEST(AppContext, ABrokenCompiledInTextStopsGeneration) {
  struct Case {
    std::string what;
    ContextSources sources;
    std::string in_error;
  };
  std::vector<Case> cases;
  ContextSources bad_version = compiled_in_sources();
  bad_version.version = "0.2";
  cases.push_back({"version", bad_version, "0.2"});
  ContextSources bad_pattern = compiled_in_sources();
  bad_pattern.capability.remote_url_patterns.back() = "https:///*";
  cases.push_back({"pattern", bad_pattern, "https:///*"});
  ContextSources bad_reference = compiled_in_sources();
  bad_reference.capability.permissions.push_back("core:missing:default");
  cases.push_back({"reference", bad_reference, "core:missing"});
  ContextSources bad_base = compiled_in_sources();
  bad_base.base_url = "stage";
  bad_base.trust_cert_path = "/nonexistent/cert.pem";
  cases.push_back({"base url", bad_base, "stage"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto generated = generate_app_context(c.sources);
    ASSERT_FALSE(generated.ok());
    EXPECT_NE(generated.error().find(c.in_error), std::string::npos) << generated.error();
  }
}

}  // namespace
}  // namespace zorvik::context
