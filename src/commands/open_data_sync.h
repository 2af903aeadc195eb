#pragma once

// The command that opens the data-sync window "sync" on an outside back office,
// or sends the open one there.

#include <span>
#include <string>
#include <string_view>

#include "commands/sync_platforms.h"
#include "context/window_labels.h"
#include "platform/app.h"
#include "util/result.h"

namespace zorvik::commands {

using context::SYNC_WINDOW_LABEL;
inline constexpr std::string_view SYNC_WINDOW_TITLE =
    "Zorvik · 数据同步（登录平台后台后点蓝色悬浮按钮）";
inline constexpr platform::LogicalSize SYNC_WINDOW_SIZE{1200.0, 860.0};
inline constexpr std::string_view UNSUPPORTED_PLATFORM_MESSAGE = "不支持的平台：";
inline constexpr std::string_view URL_PARSE_FAILED_MESSAGE = "地址解析失败: ";

// "opened" (a new sync window) or "navigated" (the open one re-targeted); the error
// is the text the calling page is rejected with. Runs on the event-loop thread.
util::Result<std::string> open_data_sync(platform::AppHandle app, std::string platform);

// The same over another platform table (tests use tables the build never ships).
util::Result<std::string> open_data_sync_in(const platform::AppHandle& app,
                                            std::string_view platform,
                                            std::span<const SyncPlatform> table);

}  // namespace zorvik::commands
