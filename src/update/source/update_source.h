#pragma once

// The one seam between the update actions and the update service: a check that says
// which release is offered, and the download of its package, verified. The program
// builds one source per run (the HTTP source, http_source.h); tests use an
// in-memory one.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/url.h"
#include "update/source/minisign.h"
#include "util/mapped_bytes.h"
#include "util/result.h"
#include "util/rfc3339.h"
#include "util/thread.h"

namespace zorvik::update {

// A verified package, shared immutably: copies share one buffer (the download's
// own, handed over without a copy).
using PackageBytes = std::shared_ptr<const util::MappedBytes>;

// Called for every data chunk before it is kept: its length and the announced total
// (none when the response announces no readable Content-Length).
using ChunkCallback =
    std::function<void(std::uint64_t chunk_len, std::optional<std::uint64_t> total)>;

// What a check that offers a newer release hands on.
struct OfferedUpdate {
  std::string version;          // canonical text, leading 'v's gone
  std::string current_version;  // the running version, same form
  std::optional<std::string> notes;
  std::optional<util::DateTime> date;
  net::Url download_url;
  DecodedSignature signature = util::err(std::string());
};

class UpdateSource {
 public:
  virtual ~UpdateSource() = default;

  // None: no release newer than the running one. Failure texts are the source's
  // own, without the actions' lead-in ("检查更新失败：").
  virtual util::Result<std::optional<OfferedUpdate>> check() const = 0;

  // The offered package, verified, with `on_chunk` called per received chunk and
  // helper threads started through `start_thread`. Failure texts without the
  // lead-in ("下载或校验失败：").
  virtual util::Result<PackageBytes> download(const OfferedUpdate& update,
                                              const ChunkCallback& on_chunk,
                                              const util::ThreadStart& start_thread) const = 0;
};

// The run's source, or the text its build failed with, which every action answers.
using BuiltSource = util::Result<std::shared_ptr<const UpdateSource>>;

}  // namespace zorvik::update
