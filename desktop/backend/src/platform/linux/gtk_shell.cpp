/*
 * Runs a single-window desktop shell on GTK and WebKit. ShellBuilder::run initialises GTK and
 * hands the context to a shared GtkShell. GtkShell::run then builds a memory-trimmed web context,
 * a custom scheme served from the app's assets, the injected bridge scripts and one window, and
 * drives the main loop until that window is destroyed. Page calls arrive as script messages, are
 * accepted only from the own page carrying the bridge token, and are routed to the application
 * handler, a plugin or the core command families. Events and shared command replies go back to the
 * web process as shared memory files from m_event_memory, whose slots are released when the page's
 * asynchronous answer arrives. m_document counts committed loads, so a reply is never shared into
 * a later document.
 */
#include "platform/linux/gtk_shell.hpp"

#include <cmath>
#include <iostream>
#include <system_error>
#include <utility>

#include <gio/gunixfdlist.h>

#include "platform/front_end_request.hpp"
#include "platform/linux/gtk_support.hpp"
#include "platform/linux/page_address.hpp"
#include "platform/linux/page_event_message.hpp"
#include "platform/linux/x11_hotkeys.hpp"
#include "platform/linux/xdg_app_data.hpp"

namespace vantelo::platform {

// Rvalue-qualified: the builder's setup hook, plugins and handler are moved into the shell.
// gtk_init_check fails when no display opens, and the error names the display argument, or nothing
// when there is none.
Result<void> ShellBuilder::run(AppContext context) && {
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    const char* display = gdk_get_display_arg_name();
    return std::unexpected(std::string("failed to initialize GTK: cannot open display ") +
                           (display != nullptr ? display : ""));
  }
  // Held by shared_ptr because the shell's callbacks and AppHandle rely on shared_from_this and
  // weak_from_this, which need shared ownership before run starts.
  auto shell = std::make_shared<gtk::GtkShell>(m_desktop, std::move(context), std::move(m_setup), std::move(m_plugins),
                                               std::move(m_handler));
  return shell->run();
}

