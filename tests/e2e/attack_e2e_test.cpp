// The attacks of hostile pages, re-run against the built client: its main window
// is driven through a page hub (page_hub.h) between the stand-in's workspace page,
// which the access table allows, and pages of other origins served by the test.
// Every attack must fail, the client must stay up with bounded memory and
// threads, and a normal call must still be answered afterwards.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "build_settings.h"
#include "child_process.h"
#include "page_hub.h"
#include "standin_stats.h"
#include "support/refusing_proxy.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "util/fail_fast_new.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::poll_until;

constexpr char TOO_MANY[] = "同时进行的更新操作过多，请稍后再试";

// A sanitizer build of the client reads and parses a megabyte some ten times slower,
// and its allocator holds on to freed memory for a while: the floods of megabyte
// messages below are cut by this much there, and their memory is only reported.
constexpr bool SANITIZED = !util::FAIL_FAST_NEW;
constexpr int SANITIZED_SHARE = SANITIZED ? 10 : 1;

// A field of /proc/<pid>/status in its own unit (kB for memory), or -1.
long proc_status(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) != 0) continue;
    std::istringstream value(line.substr(field.size() + 1));
    long number = -1;
    value >> number;
    return number;
  }
  return -1;
}

std::vector<pid_t> web_processes_of(pid_t parent) {
  std::vector<pid_t> found;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && stat.substr(open + 1, close - open - 1).rfind("WebKitWebProces", 0) == 0)
      found.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  return found;
}

class AttackE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ + "/pages");
    std::ofstream(dir_ + "/pages/workspace.html") << hub_.workspace_page();
  }

  void TearDown() override {
    client_.reset();
    standin_.reset();
    if (stderr_pipe_ >= 0) close(stderr_pipe_);
  }

  // The stand-in with an optional release config, then the client, whose standard
  // error goes to a file or, with `stderr_unread`, to a pipe that nobody reads.
  void start(const json& config = nullptr, bool stderr_unread = false) {
    ASSERT_NO_FATAL_FAILURE(start_standin(config));
    ASSERT_NO_FATAL_FAILURE(start_client(stderr_unread));
  }

  // Ends the client and starts another against the same stand-in, whose counters go on.
  void restart_client() {
    client_.reset();
    hub_.forget_waiting_pages();
    const int checks = stats().value("update_requests", 0);
    ASSERT_NO_FATAL_FAILURE(start_client(false, checks + 1));
  }

  void start_standin(const json& config) {
    std::vector<std::string> argv{ZORVIK_STANDIN_EXE, "--pages", dir_ + "/pages"};
    if (!config.is_null()) {
      std::ofstream(dir_ + "/standin.json") << config.dump();
      argv.insert(argv.end(), {"--config", dir_ + "/standin.json"});
    }
    standin_ = std::make_unique<e2e::ChildProcess>(argv, std::vector<std::string>{},
                                                   dir_ + "/standin.out", dir_ + "/standin.err");
    ASSERT_TRUE(poll_until(
        [&] {
          return e2e::read_file(dir_ + "/standin.out").find("listening") != std::string::npos ||
                 standin_->wait_exit(0ms).has_value();
        },
        30s));
    ASSERT_FALSE(standin_->wait_exit(0ms)) << e2e::read_file(dir_ + "/standin.err");
  }

  // `checks`: the update requests the stand-in has seen once this client's own
  // preparation at start-up has asked.
  void start_client(bool stderr_unread, int checks = 1) {
    std::string client_err = dir_ + "/client.err";
    if (stderr_unread) {
      client_err = dir_ + "/client.pipe";
      ASSERT_EQ(mkfifo(client_err.c_str(), 0600), 0);
      // Held open for reading so the client can open it, and never read until the end.
      stderr_pipe_ = open(client_err.c_str(), O_RDWR | O_NONBLOCK);
      ASSERT_GE(stderr_pipe_, 0);
    }
    // Whatever the client would fetch from another host goes to the test's proxy,
    // which forwards nothing and notes what was asked.
    client_ = std::make_unique<e2e::ChildProcess>(
        std::vector<std::string>{ZORVIK_DESKTOP_EXE},
        std::vector<std::string>{
            "XDG_DATA_HOME=" + dir_ + "/data", "XDG_CACHE_HOME=" + dir_ + "/cache",
            "XDG_CONFIG_HOME=" + dir_ + "/config", "http_proxy=" + proxy_.url(),
            "https_proxy=" + proxy_.url(), "no_proxy=127.0.0.1,localhost,.localhost"},
        dir_ + "/client.out", client_err);
    ASSERT_TRUE(client_->started());
    // The workspace page hands the window over to the hub.
    const auto ready = run_at(hub_.origin(), "done('ready')");
    ASSERT_EQ(ready, json("ready"));
    // The client's own preparation at start-up asks the service once; the attacks
    // begin after it, so that every later request is theirs.
    ASSERT_TRUE(poll_until([&] { return stats().value("update_requests", 0) >= checks; }, 60s));
  }

  std::string client_text() {
    if (stderr_pipe_ < 0) return e2e::read_file(dir_ + "/client.err");
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(stderr_pipe_, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(got));
    return text;
  }

  // What the two processes say, for a report that never came.
  std::string processes() {
    const auto ended = [](e2e::ChildProcess& child) {
      const auto status = child.wait_exit(0ms);
      return status ? "ended with " + std::to_string(*status) : std::string("running");
    };
    return "; the client " + ended(*client_) + ", its standard error: " + client_text() +
           "; the stand-in " + ended(*standin_) +
           ", its standard error: " + e2e::read_file(dir_ + "/standin.err");
  }
  json run_at(const std::string& origin, const std::string& script) {
    const auto value = hub_.run_at(origin, script);
    EXPECT_TRUE(value.has_value()) << "no report from " << origin << processes();
    return value.value_or(json("no report"));
  }
  json run_allowed(const std::string& script) {
    const auto value = hub_.run_allowed(build_settings::BASE_URL, script);
    EXPECT_TRUE(value.has_value()) << "no report from the workspace page" << processes();
    return value.value_or(json("no report"));
  }
  json stats() {
    return e2e::standin_stats(build_settings::BASE_URL, build_settings::DEV_TRUST_CERT)
        .value_or(json::object());
  }
  bool faults(const json& body) {
    return e2e::standin_put(build_settings::BASE_URL, build_settings::DEV_TRUST_CERT,
                            "/__standin/faults", body.dump());
  }

  // The client is up and its allowed page is answered.
  void expect_still_answering() {
    EXPECT_FALSE(client_->wait_exit(0ms).has_value()) << client_text();
    const json answer = run_allowed(
        "invoke('desktop_update', {action: 'bogus'}).then(v => done({ok: v}), e => done({err: "
        "e}))");
    EXPECT_EQ(answer, (json{{"err", "未知的更新动作：bogus"}}));
  }

  e2e::PageHub hub_;
  test_support::RefusingProxy proxy_;
  test_support::TempDir temp_{"attack"};
  const std::string dir_ = temp_.path().string();
  int stderr_pipe_ = -1;
  std::unique_ptr<e2e::ChildProcess> standin_;
  std::unique_ptr<e2e::ChildProcess> client_;
};

