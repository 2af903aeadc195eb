#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/app.h"
#include "platform/gtk/gobject_ptr.h"

namespace platform::gtk {

// A pixbuf holding its own copy of the icon's pixels; null for an empty or
// inconsistent icon.
GObjectPtr<GdkPixbuf> make_pixbuf(const Icon& icon);

}  // namespace platform::gtk