namespace gtk {
namespace {

using MemorySettingsPtr = Owned<WebKitMemoryPressureSettings, webkit_memory_pressure_settings_free>;
using UserScriptPtr = Owned<WebKitUserScript, webkit_user_script_unref>;

// The web process's memory guide, in megabytes.
constexpr unsigned web_process_memory_limit_mb = 400;

// Where the build put the web process extension.
std::filesystem::path page_events_folder() { return VANTELO_PAGE_EVENTS_DIR; }

// Rounds to the nearest integer before narrowing, so 799.5 becomes 800 rather than being truncated
// to 799.
int logical_pixels(double value) { return static_cast<int>(std::lround(value)); }

} // namespace

GtkShell::GtkShell(DesktopServices desktop, AppContext context, SetupHook setup,
                   std::vector<std::unique_ptr<ShellPlugin>> plugins, CommandHandler handler)
    : ShellServices(desktop),
      m_context(std::move(context)),
      m_setup(std::move(setup)),
      m_plugins(std::move(plugins)),
      m_handler(std::move(handler)) {}

GtkShell::~GtkShell() = default;

Result<void> GtkShell::run() {
  const WindowConfig* main_window = nullptr;
  // Only the first window marked create_at_start is used; later ones are skipped. For example,
  // windows [A (no), B (yes), C (yes)] pick B, and C is never created.
  for (const auto& window : m_context.config.windows) {
    if (window.create_at_start && main_window == nullptr) {
      main_window = &window;
    }
  }
  if (main_window == nullptr) {
    return std::unexpected("the configuration has no window to create at start");
  }
  // Made before any script is built, because bridge_script embeds it and call_origin compares each
  // call against it.
  m_bridge_token = TRY(make_bridge_token());
  const std::filesystem::path extensions = page_events_folder();
  // The error_code overload makes a filesystem error count as a missing extension instead of
  // throwing.
  if (std::error_code error; !std::filesystem::is_regular_file(extensions / page_events_module, error)) {
    return std::unexpected("the web process extension is missing: " + (extensions / page_events_module).string());
  }

  // Held for the whole run, so "is this the window thread" has one answer
  // before, during and after the event loop.
  GMainContext* main_context = g_main_context_default();
  g_main_context_acquire(main_context);
  const Owned<GMainLoop, g_main_loop_unref> owned_loop(g_main_loop_new(main_context, FALSE));
  GMainLoop* loop = owned_loop.get();

  // Assets are ready before the scheme handler below can receive its first request.
  m_context.assets->set_up();
  // Each event brings the page a whole history's worth of fresh objects, and
  // the engine's collector otherwise lets the heap grow long before it gives
  // memory back. The limit is only a guide for trimming: the process is never
  // killed for passing it.
  MemorySettingsPtr memory_settings(webkit_memory_pressure_settings_new());
  WebKitMemoryPressureSettings* memory = memory_settings.get();
  webkit_memory_pressure_settings_set_memory_limit(memory, web_process_memory_limit_mb);
  // The engine's own conservative threshold (a third of the limit) stays:
  // the page lives above it, so each poll trims what the last events left.
  webkit_memory_pressure_settings_set_strict_threshold(memory, 0.95);
  webkit_memory_pressure_settings_set_kill_threshold(memory, 0.0);
  // Memory use is checked every five seconds against the 400 MB guide.
  webkit_memory_pressure_settings_set_poll_interval(memory, 5.0);
  m_web_context = ObjectRef<WebKitWebContext>::adopt(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr)));
  memory_settings.reset();
  // Everything is local and small: no memory cache worth its footprint.
  webkit_web_context_set_cache_model(m_web_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Events reach the page through the shell's extension in the web process.
  webkit_web_context_set_web_extensions_directory(m_web_context.get(), extensions.c_str());
  // The extension in the web process receives the window's label as a floating string variant.
  webkit_web_context_set_web_extensions_initialization_user_data(m_web_context.get(),
                                                                 g_variant_new_string(main_window->label.c_str()));
  // Every request for app_scheme is served by serve_scheme_request through a raw `this` with no
  // destroy notify. run therefore drops m_web_context before it returns.
  webkit_web_context_register_uri_scheme(
      m_web_context.get(), std::string(app_scheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkShell*>(self)->serve_scheme_request(request); },
      this, nullptr);

  m_content_manager = ObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // The bridge script is added first, so it precedes the plugin scripts and the context's extra
  // scripts in injection order.
  std::vector<std::string> scripts{bridge_script(m_bridge_token)};
  for (const auto& plugin : m_plugins) {
    for (auto& script : plugin->page_scripts()) {
      scripts.push_back(std::move(script));
    }
  }
  scripts.insert(scripts.end(), m_context.plugin_page_scripts.begin(), m_context.plugin_page_scripts.end());
  // WebKit itself keeps them to the top document of the window's own page.
  const std::string own_pages = own_page_pattern(main_window->label);
  // A NULL-terminated allow list holding the single own-page pattern.
  const char* const allow_list[] = {own_pages.c_str(), nullptr};
  for (const auto& script : scripts) {
    const UserScriptPtr user_script(webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                                           nullptr));
    webkit_user_content_manager_add_script(m_content_manager.get(), user_script.get());
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(m_content_manager.get(), bridge_handler_name,
                                                                         nullptr);
  g_signal_connect(m_content_manager.get(), "script-message-with-reply-received::shell",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     static_cast<GtkShell*>(self)->receive_page_call(message, reply);
                     // Returning TRUE keeps the reply open; the PageReply made in
                     // receive_page_call answers it, possibly later.
                     return TRUE;
                   }),
                   this);

  Result<void> result = create_window(*main_window);
  if (result) {
    // Destroying the window, by the user or otherwise, quits the loop. A second destroy handler
    // from create_window clears the window pointers.
    g_signal_connect(m_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer loop_data) {
                       g_main_loop_quit(static_cast<GMainLoop*>(loop_data));
                     }),
                     loop);
    // The page is loaded only once the set-up hook has returned, so no page
    // request can run before it.
    if (auto setup = m_setup(AppHandle(shared_from_this())); !setup) {
      // The set-up error replaces the success, so the page is never loaded and the loop never
      // runs, but the teardown below still runs.
      result = std::unexpected("error encountered during setup hook: " + setup.error());
    }
  }
  if (result) {
    const std::string address = own_page_address(m_window_label, main_window->start_path);
    webkit_web_view_load_uri(m_web_view, address.c_str());
    // Blocks until the window's destroy handler quits the loop.
    g_main_loop_run(loop);
  }

  // Tear down here, on the window thread: the hot keys stop their threads before
  // anything they could deliver to goes away.
  m_hotkeys.reset();
  // Null once the window was already destroyed. Otherwise destroying it here fires both destroy
  // handlers.
  if (m_window != nullptr) {
    gtk_widget_destroy(m_window);
  }
  m_listeners.clear();
  m_content_manager.reset();
  m_web_context.reset();
  // Pairs with the acquire at the start, on every path that gets this far.
  g_main_context_release(main_context);
  return result;
}