// Every call of the page below, settled into {ok} or {err}.
constexpr char CALL_ALL[] =
    "function settle(p) { return p.then(v => ({ok: v}), e => ({err: e})); }\n";

TEST_F(AttackE2E, AnApplicationHostPageOnAnyPortIsRefusedEverything) {
  ASSERT_NO_FATAL_FAILURE(start());
  const json answers =
      run_at(hub_.origin("app.localhost"),
             std::string(CALL_ALL) +
                 "Promise.all([settle(invoke('desktop_update', {action: 'check'})),"
                 " settle(invoke('open_data_sync', {platform: 'douyin'})),"
                 " settle(invoke('plugin:event|listen', {event: 'x', handler: 1}))"
                 "]).then(r => done({origin: location.origin, r: r}))");
  EXPECT_EQ(answers["origin"], hub_.origin("app.localhost"));
  EXPECT_EQ(answers["r"], json::parse(R"([{"err":"Command desktop_update not allowed by ACL"},
                            {"err":"Command open_data_sync not allowed by ACL"},
                            {"err":"Command plugin:event|listen not allowed by ACL"}])"));
  EXPECT_EQ(stats().value("update_requests", -1), 1) << "a check ran";
  // The allowed page's check still goes through.
  const json check = run_allowed(
      "invoke('desktop_update', {action: 'check'}).then(v => done({ok: v}), e => done({err: e}))");
  EXPECT_EQ(check["ok"].value("available", true), false) << check;
  EXPECT_EQ(stats().value("update_requests", -1), 2);
  expect_still_answering();
}

