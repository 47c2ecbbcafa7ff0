// Runs inside WebKit's web process. Hands each event the shell sends, and each
// large command reply, to the bridge of the window's own page, reading its
// payload from the shared memory file that came with it: passed through WebKit's messages or a script, a
// payload as large as the whole history is copied into fresh memory several
// times on its way.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include "platform/linux/gtk_support.hpp"
#include "platform/linux/page_address.hpp"
#include "platform/linux/page_event_message.hpp"

namespace {

using namespace vantelo::platform::gtk;

// The label of the window whose page may receive events.
std::string own_window_label;

void report(const char* what, const char* detail) {
  std::fprintf(stderr, "page events: %s%s%s\n", what, detail != nullptr ? ": " : "", detail != nullptr ? detail : "");
}

// The page's copy of the payload is read into one buffer kept from event to
// event, as large as the largest payload yet: its pages are already there,
// where a fresh buffer's would each cost a fault. One per document, as page
// values belong to the document they were made in.
struct Scratch {
  ObjectRef<JSCContext> context;
  ObjectRef<JSCValue> bytes;  // a Uint8Array
  std::size_t capacity = 0;

  void reset() {
    bytes.reset();
    context.reset();
    capacity = 0;
  }
};
Scratch scratch;

bool read_whole(int fd, guint8* into, std::size_t length) {
  for (std::size_t done = 0; done < length;) {
    const ssize_t got = ::pread(fd, into + done, length - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// The payload's bytes as a Uint8Array of the page, a view of the scratch
// buffer; empty when they cannot be read.
ObjectRef<JSCValue> read_payload(JSCContext* context, WebKitUserMessage* message, std::uint64_t length) {
  GUnixFDList* files = webkit_user_message_get_fd_list(message);
  if (files == nullptr || g_unix_fd_list_get_length(files) < 1) {
    report("an event came without its payload", nullptr);
    return {};
  }
  GError* error = nullptr;
  const int fd = g_unix_fd_list_get(files, 0, &error);
  if (fd < 0) {
    const ErrorPtr failed(error);
    report("the event's payload cannot be opened", error_text(failed.get()).c_str());
    return {};
  }
  if (scratch.context.get() != context || scratch.capacity < length) {
    scratch.reset();
    const std::size_t capacity = std::max<std::size_t>(length + length / 8, 4096);
    scratch.context = ObjectRef<JSCContext>::share(context);
    scratch.bytes = ObjectRef<JSCValue>::adopt(jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, capacity));
    scratch.capacity = capacity;
  }
  gsize size = 0;
  auto* data = static_cast<guint8*>(jsc_value_typed_array_get_data(scratch.bytes.get(), &size));
  const bool read = data != nullptr && size >= length && read_whole(fd, data, length);
  ::close(fd);
  if (!read) {
    report("the event's payload cannot be read", nullptr);
    return {};
  }
  const auto buffer = ObjectRef<JSCValue>::adopt(jsc_value_typed_array_get_buffer(scratch.bytes.get()));
  return ObjectRef<JSCValue>::adopt(
      jsc_value_new_typed_array_with_buffer(buffer.get(), JSC_TYPED_ARRAY_UINT8, 0, static_cast<gssize>(length)));
}

ObjectRef<JSCValue> listener_list(JSCContext* context, GVariant* listeners) {
  auto list = ObjectRef<JSCValue>::adopt(jsc_value_new_array(context, G_TYPE_NONE));
  GVariantIter iter;
  g_variant_iter_init(&iter, listeners);
  gint64 callback = 0;
  guint32 id = 0;
  guint index = 0;
  while (g_variant_iter_next(&iter, "(xu)", &callback, &id)) {
    const auto pair = ObjectRef<JSCValue>::adopt(
        jsc_value_new_array(context, G_TYPE_DOUBLE, static_cast<double>(callback), G_TYPE_UINT, id, G_TYPE_NONE));
    jsc_value_object_set_property_at_index(list.get(), index++, pair.get());
  }
  return list;
}

// The script context of the page's top document when it is the window's own
// page, else null: another document in the window is never given the
// history.
ObjectRef<JSCContext> own_page_context(WebKitWebPage* page) {
  const char* address = webkit_web_page_get_uri(page);
  // WebKit marks the main-frame call deprecated, with nothing in its place in
  // this API: the page's top document is where the bridge lives.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (address == nullptr || !is_own_page_address(address, own_window_label) || frame == nullptr) {
    return {};
  }
  return ObjectRef<JSCContext>::adopt(webkit_frame_get_js_context(frame));
}

void report_exception(JSCContext* context, const char* what) {
  if (JSCException* exception = jsc_context_get_exception(context); exception != nullptr) {
    report(what, jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
}

void receive_event(WebKitWebPage* page, WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(page_event_parameters))) {
    report("an event came in an unknown form", nullptr);
    webkit_user_message_send_reply(message, webkit_user_message_new(page_event_message, nullptr));
    return;
  }
  const char* event = nullptr;
  GVariant* listed = nullptr;
  guint64 length = 0;
  g_variant_get(parameters, "(&s@a(xu)t)", &event, &listed, &length);
  const VariantPtr listeners(listed);

  const ObjectRef<JSCContext> context = own_page_context(page);
  const ObjectRef<JSCValue> bytes = context ? read_payload(context.get(), message, length) : ObjectRef<JSCValue>();
  // The shell's buffer is free again once the payload is in the page's.
  webkit_user_message_send_reply(message, webkit_user_message_new(page_event_message, nullptr));

  if (bytes) {
    const auto deliver = ObjectRef<JSCValue>::adopt(jsc_context_get_value(context.get(), page_event_function));
    if (jsc_value_is_function(deliver.get())) {
      const ObjectRef<JSCValue> list = listener_list(context.get(), listeners.get());
      const auto result = ObjectRef<JSCValue>::adopt(jsc_value_function_call(
          deliver.get(), G_TYPE_STRING, event, JSC_TYPE_VALUE, list.get(), JSC_TYPE_VALUE, bytes.get(), G_TYPE_NONE));
      report_exception(context.get(), "the page's event delivery failed");
    }
  }
}

// A large command reply: read into the page's bridge for the call it answers,
// then the shell is told whether the page took it.
void receive_reply(WebKitWebPage* page, WebKitUserMessage* message) {
  gboolean taken = FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(page_reply_parameters))) {
    report("a reply came in an unknown form", nullptr);
  } else {
    const char* call_id = nullptr;
    guint64 length = 0;
    g_variant_get(parameters, "(&st)", &call_id, &length);
    if (const ObjectRef<JSCContext> context = own_page_context(page)) {
      if (const ObjectRef<JSCValue> bytes = read_payload(context.get(), message, length)) {
        const auto deliver = ObjectRef<JSCValue>::adopt(jsc_context_get_value(context.get(), page_reply_function));
        if (jsc_value_is_function(deliver.get())) {
          const auto result = ObjectRef<JSCValue>::adopt(jsc_value_function_call(
              deliver.get(), G_TYPE_STRING, call_id, JSC_TYPE_VALUE, bytes.get(), G_TYPE_NONE));
          report_exception(context.get(), "the page's reply delivery failed");
          taken = result && jsc_value_is_boolean(result.get()) && jsc_value_to_boolean(result.get());
        }
      }
    }
  }
  webkit_user_message_send_reply(message,
                                 webkit_user_message_new(page_reply_message, g_variant_new(page_reply_answer, taken)));
}

gboolean receive_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, page_event_message) == 0) {
    receive_event(page, message);
    return TRUE;
  }
  if (g_strcmp0(name, page_reply_message) == 0) {
    receive_reply(page, message);
    return TRUE;
  }
  return FALSE;
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* user_data) {
  auto* label = const_cast<GVariant*>(user_data);
  if (label != nullptr && g_variant_is_of_type(label, G_VARIANT_TYPE_STRING)) {
    own_window_label = g_variant_get_string(label, nullptr);
  }
  g_signal_connect(extension, "page-created", G_CALLBACK(+[](WebKitWebExtension*, WebKitWebPage* page, gpointer) {
                     g_signal_connect(page, "user-message-received", G_CALLBACK(receive_message), nullptr);
                   }),
                   nullptr);
}
