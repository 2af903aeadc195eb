// Runs the web-platform-tests URL data (urltestdata.json, toascii.json) against
// the parser and prints "N passed, M failed" over both files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "net/url.h"

namespace {

using nlohmann::json;

// Cases that cannot pass on this machine, by input. Keep each with its reason;
// the test fails when one of them starts passing, so the list stays true.
const std::set<std::string>& known_exceptions() {
  static const std::set<std::string> inputs = {
      // The data follows UTS #46 for Unicode 16, whose mapping table changed
      // these code points; ICU 72 (Debian 12) carries the Unicode 15 table.
      // Mongolian vowel separator U+180E: now ignored, was disallowed.
      "look\u180Eout.net",
      // Activate symmetric swapping U+206B: now ignored, was disallowed.
      "look\u206Bout.net",
      // Capitals whose lower case came later (U+04C0 palochka, U+2183 reversed
      // one hundred): now mapped, were disallowed for stability.
      "\u04C0.com",
      "\u2183.com",
      // CJK compatibility ideograph U+2F868: now mapped to U+36FC, was disallowed.
      "\U0002F868.com",
      // Capital sharp s U+1E9E: now maps to "\u00DF" (xn--zca), mapped to "ss" before.
      "\u1E9E.com",
      "\u1E9E.foo.com",
  };
  return inputs;
}

json load(const std::string& name) {
  // ctest points this at tests/data; a bare run of the binary has to set it too.
  const char* root = std::getenv("ZORVIK_TEST_DATA");
  if (root == nullptr) return json();
  std::ifstream in(std::string(root) + "/wpt/" + name);
  if (!in) return json();
  return json::parse(in);
}

struct Tally {
  int passed = 0;
  int failed = 0;
  std::vector<std::string> unexpected;    // failures outside the exception list
  std::set<std::string> exceptions_seen;  // listed cases that did fail
};

void record(Tally& tally, const std::string& input, const std::string& problem) {
  if (problem.empty()) {
    ++tally.passed;
    return;
  }
  ++tally.failed;
  if (known_exceptions().count(input) != 0) {
    tally.exceptions_seen.insert(input);
  } else {
    tally.unexpected.push_back(json(input).dump() + ": " + problem);
  }
}

std::string check_parse_case(const json& c) {
  const std::string input = c.at("input").get<std::string>();
  std::optional<util::Result<net::Url, net::UrlErrorKind>> base;
  if (!c.at("base").is_null()) base.emplace(net::parse_url(c.at("base").get<std::string>()));
  const bool expect_failure = c.value("failure", false);
  if (base && !base->ok()) {
    return expect_failure ? "" : "the base does not parse";
  }
  const auto url = net::parse_url(input, base ? &base->value() : nullptr);
  if (expect_failure) {
    return url.ok() ? "parsed as " + url->href() + ", expected failure" : "";
  }
  if (!url.ok()) return "failed with " + std::string(net::url_error_name(url.error()));
  const std::map<std::string, std::string> actual = {
      {"href", url->href()},         {"protocol", url->protocol()}, {"username", url->username()},
      {"password", url->password()}, {"host", url->host()},         {"hostname", url->hostname()},
      {"port", url->port()},         {"pathname", url->pathname()}, {"search", url->search()},
      {"hash", url->hash()},         {"origin", url->origin()},
  };
  std::string problem;
  for (const auto& [key, value] : actual) {
    if (!c.contains(key) || c.at(key).is_null()) continue;
    const std::string expected = c.at(key).get<std::string>();
    if (value != expected) {
      problem += key + " " + json(value).dump() + " != " + json(expected).dump() + "; ";
    }
  }
  return problem;
}

std::string check_toascii_case(const json& c) {
  const std::string input = c.at("input").get<std::string>();
  const auto url = net::parse_url("https://" + input + "/x");
  if (c.at("output").is_null()) {
    return url.ok() ? "parsed with host " + url->host() + ", expected failure" : "";
  }
  const std::string expected = c.at("output").get<std::string>();
  if (!url.ok()) return "failed with " + std::string(net::url_error_name(url.error()));
  if (url->host() != expected || url->hostname() != expected || url->pathname() != "/x") {
    return "host " + url->host() + " != " + expected;
  }
  return "";
}

TEST(UrlConformance, AllWebPlatformCasesPass) {
  const json parse_cases = load("urltestdata.json");
  const json toascii_cases = load("toascii.json");
  ASSERT_TRUE(parse_cases.is_array()) << "set ZORVIK_TEST_DATA to the project's tests/data folder";
  ASSERT_TRUE(toascii_cases.is_array());

  Tally tally;
  for (const json& c : parse_cases) {
    if (c.is_object()) record(tally, c.at("input").get<std::string>(), check_parse_case(c));
  }
  for (const json& c : toascii_cases) {
    if (c.is_object()) record(tally, c.at("input").get<std::string>(), check_toascii_case(c));
  }

  std::cout << tally.passed << " passed, " << tally.failed << " failed" << std::endl;
  std::cout << "(" << tally.exceptions_seen.size() << " of the failures are known exceptions)"
            << std::endl;
  for (const auto& line : tally.unexpected) ADD_FAILURE() << line;
  for (const auto& input : known_exceptions()) {
    EXPECT_TRUE(tally.exceptions_seen.count(input) != 0)
        << json(input).dump() << " is listed as a known exception but passes";
  }
  EXPECT_GT(tally.passed, 900);
}

}  // namespace
