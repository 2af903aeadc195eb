/*
 * Gathers the fixed values that start-up, the main window and its watcher share: window looks, the
 * polling interval, thread stack sizes and failure texts.
 */
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "platform/app.h"

namespace zorvik::shell {

// Appended to the base address as plain text, so the slash here is the only separator: a base
// ending in one would give "//workspace".
inline constexpr std::string_view WORKSPACE_PATH = "/workspace";

inline constexpr std::string_view LOGIN_WINDOW_TITLE = "Zorvik · 登录";
inline constexpr platform::LogicalSize LOGIN_WINDOW_SIZE{880.0, 660.0};
inline constexpr std::string_view WORKSPACE_WINDOW_TITLE = "Zorvik · 在线经营企业";
inline constexpr platform::LogicalSize WORKSPACE_WINDOW_SIZE{1280.0, 860.0};

// Slept before each pass, the first included, so the hidden window waits at least this long to be
// shown.
inline constexpr std::chrono::milliseconds WINDOW_MODE_POLL_INTERVAL{400};

// 8,388,608 bytes; CONTEXT_THREAD_START_MESSAGE spells the size out and must change with it.
inline constexpr std::size_t CONTEXT_THREAD_STACK_SIZE = 8 * 1024 * 1024;
// The start-up update thread and the window-mode watcher.
inline constexpr std::size_t STANDARD_THREAD_STACK_SIZE = 2 * 1024 * 1024;
inline constexpr std::string_view CONTEXT_THREAD_NAME = "generated app context is created";
inline constexpr std::string_view CONTEXT_FAILURE_LINE =
    "fatal failure while creating the generated app context\n";

inline constexpr std::string_view START_FAILURE_MESSAGE = "Zorvik 桌面端启动失败";
inline constexpr std::string_view INVALID_START_URL_MESSAGE = "无效的起始地址";
inline constexpr std::string_view CONTEXT_THREAD_START_MESSAGE =
    "unable to create thread with 8MiB stack";
inline constexpr std::string_view SPAWN_FAILURE_MESSAGE = "failed to spawn thread";

}  // namespace zorvik::shell
