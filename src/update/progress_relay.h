#pragma once

// Carries a download's progress events from the downloading thread to the pages.
// The downloading thread only records the chunk's counts (no JSON, no allocation
// beyond the record list's growth, no system call for most chunks); a thread of the
// relay's own builds each `UpdateProgress` and emits it, one event per record, in
// the order reported. It gathers records for a short while before it emits them, so
// the pages get them in bursts and the event loop is woken once per burst, not once
// per chunk. Nothing the sink or the pages do can hold the download back.
//
// When the thread cannot start, report() emits on the caller's thread instead.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "update/events.h"

namespace zorvik::update {

class ProgressRelay {
 public:
  ProgressRelay(EventSink sink, std::string version);
  // Emits whatever is still recorded, then stops the thread.
  ~ProgressRelay();
  ProgressRelay(const ProgressRelay&) = delete;
  ProgressRelay& operator=(const ProgressRelay&) = delete;

  // One "zorvik-update-progress" event, for `downloaded` bytes so far of `total`.
  void report(std::uint64_t downloaded, std::optional<std::uint64_t> total);

  // Returns once every event reported so far has been handed to the sink.
  void flush();

 private:
  struct Record {
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
  };

  void run();
  void emit(const Record& record) const;

  EventSink sink_;
  const std::string version_;

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::vector<Record> pending_;
  bool sleeping_ = false;  // waiting for a first record, not gathering
  bool emitting_ = false;  // records taken and not yet all handed to the sink
  bool flushing_ = false;
  bool stopping_ = false;
  std::thread worker_;  // last: starts once the members above exist
};

}  // namespace zorvik::update
