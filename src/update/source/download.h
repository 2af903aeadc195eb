#pragma once

// The package download: one GET streamed into one memory mapping that grows with
// the bytes received (never from the announced length, and without copying), its
// pages faulted in ahead of the writes by a thread of its own, a callback per
// received chunk.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "net/http_client.h"
#include "update/source/minisign.h"
#include "update/source/update_source.h"
#include "util/mapped_bytes.h"
#include "util/result.h"
#include "util/thread.h"

namespace zorvik::update {

struct DownloadOptions {
  // Computes BLAKE2b-512 of the body on a thread of its own while the body arrives.
  bool hash_blake2b = false;
  // The most the body may hold. None: half of the machine's physical memory, past
  // which growth would end in the kernel's out-of-memory killer, not a refusal.
  std::optional<std::size_t> max_size;
  // Starts the hashing thread (required when hashing) and the thread that faults
  // pages in (best effort).
  util::ThreadStart start_thread = util::start_thread;
};

struct DownloadedBody {
  util::MappedBytes bytes;
  // BLAKE2b-512 of `bytes`, when asked for: computed on a second thread while the
  // body arrives, over the bytes as they sit in the buffer.
  std::optional<PackageHash> blake2b;
};

// Lead-ins of the download's own failures, each followed by the cause.
inline constexpr std::string_view HASH_THREAD_FAILED = "无法启动校验线程：";
inline constexpr std::string_view PACKAGE_TOO_LARGE = "更新包无法放入内存：";

// GETs `request` and returns the whole body. Failures are the updater's texts:
// the HTTP client's ("error sending request for url (...)", "error decoding response
// body", ...), or "`Download request failed with status: 404 Not Found`" for a
// status outside 200..299 (whose body is not read); and ours: HASH_THREAD_FAILED
// with the system's text (nothing is sent), PACKAGE_TOO_LARGE with the system's
// text or "超过 <max_size> 字节".
util::Result<DownloadedBody> download_to_memory(const net::HttpRequest& request,
                                                const ChunkCallback& on_chunk,
                                                const DownloadOptions& options = {});

}  // namespace zorvik::update
