#pragma once

// The outside back offices that the data-sync window can open.

#include <array>
#include <cstddef>
#include <string_view>

#include "context/service_hosts.h"

namespace zorvik::commands {

struct SyncPlatform {
  std::string_view key;        // the `platform` argument that selects the row
  std::string_view start_url;  // absolute https address; parsed only when a window is built
};

namespace detail {

// "https://" + host + path, formed at compile time so that the hosts have one
// source (service_hosts.h), shared with the access table.
template <const std::string_view& Host, const std::string_view& Path>
struct HttpsAddress {
  static constexpr std::string_view SCHEME = "https://";
  static constexpr auto TEXT = [] {
    std::array<char, SCHEME.size() + Host.size() + Path.size()> out{};
    std::size_t at = 0;
    for (std::string_view part : {SCHEME, Host, Path}) {
      for (char c : part) out[at++] = c;
    }
    return out;
  }();
  static constexpr std::string_view VALUE{TEXT.data(), TEXT.size()};
};

inline constexpr std::string_view DOUYIN_START_PATH = "/creator-micro/home";
inline constexpr std::string_view ROOT_PATH = "/";

}  // namespace detail

inline constexpr std::array<SyncPlatform, 3> SYNC_PLATFORMS{{
    {"douyin", detail::HttpsAddress<context::DOUYIN_HOST, detail::DOUYIN_START_PATH>::VALUE},
    {"xhs", detail::HttpsAddress<context::XHS_HOST, detail::ROOT_PATH>::VALUE},
    {"gzh", detail::HttpsAddress<context::GZH_HOST, detail::ROOT_PATH>::VALUE},
}};

}  // namespace zorvik::commands
