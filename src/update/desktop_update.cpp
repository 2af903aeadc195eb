#include "update/desktop_update.h"

#include "update/check.h"
#include "update/install.h"
#include "update/prepare.h"
#include "update/program_state.h"

namespace zorvik::update {

util::Result<nlohmann::json> desktop_update(platform::AppHandle app, std::string action) {
  // Exact byte comparison: no trimming, no case folding.
  if (action == "check") {
    return check_update_with(update_state(app), [&app] { return build_updater(app); });
  }
  if (action == "prepare") return prepare_update(std::move(app));
  if (action == "install") return install_update(app);
  return util::err("未知的更新动作：" + action);
}

}  // namespace zorvik::update
