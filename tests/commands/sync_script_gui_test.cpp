// The sync script in a real engine (WebKitGTK): pages are loaded under foreign or
// own addresses, the button is clicked from script, and the hand-back navigation is
// caught before it leaves. The page's timers run on a clock the test advances.

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "build_settings.h"
#include "commands/sync_script.h"
#include "fake_clock.h"
#include "support/wait.h"
#include "webkit_page.h"

namespace zorvik::commands {
namespace {

using nlohmann::json;
using testing::WebKitPage;

constexpr char BASE[] = "https://stage.zorvik.cn";
const std::string HANDBACK = std::string(BASE) + "/workspace#sync=";
const std::string FOREIGN = "https://creator.douyin.com/creator-micro/data";
const std::string LABEL = "读取本页数据 → 回填 Zorvik";
const std::string NO_TABLE = "本页没有表格，切到有数据表格的页面再点";
const std::string TOO_LARGE = "提取失败：本页数据过多，超出单次回填的长度上限";

constexpr char BUTTONS[] = "document.querySelectorAll('#zorvik-sync-btn').length";
constexpr char BUTTON_TEXT[] = "document.getElementById('zorvik-sync-btn').textContent";
constexpr char CLICK[] = "document.getElementById('zorvik-sync-btn').click(); 0";
constexpr char PENDING_TIMERS[] = "__testClock.pending()";

std::unique_ptr<WebKitPage> sync_page() {
  return std::make_unique<WebKitPage>(std::string(testing::FAKE_CLOCK_JS) + sync_script(BASE),
                                      HANDBACK);
}

// Lets `ms` milliseconds of page time pass, running the timers that fall due.
void advance(WebKitPage& page, int ms) {
  page.eval("__testClock.advance(" + std::to_string(ms) + ")");
}

// The JSON text carried by a caught hand-back address.
std::string payload_text(const std::string& address) {
  EXPECT_EQ(address.rfind(HANDBACK, 0), 0u);
  const std::string encoded = address.substr(HANDBACK.size());
  // encodeURIComponent leaves only these characters unescaped.
  EXPECT_TRUE(std::regex_match(encoded, std::regex("[A-Za-z0-9\\-_.!~*'()%]*")));
  return testing::percent_decode(encoded);
}

// Clicks the button of a loaded page and returns the hand-back's JSON text.
std::string click_and_catch(WebKitPage& page) {
  const auto before = page.caught().size();
  page.eval(CLICK);
  if (!page.wait_caught(before + 1, test_support::HANG_LIMIT)) {
    ADD_FAILURE() << "no hand-back; button reads " << page.eval(BUTTON_TEXT);
    return {};
  }
  return payload_text(page.caught().back());
}

TEST(SyncScriptGui, OneButtonOnForeignPagesNoneOnOwnHosts) {
  struct Case {
    std::string address;
    bool own;
  };
  const std::vector<Case> cases = {
      {"https://creator.douyin.com/creator-micro/home", false},
      {"https://mp.weixin.qq.com/", false},
      {"https://zorvik.com/", false},
      {"", false},  // about:blank: an empty host is not own
      {"https://zorvik.cn/workspace", true},
      {"https://www.zorvik.cn/", true},
      {"https://stage.zorvik.cn/workspace?from=sync", true},
      {"https://a.zorvik.cn.example.org/", true},  // contains an entry
      {"https://203.0.113.10/", true},
      {"https://203.0.113.10:8443/", true},
      {"http://localhost:3000/", true},
      {"http://127.0.0.1/", true},
      {"https://127.0.0.1:47443/workspace", true},
  };
  std::vector<std::unique_ptr<WebKitPage>> pages;
  for (const auto& c : cases) {
    pages.push_back(sync_page());
    pages.back()->start_load("<!doctype html><title>t</title><p>page</p>", c.address);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(pages[i]->wait_loaded()) << cases[i].address;
    EXPECT_EQ(pages[i]->eval(BUTTONS), cases[i].own ? 0 : 1) << cases[i].address;
    EXPECT_EQ(pages[i]->eval("window.__zorvikSync === undefined"), cases[i].own)
        << cases[i].address;
  }
  // No timer either on an own page, so nothing appears there later on.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(pages[i]->eval(PENDING_TIMERS), cases[i].own ? 0 : 1) << cases[i].address;
    advance(*pages[i], 10000);
    EXPECT_EQ(pages[i]->eval(BUTTONS), cases[i].own ? 0 : 1) << cases[i].address;
  }
  auto& foreign = *pages.front();
  EXPECT_EQ(foreign.eval(BUTTON_TEXT), LABEL);
  EXPECT_EQ(foreign.eval("document.body.lastElementChild.id"), "zorvik-sync-btn");
  EXPECT_EQ(foreign.eval("document.getElementById('zorvik-sync-btn').tagName"), "DIV");
  EXPECT_EQ(foreign.eval("window.__zorvikSync"), 1);
  EXPECT_EQ(foreign.eval("var s = getComputedStyle(document.getElementById('zorvik-sync-btn'));"
                         "[s.position, s.right, s.bottom, s.zIndex, s.backgroundColor, s.color,"
                         " s.padding, s.borderRadius, s.fontSize, s.cursor, s.boxShadow]"),
            json({"fixed", "20px", "80px", "2147483647", "rgb(24, 95, 165)", "rgb(255, 255, 255)",
                  "10px 16px", "22px", "13px", "pointer", "rgba(0, 0, 0, 0.3) 0px 2px 10px 0px"}));
}

TEST(SyncScriptGui, TheBuildsOwnHostsGetNoButton) {
  // The script as the program fills it, with the service's hosts of this build.
  const std::vector<std::string> own = {
      std::string(build_settings::BASE_URL) + "/workspace",
      "https://" + std::string(build_settings::SERVICE_APEX) + "/",
      "https://" + std::string(build_settings::SERVER_IP) + "/",
  };
  for (const auto& address : own) {
    WebKitPage page(std::string(testing::FAKE_CLOCK_JS) + sync_script(), HANDBACK);
    ASSERT_TRUE(page.load("<body><p>own</p></body>", address));
    EXPECT_EQ(page.eval(BUTTONS), 0) << address;
  }
}

TEST(SyncScriptGui, KeepsOneButtonAndPutsItBack) {
  auto page = sync_page();
  ASSERT_TRUE(page->load("<!doctype html><body><p>x</p></body>", FOREIGN));
  // A second injection into the same window object stops at the once-guard.
  page->eval(sync_script(BASE) + "; 0");
  EXPECT_EQ(page->eval(BUTTONS), 1);

  // Back at the next 2 s tick of the check that started with the page.
  page->eval("document.getElementById('zorvik-sync-btn').remove(); 0");
  advance(*page, 1999);
  EXPECT_EQ(page->eval(BUTTONS), 0);
  advance(*page, 1);
  EXPECT_EQ(page->eval(BUTTONS), 1);

  // A page that renders its body anew gets it back as well; a hidden one stays hidden.
  page->eval("document.body.innerHTML = '<p>new</p>'; 0");
  EXPECT_EQ(page->eval(BUTTONS), 0);
  advance(*page, 2000);
  EXPECT_EQ(page->eval(BUTTONS), 1);
  page->eval("document.getElementById('zorvik-sync-btn').style.display = 'none'; 0");
  advance(*page, 4000);
  EXPECT_EQ(page->eval(BUTTONS), 1);
  EXPECT_EQ(page->eval(PENDING_TIMERS), 1);
  EXPECT_EQ(page->eval("document.getElementById('zorvik-sync-btn').style.display"), "none");
}

TEST(SyncScriptGui, LeavesAPageOwnButtonAlone) {
  auto page = sync_page();
  ASSERT_TRUE(page->load("<body><span id='zorvik-sync-btn'>mine</span></body>", FOREIGN));
  advance(*page, 4000);
  EXPECT_EQ(page->eval(BUTTONS), 1);
  EXPECT_EQ(page->eval(BUTTON_TEXT), "mine");
}

TEST(SyncScriptGui, MountsAtOnceInAFinishedDocument) {
  WebKitPage page("", HANDBACK);
  ASSERT_TRUE(page.load("<body><p>x</p></body>", FOREIGN));
  EXPECT_EQ(page.eval(sync_script(BASE) + "; " + BUTTONS), 1);
}

TEST(SyncScriptGui, ReadsVisibleTablesOnly) {
  auto page = sync_page();
  ASSERT_TRUE(page->load(R"(<!doctype html><title>数据</title><body>
<table><tr><th>名称</th><th>数值</th></tr>
  <tr><td> a </td><td>1</td></tr>
  <tr><td></td><td>  </td></tr>
  <tr></tr>
  <tr><td>line1<br>line2</td><td></td><td colspan="2">wide</td></tr>
  <tr><td>&nbsp;&#x3000;b&#x3000;</td></tr></table>
<div style="display:none"><table><tr><td>in hidden div</td></tr></table></div>
<table style="display:none"><tr><td>display none</td></tr></table>
<table style="position:fixed;top:0;left:0"><tr><td>fixed</td></tr></table>
<table style="visibility:hidden"><tr><td>invisible</td></tr></table>
<table><tr><td>  </td><td></td></tr></table>
<table></table>
<table><tr><td>outer<table><tr><td>inner</td></tr></table></td><td>x</td></tr></table>
</body>)",
                         FOREIGN));
  const auto payload = json::parse(click_and_catch(*page));
  EXPECT_EQ(payload["url"], FOREIGN);
  EXPECT_EQ(payload["title"], "数据");
  const json tables = payload["tables"];
  ASSERT_EQ(tables.size(), 3u) << tables.dump();
  EXPECT_EQ(tables[0],
            json::parse(R"([["名称","数值"],["a","1"],["line1\nline2","","wide"],["b"]])"));
  // The nested table: within the outer cell's text, as rows of the outer table, and
  // as a table of its own after it.
  ASSERT_EQ(tables[1].size(), 2u) << tables[1].dump();
  EXPECT_EQ(tables[1][0].size(), 3u);
  EXPECT_EQ(tables[1][0][0].get<std::string>().rfind("outer", 0), 0u);
  EXPECT_NE(tables[1][0][0].get<std::string>().find("inner"), std::string::npos);
  EXPECT_EQ(tables[1][0][1], "inner");
  EXPECT_EQ(tables[1][0][2], "x");
  EXPECT_EQ(tables[1][1], json::parse(R"(["inner"])"));
  EXPECT_EQ(tables[2], json::parse(R"([["inner"]])"));
}

