#include "update/check.h"

#include "update/status.h"

namespace zorvik::update {

util::Result<nlohmann::json> check_update_with(
    const UpdateState& state, const std::function<util::Result<Updater>()>& make_updater) {
  const std::optional<PreparedUpdate> prepared = state.snapshot();

  auto updater = make_updater();
  if (!updater) return util::err(std::move(updater).error());

  auto checked = updater->check();
  if (!checked) return util::err("检查更新失败：" + checked.error());
  if (!checked->has_value()) return no_update_status();

  const OfferedUpdate& offered = **checked;
  const bool ready = prepared && prepared->version == offered.version;
  return check_status(ready, offered.current_version, offered.version, offered.notes, offered.date);
}

}  // namespace zorvik::update
