// A real paste: the X11 clipboard and XTest keys put a transcript into a GTK
// text field of this process, which fetches it as any other application would.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dictation/text_insertion.hpp"
#include "platform/linux/x11_clipboard.hpp"
#include "platform/linux/xtest_keys.hpp"
#include "platform/result.hpp"
#include "platform/testing/fake_desktop.hpp"

// Last: Xlib's macros (None, Bool, Status) clash with the names above.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern "C" const char* __lsan_default_suppressions() {
  // The toolkit keeps its type system, fonts and caches until the process ends.
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libfontconfig\n"
         "leak:libpango\nleak:libcairo\nleak:libdbus-1\nleak:libgio-2.0\nleak:libX11\nleak:libatk\n";
}

namespace vantelo::dictation {
namespace {

using namespace std::chrono_literals;

// Runs the toolkit's main loop until the condition holds.
template <class Condition>
bool pump_until(Condition condition) {
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) {
      return false;
    }
    if (gtk_events_pending()) {
      gtk_main_iteration_do(FALSE);
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  return true;
}

class RealPaste : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

  void SetUp() override {
    auto clipboard = platform::create_x11_clipboard();
    ASSERT_TRUE(clipboard) << clipboard.error();
    m_clipboard = std::move(*clipboard);
    auto checker = platform::create_x11_clipboard();
    ASSERT_TRUE(checker) << checker.error();
    m_checker = std::move(*checker);
    auto keys = platform::create_xtest_keys();
    ASSERT_TRUE(keys) << keys.error();
    m_keys = std::move(*keys);

    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    m_entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(m_window), m_entry);
    gtk_widget_show_all(m_window);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(m_window); }));
    // Without a window manager nothing gives the window the focus but us.
    GdkWindow* window = gtk_widget_get_window(m_window);
    XSetInputFocus(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), RevertToParent, CurrentTime);
    gtk_widget_grab_focus(m_entry);
    ASSERT_TRUE(pump_until([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(m_window)); }));
  }

  void TearDown() override {
    if (m_window != nullptr) {
      gtk_widget_destroy(m_window);
    }
    pump_until([] { return !gtk_events_pending(); });
  }

  // Pastes on a thread of its own, as a capture's finish does, while this
  // thread runs the text field's main loop.
  vantelo::Result<bool> paste(const std::string& text, bool preserve) {
    platform::DesktopServices desktop{*m_clipboard, *m_keys, m_tones, platform::system_clock()};
    std::optional<vantelo::Result<bool>> result;
    std::atomic<bool> done = false;
    std::thread paster([&] {
      result = paste_text(desktop, text, preserve);
      done = true;
    });
    const bool finished = pump_until([&] { return done.load(); });
    paster.join();
    EXPECT_TRUE(finished);
    return *result;
  }

  std::string entry_text() const { return gtk_entry_get_text(GTK_ENTRY(m_entry)); }

  // The clipboard's text while this thread's toolkit may be the owner.
  static std::optional<std::string> toolkit_clipboard_text() {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (text == nullptr) {
      return std::nullopt;
    }
    std::string copy(text);
    g_free(text);
    return copy;
  }

  static void toolkit_owns_text(const char* text) {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text, -1);
    pump_until([] { return !gtk_events_pending(); });
  }

  std::unique_ptr<platform::Clipboard> m_clipboard;
  std::unique_ptr<platform::Clipboard> m_checker;
  std::unique_ptr<platform::SyntheticKeys> m_keys;
  platform::testing::FakeTones m_tones;
  GtkWidget* m_window = nullptr;
  GtkWidget* m_entry = nullptr;
};

TEST_F(RealPaste, PastesIntoTheFocusedFieldAndPutsTheUsersTextBack) {
  toolkit_owns_text("the user's own text");
  EXPECT_EQ(paste(" send the build status.", true), true);
  EXPECT_TRUE(pump_until([&] { return entry_text() == " send the build status."; })) << entry_text();
  EXPECT_EQ(m_checker->read_text(), "the user's own text");
  EXPECT_EQ(toolkit_clipboard_text(), "the user's own text");
}

