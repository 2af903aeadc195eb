#pragma once

// Turns a value posted through the bridge transport into message text without
// copying more than the bridge will read. WebKit has already brought the string
// into this process; converting it to UTF-8 and copying it again is what a huge
// message would cost here, so a string that is over the bound by its length
// alone (every UTF-16 unit takes at least one UTF-8 byte) gives only its head.
// Loop thread only.

#include <jsc/jsc.h>

#include <optional>
#include <string>

#include "platform/gtk/gobject_ptr.h"

namespace platform::gtk {

class PageMessageReader {
 public:
  struct Text {
    std::string text;
    bool complete = true;
  };
  // Nothing when the value is no string.
  std::optional<Text> read(JSCValue* value);

 private:
  // Small functions evaluated once in the value's context (an isolated one of the
  // UI process, which no page reaches), to measure and cut the string in place.
  bool prepare(JSCContext* context);

  JSCContext* context_ = nullptr;  // identifies the context the functions belong to
  GObjectPtr<JSCValue> length_of_;
  GObjectPtr<JSCValue> head_of_;
};

}  // namespace platform::gtk