TEST(SyncScriptGui, PayloadBytesAreExact) {
  auto page = sync_page();
  ASSERT_TRUE(page->load(R"(<!doctype html><title>周报 "q"</title><body><table>
<tr><td id="a"></td><td id="b"></td><td id="c"></td></tr></table></body>)",
                         FOREIGN + "?x=1&y=%E4%B8%AD#frag"));
  page->eval(R"(
    document.getElementById('a').textContent = 'q"uote \\ back </script> 😀';
    var b = document.getElementById('b');
    b.style.whiteSpace = 'pre';
    b.textContent = 'c\u0001\u001f\u007f\tt';
    document.getElementById('c').textContent = 'lone\uD800x\uDFFFy';
    0)");
  const std::string text = click_and_catch(*page);
  EXPECT_EQ(text,
            "{\"url\":\"https://creator.douyin.com/creator-micro/data?x=1&y=%E4%B8%AD#frag\","
            "\"title\":\"周报 \\\"q\\\"\",\"tables\":[[[\"q\\\"uote \\\\ back </script> "
            "\xF0\x9F\x98\x80\",\"c\\u0001\\u001f\x7f\\tt\",\"lone\\ud800x\\udfffy\"]]]}");
}

TEST(SyncScriptGui, CutsTheAddressAndTheTitle) {
  struct Case {
    std::string address;
    std::string title_js;
    std::string url;
    std::string title;
  };
  const std::string long_query = FOREIGN + "?q=" + std::string(300, 'q');
  const std::string a79(79, 'a');
  const std::vector<Case> cases = {
      {long_query, "''", long_query.substr(0, 200), ""},
      {FOREIGN + "#" + std::string(250, 'f'), "'" + std::string(80, 't') + "'",
       (FOREIGN + "#" + std::string(250, 'f')).substr(0, 200), std::string(80, 't')},
      {FOREIGN, "'" + a79 + "😀tail'", FOREIGN, a79 + "\\ud83d"},
      {FOREIGN, "'" + a79 + "b😀'", FOREIGN, a79 + "b"},
  };
  for (const auto& c : cases) {
    auto page = sync_page();
    ASSERT_TRUE(page->load("<body><table><tr><td>v</td></tr></table></body>", c.address));
    page->eval("document.title = " + c.title_js + "; 0");
    const std::string text = click_and_catch(*page);
    EXPECT_EQ(text,
              "{\"url\":\"" + c.url + "\",\"title\":\"" + c.title + "\",\"tables\":[[[\"v\"]]]}");
  }
}