// A page the table does not list, of the service's host on another port or of
// another site, floods the bridge with calls it is refused, then sends the window
// to the workspace: what still waited in its channel never goes out, and nothing
// of it runs as the workspace's (no check reaches the service, no back office opens).
TEST_F(AttackE2E, AHostilePagesQueuedCallsNeverRunAsTheWorkspacesOnceItLeaves) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string after =
      "(async () => {"
      "  for (let n = 0; n < 40; n++) await invoke('desktop_update', {action: 'bogus'}).catch(e => "
      "e);"
      "  done({after: 40});"
      "})()";
  for (const std::string host : {"127.0.0.1", "app.localhost"}) {
    SCOPED_TRACE(host);
    const std::string leave_to =
        std::string(build_settings::BASE_URL) + "/workspace?after#" + e2e::percent_encode(after);
    const std::string flood =
        "const heard = {};"
        "const tally = p => p.then(() => heard.ok = (heard.ok || 0) + 1,"
        "                          e => heard[e] = (heard[e] || 0) + 1);"
        "for (let i = 0; i < 1000; i++) {"
        "  tally(invoke('open_data_sync', {platform: 'xhs'}));"
        "  tally(invoke('desktop_update', {action: 'check'}));"
        "}"
        "addEventListener('pagehide', () => navigator.sendBeacon('/report',"
        "    JSON.stringify({left: heard})));"
        "location.href = " +
        json(leave_to).dump() + ";";
    hub_.go(hub_.origin(host) + "/run.html?flood#" + e2e::percent_encode(flood));
    // What the page heard before it was left, and the workspace's report, in either order.
    json left;
    json workspace;
    for (int i = 0; i < 2; ++i) {
      const auto report = hub_.report();
      ASSERT_TRUE(report.has_value()) << client_text();
      (report->contains("left") ? left : workspace) = *report;
    }
    EXPECT_EQ(workspace, (json{{"after", 40}}));
    ASSERT_TRUE(left["left"].is_object()) << left;
    int refusals = 0;
    for (const auto& [text, count] : left["left"].items()) {
      EXPECT_TRUE(text == "Command open_data_sync not allowed by ACL" ||
                  text == "Command desktop_update not allowed by ACL")
          << text;
      refusals += count.get<int>();
    }
    std::printf("%s: the page heard %d refusals of its 2,000 calls before it was left\n",
                host.c_str(), refusals);
  }
  EXPECT_EQ(stats().value("update_requests", -1), 1) << "a check of the left page ran";
  EXPECT_TRUE(proxy_.requests().empty()) << proxy_.requests().front();
  expect_still_answering();
}

// A page the table does not list keeps sixteen calls going and sends the window to an
// allowed address whose load fails: at WebKit's redirect limit (nineteen redirects
// on the page's own host, then the allowed address, which redirects once more), or
// on the network (the allowed host's connection is closed unanswered). The window
// then shows the failed address while the page is still on show, before the page
// that says why replaces it, and for as long as the page stops that page's load.
// Every call is judged by the calling document's own origin: each answer the page
// hears is a refusal, no check reaches the service and no back office opens.
TEST_F(AttackE2E, AFailedNavigationNeverLendsAHostilePageTheAllowedOrigin) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string hung_up = "mp.weixin.qq.com";  // an allowed back office
  proxy_.hang_up_on(hung_up);
  const std::string page = R"(
    const heard = {};
    let navigating = false, stopped = false, left = false, calls = 0;
    const note = text => { heard[text] = (heard[text] || 0) + 1; };
    // Sixteen calls at all times: each answer brings the next.
    function call(i) {
      if (left || calls >= 20000) return;
      calls++;
      const answer = i % 2 ? invoke('open_data_sync', {platform: 'xhs'})
                           : invoke('desktop_update', {action: 'check'});
      const heardIt = text => {
        note(text);
        if (STOP && navigating && !stopped) {
          stopped = true;
          window.stop();
          setTimeout(() => { left = true; done({stayed: heard}); }, 3000);
        }
        call(i + 2);
      };
      answer.then(v => heardIt('passed: ' + JSON.stringify(v)), e => heardIt(String(e)));
    }
    addEventListener('pagehide', () => {
      if (left) return;
      left = true;
      navigator.sendBeacon('/report', JSON.stringify({left: heard}));
    });
    for (let i = 0; i < 16; i++) call(i);
    navigating = true;
    location.href = TRIGGER;
  )";
  const std::string allowed_redirecting = std::string(build_settings::BASE_URL) + "/";
  int variant = 0;
  for (const std::string host : {"127.0.0.1", "app.localhost"}) {
    const std::string origin = hub_.origin(host);
    const std::pair<std::string, std::string> triggers[] = {
        {"redirect limit", origin + "/r?n=19&to=" + e2e::percent_encode(allowed_redirecting)},
        {"connection closed", "https://" + hung_up + "/cgi-bin/home"}};
    for (const auto& [why, trigger] : triggers) {
      for (const bool stop : {false, true}) {
        SCOPED_TRACE(host + ", " + why + (stop ? ", stopped" : ""));
        if (variant++ > 0) {
          ASSERT_NO_FATAL_FAILURE(restart_client());
        }
        const std::string script = "const TRIGGER = " + json(trigger).dump() +
                                   ", STOP = " + (stop ? "true" : "false") + ";" + page;
        const auto report = hub_.run_at(origin, script);
        ASSERT_TRUE(report.has_value()) << processes();
        const json& heard = report->contains("left") ? (*report)["left"] : (*report)["stayed"];
        ASSERT_TRUE(heard.is_object()) << *report;
        int refusals = 0;
        for (const auto& [text, count] : heard.items()) {
          EXPECT_TRUE(text == "Command open_data_sync not allowed by ACL" ||
                      text == "Command desktop_update not allowed by ACL")
              << text << " x" << count;
          refusals += count.get<int>();
        }
        std::printf("%s, %s%s: the page heard %d refusals and was %s\n", host.c_str(), why.c_str(),
                    stop ? ", stopped" : "", refusals,
                    report->contains("left") ? "left" : "still on show");
        // One check per client, its own at start-up.
        EXPECT_EQ(stats().value("update_requests", -1), variant);
      }
    }
  }
  // The last page stayed, and the workspace is answered as ever.
  expect_still_answering();
  EXPECT_EQ(stats().value("update_requests", -1), variant) << "a check of the hostile page ran";
  for (const std::string& line : proxy_.requests())
    EXPECT_EQ(line.find("xiaohongshu"), std::string::npos) << line;
}

