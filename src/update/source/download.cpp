#include "update/source/download.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <string>

#include "net/content_length.h"

namespace zorvik::update {

namespace {

// The room taken for the first bytes. After that the room doubles whenever it is
// full, so it never runs further ahead of the bytes received than they are long;
// an announced length caps the doubling once the bytes reach it, so an honest
// announcement ends with room for exactly the package.
constexpr std::size_t FIRST_ROOM = std::size_t{1} << 20;
// Pages of the buffer are faulted in up to this far ahead of the writes, this much
// per system call, on a thread of their own: zeroing and accounting a fresh page costs
// about as much as receiving it, so the downloading thread must not do it. The window
// bounds how far memory use runs ahead of the bytes received.
constexpr std::size_t PREFAULT_AHEAD = std::size_t{16} << 20;
constexpr std::size_t PREFAULT_STEP = std::size_t{4} << 20;
// The hasher is woken once this much is waiting, not per chunk: a chunk is ~16 KiB,
// and a wake-up per chunk costs the downloading thread a system call each time and,
// on a busy machine, a context switch. It catches up on the rest when drained.
constexpr std::size_t HASH_WAKE_STEP = std::size_t{1} << 20;
// ... and hashes at most this much between two looks at whether the buffer is about
// to move, which is how long a move waits for it.
constexpr std::size_t HASH_STEP = std::size_t{256} << 10;
#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;
#endif

std::size_t half_the_physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(pages) / 2 * static_cast<std::size_t>(page);
}

// A thread of its own that works on the download buffer while the bytes arrive, and
// the state both helpers share under one lock. The thread reads the whole object:
// it must not move once started, and the derived destructor stops the thread first.
class BufferWorker {
 public:
  BufferWorker() = default;
  BufferWorker(const BufferWorker&) = delete;
  BufferWorker& operator=(const BufferWorker&) = delete;

  util::Result<void> start(const util::ThreadStart& start_thread, std::string name) {
    auto started = start_thread([this] { run(); }, {.name = std::move(name)});
    if (!started) return util::err(std::move(started).error());
    worker_ = std::move(started).value();
    return util::Ok{};
  }

 protected:
  ~BufferWorker() = default;
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    // The thread reads this object, which goes once stop() returns: with the wait
    // refused, nothing that follows would be safe.
    util::join_or_abort(worker_, "a download helper thread");
  }
  virtual void run() = 0;

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;
  bool busy_ = false;
  bool waiting_ = false;
  bool stopping_ = false;
  util::Thread worker_;
};

// Hashes the download buffer from its start up to what has been written so far,
// taking whatever has arrived at each wake-up (few of them).
class BackgroundHasher final : public BufferWorker {
 public:
  ~BackgroundHasher() { stop(); }

  // The buffer now starts at `base` and holds `end` bytes (which ends a pause).
  void advance(const std::uint8_t* base, std::size_t end) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      base_ = base;
      end_ = end;
      paused_ = false;
      wake = waiting_ && end_ - done_ >= HASH_WAKE_STEP;
    }
    if (wake) work_.notify_all();
  }

  // Returns once the thread no longer reads the buffer, which may then move; the
  // next advance() lets it go on.
  void pause() {
    std::unique_lock lock(mutex_);
    paused_ = true;
    idle_.wait(lock, [this] { return !busy_; });
  }

  // Waits until everything written so far is hashed, and gives the hash.
  PackageHash finish() {
    std::unique_lock lock(mutex_);
    paused_ = false;
    draining_ = true;
    work_.notify_all();
    idle_.wait(lock, [this] { return done_ == end_ && !busy_; });
    draining_ = false;
    return hasher_.finish();
  }

 private:
  void run() override {
    std::unique_lock lock(mutex_);
    while (true) {
      waiting_ = true;
      work_.wait(lock, [this] {
        return stopping_ ||
               (!paused_ && (end_ - done_ >= HASH_WAKE_STEP || (draining_ && end_ > done_)));
      });
      waiting_ = false;
      if (stopping_) return;
      // Whatever is waiting, a step at a time, looking for a pause between steps.
      while (!paused_ && !stopping_ && done_ < end_) {
        const std::span<const std::uint8_t> range(base_ + done_, std::min(end_ - done_, HASH_STEP));
        busy_ = true;
        lock.unlock();
        hasher_.update(range);
        lock.lock();
        busy_ = false;
        done_ += range.size();
      }
      idle_.notify_all();
    }
  }

  const std::uint8_t* base_ = nullptr;
  std::size_t end_ = 0;
  std::size_t done_ = 0;
  bool paused_ = false;
  bool draining_ = false;
  PackageHasher hasher_;
};

// Faults in the pages of the download buffer a window ahead of the writes (best
// effort: a page the writer reaches first faults in as usual).
class BackgroundPrefaulter final : public BufferWorker {
 public:
  ~BackgroundPrefaulter() { stop(); }

