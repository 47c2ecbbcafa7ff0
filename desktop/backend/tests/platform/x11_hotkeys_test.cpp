/*
 * Drives the X11 global hot-key facility with xdotool input against a live X server. The facility
 * gets a delivery callback and a poster that queues tasks on a WindowThread, which is a single
 * worker that runs tasks in order, standing in for the shell's window thread. Deliveries logs each
 * delivery as text: it prefixes "off-window " to a Pressed that ran off that thread and "on-window
 * " to a Released that ran on it. It can also hold a Pressed handler until the keys are up, or for
 * a set time, so the tests see what arrives while handling is busy. Facility builds the three
 * parts in member order, so the hot keys are destroyed first and the window thread last.
 */
#include "platform/linux/x11_hotkeys.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantelo::platform {
namespace {

using namespace std::chrono_literals;

const Hotkey hold = make_hotkey(static_cast<std::uint32_t>(Modifier::control) | static_cast<std::uint32_t>(Modifier::alt),
                                Key::backspace);
const Hotkey toggle = make_hotkey(static_cast<std::uint32_t>(Modifier::control) | static_cast<std::uint32_t>(Modifier::alt),
                                  Key::space);

void xdotool(const std::string& arguments) {
  // The ASSERT ends only this helper; the failure is still recorded against the test.
  ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
}

// Stands in for the shell's window thread: runs posted tasks in order.
class WindowThread {
public:
  // m_thread is declared last, so the mutex, queue and flag exist before run starts.
  WindowThread() : m_thread([this] { run(); }) {}
  ~WindowThread() {
    {
      const std::lock_guard lock(m_mutex);
      m_done = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }
  void post(std::function<void()> task) {
    {
      const std::lock_guard lock(m_mutex);
      m_tasks.push_back(std::move(task));
    }
    m_wake.notify_all();
  }
  [[nodiscard]] std::thread::id id() const { return m_thread.get_id(); }

private:
  void run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      // run returns only once the queue is empty, so tasks posted before destruction still run
      // before the join.
      m_wake.wait(lock, [this] { return m_done || !m_tasks.empty(); });
      if (m_tasks.empty()) {
        return;
      }
      auto task = std::move(m_tasks.front());
      m_tasks.pop_front();
      // The lock is released while a task runs, so post and the destructor do not wait on a slow
      // task.
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_tasks;
  bool m_done = false;
  std::thread m_thread;
};

// What the facility delivered, in order, with checks on where it ran.
class Deliveries {
public:
  explicit Deliveries(const WindowThread& window) : m_window(window) {}

  void deliver(const Hotkey& hotkey, ShortcutState state) {
    // Only the two known hot keys are named; anything else is logged as "other".
    const std::string key = hotkey == hold ? "hold" : hotkey == toggle ? "toggle" : "other";
    const bool on_window = std::this_thread::get_id() == m_window.id();
    if (state == ShortcutState::pressed) {
      add(std::string(on_window ? "" : "off-window ") + "pressed " + key);
      {
        // Hold the window thread until the test has let go of the keys, or
        // for as long as a slow handler takes.
        std::unique_lock lock(m_mutex);
        // This passes at once unless blocking was asked for; keys_are_up both sets the flag and
        // wakes this wait.
        m_changed.wait(lock, [this] { return !m_block_pressed || m_keys_up; });
        // The delay is copied under the lock and slept without it, so logging and waits on other
        // threads can go on meanwhile.
        const auto takes = m_pressed_takes;
        lock.unlock();
        std::this_thread::sleep_for(takes);
      }
      // Logged after the hold and the sleep, this entry marks the end of Pressed handling, so the
      // expected logs show Released only after it.
      add("pressed returned " + key);
    } else {
      add(std::string(on_window ? "on-window " : "") + "released " + key);
    }
  }

  [[nodiscard]] HotkeyDelivery delivery() {
    return [this](const Hotkey& hotkey, ShortcutState state) { deliver(hotkey, state); };
  }