Result<void> GtkShell::create_window(const WindowConfig& config) {
  // Set first: decide_policy, call_origin, share_reply and the window commands all compare against
  // this label.
  m_window_label = config.label;
  m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(m_window);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, logical_pixels(config.width), logical_pixels(config.height));
  gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window, config.decorations ? TRUE : FALSE);
  gtk_window_set_deletable(window, config.closable ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_keep_above(window, config.always_on_top ? TRUE : FALSE);
  gtk_window_set_keep_below(window, config.always_on_bottom ? TRUE : FALSE);
  gtk_window_set_accept_focus(window, config.focusable ? TRUE : FALSE);
  gtk_window_set_focus_on_map(window, config.focus ? TRUE : FALSE);

  GdkGeometry geometry{};
  int hints = 0;
  // Either bound turns the minimum hint on, and a missing one becomes 0. For example, a min_width
  // of 300 alone gives 300×0.
  if (config.min_width || config.min_height) {
    geometry.min_width = logical_pixels(config.min_width.value_or(0));
    geometry.min_height = logical_pixels(config.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_width || config.max_height) {
    // A missing maximum becomes G_MAXINT, so only the given axis is limited. For example, a
    // max_width of 1024 alone gives 1024 × G_MAXINT.
    geometry.max_width = config.max_width ? logical_pixels(*config.max_width) : G_MAXINT;
    geometry.max_height = config.max_height ? logical_pixels(*config.max_height) : G_MAXINT;
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) {
    gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  }
  // An explicit position needs both x and y. With only one of them, the window is centred if
  // center is set and otherwise placed by the window manager.
  if (config.x && config.y) {
    gtk_window_move(window, logical_pixels(*config.x), logical_pixels(*config.y));
  } else if (config.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }

  // The window has no icon of its own: it gets the context's default one.
  const RgbaImage& icon = m_context.default_window_icon;
  // An empty pixel buffer leaves the window without an icon set here.
  if (!icon.rgba.empty()) {
    // g_bytes_new_static does not copy, so the pixbuf reads straight from m_context's icon pixels.
    // The row stride is width × 4 for 8-bit RGBA with alpha.
    const BytesPtr bytes(g_bytes_new_static(icon.rgba.data(), icon.rgba.size()));
    const auto pixbuf = ObjectRef<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
    gtk_window_set_icon(window, pixbuf.get());
  }

  // The view uses the shared context and content manager, so the scheme, the page scripts and the
  // bridge message handler all apply to it.
  m_web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context.get(),
                                            "user-content-manager", m_content_manager.get(), nullptr));
  configure_web_view(config);
  g_signal_connect(m_web_view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) -> gboolean {
                     return static_cast<GtkShell*>(self)->decide_policy(decision, type) ? TRUE : FALSE;
                   }),
                   this);
  gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_web_view));
  g_signal_connect(m_web_view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     // A new document has a callback registry of its own.
                     if (event == WEBKIT_LOAD_COMMITTED) {
                       static_cast<GtkShell*>(self)->m_listeners.clear();
                       // Each commit advances m_document. A reply captured for an earlier document
                       // then fails share_reply's document check.
                       ++static_cast<GtkShell*>(self)->m_document;
                     }
                   }),
                   this);
  g_signal_connect(m_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* shell = static_cast<GtkShell*>(self);
                     // Everything that touches the window or view later checks these pointers for
                     // null.
                     shell->m_window = nullptr;
                     shell->m_web_view = nullptr;
                   }),
                   this);

  if (config.fullscreen) {
    gtk_window_fullscreen(window);
  }
  if (config.maximized) {
    gtk_window_maximize(window);
  }
  if (config.visible_on_all_workspaces) {
    gtk_window_stick(window);
  }
  // An invisible window is never shown, and focus is only asked for when it is shown.
  if (config.visible) {
    gtk_widget_show_all(m_window);
    if (config.focus) {
      gtk_window_present(window);
    }
  }
  return {};
}

