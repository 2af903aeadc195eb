/*
 * Turns a posted JavaScript string into text, with prepare() supplying two helper functions that
 * let read() measure and cut an oversized string before it is converted.
 */
#include "platform/gtk/page_message.h"

#include "platform/bridge_message.h"

namespace platform::gtk {

bool PageMessageReader::prepare(JSCContext* context) {
  // The helpers are kept while messages come from the same context, and evaluated again when it
  // changes or one is missing.
  if (context == context_ && length_of_ && head_of_) return true;
  length_of_ = adopt(jsc_context_evaluate(context, "(function(s){return s.length;})", -1));
  head_of_ = adopt(jsc_context_evaluate(context, "(function(s,n){return s.slice(0,n);})", -1));
  context_ = context;
  return length_of_ && head_of_ && jsc_value_is_function(length_of_.get()) &&
         jsc_value_is_function(head_of_.get());
}

std::optional<PageMessageReader::Text> PageMessageReader::read(JSCValue* value) {
  if (!jsc_value_is_string(value)) return std::nullopt;
  Text out;
  GObjectPtr<JSCValue> head;
  if (prepare(jsc_value_get_context(value))) {
    auto length =
        adopt(jsc_value_function_call(length_of_.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE));
    // This counts UTF-16 units, so a string at or under the bound is converted whole and may still
    // exceed it in bytes, with complete left true.
    if (length &&
        jsc_value_to_double(length.get()) > static_cast<double>(MAX_BRIDGE_MESSAGE_BYTES)) {
      head =
          adopt(jsc_value_function_call(head_of_.get(), JSC_TYPE_VALUE, value, G_TYPE_INT,
                                        static_cast<int>(BRIDGE_MESSAGE_HEAD_BYTES), G_TYPE_NONE));
      out.complete = false;
    }
  }
  if (!out.complete && !head) return out;  // over the bound, and not even its head is readable
  GCharPtr text(jsc_value_to_string(head ? head.get() : value));
  if (text) out.text = text.get();
  return out;
}

}  // namespace platform::gtk