  void block_pressed_until_keys_up() {
    const std::lock_guard lock(m_mutex);
    m_block_pressed = true;
  }
  void make_pressed_take(std::chrono::milliseconds takes) {
    const std::lock_guard lock(m_mutex);
    m_pressed_takes = takes;
  }
  void keys_are_up() {
    {
      const std::lock_guard lock(m_mutex);
      m_keys_up = true;
    }
    m_changed.notify_all();
  }

  // Waits (bounded, so a fault fails instead of hanging) until `entry` was logged.
  bool wait_for(const std::string& entry) {
    std::unique_lock lock(m_mutex);
    // add and keys_are_up both notify this condition variable; the 10 s bound turns a missing
    // entry into a false result.
    return m_changed.wait_for(lock, 10s, [&] {
      for (const auto& e : m_log) {
        if (e == entry) {
          return true;
        }
      }
      return false;
    });
  }

  bool wait_for_size(std::size_t size) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, 10s, [&] { return m_log.size() >= size; });
  }

  [[nodiscard]] std::vector<std::string> log() {
    const std::lock_guard lock(m_mutex);
    return m_log;
  }

private:
  void add(std::string entry) {
    {
      const std::lock_guard lock(m_mutex);
      m_log.push_back(std::move(entry));
    }
    m_changed.notify_all();
  }

  // This is held by reference, so the WindowThread must outlive this object, as it does inside
  // Facility.
  const WindowThread& m_window;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_log;
  bool m_block_pressed = false;
  bool m_keys_up = false;
  std::chrono::milliseconds m_pressed_takes{0};
};

struct Facility {
  WindowThread window;
  // This is initialized after window, so the reference it takes is to a constructed thread.
  Deliveries deliveries{window};
  std::unique_ptr<GlobalHotkeys> hotkeys;

  Facility() {
    // Deliveries are posted onto the window thread through this poster. On failure hotkeys stays
    // null, and each test asserts on it first.
    auto created = create_x11_hotkeys(deliveries.delivery(), [this](std::function<void()> task) { window.post(std::move(task)); });
    if (!created) {
      ADD_FAILURE() << created.error();
      return;
    }
    hotkeys = std::move(*created);
  }
};

TEST(X11Hotkeys, AHeldKeyGivesOnePressAndOneReleaseAfterThePressHandling) {
  Facility facility;
  ASSERT_TRUE(facility.hotkeys);
  ASSERT_TRUE(facility.hotkeys->register_hotkey(hold).has_value());
  ASSERT_TRUE(facility.hotkeys->register_hotkey(toggle).has_value());
  // The Pressed handler now stays on the window thread until keys_are_up, so the repeats of the
  // 900 ms hold arrive while it is busy.
  facility.deliveries.block_pressed_until_keys_up();

  xdotool("keydown ctrl+alt+BackSpace");
  ASSERT_TRUE(facility.deliveries.wait_for("pressed hold"));
  // Held past the server's repeat delay, so repeated presses arrive meanwhile.
  std::this_thread::sleep_for(900ms);
  xdotool("keyup BackSpace alt ctrl");
  facility.deliveries.keys_are_up();
  ASSERT_TRUE(facility.deliveries.wait_for("released hold"));

  // A second key afterwards: any stray repeat of the first would come before it.
  xdotool("key ctrl+alt+space");
  ASSERT_TRUE(facility.deliveries.wait_for("released toggle"));
  EXPECT_EQ(facility.deliveries.log(),
            (std::vector<std::string>{"pressed hold", "pressed returned hold", "released hold", "pressed toggle",
                                      "pressed returned toggle", "released toggle"}));
}