// Tells the test when the paste has reached its wait for the target's fetch,
// or, should it not wait, its write of the saved text.
class SignallingClipboard final : public platform::Clipboard {
public:
  explicit SignallingClipboard(platform::Clipboard& inner) : m_inner(inner) {}
  vantelo::Result<std::string> read_text() override { return m_inner.read_text(); }
  vantelo::Result<void> write_text(const std::string& text) override {
    ++writes;
    return m_inner.write_text(text);
  }
  void wait_until_fetched(std::chrono::milliseconds bound) override {
    waiting = true;
    m_inner.wait_until_fetched(bound);
  }
  std::atomic<int> writes = 0;
  std::atomic<bool> waiting = false;

private:
  platform::Clipboard& m_inner;
};

TEST_F(RealPaste, ABusyTargetStillGetsTheTranscriptNotTheRestoredText) {
  // Another client owns the user's text, so it is read while this thread,
  // the target's, does not run its loop.
  ASSERT_TRUE(m_checker->write_text("the user's own text"));
  SignallingClipboard clipboard(*m_clipboard);
  platform::DesktopServices desktop{clipboard, *m_keys, m_tones, platform::system_clock()};
  std::atomic<bool> done = false;
  vantelo::Result<bool> result = false;
  std::thread paster([&] {
    result = paste_text(desktop, "dictated while busy", true);
    done = true;
  });
  // The target is busy until the keys are long sent: it handles them only
  // once the paste has got as far as it goes without it.
  while (!clipboard.waiting && clipboard.writes < 2 && !done) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(pump_until([&] { return done.load(); }));
  paster.join();
  EXPECT_EQ(result, true);
  EXPECT_TRUE(pump_until([&] { return entry_text() == "dictated while busy"; })) << entry_text();
  EXPECT_EQ(m_checker->read_text(), "the user's own text");
}

TEST_F(RealPaste, ATargetThatTakesTheKeysOnlyAfterTheUsersTextIsBackStillPastesTheTranscript) {
  // The text field's loop does not run until the paste has returned, past
  // its wait for a fetch: the saved text is back on the clipboard when the
  // field handles Ctrl+V and asks for the clipboard as it was at the keys.
  ASSERT_TRUE(m_checker->write_text("the user's own text"));
  platform::DesktopServices desktop{*m_clipboard, *m_keys, m_tones, platform::system_clock()};
  vantelo::Result<bool> result = false;
  std::thread paster([&] { result = paste_text(desktop, "pasted late", true); });
  paster.join();
  EXPECT_EQ(result, true);
  EXPECT_EQ(m_checker->read_text(), "the user's own text");

  EXPECT_TRUE(pump_until([&] { return entry_text() == "pasted late"; })) << entry_text();
  EXPECT_EQ(m_checker->read_text(), "the user's own text");
}

TEST_F(RealPaste, WithoutPreservingTheTranscriptStaysOnTheClipboard) {
  toolkit_owns_text("the user's own text");
  EXPECT_EQ(paste("kept on the clipboard", false), true);
  EXPECT_TRUE(pump_until([&] { return entry_text() == "kept on the clipboard"; })) << entry_text();
  EXPECT_EQ(m_checker->read_text(), "kept on the clipboard");
}

TEST_F(RealPaste, BlankTextLeavesTheClipboardAndTheFieldAlone) {
  toolkit_owns_text("untouched");
  EXPECT_EQ(paste(" \n\t ", true), false);
  EXPECT_EQ(toolkit_clipboard_text(), "untouched");
  EXPECT_EQ(entry_text(), "");
}

TEST_F(RealPaste, AnEmptyClipboardTextIsWrittenBack) {
  toolkit_owns_text("");
  EXPECT_EQ(paste("over an empty text", true), true);
  EXPECT_TRUE(pump_until([&] { return entry_text() == "over an empty text"; })) << entry_text();
  EXPECT_EQ(m_checker->read_text(), "");
}

