/*
 * Provides the "opener" shell plugin, which opens addresses with xdg-open and shows files in the
 * file manager. Every page gets a script that turns new-window link clicks into open_url commands.
 * handle_command routes open_url and reveal_item_in_dir: open_url checks the address with
 * check_opener_url before spawning, and reveal_item_in_dir canonicalizes each path, asks
 * FileManager1 over the session bus and otherwise opens the first item's folder. Failures reach
 * the page through request.reject; success resolves with the JSON text null.
 */
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gio/gio.h>

#include "platform/linux/gtk_support.hpp"
#include "platform/opener_plugin.hpp"
#include "platform/os_error.hpp"
#include "platform/result.hpp"
#include "platform/wildcard.hpp"

namespace vantelo::platform {
namespace {

// Put into every page: hands a link meant for a new window (or clicked with
// Ctrl or Shift) to the system's default handler instead of the window. The
// shell's opener checks the address against its scope again, so the page
// cannot use this to open anything else.
constexpr const char* link_click_script = R"js((() => {
  'use strict';
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) => node instanceof HTMLAnchorElement);
    if (!link || !link.href) return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(link.href);
    } catch {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    window.__shell_internals__.invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });
})();
)js";

// An entry without a string "url" matches nothing. When a program is named, the entry must also
// carry "app": true or "app" equal to that exact program name; an entry with no "app" allows the
// address only without a program.
bool entry_matches(const nlohmann::json& entry, std::string_view url, std::optional<std::string_view> program) {
  if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string()) {
    return false;
  }
  if (!wildcard_match(entry["url"].get<std::string>(), url)) {
    return false;
  }
  if (!program) {
    return true;
  }
  // An entry allows a named program only when it says so.
  const auto app = entry.find("app");
  return app != entry.end() && ((app->is_boolean() && app->get<bool>()) || (app->is_string() && *app == *program));
}

// Starts the program detached, with the arguments handed over as they are.
Result<void> spawn_detached(const std::vector<std::string>& argv) {
  // g_spawn_async takes mutable char pointers, so the arguments are copied and pointed into. The
  // list ends with the null that argv needs.
  std::vector<std::string> owned = argv;
  std::vector<char*> pointers;
  for (auto& arg : owned) {
    pointers.push_back(arg.data());
  }
  pointers.push_back(nullptr);
  GError* raw_error = nullptr;
  // G_SPAWN_SEARCH_PATH lets a bare "xdg-open" be found on PATH. No pid is requested and nothing
  // waits for the child.
  if (g_spawn_async(nullptr, pointers.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &raw_error) ==
      FALSE) {
    const gtk::ErrorPtr error(raw_error);
    return std::unexpected(gtk::error_text(error.get()));
  }
  return {};
}

// Asks the file manager over the session bus to show the items selected.
bool show_items_over_dbus(const std::vector<std::filesystem::path>& items) {
  // Without a session bus address no connection is tried, and the caller uses its fallback.
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    return false;
  }
  GError* raw_error = nullptr;
  const auto bus = gtk::ObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  if (!bus) {
    // The reason is dropped because the caller only needs to know whether the items were shown.
    g_clear_error(&raw_error);
    return false;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& item : items) {
    // A path that cannot become a file URI is left out silently, and the call still goes ahead
    // even if no URI remains.
    const gtk::CharsPtr uri(g_filename_to_uri(item.c_str(), nullptr, nullptr));
    if (uri) {
      g_variant_builder_add(&uris, "s", uri.get());
    }
  }
  // ShowItems takes the URI array and a startup id, passed empty here. The 2000 ms timeout bounds
  // how long a stuck file manager can block this thread.
  GVariant* result = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &raw_error);
  if (result == nullptr) {
    g_clear_error(&raw_error);
    return false;
  }
  g_variant_unref(result);
  return true;
}

class OpenerPlugin final : public ShellPlugin {
public:
  std::string_view name() const override { return "opener"; }
  // The script forwards only http, https, mailto and tel links that are left-clicked without Meta
  // or Alt and that target _blank or are clicked with Ctrl or Shift. Clicks already prevented by
  // the page are left alone.
  std::vector<std::string> page_scripts() const override { return {link_click_script}; }

