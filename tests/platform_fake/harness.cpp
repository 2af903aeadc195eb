/*
 * Drives a real application from a test thread while its event loop runs on a second thread. The
 * constructor builds the application on the fake engine, starts the loop and waits for it with
 * drain(); the destructor ends the loop and joins it. A page call becomes message text, runs as a
 * task on the engine's queue and is answered through a promise whose future the test holds.
 * Closing, navigating and ending a web process are queued the same way, while the plain getters
 * and setters go straight to the backend.
 */
#include "platform_fake/harness.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/app_core.h"
#include "platform_fake/fake_backend.h"
#include "util/base64.h"

namespace platform::fake {

// The loop thread keeps a raw pointer to this object, so it must stay at one address and outlive
// that thread. ~Harness joins the thread before these members are destroyed.
struct Harness::Impl {
  FakeBackend* backend = nullptr;  // owned by the application
  std::optional<Application> application;
  AppHandle handle;
  std::thread loop;
  mutable std::mutex exit_mutex;
  std::condition_variable exit_cv;
  std::optional<int> exit_status;

  // post() calls this on the test's thread when the call is made, so a label unknown at that
  // moment stays 0 even if its window appears before the task runs.
  WindowId id_of(std::string_view label) const {
    const auto entry = core_of(handle).find_label(label);
    return entry ? entry->id : 0;  // 0 is never given out: the core drops the message
  }

