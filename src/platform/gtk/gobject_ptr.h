#pragma once

// Owning pointers for the GLib objects the backend keeps.

#include <glib-object.h>

#include <memory>

namespace platform::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns.
template <typename T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

// Adds a reference of our own.
template <typename T>
GObjectPtr<T> share(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};

using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

}  // namespace platform::gtk
