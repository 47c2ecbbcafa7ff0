/*
 * Tests the capability resolved for the main window. It must allow exactly 90 plugin commands from
 * ten families, each with one grant that is limited to local calls from window "main". The tests
 * also check which commands `check_command` admits and the text of its refusals, the opener
 * plugin's URL scope as read through `check_opener_url`, and `wildcard_match`, which must match
 * the whole text.
 */
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "platform/opener_plugin.hpp"
#include "platform/wildcard.hpp"
#include "shell/capability.hpp"

namespace {

using vantelo::platform::CallOrigin;
using vantelo::shell::resolve_window_capability;

TEST(WindowCapability, GrantsExactlyTheNinetyCommandsOfTheTenFamilies) {
  const auto list = resolve_window_capability();
  // 90 is the sum of the family counts expected below: 7 + 4 + 5 + 22 + 2 + 8 + 1 + 11 + 4 + 26.
  EXPECT_EQ(list->allowed_commands.size(), 90U);
  EXPECT_TRUE(list->denied_commands.empty());
  EXPECT_TRUE(list->command_scopes.empty());
  EXPECT_FALSE(list->application_commands_declared);

  std::map<std::string, int> families;
  for (const auto& [name, grants] : list->allowed_commands) {
    ASSERT_TRUE(name.starts_with("plugin:")) << name;
    const auto bar = name.find('|');
    ASSERT_NE(bar, std::string::npos) << name;
    // 7 is the length of "plugin:"; for "plugin:event|listen" the bar is at 12, so the family is
    // `substr(7, 5)`, "event".
    ++families[name.substr(7, bar - 7)];
    ASSERT_EQ(grants.size(), 1U) << name;
    EXPECT_EQ(grants[0].origin, CallOrigin::local);
    EXPECT_EQ(grants[0].window_patterns, std::vector<std::string>{"main"});
    EXPECT_TRUE(grants[0].webview_patterns.empty());
    // No grant carries a scope of its own; the opener's URL rules come from `plugin_scope`
    // instead.
    EXPECT_FALSE(grants[0].scope.has_value());
  }
  const std::map<std::string, int> expected{{"app", 7},  {"event", 4},     {"image", 5}, {"menu", 22},
                                            {"opener", 2}, {"path", 8},    {"resources", 1}, {"tray", 11},
                                            {"webview", 4}, {"window", 26}};
  EXPECT_EQ(families, expected);
}

TEST(WindowCapability, ChecksNameWindowAndOrigin) {
  const auto list = resolve_window_capability();
  struct Case {
    const char* command;
    const char* window;
    CallOrigin origin;
    bool allowed;
  };
  // The refused cases cover unlisted commands in granted families, an ungranted family, another
  // window, a name that only begins with "main", a remote origin and a name without a bar.
  const Case cases[] = {
      {"plugin:event|listen", "main", CallOrigin::local, true},
      {"plugin:event|unlisten", "main", CallOrigin::local, true},
      {"plugin:window|title", "main", CallOrigin::local, true},
      {"plugin:app|version", "main", CallOrigin::local, true},
      {"plugin:opener|open_url", "main", CallOrigin::local, true},
      {"plugin:window|close", "main", CallOrigin::local, false},
      {"plugin:window|set_title", "main", CallOrigin::local, false},
      {"plugin:opener|open_path", "main", CallOrigin::local, false},
      {"plugin:app|app_hide", "main", CallOrigin::local, false},
      {"plugin:global-shortcut|register", "main", CallOrigin::local, false},
      {"plugin:global-shortcut|unregister_all", "main", CallOrigin::local, false},
      {"plugin:event|listen", "settings", CallOrigin::local, false},
      {"plugin:window|title", "main2", CallOrigin::local, false},
      {"plugin:event|listen", "main", CallOrigin::remote, false},
      {"plugin:event", "main", CallOrigin::local, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " from " + c.window);
    const auto result = list->check_command(c.command, c.window, c.origin);
    EXPECT_EQ(result.has_value(), c.allowed);
    // The refusal text is checked only for cases that are expected to be refused and actually
    // were.
    if (!c.allowed && !result) {
      EXPECT_EQ(result.error(), "Command " + std::string(c.command) + " not allowed by ACL");
    }
  }
}

TEST(WindowCapability, OpenerUrlScopeAllowsTheFourSchemesOnly) {
  const auto list = resolve_window_capability();
  const auto* scope = list->plugin_scope("opener");
  ASSERT_NE(scope, nullptr);
  ASSERT_EQ(scope->allow.size(), 4U);
  // Only the first and last of the four entries are checked by position.
  EXPECT_EQ(scope->allow[0], (nlohmann::json{{"url", "mailto:*"}}));
  EXPECT_EQ(scope->allow[3], (nlohmann::json{{"url", "https://*"}}));
  EXPECT_TRUE(scope->deny.empty());
  EXPECT_EQ(list->plugin_scope("global-shortcut"), nullptr);

  using vantelo::platform::check_opener_url;
  for (const char* url : {"https://example.com/a?b", "http://localhost:8080/", "mailto:a@b.c", "tel:+441234"}) {
    EXPECT_TRUE(check_opener_url(scope, url, std::nullopt).has_value()) << url;
  }
  for (const char* url : {"file:///etc/passwd", "HTTPS://example.com", "javascript:alert(1)", "ftp://x", "https:x"}) {
    const auto refused = check_opener_url(scope, url, std::nullopt);
    ASSERT_FALSE(refused.has_value()) << url;
    EXPECT_EQ(refused.error(), "Not allowed to open url " + std::string(url));
  }
  // No entry names a program, so none may be named.
  const auto with = check_opener_url(scope, "https://example.com", "firefox");
  ASSERT_FALSE(with.has_value());
  // When a program is named, the refusal text ends with " with " and that program's name.
  EXPECT_EQ(with.error(), "Not allowed to open url https://example.com with firefox");
  // With no scope at all, every URL is refused.
  EXPECT_FALSE(check_opener_url(nullptr, "https://example.com", std::nullopt).has_value());

  vantelo::platform::CommandScope denying = *scope;
  denying.deny.push_back(nlohmann::json{{"url", "https://blocked.example/*"}});
  EXPECT_FALSE(check_opener_url(&denying, "https://blocked.example/x", std::nullopt).has_value());
}

TEST(Wildcard, MatchesTheWholeText) {
  using vantelo::platform::wildcard_match;
  EXPECT_TRUE(wildcard_match("main", "main"));
  EXPECT_FALSE(wildcard_match("main", "mains"));
  EXPECT_FALSE(wildcard_match("main", "mai"));
  EXPECT_TRUE(wildcard_match("https://*", "https://a/b/c"));
  // The star may match nothing.
  EXPECT_TRUE(wildcard_match("https://*", "https://"));
  EXPECT_FALSE(wildcard_match("https://*", "xhttps://a"));
  EXPECT_TRUE(wildcard_match("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(wildcard_match("a*b*c", "aXXbYY"));
  // The question mark matches exactly one character.
  EXPECT_TRUE(wildcard_match("m?in", "main"));
}

} // namespace
