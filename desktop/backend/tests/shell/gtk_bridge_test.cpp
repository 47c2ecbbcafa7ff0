// The real shell, in process, under Xvfb: the placeholder page of the embedded
// test table drives the bridge and reports what it saw.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/opener_plugin.hpp"
#include "platform/result.hpp"
#include "platform/shell_builder.hpp"
#include "platform/testing/fake_clock.hpp"
#include "platform/testing/fake_desktop.hpp"
#include "shell/app_context.hpp"
#include "fake_xdg_open.hpp"
#include "foreign_site.hpp"

namespace vantelo::shell::testing {
const EmbeddedTableData& test_front_end();
}

namespace {

using namespace std::chrono_literals;
using vantelo::platform::AppHandle;
using vantelo::platform::CommandRequest;
using nlohmann::json;

namespace fs = std::filesystem;

struct Desktop {
  vantelo::platform::testing::FakeClipboard clipboard;
  vantelo::platform::testing::FakeKeys keys;
  vantelo::platform::testing::FakeTones tones;
  vantelo::platform::testing::FakeClock clock;
  vantelo::platform::DesktopServices services() { return {clipboard, keys, tones, clock}; }
};

vantelo::shell::AppContext test_context() {
  auto context = vantelo::shell::build_app_context(
      vantelo::shell::EmbeddedAssetTable(vantelo::shell::testing::test_front_end()));
  EXPECT_TRUE(context.has_value());
  return std::move(*context);
}

// Whatever frame or window it gets into, it calls the command "foreign" both
// through the bridge and straight at the message handler.
constexpr const char* foreign_page = R"html(<!doctype html><html><body><script>
const message = JSON.stringify({ cmd: 'foreign', args: { from: location.href } });
try { window.webkit.messageHandlers.shell.postMessage(message); } catch (e) {}
try { window.__shell_internals__.invoke('foreign', { from: location.href }); } catch (e) {}
</script></body></html>)html";

// Megabytes of text with what a transcript can hold: quotes, backslashes,
// line breaks, the separators JavaScript source cannot hold raw, and letters
// of every width of UTF-8.
json large_payload() {
  std::string text;
  while (text.size() < 4'000'000) {
    text += "h\u00e9llo \"w\\orld\"\n\u2028\u2029 \u65e5\u672c \xF0\x9F\x8E\x99 </script> ";
  }
  return json{{"transcript", text}, {"entries", json::array({1, 2.5, nullptr, false})}};
}

void close_all_windows() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    gtk_window_close(GTK_WINDOW(item->data));
  }
  g_list_free(windows);
}