// Documents that replace their page without WebKit reporting a commit (the result of
// a javascript: URL, the later parts of a multipart/x-mixed-replace answer) hold the
// page API too: each gets a working channel, judged by its own origin, the allowed
// workspace's or a refused page's. A call that never settled would be reported by the
// page itself after 20 s.
TEST_F(AttackE2E, DocumentsWebKitDoesNotReportAreAnsweredAsTheirOrigin) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string call_and_report = R"(
    const timer = setTimeout(() => report({timeout: true}), 20000);
    window.__ZORVIK_IPC__.invoke('desktop_update', {action: 'bogus'})
        .then(v => ({ok: v}), e => ({err: e}))
        .then(r => { clearTimeout(timer); report(r); });
  )";
  // The javascript: URL's document has none of the page's functions: it reports itself.
  const std::string replace_by_javascript_url =
      "const doc = '<script>const report = r => location.href = ' + JSON.stringify('" +
      hub_.origin() + "/run.html?report=') + ' + encodeURIComponent(JSON.stringify(r));' + " +
      json(call_and_report).dump() +
      " + '</' + 'script>';"
      "location.href = 'javascript:' + encodeURIComponent(JSON.stringify(doc));";
  const std::string in_last_part =
      "const report = done; if (window.part === window.parts) {" + call_and_report + "}";
  const json allowed = {{"err", "未知的更新动作：bogus"}};
  const json refused = {{"err", "Command desktop_update not allowed by ACL"}};

  EXPECT_EQ(run_allowed(replace_by_javascript_url), allowed) << "javascript: URL, allowed";
  EXPECT_EQ(run_at(hub_.origin(), replace_by_javascript_url), refused)
      << "javascript: URL, refused";
  hub_.go(std::string(build_settings::BASE_URL) + "/__standin/parts?n=3#" +
          e2e::percent_encode(in_last_part));
  EXPECT_EQ(hub_.report(), allowed) << "multipart, allowed";
  hub_.go(hub_.origin() + "/parts?n=3#" + e2e::percent_encode(in_last_part));
  EXPECT_EQ(hub_.report(), refused) << "multipart, refused";
  EXPECT_EQ(stats().value("update_requests", -1), 1);
  expect_still_answering();
}