  // `body` makes the message from the document token it is to carry: `token`, or the
  // one of the document on show when the message arrives.
  using Body = std::function<std::string(const std::string& token)>;
  // The returned future ends in one of three ways: it gets an Answer, it stays pending, or it
  // throws std::future_error because the reply was destroyed without being called. post_head() and
  // post_raw() turn the last two into nullopt.
  std::future<Answer> post(std::string_view label, Body body,
                           std::optional<std::string> token = std::nullopt, bool complete = true) {
    auto answer = std::make_shared<std::promise<Answer>>();
    auto result = answer->get_future();
    auto reply = [answer](std::string text) {
      Answer out;
      // With exceptions off, text that is not JSON gives a discarded value, for which is_object()
      // is false. Such text is kept whole in value, with ok false and call null.
      const auto parsed = nlohmann::json::parse(text, nullptr, false);
      if (parsed.is_object() && parsed.contains("ok")) {
        out.ok = parsed["ok"] == true;
        out.call = parsed.value("call", nlohmann::json());
        out.value = out.ok ? parsed.value("value", nlohmann::json())
                           : parsed.value("error", nlohmann::json());
      } else {
        out.value = text;
      }
      // A promise takes one value, so a second reply to the same call throws here. Aborting makes
      // the double answer fail the run at once instead of throwing into the loop.
      try {
        answer->set_value(std::move(out));
      } catch (const std::future_error&) {
        std::fputs("fake harness: a page call was answered twice\n", stderr);
        std::abort();
      }
    };
    // The reply moves into the task, so once post() returns, the task and the copies made from it
    // are the promise's only owners. When the last of them goes unanswered, the promise breaks and
    // the waiting test learns of the drop.
    backend->post_task([backend = backend, label = std::string(label), id = id_of(label),
                        body = std::move(body), token = std::move(token), complete,
                        reply = std::move(reply)](EngineEvents& events) {
      // The current token is read here, on the loop, so a navigation queued before this call has
      // already changed the document. A token passed in explicitly is used as it is.
      BridgeMessage message{body(token.value_or(backend->token(label))), complete};
      events.on_bridge_message(id, std::move(message), reply);
    });
    return result;
  }
  std::future<Answer> post_raw(std::string_view label, std::string raw, bool complete) {
    return post(
        label, [raw = std::move(raw)](const std::string&) { return raw; }, std::nullopt, complete);
  }
  // The key is read now, but the text is put together only when post() supplies the token on the
  // loop.
  Body call(std::string command, ArgsBody args) const {
    return [key = core_of(handle).invoke_key(), command = std::move(command),
            args = std::move(args)](const std::string& token) {
      return bridge_body(token, key, command, args);
    };
  }
};

Harness::Harness(Builder builder, PlatformContext context) : impl_(std::make_unique<Impl>()) {
  auto backend = std::make_unique<FakeBackend>();
  // The pointer has to be taken before build() receives ownership of the backend.
  impl_->backend = backend.get();
  auto built = builder.build(std::move(context), std::move(backend));
  if (!built) {
    std::fprintf(stderr, "fake harness: the application could not be built: %s\n",
                 built.error().c_str());
    std::abort();
  }
  impl_->application.emplace(std::move(built).value());
  impl_->handle = impl_->application->handle();
  impl_->loop = std::thread([impl = impl_.get()] {
    const int status = impl->application->run();
    {
      // Storing the status under the mutex keeps wait_exit() from missing the wake-up between its
      // check and its sleep.
      std::lock_guard lock(impl->exit_mutex);
      impl->exit_status = status;
    }
    impl->exit_cv.notify_all();
  });
  // Tests start once the setup hook has run and its windows exist.
  drain();
}

Harness::~Harness() {
  // The loop must be told to end before the join, or the join would wait for a run() that never
  // returns. Destroying a std::thread that is still joinable would terminate the process.
  impl_->backend->quit(0);
  impl_->loop.join();
}

AppHandle Harness::app() const { return impl_->handle; }

std::vector<Op> Harness::ops() const { return impl_->backend->ops(); }
void Harness::clear_ops() { impl_->backend->clear_ops(); }

std::optional<FakeWindow> Harness::window(std::string_view label) const {
  return impl_->backend->window(label);
}

void Harness::set_url(std::string_view label, std::string url) {
  impl_->backend->set_url(label, std::move(url));
}

void Harness::fail_url_reads(std::string_view label, bool fail) {
  impl_->backend->fail_url_reads(label, fail);
}

void Harness::close_window(std::string_view label) {
  FakeBackend* backend = impl_->backend;
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  const bool posted =
      backend->post_task([backend, label = std::string(label), done](EngineEvents& events) {
        backend->close(events, label);
        done->set_value();
      });
  // Returns once the close has run on the loop; a task that was refused is not waited for, because
  // its promise would never be set.
  if (posted) finished.wait();
}

void Harness::minimize_window(std::string_view label) { impl_->backend->minimize(label); }

void Harness::fail_next_build(std::string error) {
  impl_->backend->fail_next_build(std::move(error));
}

// The token and key are inserted without escaping, so they must not hold quotes or backslashes;
// only the command is escaped. With token t, key k, command echo and args {"x":1} the result is
// {"doc":"t","key":"k","call":1,"cmd":"echo","args":{"x":1}}.
std::string bridge_body(std::string_view token, std::string_view key, std::string_view command,
                        const ArgsBody& args) {
  std::string body = "{\"doc\":\"" + std::string(token) + "\",\"key\":\"" + std::string(key) +
                     "\",\"call\":1,\"cmd\":" + nlohmann::json(std::string(command)).dump();
  if (const auto* json = std::get_if<nlohmann::json>(&args))
    return body + ",\"args\":" + json->dump() + "}";
  return body + ",\"bytes\":\"" + util::base64_encode(std::get<std::vector<std::uint8_t>>(args)) +
         "\"}";
}

std::future<Answer> Harness::invoke(std::string_view label, std::string command, ArgsBody args) {
  return impl_->post(label, impl_->call(std::move(command), std::move(args)));
}

std::future<Answer> Harness::invoke_as(std::string_view label, std::string token,
                                       std::string command, ArgsBody args) {
  return impl_->post(label, impl_->call(std::move(command), std::move(args)), std::move(token));
}

std::optional<Answer> Harness::post_head(std::string_view label, std::string head,
                                         std::chrono::milliseconds timeout) {
  auto answer = impl_->post_raw(label, std::move(head), false);
  // Giving up here is harmless: a late reply still finds its promise alive, and its value is
  // simply never read.
  if (answer.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

void Harness::navigate(std::string_view label, std::string url) {
  FakeBackend* backend = impl_->backend;
  backend->post_task([backend, label = std::string(label), url = std::move(url)](
                         EngineEvents& events) { backend->navigate(events, label, url); });
  drain();
}

void Harness::end_web_process(std::string_view label) {
  FakeBackend* backend = impl_->backend;
  backend->post_task([backend, label = std::string(label)](EngineEvents& events) {
    backend->end_web_process(events, label);
  });
  drain();
}

std::uint64_t Harness::document(std::string_view label) const {
  return impl_->backend->document(label);
}

std::string Harness::document_token(std::string_view label) const {
  return impl_->backend->token(label);
}

std::size_t Harness::channel_openings(std::string_view label) const {
  return impl_->backend->channel_openings(label);
}

std::optional<Answer> Harness::post_raw(std::string_view label, std::string raw,
                                        std::chrono::milliseconds timeout) {
  auto answer = impl_->post_raw(label, std::move(raw), true);
  if (answer.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // dropped unanswered
  }
}

std::string Harness::invoke_key_for_tests() const { return core_of(impl_->handle).invoke_key(); }

std::vector<std::vector<std::uint64_t>> Harness::event_handlers(std::string_view label) const {
  return impl_->backend->event_handlers(label);
}

std::vector<std::pair<std::string, nlohmann::json>> Harness::events(std::string_view label) const {
  return impl_->backend->events(label);
}

void Harness::drain() {
  // Both queues are FIFO: a marker through each covers everything sent before.
  auto through_core = std::make_shared<std::promise<void>>();
  auto core_done = through_core->get_future();
  // The engine marker is posted only after this one has run, so engine tasks posted by core work
  // ahead of it are covered too.
  if (impl_->handle.run_on_loop([through_core] { through_core->set_value(); })) core_done.wait();
  auto through_engine = std::make_shared<std::promise<void>>();
  auto engine_done = through_engine->get_future();
  if (impl_->backend->post_task([through_engine](EngineEvents&) { through_engine->set_value(); }))
    engine_done.wait();
}

std::optional<int> Harness::wait_exit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->exit_mutex);
  // The predicate is tested before sleeping, so a loop that ended earlier is reported at once. The
  // status is not consumed: later calls return it again, and a timeout gives nullopt.
  impl_->exit_cv.wait_for(lock, timeout, [this] { return impl_->exit_status.has_value(); });
  return impl_->exit_status;
}

}  // namespace platform::fake
