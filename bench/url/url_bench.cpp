// URLs per second over the conformance inputs (urltestdata.json), each with
// its base when it has one. Run: build/<dir>/bench/url/url_bench
// (ZORVIK_TEST_DATA overrides the data folder, tests/data by default).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "net/url.h"
#include "net/url_pattern.h"

namespace {

// The base is kept already parsed, so the timed loop pays only for parsing the input against it.
struct Case {
  std::string input;
  std::optional<net::Url> base;
};

// The file is read once, on the first call; later calls return the same list, which lives until
// the program exits.
const std::vector<Case>& conformance_cases() {
  static const std::vector<Case> cases = [] {
    const char* root = std::getenv("ZORVIK_TEST_DATA");
    std::ifstream in(std::string(root != nullptr ? root : ZORVIK_DEFAULT_TEST_DATA) +
                     "/wpt/urltestdata.json");
    std::vector<Case> out;
    // An unreadable file gives an empty list, which the benchmark reports as an error instead of
    // timing nothing.
    if (!in) return out;
    for (const auto& entry : nlohmann::json::parse(in)) {
      if (!entry.is_object()) continue;
      Case c{entry.at("input").get<std::string>(), std::nullopt};
      if (!entry.at("base").is_null()) {
        auto base = net::parse_url(entry.at("base").get<std::string>());
        // A case whose base does not parse is dropped whole, so it is neither timed nor counted.
        if (!base.ok()) continue;
        c.base = std::move(base).value();
      }
      out.push_back(std::move(c));
    }
    return out;
  }();
  return cases;
}

void BM_ParseConformanceInputs(benchmark::State& state) {
  // Fetched before the loop, so that loading the file stays out of the measured time.
  const auto& cases = conformance_cases();
  if (cases.empty()) {
    state.SkipWithError("urltestdata.json not found: set ZORVIK_TEST_DATA");
    return;
  }
  for (auto _ : state) {
    for (const auto& c : cases) {
      auto url = net::parse_url(c.input, c.base ? &*c.base : nullptr);
      benchmark::DoNotOptimize(url);
    }
  }
  // One iteration parses the whole list: 10 iterations over 500 cases count as 5000 URLs, inputs
  // that fail to parse included.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cases.size()));
}
BENCHMARK(BM_ParseConformanceInputs);

void BM_ParseTypicalPageUrl(benchmark::State& state) {
  const std::string input = "https://app.example.com/workspace/orders?page=2&sort=date#top";
  for (auto _ : state) {
    auto url = net::parse_url(input);
    benchmark::DoNotOptimize(url);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseTypicalPageUrl);

void BM_PatternMatch(benchmark::State& state) {
  // Pattern and URL are built once, outside the loop, so only matching is timed.
  const auto pattern = net::UrlPattern::compile("https://app.example.com/*").value();
  const auto url = net::parse_url("https://app.example.com/workspace?x=1").value();
  for (auto _ : state) benchmark::DoNotOptimize(pattern.matches(url));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PatternMatch);

}  // namespace

BENCHMARK_MAIN();
