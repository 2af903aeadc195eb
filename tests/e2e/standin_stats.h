#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace e2e {

// GET <origin>/__standin/stats, trusting the stand-in's certificate file.
std::optional<nlohmann::json> standin_stats(const std::string& origin, const std::string& cert_pem);

}  // namespace e2e
