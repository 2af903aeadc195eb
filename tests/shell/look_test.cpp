/*
 * Pins down the fixed texts and rules that decide how the shell's window starts and looks. A URL's
 * path is cut out of its serialized form, the path selects a window mode, and the mode selects
 * title, size and resizability; each step is tested on its own. The expected values are literals,
 * so a deliberate change to any of them has to be made here as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "net/url.h"
#include "shell/constants.h"
#include "shell/desktop_info.h"
#include "shell/startup.h"
#include "shell/window_mode.h"

namespace {

using zorvik::shell::WindowMode;

// The whole string is compared, so key order, quoting and the final semicolon matter as much as
// the version and build values.
TEST(ShellTexts, DesktopInfoScriptIsExact) {
  const std::string script = zorvik::shell::desktop_info_script();
  EXPECT_EQ(script,
            "window.__ZORVIK_DESKTOP__={version:'0.2.10',platform:'windows',arch:'x64',"
            "channel:'stable',build:'9'};");
}

TEST(ShellTexts, StartUrlIsPlainConcatenation) {
  EXPECT_EQ(zorvik::shell::make_start_url("https://127.0.0.1:47443"),
            "https://127.0.0.1:47443/workspace");
  // No separator is added or removed: the join is text, not URL resolution.
  EXPECT_EQ(zorvik::shell::make_start_url("https://h/"), "https://h//workspace");
  // The appended text lands in the query here, so the resulting URL has no /workspace path.
  EXPECT_EQ(zorvik::shell::make_start_url("https://h?q"), "https://h?q/workspace");
}

// Matching is byte for byte, with no case folding, slash trimming or percent-decoding: /%6Cogin
// would decode to /login but still selects Workspace, as does every other unmatched path in the
// table.
TEST(WindowModeTable, OnlyTheExactLoginPathsSelectLogin) {
  const struct {
    std::string_view path;
    WindowMode mode;
  } cases[] = {
      {"/login", WindowMode::Login},        {"/register", WindowMode::Login},
      {"/login/", WindowMode::Workspace},   {"/LOGIN", WindowMode::Workspace},
      {"/Register", WindowMode::Workspace}, {"/loginx", WindowMode::Workspace},
      {"login", WindowMode::Workspace},     {"//login", WindowMode::Workspace},
      {"/login/x", WindowMode::Workspace},  {"/%6Cogin", WindowMode::Workspace},
      {"/", WindowMode::Workspace},         {"/workspace", WindowMode::Workspace},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zorvik::shell::mode_for_path(c.path), c.mode) << c.path;
  }
}

TEST(WindowModeTable, LooksCarryTheirTitlesSizesAndResizability) {
  const auto& login = zorvik::shell::look_of(WindowMode::Login);
  EXPECT_EQ(login.title, "Zorvik · 登录");
  EXPECT_FALSE(login.resizable);
  EXPECT_EQ(login.inner_size.width, 880.0);
  EXPECT_EQ(login.inner_size.height, 660.0);
  const auto& workspace = zorvik::shell::look_of(WindowMode::Workspace);
  EXPECT_EQ(workspace.title, "Zorvik · 在线经营企业");
  EXPECT_TRUE(workspace.resizable);
  EXPECT_EQ(workspace.inner_size.width, 1280.0);
  EXPECT_EQ(workspace.inner_size.height, 860.0);
}

// The path is cut out of the serialized URL; scheme, host, port, query and
// fragment never reach it.
TEST(SerializedPath, CutsThePathOutOfParsedUrls) {
  const struct {
    std::string_view input;
    std::string_view path;
  } cases[] = {
      {"https://127.0.0.1:47443/workspace", "/workspace"},
      {"https://h/login?next=/x#frag", "/login"},
      {"https://h/login#/register", "/login"},
      {"https://h", "/"},
      {"https://h/#login", "/"},
      {"https://user:pa%2Fss@h:8443/a/b/?q", "/a/b/"},
      {"file:///login", "/login"},
      {"file://host/register?x", "/register"},
      {"about:blank", "blank"},
      {"data:,hello?x", ",hello"},
      {"foo://host", ""},
      {"foo://host?q#f", ""},
      {"foo://", ""},
      {"sc:", ""},
      {"sc:?q#f", ""},
      {"sc:#f", ""},
      {"web+x:/.//not-a-host/p", "/.//not-a-host/p"},
      {"https://h/a%3Fb%23c?d#e", "/a%3Fb%23c"},
      {"https://h/\xE7\x99\xBB?x", "/%E7%99%BB"},
  };
  for (const auto& c : cases) {
    auto url = net::parse_url(c.input);
    // The assertion stops the test before a failed parse is dereferenced; a wrong path only fails
    // its own case.
    ASSERT_TRUE(url.ok()) << c.input;
    EXPECT_EQ(zorvik::shell::serialized_path(url->href()), c.path) << c.input;
  }
}

TEST(SerializedPath, AgreesWithThePathnameOfTheParser) {
  // Wherever the serializer does not insert "/." the cut equals pathname().
  for (std::string_view input :
       {"https://a.example:1/x/y?z", "http://[::1]/login", "ws://h/r#f", "mailto:a@b?subject=x",
        "javascript:alert(1)", "blob:https://h/uuid", "https://h/%2e%2E/x", "foo://h/p?q",
        "https://h/a b/\x01"}) {
    auto url = net::parse_url(input);
    ASSERT_TRUE(url.ok()) << input;
    EXPECT_EQ(zorvik::shell::serialized_path(url->href()), url->pathname()) << input;
  }
}

}  // namespace