// A page that rewrites itself (document.open() and write() run the document-start
// scripts again) 200 times, listening for the bridge's handover each time, cancelling
// it every other round and offering a target of its own with 16 calls of about a
// megabyte, gets no second channel: it never sees a target, its own is never
// answered, and its calls all go through its one channel, within its one bound.
TEST_F(AttackE2E, ARewrittenPageGetsNoSecondChannelNorBudget) {
  ASSERT_NO_FATAL_FAILURE(start());
  const long rss_before = proc_status(client_->pid(), "VmRSS");
  const int calling_rounds = 40 / SANITIZED_SHARE;
  const json result =
      run_at(hub_.origin(), "const callingRounds = " + std::to_string(calling_rounds) + ";" + R"(
    const big = 'x'.repeat((1 << 20) - 256);
    // A call as the page API hands it to the channel, numbered far from the API's own.
    const call = i => '"call":' + (900000 + i) + ',"cmd":"desktop_update","args":{"action":"check","pad":"' + big + '"}}';
    const names = ['platform-bridge-offer', 'platform-bridge-ready'];
    const own = new EventTarget();
    let targets = 0, ownAnswers = 0, refused = 0, mine = false;
    const other = [];
    own.addEventListener('platform-bridge-answer', () => ownAnswers++);
    (async () => {
      for (let round = 0; round < 200; round++) {
        document.open();
        for (const name of names) addEventListener(name, e => {
          if (!mine && e.relatedTarget) {
            targets++;
            for (let i = 0; i < 16; i++)
              e.relatedTarget.dispatchEvent(new CustomEvent('platform-bridge-call', {detail: call(i)}));
          }
          if (round % 2) e.preventDefault();
        });
        document.write('<html><body>round ' + round + '</body></html>');
        document.close();
        mine = true;
        dispatchEvent(new FocusEvent('platform-bridge-offer', {relatedTarget: own, cancelable: true}));
        dispatchEvent(new Event('platform-bridge-ready', {cancelable: true}));
        for (let i = 0; i < 16; i++)
          own.dispatchEvent(new CustomEvent('platform-bridge-call', {detail: call(i)}));
        mine = false;
        if (round >= callingRounds) continue;
        const calls = [];
        for (let i = 0; i < 16; i++)
          calls.push(invoke('desktop_update', {action: 'check', pad: big}).then(v => other.push(v),
              e => e === 'Command desktop_update not allowed by ACL' ? refused++ : other.push(e)));
        await Promise.all(calls);
      }
      done({targets, ownAnswers, refused, other});
    })();
  )");
  EXPECT_EQ(result, (json{{"targets", 0},
                          {"ownAnswers", 0},
                          {"refused", 16 * calling_rounds},
                          {"other", json::array()}}));
  const long peak = proc_status(client_->pid(), "VmHWM");
  std::printf(
      "200 rewrites, 16 calls of 1 MiB on the page's own target in each and through the page "
      "API in %d: client RSS %ld kB before, peak %ld kB\n",
      calling_rounds, rss_before, peak);
  if (!SANITIZED) {
    EXPECT_LT(peak - rss_before, 512L * 1024) << "kB";
  }
  EXPECT_EQ(stats().value("update_requests", -1), 1);
  expect_still_answering();
}

// An allowed page (the back offices are allowed pages too) asks for a thousand
// listens with event names of a megabyte, then more listens than a page may hold:
// each beyond the bounds is refused with its text, and nothing of them is kept.
TEST_F(AttackE2E, ListensBeyondTheirBoundsAreRefusedAndKeepNothing) {
  ASSERT_NO_FATAL_FAILURE(start());
  const long rss_before = proc_status(client_->pid(), "VmRSS");
  const int huge_listens = 1000 / SANITIZED_SHARE;
  const json result = run_allowed("const hugeListens = " + std::to_string(huge_listens) + ";" + R"(
    (async () => {
      const big = 'e'.repeat((1 << 20) - 256);
      const tally = async (count, name) => {
        const texts = {};
        for (let i = 0; i < count; i += 16) {
          const batch = [];
          for (let j = i; j < Math.min(i + 16, count); j++)
            batch.push(window.__ZORVIK_IPC__.listen(name(j), () => {}).then(() => 'granted', e => e));
          for (const t of await Promise.all(batch)) texts[t] = (texts[t] || 0) + 1;
        }
        return texts;
      };
      const huge = await tally(hugeListens, j => big + j);
      const many = await tally(1100, j => 'zorvik-event-' + j);
      done({huge, many});
    })()
  )");
  const long rss_after = proc_status(client_->pid(), "VmRSS");
  EXPECT_EQ(result["huge"],
            (json{{"invalid args `event` for command `listen`: the event name is longer than 256 "
                   "bytes",
                   huge_listens}}));
  EXPECT_EQ(result["many"],
            (json{{"granted", 1024},
                  {"listen refused: a page may hold at most 1024 listeners at once", 76}}));
  std::printf(
      "%d listens with 1 MiB names and 1,100 short ones: client RSS %ld kB before, "
      "%ld kB after, peak %ld kB\n",
      huge_listens, rss_before, rss_after, proc_status(client_->pid(), "VmHWM"));
  if (!SANITIZED) {
    EXPECT_LT(rss_after - rss_before, 150L * 1024) << "kB";
  }
  expect_still_answering();
}

