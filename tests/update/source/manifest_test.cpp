// The release manifest reader: readings of valid manifests and the exact
// failure text of each malformed one.

#include "update/source/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nlohmann::json;
using zorvik::update::read_manifest;
using zorvik::update::select_platform_entry;

// Order is preference: the first key that has an entry wins. The failure text for an unmatched
// manifest prints the keys in this same order, so reordering them breaks both the selection checks
// and that text.
const std::vector<std::string> KEYS{"windows-x86_64-nsis", "windows-x86_64"};

TEST(Manifest, ReadsTheTwoForms) {
  // A flat manifest carries one address and signature at the top level. The input shows what is
  // tolerated: both leading `v`s of `vv0.3.0` are dropped, and the unknown key `extra` is ignored.
  auto flat = read_manifest(
      json::parse(R"({"version":"vv0.3.0","notes":"n","pub_date":"2025-01-15T08:30:00+08:00",
      "url":"https://h.example/p.exe","signature":"c2ln","extra":[1,2]})"));
  ASSERT_TRUE(flat.ok()) << flat.error();
  EXPECT_EQ(flat->version.to_string(), "0.3.0");
  EXPECT_EQ(flat->notes, "n");
  ASSERT_TRUE(flat->pub_date.has_value());
  // The hour stays as written with its +08:00 offset. Converted to UTC, 08:30 would become 00:30
  // and the hour would be 0.
  EXPECT_EQ(flat->pub_date->hour, 8);
  // Without `platforms` the top-level pair is returned, although none of the keys occurs in this
  // manifest.
  auto entry = select_platform_entry(*flat, KEYS);
  ASSERT_TRUE(entry.ok());
  EXPECT_EQ(entry->url.href(), "https://h.example/p.exe");
  EXPECT_EQ(entry->signature, "c2ln");

  // In the nested form `name` stands in for `version`, and a null `notes` or `pub_date` counts as
  // absent. The top-level `url` has no signature beside it, which would fail in a flat manifest
  // but does no harm here.
  auto nested = read_manifest(json::parse(R"({"name":"1.0.0","notes":null,"pub_date":null,
      "url":"https://top.example/ignored","platforms":{
        "windows-x86_64":{"url":"https://h.example/plain","signature":"b"},
        "windows-x86_64-nsis":{"url":"https://h.example/nsis","signature":"a","more":1},
        "linux-x86_64":{"url":"https://h.example/linux","signature":"c"}}})"));
  ASSERT_TRUE(nested.ok()) << nested.error();
  EXPECT_FALSE(nested->notes.has_value());
  EXPECT_FALSE(nested->pub_date.has_value());
  entry = select_platform_entry(*nested, KEYS);
  ASSERT_TRUE(entry.ok());
  // Both keys have an entry, and the plain one is written first in the text. The nsis address must
  // win because it leads KEYS, not because of its place in the manifest.
  EXPECT_EQ(entry->url.href(), "https://h.example/nsis");

  // With the preferred key absent, selection falls back to the second key.
  auto plain_only = read_manifest(json::parse(R"({"version":"1.0.0","platforms":{
        "windows-x86_64":{"url":"https://h.example/plain","signature":"b"}}})"));
  ASSERT_TRUE(plain_only.ok());
  entry = select_platform_entry(*plain_only, KEYS);
  ASSERT_TRUE(entry.ok());
  EXPECT_EQ(entry->signature, "b");
}

