#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <glib-object.h>
#include <glib.h>

namespace vantelo::platform::gtk {

// Owns one reference of a GObject.
template <class T>
class ObjectRef {
public:
  ObjectRef() = default;
  // Takes over a reference the caller owns (a "transfer full" result).
  static ObjectRef adopt(T* object) {
    ObjectRef ref;
    ref.m_object = object;
    return ref;
  }
  // Adds a reference of its own.
  static ObjectRef share(T* object) {
    if (object != nullptr) {
      g_object_ref(object);
    }
    return adopt(object);
  }
  ObjectRef(ObjectRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
  ObjectRef& operator=(ObjectRef&& other) noexcept {
    if (this != &other) {
      reset();
      m_object = std::exchange(other.m_object, nullptr);
    }
    return *this;
  }
  ObjectRef(const ObjectRef&) = delete;
  ObjectRef& operator=(const ObjectRef&) = delete;
  ~ObjectRef() { reset(); }

  void reset() {
    if (m_object != nullptr) {
      g_object_unref(std::exchange(m_object, nullptr));
    }
  }
  [[nodiscard]] T* get() const { return m_object; }
  explicit operator bool() const { return m_object != nullptr; }

private:
  T* m_object = nullptr;
};

// Owns one value that is not a GObject, released by the call GLib gives its
// type (g_bytes_unref, g_variant_unref, ...).
template <auto release>
struct Releaser {
  template <class T>
  void operator()(T* value) const {
    release(value);
  }
};
template <class T, auto release>
using Owned = std::unique_ptr<T, Releaser<release>>;

using ErrorPtr = Owned<GError, g_error_free>;
using CharsPtr = Owned<char, g_free>;
using BytesPtr = Owned<GBytes, g_bytes_unref>;
using VariantPtr = Owned<GVariant, g_variant_unref>;

// The one place a GError becomes an error text.
[[nodiscard]] inline std::string error_text(const GError* error) {
  return error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

[[nodiscard]] inline bool on_window_thread() { return g_main_context_is_owner(g_main_context_default()) != 0; }

// Queues the task on the window thread's main loop; never runs it in place.
inline void post_to_window_thread(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs the task on the window thread: at once when called there, else queued.
inline void run_on_window_thread(std::function<void()> task) {
  if (on_window_thread()) {
    task();
  } else {
    post_to_window_thread(std::move(task));
  }
}

} // namespace vantelo::platform::gtk
