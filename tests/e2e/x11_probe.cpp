/*
 * Finds another process's windows by walking the root window's children and matching the process
 * id each one publishes. find does the walk, read takes a snapshot of one window, and the public
 * lookups differ only in the condition they pass. Windows can vanish between any two requests, so
 * failed reads skip a window instead of ending the search. Everything except connected() and the
 * destructor needs an open display.
 */
#include "x11_probe.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <vector>

namespace e2e {

namespace {

// Ignore errors from windows that vanish between listing and reading them.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

XProbe::XProbe() {
  display_ = XOpenDisplay(nullptr);
  // The handler applies to the whole process, not just this display. Xlib's default one would exit
  // the test on the first error from a vanished window.
  XSetErrorHandler(ignore_x_errors);
}

XProbe::~XProbe() {
  if (display_ != nullptr) {
    XCloseDisplay(display_);
  }
}

int XProbe::root_width() const { return DisplayWidth(display_, DefaultScreen(display_)); }
int XProbe::root_height() const { return DisplayHeight(display_, DefaultScreen(display_)); }

std::string XProbe::title_of(Window id) {
  const Atom net_wm_name = XInternAtom(display_, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string title;
  // The length is in 32-bit units, so up to 4096 bytes of title are read. A window without the
  // property still gives Success but null data, which leads to the WM_NAME fallback.
  if (XGetWindowProperty(display_, id, net_wm_name, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(display_, id, &name) != 0 && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

std::optional<TopLevel> XProbe::read(Window id) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display_, id, &attributes) == 0) {
    return std::nullopt;
  }
  TopLevel top;
  top.id = id;
  top.title = title_of(id);
  top.width = attributes.width;
  top.height = attributes.height;
  top.viewable = attributes.map_state == IsViewable;
  Window child = 0;
  // The attributes' own x and y count from the parent window, so the window's origin is translated
  // to root coordinates instead.
  XTranslateCoordinates(display_, id, DefaultRootWindow(display_), 0, 0, &top.x, &top.y, &child);
  XSizeHints hints;
  long supplied = 0;
  if (XGetWMNormalHints(display_, id, &hints, &supplied) != 0) {
    // A size without its flag means nothing, so both flags are required. Minimum and maximum both
    // 880x660 is fixed; a minimum alone is not.
    top.fixed_size = (hints.flags & PMinSize) != 0 && (hints.flags & PMaxSize) != 0 &&
                     hints.min_width == hints.max_width && hints.min_height == hints.max_height;
  }
  return top;
}

std::optional<TopLevel> XProbe::viewable_window_of(pid_t pid) {
  return find(pid, [](const TopLevel& top) { return top.viewable && !top.title.empty(); });
}

std::optional<TopLevel> XProbe::window_titled(pid_t pid, const std::string& title) {
  return find(pid, [&](const TopLevel& top) { return top.title == title; });
}

std::optional<TopLevel> XProbe::find(pid_t pid,
                                     const std::function<bool(const TopLevel&)>& wanted) {
  // Waits until the server has handled all earlier requests; False keeps the queued events.
  XSync(display_, False);
  const Atom net_wm_pid = XInternAtom(display_, "_NET_WM_PID", False);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) {
    return std::nullopt;
  }
  // Copied so that Xlib's list can be freed before the loop, which has several ways out. The order
  // is bottom to top in the stack, so the lowest match wins.
  const std::vector<Window> windows(children, children + count);
  if (children != nullptr) {
    XFree(children);
  }
  for (const Window id : windows) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, id, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) != Success ||
        data == nullptr) {
      continue;
    }
    // Xlib hands out 32-bit properties as an array of long, even where long has 64 bits, so
    // reading an int type here would be wrong.
    const long owner = items == 1 ? *reinterpret_cast<const long*>(data) : -1;
    XFree(data);
    if (owner != pid) {
      continue;
    }
    std::optional<TopLevel> top = read(id);
    if (top && wanted(*top)) {
      return top;
    }
  }
  return std::nullopt;
}

void XProbe::request_close(Window id) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = id;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window, which decides
  // itself whether to close.
  XSendEvent(display_, id, False, NoEventMask, &event);
  // No reply is awaited, so without the flush the request could stay in Xlib's buffer.
  XFlush(display_);
}

}  // namespace e2e
