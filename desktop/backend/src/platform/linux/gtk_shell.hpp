#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/app_handle.hpp"
#include "platform/linux/event_memory.hpp"
#include "platform/linux/gtk_support.hpp"
#include "platform/linux/webkit_bridge.hpp"
#include "platform/result.hpp"
#include "platform/shell_builder.hpp"

namespace vantelo::platform::gtk {

// The running application on GTK and WebKitGTK. Its window, web view and
// listeners belong to the window thread; other threads reach them only by
// posting there.
class GtkShell final : public ShellServices, public std::enable_shared_from_this<GtkShell> {
public:
  GtkShell(DesktopServices desktop, AppContext context, SetupHook setup, std::vector<std::unique_ptr<ShellPlugin>> plugins,
           CommandHandler handler);
  ~GtkShell() override;

  // Creates the windows, runs the set-up hook, loads the page and runs the
  // event loop until the last window is closed.
  [[nodiscard]] Result<void> run();

  Result<void> emit_event(std::string_view name, std::string payload_json) override;
  std::string payload_buffer() override;
  Result<std::filesystem::path> app_data_dir() const override;
  Result<GlobalHotkeys*> add_hotkey_plugin(ShortcutHandler handler) override;

  // The shell's own command families (event, app, window, ...); false when the
  // command has no implementation here.
  bool handle_core_command(std::string_view family, std::string_view name, CommandRequest& request);

private:
  [[nodiscard]] Result<void> create_window(const WindowConfig& config);
  void configure_web_view(const WindowConfig& config);
  // Refuses what would take the window off its own page; true when decided.
  bool decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void serve_scheme_request(WebKitURISchemeRequest* request);
  void receive_page_call(JSCValue* message, WebKitScriptMessageReply* reply);
  void route_page_call(PageCall call, std::shared_ptr<PageReply> reply);
  // Hands the payload to every listener of the event; window thread only.
  void deliver_event(const std::string& event, std::string payload_json);
  // Sends a large reply into the document that made the call, as events go;
  // false when that document is no longer the window's own page.
  bool share_reply(std::uint64_t document, const std::string& call_id, const std::string& body,
                   std::function<void(bool taken)> taken);
  // Keeps a payload's buffer for the next event to write into.
  void keep_spare_payload(std::string payload);
  // Local only for a call of the bridge in the window's own top document.
  [[nodiscard]] CallOrigin call_origin(const PageCall& call) const;

  bool handle_event_command(std::string_view name, CommandRequest& request);
  bool handle_app_command(std::string_view name, CommandRequest& request);
  bool handle_window_command(std::string_view name, CommandRequest& request);

  AppContext m_context;
  SetupHook m_setup;
  std::vector<std::unique_ptr<ShellPlugin>> m_plugins;
  CommandHandler m_handler;
  std::unique_ptr<GlobalHotkeys> m_hotkeys;

  ObjectRef<WebKitWebContext> m_web_context;
  ObjectRef<WebKitUserContentManager> m_content_manager;
  GtkWidget* m_window = nullptr;
  WebKitWebView* m_web_view = nullptr;
  std::string m_window_label;
  std::string m_bridge_token;
  EventListeners m_listeners;
  EventMemory m_event_memory;
  // Counts the documents the window has shown; window thread only.
  std::uint64_t m_document = 0;
  // The last payload, back for the next event to write into, and its length.
  std::mutex m_spare_payload_mutex;
  std::string m_spare_payload;
  std::size_t m_last_payload_size = 0;
};

} // namespace vantelo::platform::gtk