void GtkShell::configure_web_view(const WindowConfig& config) {
  WebKitSettings* settings = webkit_web_view_get_settings(m_web_view);
  // Software compositing alone costs the web process about 100 MB; the page
  // is a plain document and needs none of it, nor media, WebGL or storage.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_html5_database(settings, FALSE);
  webkit_settings_set_enable_html5_local_storage(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Only developer tools and JavaScript follow the configuration; every other setting above is
  // fixed.
  webkit_settings_set_enable_developer_extras(settings, config.developer_tools ? TRUE : FALSE);
  webkit_settings_set_enable_javascript(settings, config.javascript_disabled ? FALSE : TRUE);
}

// Returns true when the decision was made here by ignoring it. False leaves it to WebKit's default
// handling.
bool GtkShell::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  switch (type) {
  case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
    // Every frame's navigation comes here, a dropped link's or file's too: the
    // window shows its own page and nothing else. Links leave through the
    // opener's click handler, never by navigating.
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Only an address of this window's own page may load. A navigation without a URI is ignored
    // along with everything else.
    if (uri != nullptr && is_own_page_address(uri, m_window_label)) {
      return false;
    }
    webkit_policy_decision_ignore(decision);
    return true;
  }
  case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
    // The application has one window.
    webkit_policy_decision_ignore(decision);
    return true;
  default:
    // Response and other decision types get WebKit's default treatment.
    return false;
  }
}

