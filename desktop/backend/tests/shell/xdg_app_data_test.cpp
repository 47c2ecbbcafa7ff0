/*
 * Checks that xdg_app_data_dir puts the application id under XDG_DATA_HOME when that holds an
 * absolute path, and otherwise under $HOME/.local/share. With neither variable set, it still gives
 * an absolute folder named after the id. ScopedEnv sets or clears each variable for a single scope
 * and puts back the earlier value when that scope ends, so the cases do not leak into each other
 * or into other tests.
 */
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/xdg_app_data.hpp"

namespace {

// Sets or clears one variable for the scope of a test.
class ScopedEnv {
public:
  // The earlier value is saved before it is overwritten, so the destructor can restore it, or
  // unset the variable if it was absent.
  ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
    if (const char* old = std::getenv(name)) {
      m_old = old;
    }
    set(value);
  }
  ~ScopedEnv() { set(m_old); }
  // Copying is disabled so that only one object ever restores the variable.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(m_name, value->c_str(), 1);
    } else {
      ::unsetenv(m_name);
    }
  }
  const char* m_name;
  std::optional<std::string> m_old;
};

TEST(XdgAppData, FollowsXdgDataHomeOrFallsBackToTheHomeFolder) {
  struct Case {
    std::optional<std::string> data_home;
    std::string expected;
  };
  // An empty or relative XDG_DATA_HOME falls back to the home folder, just as an unset one does.
  const Case cases[] = {
      {"/data/home", "/data/home/com.ornby.quillet"},
      {std::nullopt, "/home/someone/.local/share/com.ornby.quillet"},
      {"", "/home/someone/.local/share/com.ornby.quillet"},
      {"relative/dir", "/home/someone/.local/share/com.ornby.quillet"},
  };
  const ScopedEnv home("HOME", "/home/someone");
  for (const auto& c : cases) {
    // The variable is set inside the loop, so each case's value is restored before the next case
    // begins.
    const ScopedEnv data_home("XDG_DATA_HOME", c.data_home);
    const auto dir = vantelo::platform::xdg_app_data_dir("com.ornby.quillet");
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(dir->string(), c.expected);
  }
}

// Without HOME the folder depends on the account running the test, so only its shape is checked.
TEST(XdgAppData, WithoutHomeUsesThePasswordDatabase) {
  const ScopedEnv home("HOME", std::nullopt);
  const ScopedEnv data_home("XDG_DATA_HOME", std::nullopt);
  const auto dir = vantelo::platform::xdg_app_data_dir("com.ornby.quillet");
  ASSERT_TRUE(dir.has_value());
  EXPECT_TRUE(dir->is_absolute());
  EXPECT_EQ(dir->filename(), "com.ornby.quillet");
}

} // namespace
