#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "platform/command_request.hpp"
#include "platform/page_bridge.hpp"
#include "platform/result.hpp"

namespace vantelo::platform::gtk {

// The name of the script message handler the page posts its calls to.
inline constexpr const char* bridge_handler_name = "shell";

// A fresh unguessable text for one run of the shell: the bridge puts it into
// every call, so a call without it comes from a document the bridge is not in.
[[nodiscard]] Result<std::string> make_bridge_token();

// The script the shell puts into its own page's top document at document
// start: it defines window.__shell_internals__ (invoke, transformCallback,
// unregisterCallback), whose calls carry the token.
[[nodiscard]] std::string bridge_script(std::string_view token);

// Sends a reply's JSON body into the page, for the call it answers, the way
// events go; calls `taken` on the window thread with whether the page has it.
// Returns false, calling nothing, when the page is not one to send it to.
using ReplySharer = std::function<bool(const std::string& body, std::function<void(bool taken)> taken)>;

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

} // namespace vantelo::platform::gtk
