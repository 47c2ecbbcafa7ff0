#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/command_request.hpp"
#include "platform/result.hpp"

// The page bridge's protocol as the shell reads and writes it, whatever web
// view carries it: the page's calls, the answers it is sent, the listeners of
// its events.
namespace vantelo::platform {

// One call of the page: the command's name, its JSON arguments, the token it
// carried and its id (each empty without one).
struct PageCall {
  std::string command;
  nlohmann::json arguments;
  std::string token;
  std::string id;
};
[[nodiscard]] Result<PageCall> parse_page_call(std::string_view message);

// Compares tokens in a time that does not depend on where they differ.
[[nodiscard]] bool same_token(std::string_view given, std::string_view expected);

// The text the page's invoke turns into a resolved or rejected promise. A
// successful reply's body is JSON text the program wrote and goes in as it is.
[[nodiscard]] std::string reply_envelope(const CommandReply& reply);

// Whether a reply is one to send the page through shared memory, as events
// are: a successful one of some size.
[[nodiscard]] bool takes_shared_path(const CommandReply& reply);

// The ids the bridge gives its calls: letters, digits and "-", a few dozen at most.
[[nodiscard]] bool is_valid_call_id(std::string_view id);

// The command's answer once a shared reply is in the page.
inline constexpr std::string_view shared_reply_envelope = R"({"ok":true,"shared":true})";

// Event names are letters, digits, "-", "/", ":" and "_".
[[nodiscard]] bool is_valid_event_name(std::string_view name);

// Who an event is sent to; listeners all live in the window "main".
struct EventTarget {
  std::string kind = "Any";
  std::optional<std::string> label;
};
[[nodiscard]] Result<EventTarget> parse_event_target(const nlohmann::json& value);

struct EventListener {
  std::uint32_t id = 0;
  std::string event;
  std::int64_t callback = 0;
  EventTarget target;
};

// The page's listeners, by event name; window thread only.
class EventListeners {
public:
  std::uint32_t add(std::string event, std::int64_t callback, EventTarget target);
  void remove(std::string_view event, std::uint32_t id);
  void clear() { m_listeners.clear(); }
  [[nodiscard]] std::vector<EventListener> of(std::string_view event) const;

private:
  std::uint32_t m_next_id = 1;
  std::vector<EventListener> m_listeners;
};

} // namespace vantelo::platform
