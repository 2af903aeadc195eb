#include "update/prepare.h"

#include <atomic>
#include <utility>

#include "update/check.h"
#include "update/status.h"

namespace zorvik::update {

util::Result<nlohmann::json> prepare_update(const BuiltSource& source, UpdateState& state,
                                            const EventSink& emit,
                                            const util::ThreadStart& start_thread) {
  // First look: a prepared package answers at once, without the lock.
  if (auto prepared = state.snapshot()) return ready_status(prepared->version, prepared->notes);

  // Every exit from here on gives the lock back exactly once (the guard).
  auto guard = state.prepare_lock().acquire();

  // Second look: the run that held the lock before may have stored one.
  if (auto prepared = state.snapshot()) return ready_status(prepared->version, prepared->notes);

  auto checked = offered_update(source);
  if (!checked) return util::err(std::move(checked).error());
  if (!checked->has_value()) return no_update_status();
  const OfferedUpdate& offered = **checked;

  std::atomic<std::uint64_t> downloaded{0};
  const ChunkCallback report_download_progress = [&](std::uint64_t chunk_len,
                                                     std::optional<std::uint64_t> total) {
    UpdateProgress progress;
    progress.downloaded = downloaded.fetch_add(chunk_len) + chunk_len;
    progress.total = total;
    progress.version = offered.version;
    emit(EVENT_UPDATE_PROGRESS, progress.to_json());
  };
  auto bytes = (*source)->download(offered, report_download_progress, start_thread);
  if (!bytes) return util::err("下载或校验失败：" + bytes.error());

  std::string notes = offered.notes.value_or(std::string());
  auto result = ready_status(offered.version, notes);
  // Stored before the event, so a page reacting to it finds the package; the lock
  // is given back only after the event.
  state.store(PreparedUpdate{offered.version, std::move(notes), std::move(*bytes)});
  emit(EVENT_UPDATE_READY, result);
  guard.release();
  return result;
}

}  // namespace zorvik::update
