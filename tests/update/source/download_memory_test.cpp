// What a package download may cost the process, whatever the server announces or
// sends: the room grows with the bytes received, and a refused growth or a helper
// thread that cannot start is the download's failure text, never the end of the
// process. This program links the fail-fast allocator, as the client does.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>

#include "support/https_server.h"
#include "support/wait.h"
#include "update/source/download.h"
#include "update/source/minisign.h"
#include "util/fail_fast_new.h"
#include "util/os_error.h"

namespace {

using test_support::HttpsServer;
using zorvik::update::download_to_memory;
using zorvik::update::DownloadOptions;
using zorvik::update::PACKAGE_TOO_LARGE;

// Sanitizer runtimes need the address space a limit would take away.
constexpr bool SANITIZED = !util::FAIL_FAST_NEW;

constexpr std::size_t MIB = std::size_t{1} << 20;
const std::string ANNOUNCES_1_2_GB =
    "HTTP/1.1 200 OK\r\nContent-Length: 1200000000\r\nConnection: close\r\n\r\n";

constexpr std::uint64_t ENDLESS = std::numeric_limits<std::uint64_t>::max();

// A server whose /pkg answers with `head`, then `piece` over and over, `bytes` in
// all (the last copy cut short) or ENDLESS, until the client hangs up.
std::unique_ptr<HttpsServer> serving(std::string head, std::string piece = {},
                                     std::uint64_t bytes = 0) {
  auto server = std::make_unique<HttpsServer>();
  server->on("/pkg", [=](test_support::HttpsExchange& x) {
    bool open = x.send(head);
    for (std::uint64_t left = piece.empty() ? 0 : bytes; open && left > 0;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
      open = x.send(std::string_view(piece).substr(0, n));
      if (bytes != ENDLESS) left -= n;
    }
  });
  return server;
}

net::HttpRequest get(const HttpsServer& server) {
  net::HttpRequest request;
  request.url = server.url("/pkg");
  request.extra_ca_file = server.cert_file();
  return request;
}

std::string outcome(const util::Result<zorvik::update::DownloadedBody>& body) {
  return body.ok() ? "downloaded " + std::to_string(body->bytes.size()) + " bytes" : body.error();
}

std::size_t address_space_in_use() {
  char text[64] = {};
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  (void)!read(fd, text, sizeof text - 1);
  close(fd);
  return std::strtoull(text, nullptr, 10) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Runs `body` in a child process whose address space may grow by `headroom` past
// what it holds when the body starts (as under `ulimit -v`), and returns what the
// body answered. A child that ends any other way, the allocator's stop included,
// fails the test; so does one that hangs.
std::string run_with_limited_address_space(std::size_t headroom,
                                           const std::function<std::string()>& body) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << util::os_error_text(errno);
    return {};
  }
  const pid_t child = fork();
  if (child < 0) {
    // Never go on with -1: kill(-1, ...) below would reach every process of the user.
    ADD_FAILURE() << "fork: " << util::os_error_text(errno);
    close(fds[0]);
    close(fds[1]);
    return {};
  }
  if (child == 0) {
    close(fds[0]);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = address_space_in_use() + headroom;
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    const std::string answer = body();
    (void)!write(fds[1], answer.data(), answer.size());
    _exit(0);
  }
  close(fds[1]);
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + test_support::HANG_LIMIT;
  for (;;) {
    pollfd ready{fds[0], POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) == 0) {
      kill(child, SIGKILL);
      ADD_FAILURE() << "the child did not answer in time";
      break;
    }
    char buffer[4096];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  (void)waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                              : "exit status " + std::to_string(WEXITSTATUS(status)));
  return answer;
}