TEST(GtkShell, ServesThePageAndCarriesCommandsAndEvents) {
  const vantelo::shell::testing::FakeXdgOpen xdg_open(fs::path(VANTELO_TEST_TMP) / "shell-bridge");
  const vantelo::shell::testing::ForeignSite site(foreign_page);
  ASSERT_FALSE(site.url().empty());
  std::vector<json> foreign_calls;
  Desktop desktop;
  std::optional<std::thread::id> setup_thread;
  bool commands_before_setup = false;
  bool commands_off_window_thread = false;
  std::optional<json> report;
  std::optional<json> kept_outcome;
  std::optional<CommandRequest> deferred;
  bool deferred_answered = false;
  bool timed_out = false;

  vantelo::platform::ShellBuilder builder(desktop.services());
  builder.set_setup_hook([&](const AppHandle& app) -> vantelo::Result<void> {
    setup_thread = std::this_thread::get_id();
    // Nothing listens yet; an event now goes nowhere and is no error.
    EXPECT_TRUE(app.emit("test-event", "{}").has_value());
    EXPECT_FALSE(app.emit("bad name!", "{}").has_value());
    return {};
  });
  builder.add_plugin(vantelo::platform::make_opener_plugin());
  builder.set_command_handler([&](const AppHandle& app, CommandRequest& request) {
    commands_before_setup |= !setup_thread.has_value();
    commands_off_window_thread |= setup_thread != std::this_thread::get_id();
    if (request.name() == "ping") {
      const json payload{{"echo", request.arguments().value("value", "")}};
      // Sent from another thread; the shell carries it to the window thread.
      std::thread([app, payload] { EXPECT_TRUE(app.emit("test-event", payload.dump()).has_value()); }).join();
      request.resolve(json{{"pong", request.arguments().value("value", "")}}.dump());
      return true;
    }
    if (request.name() == "large_events") {
      std::thread([app] {
        EXPECT_TRUE(app.emit("test-event", large_payload().dump()).has_value());
        EXPECT_TRUE(app.emit("test-event", json{{"after", true}}.dump()).has_value());
      }).join();
      request.resolve("null");
      return true;
    }
    if (request.name() == "large_reply") {
      // Sent on the window thread, in this order: event, reply, event.
      EXPECT_TRUE(app.emit("test-event", json{{"before", true}}.dump()).has_value());
      request.resolve(large_payload().dump());
      EXPECT_TRUE(app.emit("test-event", json{{"after", true}}.dump()).has_value());
      return true;
    }
    if (request.name() == "deferred_large") {
      deferred.emplace(std::move(request));
      return true;
    }
    if (request.name() == "answer_deferred") {
      if (deferred) {
        deferred->resolve(large_payload().dump());
        deferred_answered = true;
      }
      request.resolve("null");
      return true;
    }
    if (request.name() == "keep_outcome") {
      kept_outcome = request.arguments();
      request.resolve("null");
      return true;
    }
    if (request.name() == "failing") {
      request.reject("it failed: \xFF");
      return true;
    }
    if (request.name() == "foreign_site") {
      request.resolve(json(site.url()).dump());
      return true;
    }
    if (request.name() == "foreign") {
      foreign_calls.push_back(request.arguments());
      request.resolve("null");
      close_all_windows();
      return true;
    }
    if (request.name() == "report") {
      report = request.arguments();
      request.resolve("null");
      close_all_windows();
      return true;
    }
    return false;
  });
  const guint watchdog = g_timeout_add_seconds(
      180,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        close_all_windows();
        return G_SOURCE_REMOVE;
      },
      &timed_out);

  const auto ran = std::move(builder).run(test_context());
  if (!timed_out) {
    g_source_remove(watchdog);
  }
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_EQ(foreign_calls, std::vector<json>{}) << "a command ran for a document that is not the page";
  EXPECT_EQ(site.requests(), std::vector<std::string>{}) << "the window loaded another site";
  ASSERT_FALSE(timed_out) << "the page never reported";
  ASSERT_TRUE(report.has_value());
  ASSERT_FALSE(report->contains("crashed")) << report->dump();
  EXPECT_FALSE(commands_before_setup);
  EXPECT_FALSE(commands_off_window_thread);
  // The page's first document reported before it went; the second, what a
  // reply answered after its caller's document was gone brought it.
  ASSERT_TRUE(kept_outcome.has_value()) << report->dump();
  EXPECT_TRUE(deferred_answered);
  EXPECT_EQ((*report)["second"], (json{{"sharedReads", 0}})) << "another document got the reply";
  const json& r = *kept_outcome;

  EXPECT_EQ(r["internals"], (json{"invoke", "transformCallback", "unregisterCallback"}));
  EXPECT_EQ(r["ping"], (json{{"ok", true}, {"value", {{"pong", "h\u00e9llo"}}}}));

  // Both listeners got the first event; after unlisten only the second one.
  ASSERT_EQ(r["firstEvents"].size(), 1U) << r.dump();
  EXPECT_EQ(r["firstEvents"][0]["event"], "test-event");
  EXPECT_EQ(r["firstEvents"][0]["payload"], (json{{"echo", "h\u00e9llo"}}));
  EXPECT_TRUE(r["firstEvents"][0]["id"].is_number_integer());
  ASSERT_EQ(r["secondEvents"].size(), 2U);
  EXPECT_EQ(r["secondEvents"][1]["payload"], (json{{"echo", "again"}}));
  EXPECT_NE(r["firstEvents"][0]["id"], r["secondEvents"][0]["id"]);
  EXPECT_EQ(r["unlisten"]["ok"], true);
  EXPECT_EQ(r["pageEmit"]["ok"], true);
  EXPECT_EQ(r["pageEmitted"]["payload"], (json{1, 2}));
  ASSERT_EQ(r["largeEvents"].size(), 2U);
  EXPECT_TRUE(r["largeEvents"][0] == large_payload()) << "the large payload arrived changed";
  EXPECT_EQ(r["largeEvents"][1], (json{{"after", true}}));
  // The reply came through shared memory, whole, between the two events.
  EXPECT_EQ(r["largeReply"], (json{{"ok", true},
                                   {"same", true},
                                   {"sharedReads", 3},
                                   {"events", {{{"before", true}}, {{"after", true}}}}}))
      << r["largeReply"].dump();

  const auto rejected = [&](const char* key, const std::string& text) {
    SCOPED_TRACE(key);
    EXPECT_EQ(r[key]["ok"], false);
    EXPECT_EQ(r[key]["type"], "string");
    EXPECT_EQ(r[key]["error"], text);
  };
  rejected("refused", "Command plugin:window|close not allowed by ACL");
  rejected("notFound", "Command no_such_command not found");
  rejected("failing", "it failed: \xEF\xBF\xBD");
  rejected("unsupported", "plugin:menu|new is not supported on this platform");
  rejected("fileUrl", "Not allowed to open url file:///etc/passwd");
  rejected("withProgram", "Not allowed to open url https://example.com with sh");

  EXPECT_EQ(r["title"]["value"], "Vantelo");
  EXPECT_EQ(r["innerSize"]["value"], (json{{"width", 1380}, {"height", 940}}));
  EXPECT_EQ(r["version"]["value"], "0.1.0");
  EXPECT_EQ(r["location"], "app://main/index.html");

  // A frame of the page's own origin has no bridge, and its calls are refused,
  // the application's commands included.
  EXPECT_EQ(r["frame"]["internals"], "undefined");
  EXPECT_EQ(r["frame"]["replies"], (json{{{"ok", false}, {"error", "Command foreign not allowed by ACL"}},
                                         {{"ok", false}, {"error", "Command plugin:event|emit not allowed by ACL"}}}));
  // The other site's frame and address were refused: the page stayed.
  EXPECT_EQ(r["foreign"], (json{{"location", "app://main/index.html"}, {"frameLocation", "about:blank"}}));

  // The clicked link went to the default handler as one argument.
  const auto arguments = xdg_open.arguments();
  ASSERT_TRUE(arguments.has_value()) << "xdg-open was never run";
  EXPECT_EQ(*arguments, "1\nhttps://example.com/a%20b?c=1&d=2\n");
}

TEST(GtkShell, AFailedSetupStopsTheStartWithItsText) {
  Desktop desktop;
  bool handled = false;
  vantelo::platform::ShellBuilder builder(desktop.services());
  builder.set_setup_hook(
      [](const AppHandle&) -> vantelo::Result<void> { return std::unexpected("state file unreadable"); });
  builder.set_command_handler([&](const AppHandle&, CommandRequest&) { return handled = true; });
  const auto ran = std::move(builder).run(test_context());
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error(), "error encountered during setup hook: state file unreadable");
  EXPECT_FALSE(handled);
}

} // namespace