TEST(X11Hotkeys, TapsDuringASlowPressHandlingAreEachDeliveredInOrder) {
  Facility facility;
  ASSERT_TRUE(facility.hotkeys);
  ASSERT_TRUE(facility.hotkeys->register_hotkey(hold).has_value());
  facility.deliveries.make_pressed_take(600ms);

  // All three taps are over while the first Pressed is still being handled.
  xdotool("key --delay 30 ctrl+alt+BackSpace ctrl+alt+BackSpace ctrl+alt+BackSpace");
  // Three taps give three entries each, so 9 entries means every tap was delivered; 300 ms more
  // catches any extras.
  ASSERT_TRUE(facility.deliveries.wait_for_size(9));
  std::this_thread::sleep_for(300ms);
  std::vector<std::string> expected;
  for (int tap = 0; tap < 3; ++tap) {
    expected.insert(expected.end(), {"pressed hold", "pressed returned hold", "released hold"});
  }
  EXPECT_EQ(facility.deliveries.log(), expected);
}

TEST(X11Hotkeys, LettingGoOfTheModifiersAloneDoesNotRelease) {
  Facility facility;
  ASSERT_TRUE(facility.hotkeys);
  ASSERT_TRUE(facility.hotkeys->register_hotkey(hold).has_value());

  xdotool("keydown ctrl+alt+BackSpace");
  ASSERT_TRUE(facility.deliveries.wait_for("pressed returned hold"));
  // Letting go of Ctrl and Alt while Backspace stays down must not give a release; only Backspace
  // going up does.
  xdotool("keyup ctrl alt");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(facility.deliveries.log(), (std::vector<std::string>{"pressed hold", "pressed returned hold"}));

  xdotool("keyup BackSpace");
  ASSERT_TRUE(facility.deliveries.wait_for("released hold"));
  EXPECT_EQ(facility.deliveries.log().size(), 3U);
}

TEST(X11Hotkeys, FiresWhateverLockKeysAreOn) {
  Facility facility;
  ASSERT_TRUE(facility.hotkeys);
  ASSERT_TRUE(facility.hotkeys->register_hotkey(toggle).has_value());

  // The three presses toggle Caps on, then Num on with Caps still on, then Caps off, so each round
  // has a different lock state.
  const std::vector<std::string> locks{"Caps_Lock", "Num_Lock", "Caps_Lock"};  // caps, both, num
  std::vector<std::string> expected;
  for (std::size_t round = 0; round < locks.size(); ++round) {
    SCOPED_TRACE(round);
    xdotool("key " + locks[round]);
    xdotool("key ctrl+alt+space");
    expected.insert(expected.end(), {"pressed toggle", "pressed returned toggle", "released toggle"});
    ASSERT_TRUE(facility.deliveries.wait_for_size(expected.size()));
  }
  // This toggles Num Lock a second time, so both lock keys end where they started.
  xdotool("key Num_Lock");
  EXPECT_EQ(facility.deliveries.log(), expected);
}

TEST(X11Hotkeys, AKeyHeldByAnotherClientIsRefusedWithATextAndTheRestWorks) {
  Facility first;
  ASSERT_TRUE(first.hotkeys);
  ASSERT_TRUE(first.hotkeys->register_hotkey(toggle).has_value());

  Facility second;
  ASSERT_TRUE(second.hotkeys);
  const auto refused = second.hotkeys->register_hotkey(toggle);
  ASSERT_FALSE(refused.has_value());
  // The refusal text names the X error, and the failed registration leaves the second facility
  // usable for hold.
  EXPECT_NE(refused.error().find("BadAccess"), std::string::npos) << refused.error();
  ASSERT_TRUE(second.hotkeys->register_hotkey(hold).has_value());

  xdotool("key ctrl+alt+BackSpace");
  ASSERT_TRUE(second.deliveries.wait_for("released hold"));

  // Once the holder lets go, the key can be had.
  first.hotkeys.reset();
  EXPECT_TRUE(second.hotkeys->register_hotkey(toggle).has_value());
}

} // namespace
} // namespace vantelo::platform
