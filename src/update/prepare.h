#pragma once

// One preparation: make sure the newest offered release is downloaded and
// verified before anyone asks to install it. One at a time (prepare_lock, first
// come first served); a run that finds a prepared package answers from it at once.
// On success the package is stored, then "zorvik-update-ready" is sent, then the
// lock is given back. Failures: build_updater's text unchanged,
// "检查更新失败：<cause>", "下载或校验失败：<cause>".

#include <functional>
#include <nlohmann/json.hpp>

#include "platform/app.h"
#include "update/events.h"
#include "update/source/http_source.h"
#include "update/update_state.h"
#include "util/result.h"
#include "util/thread.h"

namespace zorvik::update {

// Answers the ready status or the no-update status (an UpdateStatus), or a failure text.
util::Result<nlohmann::json> prepare_update(platform::AppHandle app);

// The same run with its collaborators given: the state, how to build the updater
// (called only once the lock is held and nothing is prepared), the event sink, and
// how the download starts its helper threads.
struct PrepareContext {
  UpdateState& state;
  std::function<util::Result<Updater>()> make_updater;
  EventSink emit;
  util::ThreadStart start_thread = util::start_thread;
};
util::Result<nlohmann::json> prepare_update_with(const PrepareContext& context);

}  // namespace zorvik::update
