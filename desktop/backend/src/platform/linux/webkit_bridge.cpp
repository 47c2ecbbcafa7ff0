#include "platform/linux/webkit_bridge.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/hex_digit.hpp"
#include "platform/linux/bridge_script_source.hpp"
#include "platform/linux/gtk_support.hpp"
#include "platform/linux/page_event_message.hpp"
#include "platform/os_error.hpp"

namespace vantelo::platform::gtk {
namespace {

// The names in the script the shell writes its values in place of, in
// the order of bridge_script's values.
constexpr std::array<std::string_view, 3> script_slots{"__TOKEN__", "__EVENT_FUNCTION__", "__REPLY_FUNCTION__"};

constexpr std::size_t count_in_script(std::string_view name) {
  std::size_t count = 0;
  for (std::size_t at = 0; at + name.size() <= bridge_script_source.size(); ++at) {
    std::size_t same = 0;
    while (same < name.size() && bridge_script_source[at + same] == name[same]) {
      ++same;
    }
    count += same == name.size() ? 1 : 0;
  }
  return count;
}
static_assert(std::ranges::all_of(script_slots, [](std::string_view name) { return count_in_script(name) == 1; }),
              "each of the bridge script's slots is there once");

} // namespace

Result<std::string> make_bridge_token() {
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
    token += hex_digits[byte >> 4];
    token += hex_digits[byte & 0x0F];
  }
  return token;
}

std::string bridge_script(std::string_view token) {
  // Each value goes in as a JSON string: nothing in it can end the literal.
  const std::array<std::string, script_slots.size()> values{
      nlohmann::json(token).dump(), nlohmann::json(page_event_function).dump(),
      nlohmann::json(page_reply_function).dump()};
  std::array<std::pair<std::size_t, std::size_t>, script_slots.size()> places{};  // (where, which)
  for (std::size_t i = 0; i < script_slots.size(); ++i) {
    places[i] = {bridge_script_source.find(script_slots[i]), i};
  }
  std::ranges::sort(places);
  std::string script;
  std::size_t done = 0;
  for (const auto& [at, which] : places) {
    script.append(bridge_script_source.substr(done, at - done)).append(values[which]);
    done = at + script_slots[which].size();
  }
  script.append(bridge_script_source.substr(done));
  return script;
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

} // namespace vantelo::platform::gtk