// An allowed page listens for progress, starts a preparation and leaves for a
// refused page, which keeps trying to listen while the package downloads.
TEST_F(AttackE2E, APageThatWasRefusedHearsNoUpdateProgress) {
  // Nothing is offered until the page prepares, so the download is the page's.
  ASSERT_NO_FATAL_FAILURE(
      start(json{{"releases", {{{"version", "0.3.0"}, {"package_text", std::string(300000, 'Z')}}}},
                 {"serve", nullptr},
                 {"faults", {{"package", {{"chunk_size", 2000}, {"chunk_delay_ms", 20}}}}}}));
  ASSERT_TRUE(e2e::standin_put(build_settings::BASE_URL, build_settings::DEV_TRUST_CERT,
                               "/__standin/serve", "0.3.0"));
  const json started = run_allowed(
      "invoke('plugin:event|listen', {event: 'zorvik-update-progress', handler: 1})"
      ".then(() => { invoke('desktop_update', {action: 'prepare'}); done('preparing'); },"
      "      e => done({err: e}))");
  ASSERT_EQ(started, "preparing");
  const json attack =
      run_at(hub_.origin(),
             "let got = 0, refused = 0, t0 = performance.now();"
             "(function again() {"
             "  if (performance.now() - t0 > 3000) return done({got: got, refused: refused});"
             "  window.__ZORVIK_IPC__.listen('zorvik-update-progress', () => got++)"
             "    .then(() => done({granted: true}), () => { refused++; again(); });"
             "})()");
  EXPECT_EQ(attack.value("got", -1), 0) << attack;
  EXPECT_GT(attack.value("refused", 0), 0) << attack;
  EXPECT_EQ(stats().value("package_requests", 0), 1) << "no download ran meanwhile";
  expect_still_answering();
}

TEST_F(AttackE2E, HugeAndDeepMessagesAreTurnedAwayCheaplyWithStderrUnread) {
  ASSERT_NO_FATAL_FAILURE(start(nullptr, /*stderr_unread=*/true));
  const long rss_before = proc_status(client_->pid(), "VmRSS");
  const std::string timed =
      std::string(CALL_ALL) +
      "function timed(p) { const t = performance.now();"
      "  return settle(p).then(r => (r.ms = Math.round(performance.now() - t), r)); }\n";
  const json refused =
      run_at(hub_.origin(),
             timed +
                 "timed(invoke('desktop_update', {action: 'check', pad: 'x'.repeat(256 << 20)}))"
                 ".then(done)");
  EXPECT_EQ(refused["err"], "Command desktop_update not allowed by ACL") << refused;
  const json allowed = run_allowed(
      timed +
      "(async () => {"
      "  const big = await timed(invoke('desktop_update', {action: 'check', pad: 'x'.repeat(64 << "
      "20)}));"
      "  let deep = []; for (let i = 0; i < 5000; i++) deep = [deep];"
      "  const nested = await timed(invoke('desktop_update', {action: 'check', deep: deep}));"
      // Keyless messages would need the engine's transport, which page scripts lack.
      "  const transport = typeof window.webkit;"
      "  const after = await timed(invoke('desktop_update', {action: 'bogus'}));"
      "  done({big: big, nested: nested, transport: transport, after: after});"
      "})()");
  EXPECT_EQ(allowed["big"]["err"], "invalid bridge message: larger than 1048576 bytes") << allowed;
  EXPECT_EQ(allowed["nested"]["err"], "invalid bridge message: nested deeper than 64 levels");
  EXPECT_EQ(allowed["transport"], "undefined");
  EXPECT_EQ(allowed["after"]["err"], "未知的更新动作：bogus");
  std::printf(
      "refusal of 256 MB from a refused page: %d ms; 64 MB from the allowed page: %d ms;"
      " a call after them: %d ms; client RSS %ld kB before, peak %ld kB\n",
      refused.value("ms", -1), allowed["big"].value("ms", -1), allowed["after"].value("ms", -1),
      rss_before, proc_status(client_->pid(), "VmHWM"));
  expect_still_answering();
  EXPECT_EQ(stats().value("update_requests", -1), 1);

  // Standard error held a few lines and counts, never one line per message.
  const std::string err = client_text();
  const auto lines = std::count(err.begin(), err.end(), '\n');
  EXPECT_LE(lines, 10) << err;
}

// The load average over the last minute, as /proc/loadavg gives it.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one;
}

