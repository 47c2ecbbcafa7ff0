#include "platform/linux/x11_clipboard.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/child_process.hpp"

// Last: Xlib's macros (None, Bool) clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

namespace vantelo::platform {
namespace {

using namespace std::chrono_literals;

// Runs xclip, another X client, against the clipboard; the texts here are a
// few megabytes at most.
std::string xclip_output(const std::string& target) {
  const auto run = run_captured({"/usr/bin/xclip", "-selection", "clipboard", "-t", target, "-o"},
                                {.standard_output = std::size_t{64} << 20});
  if (!run) {
    return "<" + run.error() + ">";
  }
  return run->standard_output;
}

std::unique_ptr<Clipboard> make_clipboard() {
  auto clipboard = create_x11_clipboard();
  if (!clipboard) {
    ADD_FAILURE() << clipboard.error();
    return nullptr;
  }
  return std::move(*clipboard);
}

class X11ClipboardTest : public ::testing::Test {
protected:
  // Xvfb resets when its last client leaves, and a connection made during the
  // reset fails; one client stays for the whole program.
  static void SetUpTestSuite() { static const auto keep_server_up = make_clipboard(); }

  std::unique_ptr<Clipboard> m_ours = make_clipboard();
  std::unique_ptr<Clipboard> m_other = make_clipboard();
};

TEST_F(X11ClipboardTest, ServesItsTextToOtherClientsInTheTextTargets) {
  ASSERT_TRUE(m_ours->write_text("caf\xC3\xA9 \xE2\x82\xAC"));
  EXPECT_EQ(xclip_output("UTF8_STRING"), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(xclip_output("text/plain;charset=utf-8"), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(xclip_output("TEXT"), "caf\xC3\xA9 \xE2\x82\xAC");
  // STRING is Latin-1; the euro sign is not in it.
  EXPECT_EQ(xclip_output("STRING"), "caf\xE9 ?");
  const std::string targets = xclip_output("TARGETS");
  for (const char* target : {"TARGETS", "UTF8_STRING", "STRING", "TEXT", "text/plain;charset=utf-8"}) {
    EXPECT_NE(targets.find(target), std::string::npos) << target << " missing from " << targets;
  }
  EXPECT_EQ(xclip_output("image/png"), "");
}

TEST_F(X11ClipboardTest, ReadsTheTextOfAnotherOwner) {
  ASSERT_TRUE(m_other->write_text("from the other client"));
  EXPECT_EQ(m_ours->read_text(), "from the other client");

  ASSERT_TRUE(m_other->write_text(""));
  EXPECT_EQ(m_ours->read_text(), "");

  // Taking the selection back makes the other one read ours.
  ASSERT_TRUE(m_ours->write_text("ours again"));
  EXPECT_EQ(m_other->read_text(), "ours again");
  EXPECT_EQ(m_ours->read_text(), "ours again");
}

// xclip as the owner: it offers TARGETS and its one target, and answers every
// other target with its own bytes too.
void xclip_owns(const std::string& target, const std::string& bytes) {
  const auto file = std::filesystem::path(VANTELO_TEST_TMP) / "xclip-input";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
  const std::string command =
      "/usr/bin/xclip -selection clipboard -t '" + target + "' -i '" + file.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // xclip takes the selection from its background child, after it returned.
  for (int attempt = 0; attempt < 500; ++attempt) {
    std::istringstream offered(xclip_output("TARGETS"));
    for (std::string line; std::getline(offered, line);) {
      if (line == target) {
        return;
      }
    }
    std::this_thread::sleep_for(10ms);
  }
  FAIL() << "xclip did not take the clipboard for " << target;
}

TEST_F(X11ClipboardTest, ReadsOnlyTextTypesOfAnOwner) {
  const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";
  struct Case {
    std::string target;
    std::string bytes;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases{
      {"image/png", png, std::nullopt},
      {"application/octet-stream", "some bytes", std::nullopt},
      {"UTF8_STRING", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"text/plain;charset=utf-8", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"STRING", "caf\xE9", "caf\xC3\xA9"},  // Latin-1
  };
  for (const auto& [target, bytes, text] : cases) {
    SCOPED_TRACE(target);
    xclip_owns(target, bytes);
    const auto read = m_ours->read_text();
    if (text) {
      EXPECT_EQ(read, *text);
    } else {
      ASSERT_FALSE(read.has_value()) << *read;
      EXPECT_EQ(read.error(), "no text on the clipboard");
    }
  }
  // Taking the selection ends the last xclip.
  ASSERT_TRUE(m_other->write_text("done"));
}

TEST_F(X11ClipboardTest, LargeTextsGoInPiecesBothWays) {
  std::string large;
  for (int i = 0; large.size() < 3'000'000; ++i) {
    large += "line " + std::to_string(i) + " \xC3\xA9\n";
  }
  ASSERT_TRUE(m_ours->write_text(large));
  // Compared whole, reported by size: the texts are too long to print.
  const auto read = m_other->read_text();
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->size(), large.size());
  EXPECT_TRUE(*read == large);
  const std::string fetched = xclip_output("UTF8_STRING");
  EXPECT_EQ(fetched.size(), large.size());
  EXPECT_TRUE(fetched == large);
}

TEST_F(X11ClipboardTest, NoOwnerMeansNoText) {
  ASSERT_TRUE(m_other->write_text("gone with its owner"));
  EXPECT_EQ(m_ours->read_text(), "gone with its owner");
  // Without a clipboard manager the text ends with the client that owned it.
  m_other.reset();
  EXPECT_FALSE(m_ours->read_text());
}

TEST_F(X11ClipboardTest, WaitUntilFetchedReturnsOnceTheTextWasTaken) {
  ASSERT_TRUE(m_ours->write_text("to be pasted"));
  // Not fetched yet: the wait runs to its bound and returns.
  m_ours->wait_until_fetched(50ms);

  EXPECT_EQ(m_other->read_text(), "to be pasted");
  // Fetched: returns at once, however long the bound.
  m_ours->wait_until_fetched(10min);

  ASSERT_TRUE(m_ours->write_text("second"));
  ASSERT_TRUE(m_other->write_text("taken over"));
  // No longer the owner: nothing of ours is left to fetch.
  m_ours->wait_until_fetched(10min);
  EXPECT_EQ(m_ours->read_text(), "taken over");
}

// An application's side of a paste, in plain Xlib: it asks for the clipboard
// as it was at a server time, the time of the keys that asked for the paste.
class TimedRequestor {
public:
  TimedRequestor() : m_display(XOpenDisplay(nullptr)) {
    m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(m_display, m_window, PropertyChangeMask);
    m_clipboard = XInternAtom(m_display, "CLIPBOARD", False);
    m_utf8 = XInternAtom(m_display, "UTF8_STRING", False);
    m_property = XInternAtom(m_display, "TIMED_REQUESTOR", False);
  }
  TimedRequestor(const TimedRequestor&) = delete;
  TimedRequestor& operator=(const TimedRequestor&) = delete;
  ~TimedRequestor() { XCloseDisplay(m_display); }

  // The server's time now, from a change of a property of our window; the
  // next step comes a few milliseconds later, at a time of its own.
  Time now() {
    const unsigned char nothing = 0;
    XChangeProperty(m_display, m_window, m_property, XA_STRING, 8, PropModeAppend, &nothing, 0);
    const XEvent event = next_event(PropertyNotify);
    std::this_thread::sleep_for(5ms);
    return event.xproperty.time;
  }

  // The text the owner gives for the time, nullopt when it refuses.
  std::optional<std::string> ask(Time at) {
    XConvertSelection(m_display, m_clipboard, m_utf8, m_property, m_window, at);
    const XEvent notice = next_event(SelectionNotify);
    if (notice.xselection.property == None) {
      return std::nullopt;
    }
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(m_display, m_window, m_property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items,
                       &after, &data);
    std::string text(reinterpret_cast<const char*>(data), items);
    XFree(data);
    return text;
  }

private:
  XEvent next_event(int type) {
    XEvent event{};
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < give_up) {
      while (XPending(m_display) > 0) {
        XNextEvent(m_display, &event);
        if (event.type == type) {
          return event;
        }
      }
      pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
      ::poll(&fd, 1, 100);
    }
    ADD_FAILURE() << "no event of type " << type;
    return event;
  }

  Display* m_display;
  Window m_window = None;
  Atom m_clipboard = None;
  Atom m_utf8 = None;
  Atom m_property = None;
};

TEST_F(X11ClipboardTest, ARequestGetsTheTextHeldAtItsTimeThoughALaterOneReplacedIt) {
  // A paste target busy when the keys came asks only after the saved text
  // was put back and the next transcript written: it still gets its own.
  using Text = std::optional<std::string>;
  TimedRequestor target;
  const Time before_ours = target.now();
  ASSERT_TRUE(m_ours->write_text("the first transcript"));
  const Time first_keys = target.now();
  ASSERT_TRUE(m_ours->write_text("the user's text"));
  const Time between = target.now();
  ASSERT_TRUE(m_ours->write_text("the next transcript"));

  EXPECT_EQ(target.ask(first_keys), Text("the first transcript"));
  EXPECT_EQ(target.ask(between), Text("the user's text"));
  EXPECT_EQ(target.ask(target.now()), Text("the next transcript"));
  EXPECT_EQ(target.ask(CurrentTime), Text("the next transcript"));
  EXPECT_EQ(target.ask(before_ours), std::nullopt) << "from before the selection was ours";

  // Once another client has held it, what we held before is not the clipboard's.
  ASSERT_TRUE(m_other->write_text("another owner's text"));
  const Time others = target.now();
  ASSERT_TRUE(m_ours->write_text("ours again"));
  EXPECT_EQ(target.ask(others), std::nullopt);
  EXPECT_EQ(target.ask(first_keys), std::nullopt);
  EXPECT_EQ(target.ask(CurrentTime), Text("ours again"));
}

} // namespace
} // namespace vantelo::platform