  // The buffer at `base` has room for `capacity` bytes and holds `written`. Cheap
  // unless the window has to move: once per PREFAULT_STEP of writes.
  void advance(const std::uint8_t* base, std::size_t capacity, std::size_t written) {
    if (base == asked_base_ &&
        (asked_end_ == capacity || written + PREFAULT_AHEAD < asked_end_ + PREFAULT_STEP))
      return;
    const std::size_t end = std::min(capacity, written + PREFAULT_AHEAD);
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (base != base_) {
        // A new buffer: what is written is in place already.
        base_ = base;
        done_ = written;
      }
      target_ = std::max(end, done_);
      wake = waiting_ && done_ < target_;
    }
    asked_base_ = base;
    asked_end_ = end;
    if (wake) work_.notify_all();
  }

  // Returns once the thread no longer touches the buffer, which may then move.
  void pause() {
    std::unique_lock lock(mutex_);
    target_ = done_;
    idle_.wait(lock, [this] { return !busy_; });
    base_ = nullptr;
    asked_base_ = nullptr;
  }

 private:
  void run() override {
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    std::unique_lock lock(mutex_);
    while (true) {
      waiting_ = true;
      work_.wait(lock, [this] { return stopping_ || done_ < target_; });
      waiting_ = false;
      if (stopping_) return;
      const std::size_t from = done_;
      const std::size_t to = std::min(target_, done_ + PREFAULT_STEP);
      const auto base = reinterpret_cast<std::uintptr_t>(base_);
      busy_ = true;
      lock.unlock();
      const std::uintptr_t first = (base + from + page - 1) / page * page;
      const std::uintptr_t last = (base + to) / page * page;
      if (last > first)
        (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
      lock.lock();
      busy_ = false;
      done_ = std::max(done_, to);
      idle_.notify_all();
    }
  }

  const std::uint8_t* base_ = nullptr;
  std::size_t done_ = 0;    // faulted in (or written) up to here
  std::size_t target_ = 0;  // asked for up to here
  // The writer's own view, read without the lock: what it asked for last.
  const std::uint8_t* asked_base_ = nullptr;
  std::size_t asked_end_ = 0;
};

class MemorySink final : public net::HttpSink {
 public:
  MemorySink(const ChunkCallback& on_chunk, std::size_t max_size)
      : on_chunk_(on_chunk), max_size_(max_size) {}

  util::Result<void> start_hasher(const util::ThreadStart& start_thread) {
    auto started = hasher_.emplace().start(start_thread, "package hash");
    if (!started) hasher_.reset();
    return started;
  }

  // Without the thread the pages fault in as the bytes are written.
  void start_prefaulter(const util::ThreadStart& start_thread) {
    if (!prefaulter_.emplace().start(start_thread, "package pages")) prefaulter_.reset();
  }

  bool on_head(const net::HttpResponseHead& head) override {
    if (head.status < 200 || head.status > 299) {
      failed_status_ = head.status;
      return false;
    }
    if (auto value = head.header("Content-Length")) total_ = net::parse_content_length(*value);
    return true;
  }

  bool on_data(std::span<const std::uint8_t> chunk) override {
    // Exceptions must not unwind through libcurl: carry them past it.
    try {
      if (on_chunk_) on_chunk_(chunk.size(), total_);
      if (chunk.size() > max_size_ - buffer_.size()) {
        failure_text_ =
            std::string(PACKAGE_TOO_LARGE) + "超过 " + std::to_string(max_size_) + " 字节";
        return false;
      }
      if (chunk.size() > buffer_.capacity() - buffer_.size()) {
        if (auto grown = grow(buffer_.size() + chunk.size()); !grown) {
          failure_text_ = std::string(PACKAGE_TOO_LARGE) + grown.error();
          return false;
        }
      }
      buffer_.append(chunk);
      if (prefaulter_) prefaulter_->advance(buffer_.data(), buffer_.capacity(), buffer_.size());
      if (hasher_) hasher_->advance(buffer_.data(), buffer_.size());
      return true;
    } catch (...) {
      failure_ = std::current_exception();
      return false;
    }
  }

  // Ends the threads that read or touch the buffer.
  std::optional<PackageHash> finish() {
    prefaulter_.reset();
    if (!hasher_) return std::nullopt;
    return hasher_->finish();
  }

  std::optional<long> failed_status_;
  std::optional<std::uint64_t> total_;
  util::MappedBytes buffer_;
  // After the buffer: they stop before it goes.
  std::optional<BackgroundHasher> hasher_;
  std::optional<BackgroundPrefaulter> prefaulter_;
  std::exception_ptr failure_;
  std::optional<std::string> failure_text_;

 private:
  // Room for `needed` bytes (at most max_size_) and usually more.
  util::Result<void> grow(std::size_t needed) {
    std::size_t room = std::max(buffer_.capacity() * 2, FIRST_ROOM);
    if (total_ && *total_ >= needed)
      room = static_cast<std::size_t>(std::min<std::uint64_t>(room, *total_));
    room = std::max(needed, std::min(room, max_size_));
    return buffer_.reserve(room, [this] {
      // The buffer is about to move: no other thread may touch it meanwhile.
      if (prefaulter_) prefaulter_->pause();
      if (hasher_) hasher_->pause();
    });
  }

  const ChunkCallback& on_chunk_;
  const std::size_t max_size_;
};

std::string status_text(long status) {
  const auto phrase = net::reason_phrase(status);
  return std::to_string(status) + " " +
         (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

}  // namespace

util::Result<DownloadedBody> download_to_memory(const net::HttpRequest& request,
                                                const ChunkCallback& on_chunk,
                                                const DownloadOptions& options) {
  MemorySink sink(on_chunk, options.max_size.value_or(half_the_physical_memory()));
  if (options.hash_blake2b) {
    if (auto started = sink.start_hasher(options.start_thread); !started)
      return util::err(std::string(HASH_THREAD_FAILED) + started.error());
  }
  sink.start_prefaulter(options.start_thread);
  auto result = net::http_get(request, sink);
  if (sink.failure_) std::rethrow_exception(sink.failure_);
  if (sink.failure_text_) return util::err(std::move(*sink.failure_text_));
  if (!result) return util::err(result.error().to_string());
  if (sink.failed_status_) {
    return util::err("`Download request failed with status: " + status_text(*sink.failed_status_) +
                     "`");
  }
  DownloadedBody body;
  body.blake2b = sink.finish();
  sink.buffer_.shrink_to_fit();
  body.bytes = std::move(sink.buffer_);
  return body;
}

}  // namespace zorvik::update
