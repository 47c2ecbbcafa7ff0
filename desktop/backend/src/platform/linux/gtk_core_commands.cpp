// The shell's own command families that this shell implements: the event
// family whole, and the cheap queries of the app and window families. The
// access list has already let each call through.

#include <string>

#include "platform/linux/gtk_shell.hpp"

namespace vantelo::platform::gtk {
namespace {

// Builds "major.minor.patch" and appends "-pre_release" and "+build" only when they are non-empty.
// For example, 1.2.3 with pre-release "rc1" and an empty build gives "1.2.3-rc1".
std::string version_text(const SemanticVersion& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  if (!version.pre_release.empty()) {
    text += "-" + version.pre_release;
  }
  if (!version.build.empty()) {
    text += "+" + version.build;
  }
  return text;
}

// Compact JSON with no indentation and no ASCII escaping. Invalid UTF-8 inside strings is replaced
// instead of throwing, so every reply body can be produced.
std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The event name argument, checked; rejects the request when it is unusable.
const std::string* event_argument(CommandRequest& request) {
  const auto& arguments = request.arguments();
  // `find` runs only on an object. For any other JSON value the end iterator is used, so the
  // single test below rejects a non-object, a missing key and a non-string alike.
  const auto event = arguments.is_object() ? arguments.find("event") : arguments.end();
  if (!arguments.is_object() || event == arguments.end() || !event->is_string()) {
    request.reject("invalid args `event` for command `" + request.name() + "`: a string is required");
    return nullptr;
  }
  // Points into the request's own argument JSON, so the name is valid only while the request and
  // its arguments are left untouched.
  const auto* name = event->get_ptr<const std::string*>();
  if (!is_valid_event_name(*name)) {
    request.reject("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    return nullptr;
  }
  return name;
}

// Only reached once event_argument has confirmed the arguments are an object. A missing payload
// becomes the JSON text "null".
std::string payload_argument(const nlohmann::json& arguments) {
  const auto payload = arguments.find("payload");
  return payload == arguments.end() ? "null" : json_text(*payload);
}

} // namespace

// A true result means the request was taken here and answered. False means the family is none of
// the three, and route_page_call then rejects the call as unsupported.
bool GtkShell::handle_core_command(std::string_view family, std::string_view name, CommandRequest& request) {
  if (family == "event") {
    return handle_event_command(name, request);
  }
  if (family == "app") {
    return handle_app_command(name, request);
  }
  if (family == "window") {
    return handle_window_command(name, request);
  }
  return false;
}

// Unknown names are filtered before any argument check, so they fall through as unsupported
// instead of drawing an argument error. Every later path answers the request and returns true.
bool GtkShell::handle_event_command(std::string_view name, CommandRequest& request) {
  if (name != "listen" && name != "unlisten" && name != "emit" && name != "emit_to") {
    return false;
  }
  const std::string* event = event_argument(request);
  if (event == nullptr) {
    return true;
  }
  const auto& arguments = request.arguments();
  if (name == "listen") {
    const auto handler = arguments.find("handler");
    if (handler == arguments.end() || !handler->is_number_integer()) {
      request.reject("invalid args `handler` for command `listen`: an integer is required");
      return true;
    }
    auto target = parse_event_target(arguments.value("target", nlohmann::json()));
    if (!target) {
      request.reject(target.error());
      return true;
    }
    // The registry's new listener id is sent back as decimal text, which is also a valid JSON
    // number.
    request.resolve(std::to_string(m_listeners.add(*event, handler->get<std::int64_t>(), std::move(*target))));
  } else if (name == "unlisten") {
    const auto id = arguments.find("eventId");
    // Negative, fractional and non-numeric ids are all rejected here.
    if (id == arguments.end() || !id->is_number_unsigned()) {
      request.reject("invalid args `eventId` for command `unlisten`: an unsigned integer is required");
      return true;
    }
    m_listeners.remove(*event, id->get<std::uint32_t>());
    // Resolved with null whatever remove found, so unlisten for an unknown id also succeeds.
    request.resolve("null");
  } else if (name == "emit") {
    deliver_event(*event, payload_argument(arguments));
    request.resolve("null");
  } else {
    auto target = parse_event_target(arguments.value("target", nlohmann::json()));
    if (!target) {
      request.reject(target.error());
      return true;
    }
    // Every listener lives in this shell's one window.
    if (target->kind == "Any" || target->label == m_window_label) {
      deliver_event(*event, payload_argument(arguments));
    }
    // A target naming some other label still resolves with null, even though nothing was
    // delivered.
    request.resolve("null");
  }
  return true;
}

// Each answer is a JSON string. Any other name returns false.
bool GtkShell::handle_app_command(std::string_view name, CommandRequest& request) {
  if (name == "version") {
    request.resolve(json_text(version_text(m_context.package_info.version)));
  } else if (name == "name") {
    request.resolve(json_text(m_context.package_info.name));
  } else if (name == "identifier") {
    request.resolve(json_text(m_context.config.identifier));
  } else {
    return false;
  }
  return true;
}

bool GtkShell::handle_window_command(std::string_view name, CommandRequest& request) {
  if (name != "title" && name != "inner_size") {
    return false;
  }
  const auto& arguments = request.arguments();
  // A label argument is optional, and leaving it out means this window. When present, it must be a
  // string equal to m_window_label.
  if (arguments.is_object() && arguments.contains("label") &&
      (!arguments["label"].is_string() || arguments["label"].get<std::string>() != m_window_label)) {
    request.reject("window not found");
    return true;
  }
  // The destroy handler in create_window clears both pointers, so this is the state once the
  // window has been closed.
  if (m_window == nullptr || m_web_view == nullptr) {
    request.reject("window not found");
    return true;
  }
  if (name == "title") {
    const char* title = gtk_window_get_title(GTK_WINDOW(m_window));
    // A window without a title answers with an empty JSON string.
    request.resolve(json_text(title != nullptr ? title : ""));
  } else {
    // Physical pixels of the page's area.
    GtkWidget* view = GTK_WIDGET(m_web_view);
    // The allocation is in logical pixels, and the integer scale factor converts it. For example,
    // 800×600 at scale 2 answers {"width":1600,"height":1200}.
    const int scale = gtk_widget_get_scale_factor(view);
    request.resolve(json_text({{"width", gtk_widget_get_allocated_width(view) * scale},
                               {"height", gtk_widget_get_allocated_height(view) * scale}}));
  }
  return true;
}

} // namespace vantelo::platform::gtk