TEST(Manifest, FailsWithExactTexts) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {R"([])", "invalid type: sequence, expected struct UpdateManifest"},
      {R"("x")", "invalid type: string \"x\", expected struct UpdateManifest"},
      {R"({})", "missing field `version`"},
      {R"({"url":"https://h/p","signature":"s"})", "missing field `version`"},
      {R"({"version":"1.0.0","name":"1.0.0","url":"https://h/p","signature":"s"})",
       "duplicate field `version`"},
      {R"({"version":5})", "invalid type: integer `5`, expected a string"},
      {R"({"version":-5})", "invalid type: integer `-5`, expected a string"},
      {R"({"version":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"version":null})", "invalid type: null, expected a string"},
      {R"({"version":1.5})", "invalid type: floating point `1.5`, expected a string"},
      {R"({"version":"01.0.0"})", "invalid leading zero in major version number"},
      {R"({"version":"1.0.0","notes":{}})", "invalid type: map, expected a string"},
      {R"({"version":"1.0.0","pub_date":"2025-01-15","url":"https://h/p","signature":"s"})",
       "invalid value for `pub_date`: the 'T' separator component could not be parsed"},
      {R"({"version":"1.0.0"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","signature":"s"})",
       "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"https://h/p"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"/relative","signature":"s"})",
       "invalid value: string \"/relative\", expected relative URL without a base"},
      {R"({"version":"1.0.0","url":"https://user:secret@/p","signature":"s"})",
       "invalid value: string \"https:///p\", expected empty host"},
      {R"({"version":"1.0.0","url":7,"signature":"s"})",
       "invalid type: integer `7`, expected a string representing an URL"},
      {R"({"version":"1.0.0","platforms":[]})", "invalid type: sequence, expected a map"},
      {R"({"version":"1.0.0","platforms":{"windows-x86_64":"x"}})",
       "invalid type: string \"x\", expected struct UpdateManifestEntry"},
      {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://h/p"}}})",
       "missing field `signature`"},
      {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"signature":"s"}}})",
       "missing field `url`"},
      {R"({"version":"1.0.0","platforms":{"windows-x86_64-nsis":{"url":"https://h/p","signature":"s"},
          "windows-x86_64":{"url":"nope","signature":"s"}}})",
       "invalid value: string \"nope\", expected relative URL without a base"},
  };
  for (const auto& [text, message] : cases) {
    auto manifest = read_manifest(json::parse(text));
    // The ASSERT ends the whole test at the first text that is accepted, since there would be no
    // error to compare. A differing message only marks its case as failed and the loop goes on.
    ASSERT_FALSE(manifest.ok()) << text;
    EXPECT_EQ(manifest.error(), message) << text;
  }
}

// A manifest that serves only other platforms is still valid: reading succeeds, and the failure
// appears when an entry is selected.
TEST(Manifest, NamesTheTriedKeysWhenNoEntryFits) {
  auto manifest = read_manifest(json::parse(R"({"version":"0.2.10","platforms":{
        "darwin-aarch64":{"url":"https://h/p","signature":"s"}}})"));
  ASSERT_TRUE(manifest.ok());
  auto entry = select_platform_entry(*manifest, KEYS);
  ASSERT_FALSE(entry.ok());
  EXPECT_EQ(entry.error(),
            "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were "
            "found in the response `platforms` object");
}

TEST(Manifest, IgnoresTopLevelAddressAndSignatureBesidePlatforms) {
  // Whatever the top-level pair holds, the entry comes from `platforms`.
  const std::vector<std::string> tops = {
      R"("url":"")",
      R"("url":"not a url","signature":"s")",
      R"("url":5,"signature":[])",
      R"("url":{},"signature":7)",
      R"("signature":false)",
      R"("url":"ftp://h/x","signature":null)",
  };
  for (const auto& top : tops) {
    // Each fragment is spliced between `version` and `platforms`, giving for example
    // `{"version":"1.0.0","url":5,"signature":[],"platforms":{...}}`. The fragments therefore
    // carry no comma of their own at either end.
    auto manifest = read_manifest(json::parse(R"({"version":"1.0.0",)" + top + R"(,"platforms":{
        "windows-x86_64":{"url":"https://h.example/pkg","signature":"sig"}}})"));
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a successful result.
    ASSERT_TRUE(manifest.ok()) << top << ": " << manifest.error();
    auto entry = select_platform_entry(*manifest, KEYS);
    ASSERT_TRUE(entry.ok()) << top;
    EXPECT_EQ(entry->url.href(), "https://h.example/pkg") << top;
    EXPECT_EQ(entry->signature, "sig") << top;
  }
  // Without `platforms` (or with a null one) the same pair is read and must be valid.
  for (const char* platforms : {"", R"(,"platforms":null)"}) {
    // The first round closes the object right after the signature, the second adds a null
    // `platforms`. The same `"url":5` that was ignored in the loop above must now be reported in
    // both.
    auto manifest = read_manifest(json::parse(
        std::string(R"({"version":"1.0.0","url":5,"signature":"s")") + platforms + "}"));
    ASSERT_FALSE(manifest.ok()) << platforms;
    EXPECT_EQ(manifest.error(), "invalid type: integer `5`, expected a string representing an URL");
  }
}

TEST(Manifest, SurvivesHostileShapes) {
  // Deep nesting under an ignored key must neither crash nor be needed.
  std::string deep = R"({"version":"1.0.0","url":"https://h/p","signature":"s","x":)";
  // The value of `x` is 200,000 arrays inside one another. A reader that recursed into values it
  // doesn't need would use stack for each level.
  deep += std::string(200000, '[') + std::string(200000, ']') + "}";
  // The last argument turns off exceptions, so a parse failure would come back as a discarded
  // value. Checking that first keeps a parser failure apart from a reader failure.
  auto parsed = json::parse(deep, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded());
  EXPECT_TRUE(read_manifest(parsed).ok());
}

}  // namespace
