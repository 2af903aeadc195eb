#pragma once

// Reads the top-level windows of another process from the X server, as a user's
// eye would see them, and sends them the window manager's close request.

#include <X11/Xlib.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace e2e {

struct TopLevel {
  Window id = 0;
  std::string title;  // _NET_WM_NAME, else WM_NAME
  int x = 0;          // relative to the root window
  int y = 0;
  int width = 0;
  int height = 0;
  bool viewable = false;
  // WM_NORMAL_HINTS: a window the user cannot resize has max size == min size.
  bool fixed_size = false;
};

class XProbe {
 public:
  XProbe();  // the display of $DISPLAY
  ~XProbe();
  XProbe(const XProbe&) = delete;
  XProbe& operator=(const XProbe&) = delete;

  bool connected() const { return display_ != nullptr; }
  int root_width() const;
  int root_height() const;

  // The viewable top-level window with a title that belongs to `pid`, if any.
  std::optional<TopLevel> viewable_window_of(pid_t pid);
  // A top-level window of `pid` with this title, mapped or not.
  std::optional<TopLevel> window_titled(pid_t pid, const std::string& title);
  std::optional<TopLevel> read(Window id);
  // Asks the window to close, as a window manager's close button does.
  void request_close(Window id);

 private:
  std::string title_of(Window id);
  std::optional<TopLevel> find(pid_t pid, const std::function<bool(const TopLevel&)>& wanted);
  Display* display_ = nullptr;
};

}  // namespace e2e