TEST(SyncScriptGui, NoTableMessageAndItsResets) {
  auto page = sync_page();
  ASSERT_TRUE(page->load("<body><table><tr><td> </td></tr></table></body>", FOREIGN));
  page->eval(CLICK);  // t = 0: the label comes back at 2.5 s
  EXPECT_EQ(page->eval(BUTTON_TEXT), NO_TABLE);
  advance(*page, 1000);
  page->eval(CLICK);  // t = 1 s: a second reset, due at 3.5 s
  advance(*page, 1499);
  EXPECT_EQ(page->eval(BUTTON_TEXT), NO_TABLE);
  advance(*page, 1);
  EXPECT_EQ(page->eval(BUTTON_TEXT), LABEL);
  // The second reset puts the label back over whatever the button reads by then.
  page->eval("document.getElementById('zorvik-sync-btn').textContent = 'other'; 0");
  advance(*page, 999);
  EXPECT_EQ(page->eval(BUTTON_TEXT), "other");
  advance(*page, 1);
  EXPECT_EQ(page->eval(BUTTON_TEXT), LABEL);
  EXPECT_TRUE(page->caught().empty());
}

TEST(SyncScriptGui, AnErrorStaysOnTheButtonUntilAPendingReset) {
  auto page = sync_page();
  ASSERT_TRUE(page->load("<body><p>no tables yet</p></body>", FOREIGN));
  page->eval(CLICK);
  EXPECT_EQ(page->eval(BUTTON_TEXT), NO_TABLE);
  page->eval(R"(
    document.body.insertAdjacentHTML('afterbegin', '<table><tr><td>v</td></tr></table>');
    String.prototype.trim = function () { throw new Error('页面改写了 trim'); };
    0)");
  page->eval(CLICK);
  EXPECT_EQ(page->eval(BUTTON_TEXT), "提取失败：页面改写了 trim");
  advance(*page, 2499);
  EXPECT_EQ(page->eval(BUTTON_TEXT), "提取失败：页面改写了 trim");
  advance(*page, 1);
  EXPECT_EQ(page->eval(BUTTON_TEXT), LABEL);  // the first click's reset
  page->eval(CLICK);
  advance(*page, 10000);
  EXPECT_EQ(page->eval(BUTTON_TEXT), "提取失败：页面改写了 trim");  // no reset of its own
  EXPECT_TRUE(page->caught().empty());
}