void GtkShell::serve_scheme_request(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request without a path is served as the empty path.
  auto response = serve_front_end_request(*m_context.assets, path != nullptr ? path : "");
  if (!response) {
    // Every failure from serve_front_end_request is reported to the page as not found.
    const ErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  const auto size = static_cast<gint64>(response->body.size());
  // g_bytes_new copies the body, so the stream stays readable after the response goes out of
  // scope. The size lets WebKit know the length up front.
  const BytesPtr bytes(g_bytes_new(response->body.data(), response->body.size()));
  const auto stream = ObjectRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  webkit_uri_scheme_request_finish(request, stream.get(), size, response->content_type.c_str());
}

void GtkShell::receive_page_call(JSCValue* message, WebKitScriptMessageReply* reply) {
  // Wraps WebKit's reply with the message's JavaScript context. Every early return below answers
  // through it with an error.
  auto page_reply = std::make_shared<PageReply>(reply, jsc_value_get_context(message));
  if (jsc_value_is_string(message) == FALSE) {
    page_reply->send(CommandReply{false, "invalid command message: not a string"});
    return;
  }
  const CharsPtr text(jsc_value_to_string(message));
  auto call = parse_page_call(text.get());
  if (!call) {
    page_reply->send(CommandReply{false, call.error()});
    return;
  }
  // The message handler is there in every frame; only the bridge in the page's
  // own top document holds the token. Anything else runs nothing.
  if (call_origin(*call) != CallOrigin::local) {
    // Reported with the same wording as an access-list refusal.
    page_reply->send(CommandReply{false, "Command " + call->command + " not allowed by ACL"});
    return;
  }
  // Gives the reply a path into shared memory. The lambda holds the shell weakly, together with
  // the document number and call id at the time of the call, and yields false when the shell is
  // gone or share_reply refuses.
  page_reply->share_through([weak = weak_from_this(), document = m_document, id = call->id](
                                const std::string& body, std::function<void(bool)> taken) {
    const auto self = weak.lock();
    return self && self->share_reply(document, id, body, std::move(taken));
  });
  route_page_call(std::move(*call), std::move(page_reply));
}

void GtkShell::route_page_call(PageCall call, std::shared_ptr<PageReply> reply) {
  // Copied before call.command is moved into the request.
  const std::string name = call.command;
  CommandRequest request(std::move(call.command), std::move(call.arguments),
                         [reply](CommandReply answer) { reply->send(std::move(answer)); });
  // From here on, the request's responder holds the only reference this method kept, so the
  // PageReply lives as long as the request's answer callback.
  reply.reset();

  constexpr std::string_view shell_prefix = "plugin:";
  // Commands without the "plugin:" prefix go to the application handler. If it neither handles nor
  // answers them, they are rejected as not found.
  if (!name.starts_with(shell_prefix)) {
    // The application's own commands are not held against the access list.
    if (!m_handler(AppHandle(shared_from_this()), request) && !request.answered()) {
      request.reject("Command " + name + " not found");
    }
    return;
  }
  if (auto allowed = m_context.access->check_command(name, m_window_label, CallOrigin::local); !allowed) {
    request.reject(allowed.error());
    return;
  }
  // For example, "plugin:event|emit" gives family "event" and command "emit". Without a bar, the
  // whole remainder is the family and the command is empty.
  const std::string_view full = std::string_view(name).substr(shell_prefix.size());
  const std::size_t bar = full.find('|');
  const std::string_view family = full.substr(0, bar);
  const std::string_view command = bar == std::string_view::npos ? std::string_view() : full.substr(bar + 1);
  bool handled = false;
  bool is_plugin = false;
  // The first plugin with a matching name takes the command, even when a core family has the same
  // name.
  for (const auto& plugin : m_plugins) {
    if (plugin->name() == family) {
      is_plugin = true;
      handled = plugin->handle_command(command, m_context.access->plugin_scope(family), request);
      break;
    }
  }
  if (!is_plugin) {
    handled = handle_core_command(family, command, request);
  }
  // The answered check keeps a request that was already rejected or resolved from getting a second
  // answer.
  if (!handled && !request.answered()) {
    request.reject(name + " is not supported on this platform");
  }
}

CallOrigin GtkShell::call_origin(const PageCall& call) const {
  // A call counts as local only while the view's current URI is this window's own page and the
  // token matches. With no view, every call is remote.
  const char* uri = m_web_view != nullptr ? webkit_web_view_get_uri(m_web_view) : nullptr;
  const bool own_page = uri != nullptr && is_own_page_address(uri, m_window_label);
  return own_page && same_token(call.token, m_bridge_token) ? CallOrigin::local : CallOrigin::remote;
}

Result<void> GtkShell::emit_event(std::string_view name, std::string payload_json) {
  // The name is checked on the caller's thread. Delivery is queued for the window thread and
  // dropped if the shell is gone by then.
  if (!is_valid_event_name(name)) {
    return std::unexpected("invalid event name " + std::string(name));
  }
  // The payload is JSON text the program wrote itself: it is not parsed again.
  run_on_window_thread([weak = weak_from_this(), event = std::string(name), payload = std::move(payload_json)]() mutable {
    if (const auto self = weak.lock()) {
      self->deliver_event(event, std::move(payload));
    }
  });
  return {};
}

std::string GtkShell::payload_buffer() {
  const std::lock_guard lock(m_spare_payload_mutex);
  // Takes the spare and leaves an empty one behind. The reserve adds a sixteenth; for example, a
  // last size of 64000 reserves 68000.
  std::string buffer = std::exchange(m_spare_payload, std::string());
  buffer.clear();
  // The next payload is about as large as the last: a buffer sized once is
  // not copied over and over as it grows.
  if (buffer.capacity() < m_last_payload_size) {
    buffer.reserve(m_last_payload_size + m_last_payload_size / 16);
  }
  return buffer;
}

void GtkShell::keep_spare_payload(std::string payload) {
  const std::lock_guard lock(m_spare_payload_mutex);
  m_last_payload_size = payload.size();
  // The size is recorded every time, but only a string with more capacity replaces the spare, so
  // the spare tends toward the largest capacity seen.
  if (payload.capacity() > m_spare_payload.capacity()) {
    m_spare_payload = std::move(payload);
  }
}

void GtkShell::deliver_event(const std::string& event, std::string payload_json) {
  // With no view or no listeners, nothing is sent, but the payload string is still kept for reuse.
  const std::vector<EventListener> listeners = m_web_view != nullptr ? m_listeners.of(event) : std::vector<EventListener>{};
  if (listeners.empty()) {
    keep_spare_payload(std::move(payload_json));
    return;
  }
  // The payload is written into shared memory before its string is handed back for reuse.
  auto filled = m_event_memory.fill_as_ascii(payload_json);
  keep_spare_payload(std::move(payload_json));
  if (!filled) {
    std::cerr << "failed to deliver event " << event << ": " << filled.error() << '\n' << std::flush;
    return;
  }
  GVariantBuilder list;
  // Each listener is added as its callback (int64) and id (uint32). The message then carries the
  // event name, this list and the payload's length in bytes.
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(xu)"));
  for (const EventListener& listener : listeners) {
    g_variant_builder_add(&list, "(xu)", static_cast<gint64>(listener.callback), static_cast<guint32>(listener.id));
  }
  GVariant* parameters = g_variant_new("(sa(xu)t)", event.c_str(), &list, static_cast<guint64>(filled->length));
  const auto files = ObjectRef<GUnixFDList>::adopt(g_unix_fd_list_new());
  GError* error = nullptr;
  // The list holds its own duplicate of the descriptor, so the buffer keeps its file either way.
  if (g_unix_fd_list_append(files.get(), filled->fd, &error) < 0) {
    const ErrorPtr failed(error);
    std::cerr << "failed to deliver event " << event << ": " << error_text(failed.get()) << '\n' << std::flush;
    // Nothing took the floating parameters, so sinking them into an owner here frees them.
    const VariantPtr unsent(g_variant_ref_sink(parameters));
    m_event_memory.release(filled->slot);
    return;
  }
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(page_event_message, parameters, files.get());
  // The buffer is free again once the web process has answered, or failed to.
  struct Sent {
    std::weak_ptr<GtkShell> shell;
    std::size_t slot;
  };
  webkit_web_view_send_message_to_page(
      m_web_view, message, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        // Reclaims the Sent allocated below, whatever the outcome.
        std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
        // Only the answer's arrival counts; a failure frees the buffer too.
        static_cast<void>(ObjectRef<WebKitUserMessage>::adopt(
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, nullptr)));
        // If the shell is already gone, there is no slot left to release.
        if (const auto shell = sent->shell.lock()) {
          shell->m_event_memory.release(sent->slot);
        }
      },
      new Sent{weak_from_this(), filled->slot});
}