TEST_F(RealPaste, AnImageOwnerThatAnswersEveryTargetKeepsTheTranscript) {
  // xclip answers every target, the text ones too, with the image's bytes.
  const auto image = std::filesystem::path(VANTELO_TEST_TMP) / "clipboard-image.png";
  std::filesystem::create_directories(image.parent_path());
  std::ofstream(image, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  const std::string owner =
      "/usr/bin/xclip -selection clipboard -t image/png -i '" + image.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(owner.c_str()), 0);
  // xclip takes the selection from its background child, after it returned.
  const auto xclip_owns = [] {
    return std::system("timeout 2 /usr/bin/xclip -selection clipboard -t TARGETS -o 2>/dev/null"
                       " | grep -qx image/png") == 0;
  };
  ASSERT_TRUE(pump_until(xclip_owns));

  EXPECT_EQ(paste("over an image", true), true);
  EXPECT_TRUE(pump_until([&] { return entry_text() == "over an image"; })) << entry_text();
  EXPECT_EQ(m_checker->read_text(), "over an image");
}

// The keyboard of the X server: which key codes give a symbol.
KeyCode keycode_for(KeySym symbol) {
  Display* display = XOpenDisplay(nullptr);
  int min = 0;
  int max = 0;
  XDisplayKeycodes(display, &min, &max);
  int per = 0;
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per);
  KeyCode found = 0;
  for (int i = 0; found == 0 && i < (max - min + 1) * per; ++i) {
    if (map[i] == symbol) {
      found = static_cast<KeyCode>(min + i / per);
    }
  }
  XFree(map);
  XCloseDisplay(display);
  return found;
}

// A keyboard layout for the length of a test; the server's usual one after it.
class Layout {
public:
  explicit Layout(const std::string& name) { EXPECT_EQ(std::system(("setxkbmap " + name).c_str()), 0) << name; }
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;
  ~Layout() { EXPECT_EQ(std::system("setxkbmap us"), 0); }
};

TEST_F(RealPaste, ALayoutWithoutALatinVGetsOneForThePasteAndGivesItBack) {
  const Layout greek("gr");
  ASSERT_EQ(keycode_for(XK_v), 0);
  toolkit_owns_text("the user's own text");
  // The text field must see the new layout before it takes the keys.
  pump_until([] { return !gtk_events_pending(); });

  EXPECT_EQ(paste("typed in Greek", true), true);
  EXPECT_TRUE(pump_until([&] { return entry_text() == "typed in Greek"; })) << entry_text();
  EXPECT_EQ(m_checker->read_text(), "the user's own text");
  // Given back once the keys have long been handled.
  EXPECT_TRUE(pump_until([] {
    std::this_thread::sleep_for(50ms);
    return keycode_for(XK_v) == 0;
  }));
}

// Keys held down through XTest, as xdotool or a person's keyboard would hold
// them, on a connection of the test's own; let go at the end.
class HeldKeys {
public:
  explicit HeldKeys(std::initializer_list<KeySym> symbols) : m_display(XOpenDisplay(nullptr)) {
    for (const KeySym symbol : symbols) {
      m_keys.push_back(XKeysymToKeycode(m_display, symbol));
      XTestFakeKeyEvent(m_display, m_keys.back(), True, CurrentTime);
    }
    XSync(m_display, False);
  }
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;
  ~HeldKeys() {
    let_go();
    XCloseDisplay(m_display);
  }
  void let_go() {
    for (auto key = m_keys.rbegin(); key != m_keys.rend(); ++key) {
      XTestFakeKeyEvent(m_display, *key, False, CurrentTime);
    }
    m_keys.clear();
    XSync(m_display, False);
  }

private:
  Display* m_display;
  std::vector<KeyCode> m_keys;
};

