// The opener plug-in's commands, with a stand-in xdg-open.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/opener_plugin.hpp"
#include "shell/capability.hpp"
#include "fake_xdg_open.hpp"

namespace {

namespace fs = std::filesystem;
using vantelo::platform::CommandReply;
using vantelo::platform::CommandRequest;

// Each test gets a new plug-in, and a fake xdg-open that writes what it was given into m_dir.
// SetUp clears the session bus variable and TearDown puts it back.
class OpenerTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      m_old_bus = bus;
    }
    // Without a session bus a reveal opens the item's folder.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  void TearDown() override {
    if (m_old_bus) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", m_old_bus->c_str(), 1);
    }
  }

  // The reply starts as a failure reading "<no answer>", so a command the plug-in accepts but
  // never answers fails with that text. The scope comes from the window capability's opener entry,
  // so the tests apply the same permissions the shell applies.
  CommandReply call(const std::string& command, nlohmann::json arguments) {
    CommandReply reply{false, "<no answer>"};
    CommandRequest request("plugin:opener|" + command, std::move(arguments), [&](CommandReply r) { reply = r; });
    const auto access = vantelo::shell::resolve_window_capability();
    EXPECT_TRUE(m_opener->handle_command(command, access->plugin_scope("opener"), request));
    return reply;
  }

  // m_dir must be declared before m_xdg_open, because members are built in declaration order and
  // the fake needs the folder.
  fs::path m_dir = fs::path(VANTELO_TEST_TMP) / "shell-opener";
  vantelo::shell::testing::FakeXdgOpen m_xdg_open{m_dir};
  std::optional<std::string> m_old_bus;
  std::unique_ptr<vantelo::platform::ShellPlugin> m_opener = vantelo::platform::make_opener_plugin();
};

TEST_F(OpenerTest, OpensAnAllowedUrlAsOneArgumentWithNoShell) {
  // The URL holds command substitution, backticks, a semicolon and spaces. If a shell ran it, the
  // fake would see split arguments and a "pwned" file would appear.
  const std::string url = "https://example.com/$(touch pwned);x `id` a b";
  const auto reply = call("open_url", {{"url", url}});
  EXPECT_TRUE(reply.success) << reply.body;
  // The expected record is the argument count 1, followed by the URL unchanged.
  EXPECT_EQ(m_xdg_open.arguments(), "1\n" + url + "\n");
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST_F(OpenerTest, RefusesWhatTheScopeDoesNotAllow) {
  struct Case {
    nlohmann::json arguments;
    const char* error;
  };
  // The three cases are a scheme the scope refuses, an opener program it refuses, and a missing
  // url argument, which fails as invalid arguments.
  const Case cases[] = {
      {{{"url", "file:///etc/passwd"}}, "Not allowed to open url file:///etc/passwd"},
      {{{"url", "https://example.com"}, {"with", "sh"}}, "Not allowed to open url https://example.com with sh"},
      {{{"path", "/etc"}}, "invalid args `url` for command `open_url`: a string is required"},
  };
  for (const auto& c : cases) {
    const auto reply = call("open_url", c.arguments);
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.body, c.error);
  }
  // A refused request never reaches the opener program.
  EXPECT_FALSE(m_xdg_open.ran());
}

TEST_F(OpenerTest, RevealsAnItemByOpeningItsFolder) {
  const fs::path item = m_dir / "folder" / "item.wav";
  fs::create_directories(item.parent_path());
  std::ofstream(item) << "x";
  const auto reply = call("reveal_item_in_dir", {{"path", item.string()}});
  EXPECT_TRUE(reply.success) << reply.body;
  // The folder is expected in canonical form, with symlinks in the test temporary path resolved.
  EXPECT_EQ(m_xdg_open.arguments(), "1\n" + fs::canonical(item.parent_path()).string() + "\n");

  const auto missing = call("reveal_item_in_dir", {{"path", (m_dir / "nothing").string()}});
  EXPECT_FALSE(missing.success);
  // A path that does not exist fails with the system's error text in the body.
  EXPECT_NE(missing.body.find("No such file or directory"), std::string::npos) << missing.body;
}

TEST_F(OpenerTest, LeavesOtherCommandsToTheShell) {
  CommandRequest request("plugin:opener|open_path", nlohmann::json::object(), [](CommandReply) {});
  // An unhandled command returns false, even with a null scope, and leaves the request unanswered
  // for the shell.
  EXPECT_FALSE(m_opener->handle_command("open_path", nullptr, request));
  EXPECT_FALSE(request.answered());
}

} // namespace
