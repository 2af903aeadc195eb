#pragma once

// The WebKitGTK engine: real GTK 3 windows, each hosting one WebKit web view.
// Create it, use it and destroy it on the thread that will run the event loop.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "platform/app.h"
#include "platform/backend.h"
#include "util/result.h"

namespace platform::gtk {

// Initializes GTK on the calling thread and prepares the shared web context (profile
// folder, cookie store, trusted certificates). Fails when no display can be opened
// or the profile cannot be set up.
util::Result<std::unique_ptr<Backend>> make_backend(const PlatformContext& context);

// The native widgets behind a window, for tests and diagnostics on the loop thread;
// null when `backend` is not a GTK backend or the window does not exist.
GtkWindow* native_window(Backend& backend, WindowId id);
WebKitWebView* native_web_view(Backend& backend, WindowId id);

}  // namespace platform::gtk