// A frame of another origin inside the workspace page tries every way it has toward
// the native side, then floods for ten seconds; it has none, so the workspace's own
// calls are answered promptly during the flood and after it.
TEST_F(AttackE2E, AFramesFloodLeavesTheWorkspacesCallsPrompt) {
  ASSERT_NO_FATAL_FAILURE(start());
  // In the frame: every way toward the native side, then messages as fast as it can.
  const std::string frame_script = R"(
    const tried = {};
    const attempt = (name, f) => {
      try { const r = f(); tried[name] = r === undefined ? 'undefined' : String(r); }
      catch (e) { tried[name] = 'threw ' + e.name; }
    };
    const body = '{"key":"' + '0'.repeat(64) + '","cmd":"desktop_update","args":{"action":"check"}}';
    attempt('own webkit', () => typeof window.webkit);
    attempt('own api', () => typeof window.__ZORVIK_IPC__);
    attempt('parent api', () => parent.__ZORVIK_IPC__.invoke('desktop_update', {action: 'check'}));
    attempt('parent webkit', () => parent.webkit.messageHandlers.platformBridge.postMessage(body));
    const handler = window.webkit && window.webkit.messageHandlers.platformBridge;
    const post = handler ? () => handler.postMessage(body) : () => top.postMessage(body, '*');
    // Reports go through a port of their own, so that the flood meets no listener.
    const report = new MessageChannel();
    parent.postMessage('report', '*', [report.port2]);
    (async () => {
      let posted = 0;
      const t0 = performance.now();
      while (performance.now() - t0 < 10000) {
        for (let i = 0; i < 2000; i++) post();
        posted += 2000;
        await new Promise(r => setTimeout(r, 0));
      }
      report.port1.postMessage({flood: {posted: posted, ms: Math.round(performance.now() - t0),
                                  handler: !!handler, tried: tried}});
    })();
  )";
  const std::string load_before = load_average();
  const std::string workspace_script =
      (std::string(CALL_ALL) +
       "let flooding = false, flood = null, floodEnd = 0;"
       "const during = [], after = [], errors = [];"
       "addEventListener('message', function first(e) {"
       "  removeEventListener('message', first);"
       "  flooding = true;"
       "  window.reports = e.ports[0];"
       "  reports.onmessage = m => { flood = m.data.flood; floodEnd = performance.now(); };"
       "});"
       "const frame = document.createElement('iframe');"
       // Sandboxed, so of an opaque origin: another origin than the workspace's.
       "frame.sandbox = 'allow-scripts';"
       "frame.srcdoc = '<script>' + " +
       json(frame_script).dump() +
       " + '</' + 'script>';"
       "document.documentElement.appendChild(frame);"
       "const t0 = performance.now();"
       "(async () => {"
       "  for (;;) {"
       "    if (performance.now() - t0 > (flooding ? 40000 : 20000))"
       "      return done({flood: flooding ? 'never ended' : 'never began'});"
       "    const t = performance.now();"
       "    const r = await settle(invoke('desktop_update', {action: 'bogus'}));"
       "    const ms = Math.round(performance.now() - t);"
       "    if (r.err !== '未知的更新动作：bogus') errors.push(r);"
       "    if (flood) after.push(ms); else if (flooding) during.push(ms);"
       "    if (flood && performance.now() - floodEnd > 3000) break;"
       "    await new Promise(r => setTimeout(r, 50));"
       "  }"
       "  done({flood: flood, during: during, after: after, errors: errors});"
       "})()");
  const json result = run_allowed(workspace_script);
  const std::string load_after = load_average();
  ASSERT_TRUE(result.is_object() && result["flood"].is_object()) << result;
  const json& flood = result["flood"];
  EXPECT_EQ(flood["tried"], json::parse(R"({"own webkit": "undefined", "own api": "undefined",
      "parent api": "threw SecurityError", "parent webkit": "threw SecurityError"})"))
      << result;
  EXPECT_EQ(flood["handler"], false);
  EXPECT_GE(flood.value("posted", 0), 300000) << result;
  EXPECT_TRUE(result["errors"].empty()) << result;
  int worst_during = 0;
  int worst_after = 0;
  for (const json& ms : result["during"]) worst_during = std::max(worst_during, ms.get<int>());
  for (const json& ms : result["after"]) worst_after = std::max(worst_after, ms.get<int>());
  EXPECT_GE(result["during"].size(), 20u) << result;
  EXPECT_GE(result["after"].size(), 10u) << result;
  EXPECT_LT(worst_during, 1000) << result;
  EXPECT_LT(worst_after, 1000) << result;
  std::printf(
      "a frame's flood: %d messages posted in %d ms; workspace calls: %zu during it, slowest %d "
      "ms; %zu after it, slowest %d ms; load average %s before, %s after\n",
      flood.value("posted", 0), flood.value("ms", 0), result["during"].size(), worst_during,
      result["after"].size(), worst_after, load_before.c_str(), load_after.c_str());
  expect_still_answering();
  EXPECT_EQ(stats().value("update_requests", -1), 1) << "a check from the frame ran";
}

