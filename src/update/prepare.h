#pragma once

// One preparation: make sure the newest offered release is downloaded and
// verified before anyone asks to install it. One at a time (prepare_lock, first
// come first served); a run that finds a prepared package answers from it at once.
// On success the package is stored, then "zorvik-update-ready" is sent, then the
// lock is given back. Answers the ready status or the no-update status, or a
// failure: the source's build failure text unchanged, "检查更新失败：<cause>",
// "下载或校验失败：<cause>". The download's helper threads start through
// `start_thread`.

#include <nlohmann/json.hpp>

#include "update/source/update_source.h"
#include "update/status.h"
#include "update/update_state.h"
#include "util/result.h"
#include "util/thread.h"

namespace zorvik::update {

util::Result<nlohmann::json> prepare_update(const BuiltSource& source, UpdateState& state,
                                            const EventSink& emit,
                                            const util::ThreadStart& start_thread);

}  // namespace zorvik::update
