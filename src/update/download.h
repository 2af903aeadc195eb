#pragma once

// The package download: one GET streamed into one buffer (sized up front from
// Content-Length when the response announces one, its pages faulted in ahead of
// the writes in large steps by a thread of their own), a callback per received chunk.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "net/http_client.h"
#include "update/minisign.h"
#include "util/result.h"

namespace zorvik::update {

// Called for every data chunk before it is appended: its length and the announced
// total (none when the response announces no readable Content-Length).
using ChunkCallback =
    std::function<void(std::uint64_t chunk_len, std::optional<std::uint64_t> total)>;

struct DownloadedBody {
  std::vector<std::uint8_t> bytes;
  // BLAKE2b-512 of `bytes`, when asked for: computed on a second thread while the
  // body arrives, over the bytes as they sit in the buffer.
  std::optional<PackageHash> blake2b;
};

// GETs `request` and returns the whole body. Failures are the updater's texts:
// the HTTP client's ("error sending request for url (...)", "error decoding response
// body", ...), or "`Download request failed with status: 404 Not Found`" for a
// status outside 200..299 (whose body is not read).
util::Result<DownloadedBody> download_to_memory(const net::HttpRequest& request,
                                                const ChunkCallback& on_chunk,
                                                bool hash_blake2b = false);

}  // namespace zorvik::update