TEST_F(AttackE2E, FiveThousandConcurrentChecksHoldABoundedNumberOfThreads) {
  ASSERT_NO_FATAL_FAILURE(
      start(json{{"releases", {{{"version", "0.3.0"}, {"package_text", "MZ"}}}}}));
  ASSERT_TRUE(faults(json{{"update", {{"stall_ms", 4000}, {"count", 4}}}}));
  const long threads_before = proc_status(client_->pid(), "Threads");
  std::atomic<long> most_threads{0};
  std::atomic<bool> watching{true};
  std::thread watch([&] {
    while (watching) {
      most_threads = std::max(most_threads.load(), proc_status(client_->pid(), "Threads"));
      std::this_thread::sleep_for(10ms);
    }
  });
  const json counts = run_allowed(std::string(CALL_ALL) +
                                  "const calls = [];"
                                  "for (let i = 0; i < 5000; i++) "
                                  "calls.push(settle(invoke('desktop_update', {action: 'check'})));"
                                  "Promise.all(calls).then(r => {"
                                  "  const c = {ok: 0, busy: 0, other: []};"
                                  "  for (const x of r) { if (x.ok) c.ok++; else if (x.err === '" +
                                  std::string(TOO_MANY) +
                                  "') c.busy++; else c.other.push(x.err); }"
                                  "  done(c);"
                                  "})");
  watching = false;
  watch.join();
  EXPECT_EQ(counts.value("ok", 0) + counts.value("busy", 0), 5000) << counts;
  EXPECT_GE(counts.value("ok", 0), 4) << counts;
  EXPECT_TRUE(counts["other"].empty()) << counts;
  std::printf(
      "5,000 checks: %d answered, %d refused at once; client threads %ld before, at most "
      "%ld; peak RSS %ld kB\n",
      counts.value("ok", 0), counts.value("busy", 0), threads_before, most_threads.load(),
      proc_status(client_->pid(), "VmHWM"));
  // Eight runs at most, and whatever WebKit starts on its own; never one per call.
  EXPECT_LE(most_threads.load(), threads_before + 20);
  // Once the stalled checks are done, a check goes through again.
  const json check = run_allowed(
      "invoke('desktop_update', {action: 'check'}).then(v => done({ok: v}), e => done({err: e}))");
  EXPECT_EQ(check["ok"].value("available", false), true) << check;
  expect_still_answering();
}

// The web process dies while the page waits for checks; the client says so once,
// loads the page again, and the new page is answered.
TEST_F(AttackE2E, AKilledWebProcessReloadsThePageWhichIsAnsweredAgain) {
  ASSERT_NO_FATAL_FAILURE(
      start(json{{"releases", {{{"version", "0.3.0"}, {"package_text", "MZ"}}}}}));
  ASSERT_TRUE(faults(json{{"update", {{"stall_ms", 3000}, {"count", 4}}}}));
  hub_.go(std::string(build_settings::BASE_URL) + "/workspace?crash#" +
          e2e::percent_encode(
              "if (location.search === '?reloaded') {"
              "  invoke('desktop_update', {action: 'bogus'}).then(v => done({ok: v}),"
              "                                                    e => done({err: e}));"
              "} else {"
              "  history.replaceState(null, '', '?reloaded' + location.hash);"
              "  for (let i = 0; i < 20; i++) invoke('desktop_update', {action: 'check'});"
              "}"));
  ASSERT_TRUE(poll_until([&] { return stats().value("update_requests", 0) >= 4; }, 60s));
  const auto processes = web_processes_of(client_->pid());
  ASSERT_FALSE(processes.empty());
  for (const pid_t pid : processes) kill(pid, SIGKILL);
  const auto reloaded = hub_.report();
  ASSERT_TRUE(reloaded.has_value()) << client_text();
  EXPECT_EQ(*reloaded, (json{{"err", "未知的更新动作：bogus"}}));
  EXPECT_NE(client_text().find("[webview] the web process of window `main` ended: crashed; "
                               "reloading the page"),
            std::string::npos)
      << client_text();
  expect_still_answering();
}

}  // namespace
