#pragma once

// An in-memory update source for the actions' tests: it offers what the test sets
// and hands over its package in chunks of a set size, with hooks where a test
// meets a run (to wait for it, or to raise inside it). No sockets.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "update/source/update_source.h"

namespace test_support {

class FakeUpdateSource final : public zorvik::update::UpdateSource {
 public:
  // Offers "0.3.0" with the notes "新版本" and the date 2025-01-15T08:30:00+08:00;
  // its package is 3000 bytes in chunks of 1000, the total announced.
  FakeUpdateSource();

  // What the next checks answer: the offer (with the notes and date above), no
  // offer, or a failure text.
  void offer(std::string version);
  void offer_nothing();
  void fail_check(std::string text);
  // The next downloads hand over these bytes, or fail with this text after the
  // helper thread started.
  void serve(std::string package, std::size_t chunk, bool announce_total);
  void fail_download(std::string text);
  // Called at the start of each check with its number (from 1).
  void on_check(std::function<void(int check)> hook);

  int checks() const { return checks_; }
  int downloads() const { return downloads_; }

  // The form the actions take it in.
  static zorvik::update::BuiltSource built(const std::shared_ptr<FakeUpdateSource>& fake) {
    return std::shared_ptr<const zorvik::update::UpdateSource>(fake);
  }

  util::Result<std::optional<zorvik::update::OfferedUpdate>> check() const override;
  // Starts one helper thread through `start_thread`, as the real download does; a
  // refusal fails it with the download's text, before anything is handed over.
  util::Result<zorvik::update::PackageBytes> download(
      const zorvik::update::OfferedUpdate& update, const zorvik::update::ChunkCallback& on_chunk,
      const util::ThreadStart& start_thread) const override;

 private:
  mutable std::mutex mutex_;
  util::Result<std::optional<std::string>> answer_ = std::optional<std::string>("0.3.0");
  std::string package_;
  std::size_t chunk_ = 1000;
  bool announce_total_ = true;
  std::optional<std::string> download_failure_;
  std::function<void(int)> on_check_;
  mutable std::atomic<int> checks_{0};
  mutable std::atomic<int> downloads_{0};
};

}  // namespace test_support