  // Returns true for its two commands even when it rejects them, and false for any other command,
  // which it does not answer.
  bool handle_command(std::string_view command, const CommandScope* scope, CommandRequest& request) override {
    if (command == "open_url") {
      open_url(scope, request);
      return true;
    }
    if (command == "reveal_item_in_dir") {
      reveal_items(request);
      return true;
    }
    return false;
  }

private:
  static void open_url(const CommandScope* scope, CommandRequest& request) {
    const auto& arguments = request.arguments();
    if (!arguments.is_object() || !arguments.contains("url") || !arguments["url"].is_string()) {
      request.reject("invalid args `url` for command `open_url`: a string is required");
      return;
    }
    const auto url = arguments["url"].get<std::string>();
    std::optional<std::string> program;
    // An absent or null "with" means no program. Any other non-string value rejects the request.
    if (const auto with = arguments.find("with"); with != arguments.end() && !with->is_null()) {
      if (!with->is_string()) {
        request.reject("invalid args `with` for command `open_url`: a string is required");
        return;
      }
      program = with->get<std::string>();
    }
    // The check is made with the named program, so a request carrying "with" is refused unless an
    // allow entry grants that program.
    if (auto allowed = check_opener_url(scope, url, program); !allowed) {
      request.reject(allowed.error());
      return;
    }
    // A named program would need its own scope entry, which no grant gives.
    auto opened = spawn_detached({"xdg-open", url});
    if (!opened) {
      request.reject(opened.error());
      return;
    }
    request.resolve("null");
  }

  static void reveal_items(CommandRequest& request) {
    const auto& arguments = request.arguments();
    std::vector<std::string> given;
    // A single "path" string takes precedence over "paths". Non-string members of "paths" are
    // skipped, and a list left empty is rejected below.
    if (arguments.is_object() && arguments.contains("path") && arguments["path"].is_string()) {
      given.push_back(arguments["path"].get<std::string>());
    } else if (arguments.is_object() && arguments.contains("paths") && arguments["paths"].is_array()) {
      for (const auto& path : arguments["paths"]) {
        if (path.is_string()) {
          given.push_back(path.get<std::string>());
        }
      }
    }
    if (given.empty()) {
      request.reject("invalid args `path` for command `reveal_item_in_dir`: a path is required");
      return;
    }
    std::vector<std::filesystem::path> items;
    for (const auto& path : given) {
      std::error_code error;
      // canonical fails for a path that does not exist, so one missing item rejects the whole
      // request before anything is shown.
      auto canonical = std::filesystem::canonical(path, error);
      if (error) {
        request.reject(os_error_text(error));
        return;
      }
      items.push_back(std::move(canonical));
    }
    // A false result covers a missing bus, a failed connection and a failed call alike.
    if (!show_items_over_dbus(items)) {
      // No file manager on the bus: open the folder that holds the first item.
      if (auto opened = spawn_detached({"xdg-open", items.front().parent_path().string()}); !opened) {
        request.reject(opened.error());
        return;
      }
    }
    request.resolve("null");
  }
};

} // namespace

std::unique_ptr<ShellPlugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }

Result<void> check_opener_url(const CommandScope* scope, std::string_view url,
                              std::optional<std::string_view> program) {
  // The deny list is searched without the program, so a matching deny entry blocks the address
  // whatever program is named. A null scope refuses everything. For example, url mailto:a with
  // program viewer is refused as "Not allowed to open url mailto:a with viewer".
  const auto any_matches = [&](const std::vector<nlohmann::json>& entries, std::optional<std::string_view> with) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const nlohmann::json& entry) { return entry_matches(entry, url, with); });
  };
  if (scope != nullptr && !any_matches(scope->deny, std::nullopt) && any_matches(scope->allow, program)) {
    return {};
  }
  std::string message = "Not allowed to open url " + std::string(url);
  if (program) {
    message += " with " + std::string(*program);
  }
  return std::unexpected(message);
}

} // namespace vantelo::platform
