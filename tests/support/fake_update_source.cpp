/*
 * Plays an update source from memory. The setters store the next answer, package, failure or hook
 * under one mutex; check() builds its offer from that state, and download() copies the package out
 * before reporting chunks. The two call counters are atomic, so they are read without the lock.
 */
#include "support/fake_update_source.h"

#include <algorithm>

#include "update/source/download.h"
#include "update/status.h"

namespace test_support {

using zorvik::update::OfferedUpdate;

FakeUpdateSource::FakeUpdateSource() {
  // Gives a fixed byte pattern that starts 7, 38, 69 and repeats only after 256 bytes, since 31 is
  // odd.
  for (int i = 0; i < 3000; ++i) package_.push_back(static_cast<char>(i * 31 + 7));
}

void FakeUpdateSource::offer(std::string version) {
  std::lock_guard lock(mutex_);
  answer_ = std::optional<std::string>(std::move(version));
}

void FakeUpdateSource::offer_nothing() {
  std::lock_guard lock(mutex_);
  // A success holding an empty optional means no update, which check() keeps apart from a failure.
  answer_ = std::optional<std::string>();
}

void FakeUpdateSource::fail_check(std::string text) {
  std::lock_guard lock(mutex_);
  answer_ = util::err(std::move(text));
}

void FakeUpdateSource::serve(std::string package, std::size_t chunk, bool announce_total) {
  std::lock_guard lock(mutex_);
  package_ = std::move(package);
  chunk_ = chunk;
  announce_total_ = announce_total;
}

void FakeUpdateSource::fail_download(std::string text) {
  std::lock_guard lock(mutex_);
  download_failure_ = std::move(text);
}

void FakeUpdateSource::on_check(std::function<void(int)> hook) {
  std::lock_guard lock(mutex_);
  on_check_ = std::move(hook);
}

util::Result<std::optional<OfferedUpdate>> FakeUpdateSource::check() const {
  const int number = ++checks_;
  std::function<void(int)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = on_check_;
  }
  // Runs without the lock, so the hook may block or call the setters; an answer it sets already
  // applies to this same check.
  if (hook) hook(number);
  std::lock_guard lock(mutex_);
  if (!answer_) return util::err(answer_.error());
  if (!answer_->has_value()) return std::optional<OfferedUpdate>();
  OfferedUpdate offered;
  // The first star opens the Result, the second the optional; both were tested above.
  offered.version = **answer_;
  offered.current_version = std::string(zorvik::update::APP_VERSION);
  offered.notes = "新版本";
  offered.date = util::parse_rfc3339("2025-01-15T08:30:00+08:00").value();
  offered.download_url = net::parse_url("https://127.0.0.1/package").value();
  return std::optional<OfferedUpdate>(std::move(offered));
}

util::Result<zorvik::update::PackageBytes> FakeUpdateSource::download(
    const OfferedUpdate&, const zorvik::update::ChunkCallback& on_chunk,
    const util::ThreadStart& start_thread) const {
  // The body is empty because only the outcome of the start and the join matters here.
  auto helper = start_thread([] {}, {.name = "package hash"});
  if (!helper) {
    return util::err(std::string(zorvik::update::HASH_THREAD_FAILED) + helper.error());
  }
  if (auto joined = helper->join(); !joined) return util::err(std::move(joined).error());
  // Counts downloads that got past the helper thread, including those that then fail with the set
  // text.
  ++downloads_;
  std::string package;
  std::size_t chunk = 0;
  bool announce_total = false;
  {
    std::lock_guard lock(mutex_);
    if (download_failure_) return util::err(*download_failure_);
    package = package_;
    chunk = chunk_;
    announce_total = announce_total_;
  }
  const auto total = announce_total ? std::optional<std::uint64_t>(package.size()) : std::nullopt;
  // A package of 2500 bytes in chunks of 1000 reports 1000, 1000 and 500. The chunk size must be
  // above zero, or offset would never advance.
  for (std::size_t offset = 0; offset < package.size(); offset += chunk) {
    if (on_chunk) on_chunk(std::min(chunk, package.size() - offset), total);
  }
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(package.data()), package.size());
  return zorvik::update::PackageBytes(
      std::make_shared<const util::MappedBytes>(util::MappedBytes::copy_of(bytes).value()));
}

}  // namespace test_support
