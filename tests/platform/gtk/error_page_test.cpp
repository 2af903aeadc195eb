#include "platform/gtk/error_page.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::gtk {
namespace {

// The page is shown under the failed address, and the engine's message can quote
// what that address or its server said: whatever the message holds, it stays text
// inside the one paragraph.
TEST(ErrorPage, TheMessageIsTextInsideTheParagraph) {
  const std::string head =
      "<!doctype html><html><head><meta charset=\"utf-8\">"
      "<style>body{font:15px/1.5 sans-serif;color:#333;margin:48px}</style></head>"
      "<body><p>";
  const std::string tail = "</p></body></html>";
  const struct {
    std::string message;
    std::string shown;
  } cases[] = {
      {"", ""},
      {"&", "&amp;"},
      {"<", "&lt;"},
      {">", "&gt;"},
      {"\"", "&quot;"},
      {"'", "&#39;"},
      {"&amp; stays as it was written", "&amp;amp; stays as it was written"},
      {"Cannot resolve host <b onmouseover='x()'>evil</b>",
       "Cannot resolve host &lt;b onmouseover=&#39;x()&#39;&gt;evil&lt;/b&gt;"},
      {"</p><script>alert(\"hi\")</script><p>",
       "&lt;/p&gt;&lt;script&gt;alert(&quot;hi&quot;)&lt;/script&gt;&lt;p&gt;"},
      {"连接被拒绝 (errno 111)", "连接被拒绝 (errno 111)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_page_html(c.message), head + c.shown + tail) << c.message;
}

}  // namespace
}  // namespace platform::gtk
