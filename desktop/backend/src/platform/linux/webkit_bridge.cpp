#include "platform/linux/webkit_bridge.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "platform/linux/gtk_support.hpp"
#include "platform/linux/page_event_message.hpp"
#include "platform/os_error.hpp"
#include "platform/page_json.hpp"

namespace vantelo::platform::gtk {
namespace {

// The page's side of the bridge. Replies come back as a JSON envelope so that a
// rejection carries the plain error text, as the page expects. The token stays
// inside this closure; only the shell puts it here.
constexpr std::string_view script_head = R"js((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__shell_internals__')) return;
  const token = )js";
constexpr std::string_view script_body = R"js(;
  const channel = window.webkit.messageHandlers.shell;
  const callbacks = new Map();
  let nextCallback = 1;

  function transformCallback(fn, once = false) {
    const id = nextCallback++;
    callbacks.set(id, { fn, once: Boolean(once) });
    return id;
  }
  function unregisterCallback(id) {
    callbacks.delete(id);
  }
  function runCallback(id, value) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.fn(value);
  }
  // Each call has an id no other document of the window can have had, so a
  // large reply read in for one (see runReply) never lands in another.
  const callPrefix = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(16)).join('');
  let nextCall = 1;
  const waiting = new Set();
  const sharedReplies = new Map();
  function invoke(cmd, args = {}) {
    return new Promise((resolve, reject) => {
      const id = callPrefix + '-' + nextCall++;
      waiting.add(id);
      const done = () => {
        waiting.delete(id);
        const shared = sharedReplies.get(id);
        sharedReplies.delete(id);
        return shared;
      };
      channel.postMessage(JSON.stringify({ cmd, args, token, id })).then((text) => {
        const shared = done();
        const reply = JSON.parse(text);
        if (!reply.ok) reject(reply.error);
        else if (reply.shared !== true) resolve(reply.value);
        else if (shared === undefined) reject('the command\'s reply was lost on its way to the page');
        else resolve(JSON.parse(shared));
      }, (error) => {
        done();
        reject(String(error && error.message ? error.message : error));
      });
    });
  }

  // The shell's extension in the web process calls this with each event's
  // payload, JSON in ASCII alone, in the order the events were sent. A
  // one-byte decoder reads it into the engine's compact one-byte string (the
  // UTF-8 decoder gives two bytes per character); for ASCII the two read
  // alike. Each listener gets its own JSON.parse, so no listener sees
  // another's changes.
  const decoder = new TextDecoder('ascii');
  function runEvent(event, listeners, bytes) {
    const text = decoder.decode(bytes);
    for (const [callback, id] of listeners) {
      try {
        runCallback(callback, { event, id, payload: JSON.parse(text) });
      } catch (error) {
        console.error(String(error && error.message ? error.message : error));
      }
    }
  }

  // A large reply comes in as an event's payload does, before the command's
  // answer says so: read into a string at once, as the bytes are the
  // extension's and the next event's payload goes into them.
  function runReply(id, bytes) {
    if (!waiting.has(id)) return false;
    sharedReplies.set(id, decoder.decode(bytes));
    return true;
  }

  Object.defineProperty(window, '__shell_internals__', {
    value: Object.freeze({ invoke, transformCallback, unregisterCallback }),
  });
  Object.defineProperty(window, '__shell_callback__', { value: runCallback });
  Object.defineProperty(window, )js";
constexpr std::string_view script_reply = R"js(, { value: runEvent });
  Object.defineProperty(window, )js";
constexpr std::string_view script_last = R"js(, { value: runReply });
})();
)js";

// Below this a reply goes back as the command's answer itself: a small one
// costs less there than a shared memory file and a round trip more.
constexpr std::size_t shared_reply_minimum = 64 * 1024;

constexpr auto json_replace = nlohmann::json::error_handler_t::replace;

} // namespace

std::expected<std::string, std::string> make_bridge_token() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(os_error_text(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  std::string token;
  for (const unsigned char byte : bytes) {
    constexpr std::string_view digits = "0123456789abcdef";
    token += digits[byte >> 4];
    token += digits[byte & 0x0F];
  }
  return token;
}

std::string bridge_script(std::string_view token) {
  return std::string(script_head) + nlohmann::json(token).dump() + std::string(script_body) +
         nlohmann::json(page_event_function).dump() + std::string(script_reply) +
         nlohmann::json(page_reply_function).dump() + std::string(script_last);
}

bool same_token(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size() || expected.empty()) {
    return false;
  }
  unsigned char difference = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  return difference == 0;
}

std::expected<PageCall, std::string> parse_page_call(std::string_view message) {
  auto parsed = parse_page_json(message);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return std::unexpected("invalid command message: not a JSON object");
  }
  const auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string()) {
    return std::unexpected("invalid command message: no command name");
  }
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
    constexpr std::string_view head = "{\"ok\":true,\"value\":";
    std::string envelope;
    envelope.reserve(head.size() + reply.body.size() + 1);
    envelope.append(head).append(reply.body).push_back('}');
    return envelope;
  }
  return nlohmann::json{{"ok", false}, {"error", reply.body}}.dump(-1, ' ', false, json_replace);
}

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

PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : m_reply(webkit_script_message_reply_ref(reply)), m_context(JSC_CONTEXT(g_object_ref(context))) {}

PageReply::~PageReply() {
  if (!m_sent) {
    send(CommandReply{false, "the command ended without an answer"});
  }
}

void PageReply::share_through(ReplySharer sharer) { m_sharer = std::move(sharer); }

void PageReply::send(CommandReply reply) {
  if (std::exchange(m_sent, true)) {
    return;
  }
  // The WebKit objects belong to the window thread; they travel there with the
  // reply, which is held once however it goes.
  auto held = std::make_shared<const CommandReply>(std::move(reply));
  run_on_window_thread([reply_handle = m_reply, context = m_context, held, sharer = std::move(m_sharer)] {
    const auto answer = [reply_handle, context](const std::string& text) {
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply_handle, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply_handle);
      g_object_unref(context);
    };
    // Made into a page string here and serialised again on its way, a large
    // reply costs seconds; the shared way costs what an event does.
    if (sharer && takes_shared_path(*held) &&
        sharer(held->body, [answer, held](bool taken) {
          answer(taken ? std::string(shared_reply_envelope) : reply_envelope(*held));
        })) {
      return;
    }
    answer(reply_envelope(*held));
  });
}

std::expected<EventTarget, std::string> parse_event_target(const nlohmann::json& value) {
  static constexpr std::array<std::string_view, 6> kinds{"Any", "AnyLabel", "App", "Window", "Webview", "WebviewWindow"};
  EventTarget target;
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
  const std::uint32_t id = m_next_id++;
  m_listeners.push_back(EventListener{id, std::move(event), callback, std::move(target)});
  return id;
}

void EventListeners::remove(std::string_view event, std::uint32_t id) {
  std::erase_if(m_listeners, [&](const EventListener& l) { return l.id == id && l.event == event; });
}

std::vector<EventListener> EventListeners::of(std::string_view event) const {
  std::vector<EventListener> found;
  std::copy_if(m_listeners.begin(), m_listeners.end(), std::back_inserter(found),
               [&](const EventListener& l) { return l.event == event; });
  return found;
}

} // namespace vantelo::platform::gtk