// Returns true once a message is on its way. In that case, taken runs exactly once from the
// completion callback, with true only when the page's answer says so.
bool GtkShell::share_reply(std::uint64_t document, const std::string& call_id, const std::string& body,
                           std::function<void(bool taken)> taken) {
  // Only into the document that made the call, and while it is the window's
  // own page: another one is never given what the command answered.
  const char* uri = m_web_view != nullptr ? webkit_web_view_get_uri(m_web_view) : nullptr;
  // Refused when the call id fails validation, when a later document has committed since the call,
  // or when the view is no longer on its own page.
  if (!is_valid_call_id(call_id) || document != m_document || uri == nullptr ||
      !is_own_page_address(uri, m_window_label)) {
    return false;
  }
  auto filled = m_event_memory.fill_as_ascii(body);
  if (!filled) {
    std::cerr << "failed to share a command's reply: " << filled.error() << '\n' << std::flush;
    return false;
  }
  const auto files = ObjectRef<GUnixFDList>::adopt(g_unix_fd_list_new());
  GError* error = nullptr;
  if (g_unix_fd_list_append(files.get(), filled->fd, &error) < 0) {
    const ErrorPtr failed(error);
    std::cerr << "failed to share a command's reply: " << error_text(failed.get()) << '\n' << std::flush;
    m_event_memory.release(filled->slot);
    return false;
  }
  GVariant* parameters = g_variant_new(page_reply_parameters, call_id.c_str(), static_cast<guint64>(filled->length));
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(page_reply_message, parameters, files.get());
  struct Sent {
    std::weak_ptr<GtkShell> shell;
    std::size_t slot;
    std::function<void(bool)> taken;
  };
  webkit_web_view_send_message_to_page(
      m_web_view, message, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
        const auto answer = ObjectRef<WebKitUserMessage>::adopt(
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
        gboolean in_page = FALSE;
        if (answer) {
          GVariant* said = webkit_user_message_get_parameters(answer.get());
          // An answer of any other shape, or no answer at all, counts as not taken.
          if (said != nullptr && g_variant_is_of_type(said, G_VARIANT_TYPE(page_reply_answer))) {
            g_variant_get(said, page_reply_answer, &in_page);
          }
        }
        // The slot is released before taken runs, so the buffer is already free by then.
        if (const auto shell = sent->shell.lock()) {
          shell->m_event_memory.release(sent->slot);
        }
        // Runs even when the shell is gone, so the caller always hears back.
        sent->taken(in_page != FALSE);
      },
      new Sent{weak_from_this(), filled->slot, std::move(taken)});
  return true;
}

Result<std::filesystem::path> GtkShell::app_data_dir() const {
  // The directory is derived from the configured identifier.
  return xdg_app_data_dir(m_context.config.identifier);
}

Result<GlobalHotkeys*> GtkShell::add_hotkey_plugin(ShortcutHandler handler) {
  // Only one hot-key facility is allowed per shell; a second call fails.
  if (m_hotkeys) {
    return std::unexpected("the global hot-key plug-in is already added");
  }
  // The facility holds the shell weakly: the shell owns the facility.
  auto deliver = [weak = weak_from_this(), handler = std::move(handler)](const Hotkey& hotkey, ShortcutState state) {
    if (const auto self = weak.lock()) {
      handler(AppHandle(self), hotkey, state);
    }
  };
  // Hot keys are posted to the window thread. run resets m_hotkeys first during teardown, so their
  // threads stop before anything else is torn down.
  m_hotkeys = TRY(create_x11_hotkeys(std::move(deliver), post_to_window_thread));
  return m_hotkeys.get();
}

} // namespace gtk
} // namespace vantelo::platform