TEST(DownloadMemory, AHugeAnnouncementUnderALimitedAddressSpaceStreamsOrFailsWithItsText) {
  if (SANITIZED) GTEST_SKIP() << "the sanitizer's shadow memory takes terabytes of address space";
  struct Case {
    const char* name;
    std::uint64_t sent;  // body bytes the server writes before it closes
    std::string expected;
  };
  const Case cases[] = {
      {"a few bytes, then the connection ends", 64 * 1024, "error decoding response body"},
      {"bytes until the room runs out", 1'200'000'000,
       std::string(PACKAGE_TOO_LARGE) + util::os_error_text(ENOMEM)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto server = serving(ANNOUNCES_1_2_GB, std::string(64 * 1024, 'p'), c.sent);
    const auto answer = run_with_limited_address_space(600 * MIB, [&] {
      DownloadOptions options;
      options.hash_blake2b = true;
      return outcome(download_to_memory(get(*server), {}, options));
    });
    EXPECT_EQ(answer, c.expected);
  }
}

TEST(DownloadMemory, ABodyFailsOncePastTheSizeLimitWhetherOrNotItsLengthIsAnnounced) {
  constexpr std::size_t LIMIT = 4 * MIB;
  struct Case {
    const char* name;
    std::string head;
    std::uint64_t sent;
    std::string expected;
  };
  const Case cases[] = {
      {"endless, 1.2 GB announced", ANNOUNCES_1_2_GB, ENDLESS,
       std::string(PACKAGE_TOO_LARGE) + "超过 4194304 字节"},
      {"endless, no length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", ENDLESS,
       std::string(PACKAGE_TOO_LARGE) + "超过 4194304 字节"},
      {"exactly the limit",
       "HTTP/1.1 200 OK\r\nContent-Length: 4194304\r\nConnection: close\r\n\r\n", LIMIT,
       "downloaded 4194304 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto server = serving(c.head, std::string(64 * 1024, 'p'), c.sent);
    const auto run = [&] {
      DownloadOptions options;
      options.hash_blake2b = true;
      options.max_size = LIMIT;
      std::uint64_t received = 0;
      auto body = download_to_memory(
          get(*server), [&](std::uint64_t len, std::optional<std::uint64_t>) { received += len; },
          options);
      // The chunk that went past the limit was reported, and nothing after it.
      const bool reported = received >= LIMIT && received <= LIMIT + 64 * 1024;
      return outcome(body) + (reported ? "" : ", " + std::to_string(received) + " bytes reported");
    };
    // Limited where it can be, so that a download that never stops cannot take the
    // machine's memory.
    EXPECT_EQ(SANITIZED ? run() : run_with_limited_address_space(600 * MIB, run), c.expected);
  }
}

TEST(DownloadMemory, AnEndlessResponseHeadFailsAsARequestError) {
  // The transport keeps at most a few hundred kilobytes of one response's head, and
  // so does the copy of the headers handed on.
  const auto server =
      serving("HTTP/1.1 200 OK\r\n", "X-Filler: " + std::string(1000, 'f') + "\r\n", ENDLESS);
  const auto run = [&] { return outcome(download_to_memory(get(*server), {})); };
  EXPECT_EQ(SANITIZED ? run() : run_with_limited_address_space(600 * MIB, run),
            "error sending request for url (" + server->url("/pkg") + ")");
}

// Starts threads through the real start, except those whose name is refused.
util::ThreadStart refusing(std::set<std::string> refused, std::vector<std::string>& asked) {
  return [refused = std::move(refused), &asked](std::function<void()> body,
                                                const util::ThreadOptions& options) {
    asked.push_back(options.name);
    if (refused.count(options.name) != 0)
      return util::Result<util::Thread>(util::err(util::os_error_text(EAGAIN)));
    return util::start_thread(std::move(body), options);
  };
}

TEST(DownloadThreads, AHashThreadThatCannotStartFailsTheDownloadAndThePageThreadIsOptional) {
  zorvik::update::PackageHasher hasher;
  const std::string package = "package bytes";
  hasher.update({reinterpret_cast<const std::uint8_t*>(package.data()), package.size()});
  const zorvik::update::PackageHash expected_hash = hasher.finish();
  struct Case {
    const char* name;
    bool hash;
    std::set<std::string> refused;
    std::string expected;
    int requests;
  };
  const Case cases[] = {
      {"no threads, hashing",
       true,
       {"package hash", "package pages"},
       "无法启动校验线程：Resource temporarily unavailable (os error 11)",
       0},
      {"no page thread, hashing", true, {"package pages"}, "downloaded 13 bytes", 1},
      {"no threads, not hashing",
       false,
       {"package hash", "package pages"},
       "downloaded 13 bytes",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto server =
        serving("HTTP/1.1 200 OK\r\nContent-Length: 13\r\nConnection: close\r\n\r\n" + package);
    std::vector<std::string> asked;
    DownloadOptions options;
    options.hash_blake2b = c.hash;
    options.start_thread = refusing(c.refused, asked);
    auto body = download_to_memory(get(*server), {}, options);
    EXPECT_EQ(outcome(body), c.expected);
    EXPECT_FALSE(asked.empty());  // the threads were asked of the start given
    if (body.ok()) {
      EXPECT_TRUE(body->bytes ==
                  std::span(reinterpret_cast<const std::uint8_t*>(package.data()), package.size()));
      EXPECT_EQ(body->blake2b.has_value(), c.hash);
      if (body->blake2b) {
        EXPECT_EQ(body->blake2b->bytes(), expected_hash.bytes());
      }
    }
    // Nothing was sent when the download could not hash.
    EXPECT_EQ(server->requests(), c.requests);
  }
}

// Each helper reads the download while it runs: a wait for one that the system refuses
// ends the program, rather than free what the helper may still be reading. The start
// below runs the named helper on a thread of its own but hands back the caller's own
// thread, which cannot be waited for.
TEST(DownloadThreadsDeathTest, AHelperThatCannotBeWaitedForEndsTheProgram) {
  // The server runs threads of its own: the dying child starts afresh rather than fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const std::string helper : {"package hash", "package pages"}) {
    SCOPED_TRACE(helper);
    const auto server = serving("HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\npackage bytes");
    DownloadOptions options;
    options.hash_blake2b = true;
    options.start_thread = [helper](
                               std::function<void()> body,
                               const util::ThreadOptions& thread) -> util::Result<util::Thread> {
      if (thread.name != helper) return util::start_thread(std::move(body), thread);
      auto started = util::start_thread(std::move(body), thread);
      if (!started) return started;
      started->detach();
      return util::Thread(pthread_self());
    };
    EXPECT_DEATH((void)download_to_memory(get(*server), {}, options),
                 "^failed to join on a download helper thread: Resource deadlock avoided "
                 "\\(os error 35\\)\n$");
  }
}

}  // namespace
