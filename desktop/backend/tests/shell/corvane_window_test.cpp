// The real program under Xvfb: its window as the X server sees it, its end
// when the window is closed, its page scrolled by keys and the wheel, its
// start from an earlier run's state file, and its fatal start without a
// display or with a state file it cannot parse.

// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Child {
  pid_t pid = -1;
  int stderr_fd = -1;
};

// Starts the program with the extra environment and its standard error piped.
Child start_program(const std::vector<std::string>& environment_changes, bool keep_display) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDERR_FILENO);
    if (!keep_display) {
      ::unsetenv("DISPLAY");
    }
    for (const auto& change : environment_changes) {
      ::putenv(const_cast<char*>(change.c_str()));
    }
    ::execl(CORVANE_PROGRAM, CORVANE_PROGRAM, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  return Child{pid, pipe_fds[0]};
}

// What the program wrote to standard error, until the pipe's end or the
// bound: processes it started may hold the pipe open after it has exited.
std::string read_all(int fd, std::chrono::seconds bound = 10s) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) {
      continue;
    }
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::optional<int> await_exit(pid_t pid, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return std::nullopt;
}

// A window can be destroyed between the request that named it and the next
// one about it (the root's children listed, then each one asked for its
// attributes): that request then fails with BadWindow, or BadDrawable for an
// image, and returns its failure, which the callers check. Xlib's default
// handler would end the whole test instead; other errors still go to it.
XErrorHandler default_x_error_handler = nullptr;

int tolerate_gone_windows(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow || error->error_code == BadDrawable) {
    return 0;
  }
  return default_x_error_handler != nullptr ? default_x_error_handler(display, error) : 0;
}

// A connection of the test's own to the test's X server.
class X11Probe {
public:
  X11Probe() : m_display(XOpenDisplay(nullptr)) {
    if (const XErrorHandler previous = XSetErrorHandler(tolerate_gone_windows); previous != tolerate_gone_windows) {
      default_x_error_handler = previous;
    }
    if (m_display != nullptr) {
      XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
    }
  }
  ~X11Probe() {
    if (m_display != nullptr) {
      XCloseDisplay(m_display);
    }
  }
  X11Probe(const X11Probe&) = delete;
  X11Probe& operator=(const X11Probe&) = delete;

  [[nodiscard]] Display* display() const { return m_display; }

  // The viewable top-level window with this title, awaited up to the bound:
  // each look that finds none waits for the next change under the root window.
  std::optional<Window> await_window(const std::string& title, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto found = find_window(title)) {
        return found;
      }
      pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
      ::poll(&fd, 1, 200);
      while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
      }
    }
    return std::nullopt;
  }

  void send_delete(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, window, False, NoEventMask, &event);
    XFlush(m_display);
  }

private:
  std::optional<Window> find_window(const std::string& title) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::optional<Window> found;
    if (XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count) == 0) {
      return found;
    }
    for (unsigned i = 0; i < count && !found; ++i) {
      XWindowAttributes attributes{};
      char* name = nullptr;
      if (XGetWindowAttributes(m_display, children[i], &attributes) != 0 && attributes.map_state == IsViewable &&
          XFetchName(m_display, children[i], &name) != 0 && name != nullptr) {
        if (title == name) {
          found = children[i];
        }
      }
      if (name != nullptr) {
        XFree(name);
      }
    }
    if (children != nullptr) {
      XFree(children);
    }
    return found;
  }

  Display* m_display;
};

