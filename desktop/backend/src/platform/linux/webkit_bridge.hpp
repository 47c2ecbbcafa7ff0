#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "platform/command_request.hpp"

namespace vantelo::platform::gtk {

// The name of the script message handler the page posts its calls to.
inline constexpr const char* bridge_handler_name = "shell";

// A fresh unguessable text for one run of the shell: the bridge puts it into
// every call, so a call without it comes from a document the bridge is not in.
[[nodiscard]] std::expected<std::string, std::string> make_bridge_token();

// The script the shell puts into its own page's top document at document
// start: it defines window.__shell_internals__ (invoke, transformCallback,
// unregisterCallback), whose calls carry the token.
[[nodiscard]] std::string bridge_script(std::string_view token);

// One call of the page: the command's name, its JSON arguments, the token it
// carried and its id (each empty without one).
struct PageCall {
  std::string command;
  nlohmann::json arguments;
  std::string token;
  std::string id;
};
[[nodiscard]] std::expected<PageCall, std::string> parse_page_call(std::string_view message);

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

// Sends a reply's JSON body into the page, for the call it answers, the way
// events go; calls `taken` on the window thread with whether the page has it.
// Returns false, calling nothing, when the page is not one to send it to.
using ReplySharer = std::function<bool(const std::string& body, std::function<void(bool taken)> taken)>;

// Event names are letters, digits, "-", "/", ":" and "_".
[[nodiscard]] bool is_valid_event_name(std::string_view name);

// The answer channel of one page call. Answers on the window thread however it
// is called; one never answered is rejected when the last copy goes away.
class PageReply {
public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context);
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;
  ~PageReply();

  // A large successful reply goes through the sharer when it takes it;
  // set before the reply can be sent.
  void share_through(ReplySharer sharer);
  void send(CommandReply reply);

private:
  WebKitScriptMessageReply* m_reply;
  JSCContext* m_context;
  ReplySharer m_sharer;
  bool m_sent = false;
};

// Who an event is sent to; listeners all live in the window "main".
struct EventTarget {
  std::string kind = "Any";
  std::optional<std::string> label;
};
[[nodiscard]] std::expected<EventTarget, std::string> parse_event_target(const nlohmann::json& value);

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

} // namespace vantelo::platform::gtk
