#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace e2e {

// GET <origin>/__standin/stats, trusting the stand-in's certificate file.
std::optional<nlohmann::json> standin_stats(const std::string& origin, const std::string& cert_pem);

// PUT <origin><path> with `body` (the stand-in's control endpoints); true on a 2xx answer.
bool standin_put(const std::string& origin, const std::string& cert_pem, const std::string& path,
                 const std::string& body);

}  // namespace e2e