fs::path fresh_dir(const std::string& name) {
  const fs::path dir = fs::path(VANTELO_TEST_TMP) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(CorvaneWindow, OpensTheMainWindowAndEndsWhenItIsClosed) {
  X11Probe probe;
  ASSERT_NE(probe.display(), nullptr);
  const fs::path data = fresh_dir("corvane-window");
  Child child = start_program({"XDG_DATA_HOME=" + data.string()}, true);

  const auto window = probe.await_window("Vantelo", 60s);
  ASSERT_TRUE(window.has_value()) << "no window; standard error: " << (::kill(child.pid, SIGKILL), read_all(child.stderr_fd));
  Display* display = probe.display();

  XWindowAttributes attributes{};
  ASSERT_NE(XGetWindowAttributes(display, *window, &attributes), 0);
  EXPECT_EQ(attributes.width, 1380);
  EXPECT_EQ(attributes.height, 940);

  XSizeHints hints{};
  long supplied = 0;
  ASSERT_NE(XGetWMNormalHints(display, *window, &hints, &supplied), 0);
  ASSERT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(hints.min_width, 1100);
  EXPECT_EQ(hints.min_height, 760);
  EXPECT_FALSE(hints.flags & PMaxSize);

  // The 16 x 16 default icon: width, height, then 256 pixels.
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* icon = nullptr;
  ASSERT_EQ(XGetWindowProperty(display, *window, XInternAtom(display, "_NET_WM_ICON", False), 0, 1024, False,
                               XA_CARDINAL, &type, &format, &items, &after, &icon),
            Success);
  ASSERT_NE(icon, nullptr);
  const auto* cardinals = reinterpret_cast<const unsigned long*>(icon);
  ASSERT_GE(items, 2U);
  EXPECT_EQ(cardinals[0], 16U);
  EXPECT_EQ(cardinals[1], 16U);
  EXPECT_EQ(items, 2U + 256U);
  XFree(icon);

  // The set-up ran: the state file exists in the application's data folder.
  const fs::path state = data / "com.ornby.quillet" / "quillet" / "state.json";
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(state) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(fs::exists(state));

  probe.send_delete(*window);
  EXPECT_EQ(await_exit(child.pid, 60s), 0);
  const std::string errors = read_all(child.stderr_fd);
  EXPECT_EQ(errors.find("error while running application"), std::string::npos) << errors;
}

// The pixels of a part of the window, to tell where the page is scrolled.
std::vector<std::uint32_t> grab(Display* display, Window window, int x, int y, int width, int height) {
  std::vector<std::uint32_t> pixels;
  XImage* image = XGetImage(display, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                            ZPixmap);
  if (image == nullptr) {
    return pixels;
  }
  pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, column, row)));
    }
  }
  XDestroyImage(image);
  return pixels;
}

