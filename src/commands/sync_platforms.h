#pragma once

// The outside back offices that the data-sync window can open.

#include <array>
#include <string_view>

namespace zorvik::commands {

struct SyncPlatform {
  std::string_view key;        // the `platform` argument that selects the row
  std::string_view start_url;  // absolute https address; parsed only when a window is built
};

// The hosts are the access table's (context/service_hosts.h); a test holds the two
// together.
inline constexpr std::array<SyncPlatform, 3> SYNC_PLATFORMS{{
    {"douyin", "https://creator.douyin.com/creator-micro/home"},
    {"xhs", "https://pro.xiaohongshu.com/"},
    {"gzh", "https://mp.weixin.qq.com/"},
}};

}  // namespace zorvik::commands
