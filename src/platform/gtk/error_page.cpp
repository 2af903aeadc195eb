/*
 * Builds the error page as one string, with fixed markup around the escaped message.
 */
#include "platform/gtk/error_page.h"

namespace platform::gtk {
namespace {

// Reads each input character once, so the ampersand of an entity just written is not escaped
// again. Other bytes pass through unchanged, which keeps UTF-8 text intact for the charset the
// page declares.
void append_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

std::string error_page_html(std::string_view message) {
  std::string html =
      "<!doctype html><html><head><meta charset=\"utf-8\">"
      "<style>body{font:15px/1.5 sans-serif;color:#333;margin:48px}</style></head>"
      "<body><p>";
  append_escaped(html, message);
  html += "</p></body></html>";
  return html;
}

}  // namespace platform::gtk