// Polls the region until `wanted` holds for it, up to the bound.
template <typename Region, typename Wanted>
bool await_pixels(const Region& region, const Wanted& wanted, std::chrono::seconds bound = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (wanted(region())) {
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The engine does not repaint bit for bit the same after a scroll (a few
// pixels of the background's gradients differ slightly), so two views of the
// page count as the same when nearly all of their pixels are.
bool alike(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  if (a.size() != b.size()) {
    return false;
  }
  std::size_t differing = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    differing += a[i] != b[i] ? 1 : 0;
  }
  return differing * 100 < a.size();
}

bool drawn(const std::vector<std::uint32_t>& pixels) {
  return std::ranges::any_of(pixels, [&](std::uint32_t pixel) { return pixel != pixels.front(); });
}

// The region once it is drawn (more than one colour) and has stayed the same
// for a second, as when a smooth scroll or the page's first renders have
// ended; nothing after the bound.
template <typename Region>
std::optional<std::vector<std::uint32_t>> settled(const Region& region, std::chrono::seconds bound = 60s) {
  std::vector<std::uint32_t> last;
  int unchanged = 0;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    auto now = region();
    unchanged = drawn(now) && now == last ? unchanged + 1 : 0;
    if (unchanged == 2) {
      return now;
    }
    last = std::move(now);
    std::this_thread::sleep_for(500ms);
  }
  return std::nullopt;
}

void press(Display* display, KeySym key) {
  const KeyCode code = XKeysymToKeycode(display, key);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XFlush(display);
}

// With nothing in the page focused, as at the start, the keys and the wheel
// scroll the document: the page's own scroller must stay the one they reach.
TEST(CorvaneWindow, ThePageScrollsWithTheKeysAndTheWheelWithNothingFocused) {
  X11Probe probe;
  ASSERT_NE(probe.display(), nullptr);
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  ASSERT_TRUE(XTestQueryExtension(probe.display(), &event_base, &error_base, &major, &minor));
  const fs::path data = fresh_dir("corvane-scroll");
  Child child = start_program({"XDG_DATA_HOME=" + data.string()}, true);
  const auto window = probe.await_window("Vantelo", 60s);
  ASSERT_TRUE(window.has_value()) << "no window; standard error: " << (::kill(child.pid, SIGKILL), read_all(child.stderr_fd));
  Display* display = probe.display();
  XSetInputFocus(display, *window, RevertToParent, CurrentTime);
  XWarpPointer(display, 0, *window, 0, 0, 0, 0, 300, 300);
  XSync(display, False);

  // The upper left of the page: still text and surfaces, away from the pulsing
  // dot and from the overlay scroll bar at the right edge.
  const auto region = [&] { return grab(display, *window, 0, 0, 800, 400); };
  // The page has its snapshot once the set-up has saved the state file; its
  // first renders end some time after.
  const fs::path state = data / "com.ornby.quillet" / "quillet" / "state.json";
  for (const auto deadline = std::chrono::steady_clock::now() + 60s;
       !fs::exists(state) && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(20ms);
  }
  const auto top = settled(region);
  ASSERT_TRUE(top.has_value()) << "the page did not settle";

  const std::vector<std::pair<const char*, std::function<void()>>> scrolls = {
      {"Page Down", [&] { press(display, XK_Page_Down); }},
      {"Down", [&] { press(display, XK_Down); }},
      {"Space", [&] { press(display, XK_space); }},
      {"the wheel", [&] {
         XTestFakeButtonEvent(display, 5, True, CurrentTime);
         XTestFakeButtonEvent(display, 5, False, CurrentTime);
         XFlush(display);
       }},
  };
  for (const auto& [what, scroll] : scrolls) {
    scroll();
    EXPECT_TRUE(await_pixels(region, [&](const auto& now) { return !alike(now, *top); })) << what << " did not scroll";
    // Home once the scroll has ended, so it does not meet a smooth scroll half way.
    ASSERT_TRUE(settled(region).has_value());
    press(display, XK_Home);
    ASSERT_TRUE(await_pixels(region, [&](const auto& now) { return alike(now, *top); })) << "Home after " << what;
  }

  probe.send_delete(*window);
  EXPECT_EQ(await_exit(child.pid, 60s), 0);
}

fs::path state_file_in(const fs::path& data) { return data / "com.ornby.quillet" / "quillet" / "state.json"; }

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The state file is read while the window is being made; one that cannot be
// parsed still keeps the program from starting, and is left as it was.
TEST(CorvaneWindow, AStateFileThatCannotBeParsedKeepsTheProgramFromStarting) {
  const fs::path data = fresh_dir("corvane-bad-state");
  const std::string bad = "{\"status\":";
  write_text(state_file_in(data), bad);
  Child child = start_program({"XDG_DATA_HOME=" + data.string()}, true);
  EXPECT_EQ(await_exit(child.pid, 60s), 101);
  const std::string errors = read_all(child.stderr_fd);
  EXPECT_NE(errors.find("error while running application: error encountered during setup hook: "
                        "EOF while parsing a value at line 1 column 10"),
            std::string::npos)
      << errors;
  EXPECT_EQ(read_text(state_file_in(data)), bad);
}

// An earlier run that ended while recording: the start shows its history and
// saves the status it starts with.
TEST(CorvaneWindow, AStartAfterARunThatEndedRecordingSavesItsStatusAndKeepsTheHistory) {
  X11Probe probe;
  ASSERT_NE(probe.display(), nullptr);
  const fs::path data = fresh_dir("corvane-earlier-run");
  write_text(state_file_in(data),
             R"({"status":"recording","status_message":"Recording locally.","transcript_history":[)"
             R"({"id":"entry-2","transcript":"second words"},{"id":"entry-1","transcript":"first words"}]})");
  Child child = start_program({"XDG_DATA_HOME=" + data.string()}, true);
  const auto window = probe.await_window("Vantelo", 60s);
  ASSERT_TRUE(window.has_value()) << "no window; standard error: " << (::kill(child.pid, SIGKILL), read_all(child.stderr_fd));

  std::string saved;
  for (const auto deadline = std::chrono::steady_clock::now() + 60s;
       saved.find("\"status\": \"idle\"") == std::string::npos && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(20ms);
    saved = read_text(state_file_in(data));
  }
  EXPECT_NE(saved.find("\"status\": \"idle\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"status_message\": \"Idle and ready for local dictation.\""), std::string::npos) << saved;
  const std::size_t second = saved.find("\"transcript\": \"second words\"");
  const std::size_t first = saved.find("\"transcript\": \"first words\"");
  EXPECT_NE(second, std::string::npos) << saved;
  EXPECT_NE(first, std::string::npos) << saved;
  EXPECT_LT(second, first);

  probe.send_delete(*window);
  EXPECT_EQ(await_exit(child.pid, 60s), 0);
}

TEST(CorvaneWindow, WithoutADisplayTheStartIsFatal) {
  const fs::path data = fresh_dir("corvane-no-display");
  Child child = start_program({"XDG_DATA_HOME=" + data.string()}, false);
  EXPECT_EQ(await_exit(child.pid, 60s), 101);
  const std::string errors = read_all(child.stderr_fd);
  EXPECT_NE(errors.find("error while running application: "), std::string::npos) << errors;
  EXPECT_FALSE(fs::exists(data / "com.ornby.quillet"));
}

} // namespace
