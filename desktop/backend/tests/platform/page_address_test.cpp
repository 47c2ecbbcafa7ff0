// Which addresses are the window's own page: the rule behind what the window
// may navigate to and whose calls the bridge answers.

#include <gtest/gtest.h>

#include "platform/linux/page_address.hpp"

namespace {

using vantelo::platform::gtk::is_own_page_address;

TEST(OwnPageAddress, IsTheWindowsOwnOriginOnly) {
  struct Case {
    const char* address;
    bool own;
  };
  const Case cases[] = {
      {"app://main/index.html", true},
      {"app://main/", true},
      {"app://main", true},
      {"app://main?x=1", true},
      {"app://main#top", true},
      {"app://main/assets/index.js?v=2#x", true},
      // Another host, a longer one, a port or a user name is another origin.
      {"app://other/index.html", false},
      {"app://mainx/index.html", false},
      {"app://main.example.com/", false},
      {"app://main:8080/index.html", false},
      {"app://main@evil/index.html", false},
      {"app:/main/index.html", false},
      {"http://127.0.0.1:8000/index.html", false},
      {"https://main/index.html", false},
      {"file:///tmp/index.html", false},
      {"about:blank", false},
      {"data:text/html,<p>x</p>", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_own_page_address(c.address, "main"), c.own) << c.address;
  }
  EXPECT_FALSE(is_own_page_address("app:///index.html", ""));
}

} // namespace