TEST(SyncScriptGui, RefusesAHandBackOverTheAddressLimit) {
  // Rows of one long cell each, sized so that the hand-back address is exactly at
  // the limit; one more character goes over it.
  const char* fill = R"(
    (function (extra) {
      var limit = 2097152;
      var table = document.getElementById('t');
      var rows = [];
      for (var i = 0; i < 1000; i++) {
        var td = table.insertRow().insertCell();
        td.textContent = 'x'.repeat(2000);
        rows.push([td.textContent]);
      }
      function length() {
        return ('https://stage.zorvik.cn/workspace#sync=' + encodeURIComponent(JSON.stringify(
            {url: location.href.slice(0, 200), title: document.title.slice(0, 80), tables: [rows]}))).length;
      }
      var last = table.rows[999].cells[0];
      rows[999][0] = last.textContent = 'x'.repeat(2000 + limit - length() + extra);
      return length();
    }))";
  for (int extra : {0, 1}) {
    auto page = sync_page();
    ASSERT_TRUE(
        page->load("<body style='word-break:break-all'><table id='t'></table></body>", FOREIGN));
    ASSERT_EQ(page->eval(std::string(fill) + "(" + std::to_string(extra) + ")"), 2097152 + extra);
    page->eval(CLICK);
    if (extra == 0) {
      ASSERT_TRUE(page->wait_caught(1, test_support::HANG_LIMIT));
      EXPECT_EQ(page->caught().back().size(), 2097152u);
      EXPECT_EQ(page->eval(BUTTON_TEXT), LABEL);
    } else {
      EXPECT_EQ(page->eval(BUTTON_TEXT), TOO_LARGE);
      // A navigation of our own after the click: the first one caught must be it.
      page->eval("location.href = '" + HANDBACK + "after'; 0");
      ASSERT_TRUE(page->wait_caught(1, test_support::HANG_LIMIT));
      EXPECT_EQ(page->caught(), std::vector<std::string>{HANDBACK + "after"});
    }
  }
}

}  // namespace
}  // namespace zorvik::commands
