#include "update/progress_relay.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "update/status.h"

namespace zorvik::update {

namespace {

// How long records gather before they go out: far below what anyone notices on a
// progress bar, and long enough for a fast download's chunks (~16 KiB each, tens of
// microseconds apart) to go out together.
constexpr auto GATHER = std::chrono::milliseconds(2);
// A burst this large goes out without waiting for the rest of the window.
constexpr std::size_t BURST = 256;

}  // namespace

ProgressRelay::ProgressRelay(EventSink sink, std::string version)
    : sink_(std::move(sink)), version_(std::move(version)) {
  pending_.reserve(BURST);
  try {
    worker_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread: report() emits on the downloading thread, as it would without a relay.
  }
}

ProgressRelay::~ProgressRelay() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  worker_.join();
}

void ProgressRelay::report(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  if (!worker_.joinable()) {
    emit(Record{downloaded, total});
    return;
  }
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(Record{downloaded, total});
    wake = sleeping_ || pending_.size() == BURST;
  }
  if (wake) work_.notify_all();
}

void ProgressRelay::flush() {
  if (!worker_.joinable()) return;
  std::unique_lock lock(mutex_);
  flushing_ = true;
  work_.notify_all();
  idle_.wait(lock, [this] { return pending_.empty() && !emitting_; });
  flushing_ = false;
}

void ProgressRelay::run() {
  std::vector<Record> taken;
  taken.reserve(BURST);
  std::unique_lock lock(mutex_);
  while (true) {
    sleeping_ = true;
    work_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    sleeping_ = false;
    if (pending_.empty()) return;  // stopping, and nothing left to emit
    work_.wait_for(lock, GATHER,
                   [this] { return stopping_ || flushing_ || pending_.size() >= BURST; });
    taken.swap(pending_);
    emitting_ = true;
    lock.unlock();
    for (const Record& record : taken) emit(record);
    taken.clear();
    lock.lock();
    emitting_ = false;
    if (pending_.empty()) idle_.notify_all();
  }
}

void ProgressRelay::emit(const Record& record) const {
  // Like an emitter error, a failure to build or send one event is dropped and the
  // download goes on; it must not end this thread with records still waiting.
  try {
    UpdateProgress progress;
    progress.downloaded = record.downloaded;
    progress.total = record.total;
    progress.version = version_;
    sink_(EVENT_UPDATE_PROGRESS, progress.to_json());
  } catch (...) {
  }
}

}  // namespace zorvik::update
