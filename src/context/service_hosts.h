#pragma once

// The hosts whose pages may call the program's commands. The data-sync start pages
// live on the three back-office hosts, so the sync table and the access table must
// both take them from here.

#include <string>
#include <string_view>

#include "build_settings.h"

namespace zorvik::context {

inline constexpr std::string_view SERVICE_APEX_HOST = build_settings::SERVICE_APEX;
inline constexpr std::string_view SERVICE_WWW_PREFIX = "www.";

inline constexpr std::string_view DOUYIN_HOST = "creator.douyin.com";
inline constexpr std::string_view XHS_HOST = "pro.xiaohongshu.com";
inline constexpr std::string_view GZH_HOST = "mp.weixin.qq.com";

inline std::string service_www_host() {
  return std::string(SERVICE_WWW_PREFIX) + std::string(SERVICE_APEX_HOST);
}

}  // namespace zorvik::context
