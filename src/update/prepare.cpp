#include "update/prepare.h"

#include <atomic>
#include <utility>

#include "update/program_state.h"
#include "update/status.h"

namespace zorvik::update {

util::Result<nlohmann::json> prepare_update_with(const PrepareContext& context) {
  // First look: a prepared package answers at once, without the lock.
  if (auto prepared = context.state.snapshot()) {
    return ready_status(prepared->version, prepared->notes);
  }

  // Every exit from here on gives the lock back exactly once (the guard).
  auto guard = context.state.prepare_lock().acquire();

  // Second look: the run that held the lock before may have stored one.
  if (auto prepared = context.state.snapshot()) {
    return ready_status(prepared->version, prepared->notes);
  }

  auto updater = context.make_updater();
  if (!updater) return util::err(std::move(updater).error());

  auto checked = updater->check();
  if (!checked) return util::err("检查更新失败：" + checked.error());
  if (!checked->has_value()) return no_update_status();
  const OfferedUpdate& offered = **checked;

  std::string version = offered.version;
  std::string notes = offered.notes.value_or(std::string());

  std::atomic<std::uint64_t> downloaded{0};
  const ChunkCallback report_download_progress = [&](std::uint64_t chunk_len,
                                                     std::optional<std::uint64_t> total) {
    UpdateProgress progress;
    progress.downloaded = downloaded.fetch_add(chunk_len) + chunk_len;
    progress.total = total;
    progress.version = offered.version;
    context.emit(EVENT_UPDATE_PROGRESS, progress.to_json());
  };
  auto bytes = updater->download(offered, report_download_progress, context.start_thread);
  if (!bytes) return util::err("下载或校验失败：" + bytes.error());

  auto result = ready_status(version, notes);
  // Stored before the event, so a page reacting to it finds the package; the lock
  // is given back only after the event.
  context.state.store(PreparedUpdate{std::move(version), std::move(notes), std::move(*bytes)});
  context.emit(EVENT_UPDATE_READY, result);
  guard.release();
  return result;
}

util::Result<nlohmann::json> prepare_update(platform::AppHandle app) {
  // update_state() is looked up before the lock, as the first look needs it.
  PrepareContext context{update_state(app), [&app] { return build_updater(app); },
                         app_event_sink(app)};
  return prepare_update_with(context);
}

}  // namespace zorvik::update