TEST_F(RealPaste, TheServersKeyStateSaysWhichKeysAreHeld) {
  using platform::Key;
  using platform::Modifier;
  const auto bit = [](Modifier m) { return static_cast<std::uint32_t>(m); };
  const std::array<Key, 2> hot_keys{Key::backspace, Key::space};
  EXPECT_FALSE(m_keys->any_held(bit(Modifier::control) | bit(Modifier::alt) | bit(Modifier::shift) |
                                    bit(Modifier::super),
                                hot_keys));
  struct Case {
    KeySym held;
    std::uint32_t modifiers;
    std::vector<Key> keys;
    bool answer;
  };
  const Case cases[] = {
      {XK_Control_R, bit(Modifier::control), {}, true},
      {XK_Alt_L, bit(Modifier::alt), {}, true},
      {XK_Alt_L, bit(Modifier::control) | bit(Modifier::shift), {Key::backspace}, false},
      {XK_Shift_R, bit(Modifier::shift), {}, true},
      {XK_Super_L, bit(Modifier::super), {}, true},
      {XK_BackSpace, 0, {Key::backspace}, true},
      {XK_space, 0, {Key::backspace}, false},
      {XK_space, 0, {Key::space}, true},
      {XK_a, bit(Modifier::control) | bit(Modifier::alt), {Key::backspace, Key::space}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(XKeysymToString(c.held));
    const HeldKeys held{c.held};
    EXPECT_EQ(m_keys->any_held(c.modifiers, c.keys), c.answer);
  }
}

TEST_F(RealPaste, APasteWhileTheHotKeysModifiersAreHeldWaitsAndThenPastesPlainly) {
  toolkit_owns_text("the user's own text");
  HeldKeys held{XK_Control_L, XK_Alt_L};
  platform::DesktopServices desktop{*m_clipboard, *m_keys, m_tones, platform::system_clock()};
  std::optional<vantelo::Result<bool>> result;
  std::atomic<bool> done = false;
  std::thread paster([&] {
    result = paste_text(desktop, "after the keys", true);
    done = true;
  });
  // Past the paste's own waits: the field runs its loop and gets nothing.
  const auto until = std::chrono::steady_clock::now() + 600ms;
  pump_until([&] { return std::chrono::steady_clock::now() > until; });
  EXPECT_FALSE(done.load());
  EXPECT_EQ(entry_text(), "");

  held.let_go();
  EXPECT_TRUE(pump_until([&] { return done.load(); }));
  paster.join();
  EXPECT_EQ(result, true);
  EXPECT_TRUE(pump_until([&] { return entry_text() == "after the keys"; })) << entry_text();
  EXPECT_EQ(m_checker->read_text(), "the user's own text");
}

TEST_F(RealPaste, APressThatComesBetweenTheLookAndTheChordLandsAfterIt) {
  // Another client (xdotool, a person's next dictation) starts holding the hot
  // key's Ctrl+Alt just after the paste saw every key up. Landing before the
  // chord, it would make it Ctrl+Alt+V, which pastes nothing, and the chord's
  // Ctrl up would let go of the Ctrl that client still holds.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const std::array<KeyCode, 2> pressed{XKeysymToKeycode(other, XK_Control_L), XKeysymToKeycode(other, XK_Alt_L)};
  // Asked now: XTest asks the server about itself on a connection's first use,
  // and inside the hook that answer would not come.
  int unused = 0;
  ASSERT_TRUE(XTestQueryExtension(other, &unused, &unused, &unused, &unused));
  auto keys = platform::create_xtest_keys({.between_look_and_chord = [&] {
    for (const KeyCode key : pressed) {
      XTestFakeKeyEvent(other, key, True, CurrentTime);
    }
    XFlush(other);
    // Time enough for a server that is free to serve it to take the press in.
    std::this_thread::sleep_for(50ms);
  }});
  ASSERT_TRUE(keys) << keys.error();
  m_keys = std::move(*keys);
  toolkit_owns_text("the user's own text");

  EXPECT_EQ(paste("between the keys", true), true);
  EXPECT_TRUE(pump_until([&] { return entry_text() == "between the keys"; })) << entry_text();
  EXPECT_EQ(m_checker->read_text(), "the user's own text");
  const std::array<platform::Key, 0> no_keys{};
  EXPECT_TRUE(m_keys->any_held(static_cast<std::uint32_t>(platform::Modifier::control), no_keys))
      << "the other client's Ctrl is still down";
  EXPECT_TRUE(m_keys->any_held(static_cast<std::uint32_t>(platform::Modifier::alt), no_keys));

  for (const KeyCode key : pressed) {
    XTestFakeKeyEvent(other, key, False, CurrentTime);
  }
  XSync(other, False);
  XCloseDisplay(other);
}

TEST_F(RealPaste, AClipboardWithoutTextKeepsTheTranscript) {
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 4);
  gdk_pixbuf_fill(image, 0x336699ff);
  gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), image);
  g_object_unref(image);
  pump_until([] { return !gtk_events_pending(); });

  EXPECT_EQ(paste("over an image", true), true);
  EXPECT_TRUE(pump_until([&] { return entry_text() == "over an image"; })) << entry_text();
  EXPECT_EQ(m_checker->read_text(), "over an image");
}

} // namespace
} // namespace vantelo::dictation
