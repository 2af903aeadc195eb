/*
 * Wraps POSIX threads so that a refused start or join is reported as a Result. start_thread packs
 * the body and the name into a StartBlock on the heap and hands it to run_body, which names the
 * thread, runs the body and frees the block. A Thread holds the duty to join or detach: joinable_
 * is true while that duty is open, and a move passes it on.
 */
#include "util/thread.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "util/os_error.h"

namespace util {

namespace {

using Body = std::function<void()>;

struct StartBlock {
  Body body;
  std::string name;
};

void* run_body(void* raw) {
  const std::unique_ptr<StartBlock> start(static_cast<StartBlock*>(raw));
  if (!start->name.empty()) {
    // Linux refuses a name longer than 15 bytes outright, so it is cut here rather than lost.
    const std::string os_name = start->name.substr(0, 15);
    (void)pthread_setname_np(pthread_self(), os_name.c_str());
  }
  start->body();
  return nullptr;
}

}  // namespace

Thread::Thread(Thread&& other) noexcept
    : handle_(other.handle_), joinable_(std::exchange(other.joinable_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    (void)join();  // as the destructor does
    handle_ = other.handle_;
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

// A refused wait has nowhere to go from here; an owner that must know joins first.
Thread::~Thread() { (void)join(); }

Result<void> Thread::join() {
  if (!joinable_) return {};
  joinable_ = false;
  const int error = pthread_join(handle_, nullptr);
  if (error != 0) return err(os_error_text(error));
  return {};
}

void Thread::detach() {
  if (!joinable_) return;
  joinable_ = false;
  (void)pthread_detach(handle_);
}

void join_or_abort(Thread& thread, std::string_view what) {
  const Result<void> joined = thread.join();
  if (joined) return;
  const std::string line = "failed to join on " + std::string(what) + ": " + joined.error() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::abort();
}

Result<Thread> start_thread(Body body, const ThreadOptions& options) {
  pthread_attr_t attr;
  int error = pthread_attr_init(&attr);
  if (error != 0) return err(os_error_text(error));
  // An error here skips pthread_create but still reaches the cleanup below.
  if (options.stack_size != 0) error = pthread_attr_setstacksize(&attr, options.stack_size);
  auto start = std::make_unique<StartBlock>(StartBlock{std::move(body), options.name});
  pthread_t handle{};
  // `start` keeps the block until creation succeeds. The thread may have freed it before release()
  // runs, which only drops the pointer.
  if (error == 0) error = pthread_create(&handle, &attr, run_body, start.get());
  pthread_attr_destroy(&attr);
  if (error != 0) return err(os_error_text(error));  // `start` releases the body unrun
  (void)start.release();                             // the thread owns it now
  return Thread(handle);
}

Result<void> start_detached(const ThreadStart& start, Body body, const ThreadOptions& options) {
  auto thread = start(std::move(body), options);
  if (!thread) return err(std::move(thread).error());
  // Otherwise the Thread's destructor would wait here for the body to end.
  thread->detach();
  return {};
}

}  // namespace util
