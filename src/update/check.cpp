/*
 * Asks the source for an offered release and turns the answer into a status; a source that could
 * not be built fails before any check is made.
 */
#include "update/check.h"

#include "update/status.h"

namespace zorvik::update {

util::Result<std::optional<OfferedUpdate>> offered_update(const BuiltSource& source) {
  if (!source) return util::err(source.error());
  auto checked = (*source)->check();
  if (!checked) return util::err("检查更新失败：" + checked.error());
  return std::move(checked).value();
}

util::Result<nlohmann::json> check_update(const BuiltSource& source, const UpdateState& state) {
  const std::optional<PreparedUpdate> prepared = state.snapshot();
  auto checked = offered_update(source);
  if (!checked) return util::err(std::move(checked).error());
  if (!checked->has_value()) return no_update_status();

  const OfferedUpdate& offered = **checked;
  // Ready means this very version is prepared: with 1.2.0 prepared, an offer of 1.2.0 is ready and
  // one of 1.3.0 is not.
  const bool ready = prepared && prepared->version == offered.version;
  return check_status(ready, offered.current_version, offered.version, offered.notes, offered.date);
}

}  // namespace zorvik::update
