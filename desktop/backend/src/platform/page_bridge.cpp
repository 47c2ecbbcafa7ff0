/*
 * Turns a page's message text into a PageCall, checks the token, call ids, event names and event
 * targets it carries, and writes the reply text the page's promise settles on. A caller compares
 * the call's token with same_token and answers through reply_envelope, or through shared memory
 * when takes_shared_path says so, after which the page gets shared_reply_envelope. EventListeners
 * keeps the page's listeners in the order they were added, each with its own id.
 */
#include "platform/page_bridge.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "platform/page_json.hpp"

namespace vantelo::platform {
namespace {

// Below this a reply goes back as the command's answer itself: a small one
// costs less there than a shared memory file and a round trip more.
constexpr std::size_t shared_reply_minimum = 64 * 1024;

// Invalid UTF-8 in an error text is replaced when dumped instead of making dump throw.
constexpr auto json_replace = nlohmann::json::error_handler_t::replace;

} // namespace

bool same_token(std::string_view given, std::string_view expected) {
  // An empty expected token never matches, not even an empty given one; a length mismatch returns
  // at once, so the time depends only on the length.
  if (given.size() != expected.size() || expected.empty()) {
    return false;
  }
  unsigned char difference = 0;
  // Every byte pair is ORed in, so the loop runs the full length whatever position differs first.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  return difference == 0;
}

Result<PageCall> parse_page_call(std::string_view message) {
  auto parsed = parse_page_json(message);
  // Malformed text comes back discarded; a well-formed array or number is refused here too.
  if (parsed.is_discarded() || !parsed.is_object()) {
    return std::unexpected("invalid command message: not a JSON object");
  }
  const auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string()) {
    return std::unexpected("invalid command message: no command name");
  }
  // Missing or null "args" leave the arguments an empty object; a token or id that is not a string
  // stays empty.
  PageCall call{cmd->get<std::string>(), nlohmann::json::object(), {}, {}};
  if (const auto args = parsed.find("args"); args != parsed.end() && !args->is_null()) {
    call.arguments = std::move(*args);
  }
  if (const auto token = parsed.find("token"); token != parsed.end() && token->is_string()) {
    call.token = token->get<std::string>();
  }
  if (const auto id = parsed.find("id"); id != parsed.end() && id->is_string()) {
    call.id = id->get<std::string>();
  }
  return call;
}

std::string reply_envelope(const CommandReply& reply) {
  if (reply.success) {
    // The body is already JSON and is spliced in verbatim: body 42 gives {"ok":true,"value":42}.
    constexpr std::string_view head = "{\"ok\":true,\"value\":";
    std::string envelope;
    envelope.reserve(head.size() + reply.body.size() + 1);
    envelope.append(head).append(reply.body).push_back('}');
    return envelope;
  }
  return nlohmann::json{{"ok", false}, {"error", reply.body}}.dump(-1, ' ', false, json_replace);
}

// With the 64 KiB minimum, a successful body of 65536 bytes goes shared and one of 65535 does not;
// a failure never does.
bool takes_shared_path(const CommandReply& reply) { return reply.success && reply.body.size() >= shared_reply_minimum; }

bool is_valid_call_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

bool is_valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

Result<EventTarget> parse_event_target(const nlohmann::json& value) {
  // The kind must match one of these exactly, case included.
  static constexpr std::array<std::string_view, 6> kinds{"Any", "AnyLabel", "App", "Window", "Webview", "WebviewWindow"};
  EventTarget target;
  // A null target is the default: kind "Any", no label.
  if (value.is_null()) {
    return target;
  }
  if (!value.is_object() || !value.contains("kind") || !value["kind"].is_string()) {
    return std::unexpected("invalid event target");
  }
  target.kind = value["kind"].get<std::string>();
  if (std::find(kinds.begin(), kinds.end(), target.kind) == kinds.end()) {
    return std::unexpected("invalid event target kind " + target.kind);
  }
  if (const auto label = value.find("label"); label != value.end()) {
    if (!label->is_string()) {
      return std::unexpected("invalid event target label");
    }
    target.label = label->get<std::string>();
  }
  return target;
}

std::uint32_t EventListeners::add(std::string event, std::int64_t callback, EventTarget target) {
  // Ids start at 1 and grow by one per add, so ids are not reused after a removal.
  const std::uint32_t id = m_next_id++;
  m_listeners.push_back(EventListener{id, std::move(event), callback, std::move(target)});
  return id;
}

void EventListeners::remove(std::string_view event, std::uint32_t id) {
  // Both the id and the event name must match; an unknown pair removes nothing.
  std::erase_if(m_listeners, [&](const EventListener& l) { return l.id == id && l.event == event; });
}

// Copies, in the order the listeners were added.
std::vector<EventListener> EventListeners::of(std::string_view event) const {
  std::vector<EventListener> found;
  std::copy_if(m_listeners.begin(), m_listeners.end(), std::back_inserter(found),
               [&](const EventListener& l) { return l.event == event; });
  return found;
}

} // namespace vantelo::platform
