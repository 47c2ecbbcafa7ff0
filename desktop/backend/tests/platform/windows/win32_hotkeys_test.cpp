/*
 * Drives the Win32 global hot-key facility with synthetic key input from SendInput while the test
 * thread pumps its own message loop, and records each delivery in a Recorder. The Recorder notes
 * whether a delivery ran on the thread that built it, can make the Pressed or Released handling
 * take a set time, and counts deliveries that overlapped. The tests check that each Pressed comes
 * on the pumping thread and each Released off it, that the two alternate, and that they never run
 * at once. The fixture creates the facility after the recorder so it is destroyed first, and
 * TearDown lets go of every key used.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <windows.h>

#include "platform/windows/win32_hotkeys.hpp"
#include "windows_test_support.hpp"

namespace vantelo::platform {
namespace {

using namespace std::chrono_literals;
using testing::pump_messages_for;
using testing::pump_messages_until;
using testing::send_keys;

// Both hot keys share this modifier mask, so they differ only in their key.
constexpr std::uint32_t control_alt =
    static_cast<std::uint32_t>(Modifier::control) | static_cast<std::uint32_t>(Modifier::alt);
// The Backspace combination is held and repeated in the tests; the space one is tapped, and it is
// the one the probe program keeps in the last test.
const Hotkey hold = make_hotkey(control_alt, Key::backspace);
const Hotkey toggle = make_hotkey(control_alt, Key::space);

// on_window_thread is whether the delivery ran on the thread that constructed the Recorder.
struct Event {
  Hotkey hotkey;
  ShortcutState state;
  bool on_window_thread;
};

// Records every delivery; a delivery may be made to take a while, and
// overlapping deliveries are counted.
class Recorder {
public:
  // The thread id is taken here, so a Recorder must be built on the thread that pumps messages, as
  // every test does in its body.
  explicit Recorder(std::chrono::milliseconds pressed_takes = 0ms, std::chrono::milliseconds released_takes = 0ms)
      : m_window_thread(GetCurrentThreadId()), m_pressed_takes(pressed_takes), m_released_takes(released_takes) {}

  HotkeyDelivery delivery() {
    // The lambda captures this, so the recorder must outlive any facility holding this delivery.
    return [this](const Hotkey& hotkey, ShortcutState state) {
      // fetch_add gives the previous count, so a nonzero value means another delivery is still
      // running; a Released entering during a 100 ms Pressed sleep would add one overlap.
      if (m_inside.fetch_add(1) != 0) {
        m_overlaps.fetch_add(1);
      }
      (state == ShortcutState::pressed ? m_pressing : m_releasing).store(true);
      std::this_thread::sleep_for(state == ShortcutState::pressed ? m_pressed_takes : m_released_takes);
      {
        const std::lock_guard lock(m_mutex);
        // The event is appended only after the sleep, so count() rises when a handler has finished
        // rather than when it starts.
        m_events.push_back(Event{hotkey, state, GetCurrentThreadId() == m_window_thread});
      }
      m_inside.fetch_sub(1);
    };
  }

  [[nodiscard]] std::vector<Event> events() const {
    const std::lock_guard lock(m_mutex);
    return m_events;
  }
  [[nodiscard]] std::size_t count() const { return events().size(); }
  [[nodiscard]] bool pressing() const { return m_pressing.load(); }
  [[nodiscard]] bool releasing() const { return m_releasing.load(); }
  [[nodiscard]] int overlaps() const { return m_overlaps.load(); }

  [[nodiscard]] std::vector<ShortcutState> states() const {
    std::vector<ShortcutState> out;
    for (const auto& event : events()) {
      out.push_back(event.state);
    }
    return out;
  }

private:
  DWORD m_window_thread;
  std::chrono::milliseconds m_pressed_takes;
  std::chrono::milliseconds m_released_takes;
  mutable std::mutex m_mutex;
  std::vector<Event> m_events;
  std::atomic<int> m_inside{0};
  std::atomic<int> m_overlaps{0};
  std::atomic<bool> m_pressing{false};
  std::atomic<bool> m_releasing{false};
};

using enum ShortcutState;

// Every test builds its own recorder and facility; ASSERT_NO_FATAL_FAILURE around the helpers
// stops the test when a helper's assertion fails.
class Win32HotkeysTest : public ::testing::Test {
protected:
  // The facility, delivering to the recorder, with the one hot key registered.
  // It must go before the recorder does.
  static void start(Recorder& recorder, const Hotkey& hotkey, std::unique_ptr<GlobalHotkeys>& hotkeys) {
    auto created = create_win32_hotkeys(recorder.delivery());
    // An ASSERT here returns only from start; the caller's ASSERT_NO_FATAL_FAILURE is what ends
    // the test.
    ASSERT_TRUE(created.has_value()) << created.error();
    hotkeys = std::move(*created);
    ASSERT_TRUE(hotkeys->register_hotkey(hotkey).has_value());
  }

  // Ctrl, Alt and the key down, and the Pressed delivered.
  static void press_combination(const Recorder& recorder, WORD key) {
    send_keys({{VK_CONTROL, false}, {VK_MENU, false}, {key, false}});
    // Waits for the first delivery, so this helper only fits the first press on a fresh recorder.
    ASSERT_TRUE(pump_messages_until([&] { return recorder.count() == 1; }));
  }

  void TearDown() override {
    // No key stays down for the next test.
    send_keys({{VK_BACK, true}, {VK_SPACE, true}, {VK_MENU, true}, {VK_CONTROL, true}});
    pump_messages_for(50ms);
  }
};

TEST_F(Win32HotkeysTest, AHeldKeyGivesOnePressOnTheWindowThreadAndOneReleaseAfterItsHandling) {
  // What happens while the key is held delivers nothing: only its own going
  // up is the release.
  struct Case {
    const char* while_held;
    std::function<void()> act;
  };
  const Case cases[] = {
      // Wine repeats the key despite MOD_NOREPEAT.
      {"the key repeats",
       [] {
         for (int repeat = 0; repeat < 3; ++repeat) {
           send_keys({{VK_BACK, false}});
           pump_messages_for(30ms);
         }
       }},
      {"the modifiers go up first", [] { send_keys({{VK_MENU, true}, {VK_CONTROL, true}}); }},
  };
  for (const Case& held : cases) {
    SCOPED_TRACE(held.while_held);
    // The Pressed handling takes 100 ms, so the held-phase action happens while it is still
    // running.
    Recorder recorder(100ms);
    std::unique_ptr<GlobalHotkeys> hotkeys;
    ASSERT_NO_FATAL_FAILURE(start(recorder, hold, hotkeys));

    ASSERT_NO_FATAL_FAILURE(press_combination(recorder, VK_BACK));
    held.act();
    // 200 ms of pumping outlasts the 100 ms handler, so any delivery caused by the action would
    // show up here.
    pump_messages_for(200ms);
    EXPECT_EQ(recorder.states(), std::vector{pressed});

    send_keys({{VK_BACK, true}});
    ASSERT_TRUE(pump_messages_until([&] { return recorder.count() == 2; }));
    // In the second case the modifiers are already up, and sending them up again changes nothing.
    send_keys({{VK_MENU, true}, {VK_CONTROL, true}});
    pump_messages_for(200ms);

    const auto events = recorder.events();
    ASSERT_EQ(recorder.states(), (std::vector{pressed, released}));
    EXPECT_EQ(events[0].hotkey, hold);
    EXPECT_TRUE(events[0].on_window_thread);
    EXPECT_EQ(events[1].hotkey, hold);
    EXPECT_FALSE(events[1].on_window_thread);
    EXPECT_EQ(recorder.overlaps(), 0);
  }
}

TEST_F(Win32HotkeysTest, APressBeforeTheReleaseWasDeliveredFollowsIt) {
  // Only the Released handling is slow, at 300 ms, which leaves a window for a new press during
  // it.
  Recorder recorder(0ms, 300ms);
  std::unique_ptr<GlobalHotkeys> hotkeys;
  ASSERT_NO_FATAL_FAILURE(start(recorder, toggle, hotkeys));

  ASSERT_NO_FATAL_FAILURE(press_combination(recorder, VK_SPACE));
  send_keys({{VK_SPACE, true}});
  // While the Released is being handled, the key is pressed and let go again.
  ASSERT_TRUE(pump_messages_until([&] { return recorder.releasing(); }));
  // Space alone goes down: Ctrl and Alt are still down from press_combination.
  send_keys({{VK_SPACE, false}});
  pump_messages_for(50ms);
  send_keys({{VK_SPACE, true}});
  // The press made during the Released handling must come after it, giving pressed, released,
  // pressed, released.
  ASSERT_TRUE(pump_messages_until([&] { return recorder.count() == 4; }));
  pump_messages_for(200ms);
  EXPECT_EQ(recorder.states(), (std::vector{pressed, released, pressed, released}));
  EXPECT_EQ(recorder.overlaps(), 0);
}

TEST_F(Win32HotkeysTest, EveryTapGivesOnePressAndReleaseInOrderWhileAHandlerIsBusy) {
  // Taps made from another thread while the window thread runs the handler:
  // the toggle's stopping tap comes while the capture is still starting.
  struct Case {
    const char* scenario;
    std::chrono::milliseconds pressed_takes;
    std::chrono::milliseconds released_takes;
    int taps;
    std::chrono::milliseconds apart;  // between the later taps
    ShortcutState busy;               // whose handling of the first tap the later ones come in
  };
  const Case cases[] = {
      {"no handler delay, taps 300 ms apart", 0ms, 0ms, 4, 300ms, pressed},
      {"Pressed handler busy 800 ms, 3 taps during it", 800ms, 0ms, 4, 80ms, pressed},
      {"Pressed handler busy 300 ms, 1 tap during it", 300ms, 0ms, 2, 80ms, pressed},
      {"Pressed handler busy 800 ms, 1 tap during it", 800ms, 0ms, 2, 80ms, pressed},
      {"Released handler busy 800 ms, 3 taps during it", 0ms, 800ms, 4, 80ms, released},
  };
  // A tap holds the whole combination for 30 ms, so it takes about 30 ms of the tapper's time.
  const auto tap = [] {
    send_keys({{VK_CONTROL, false}, {VK_MENU, false}, {VK_SPACE, false}});
    std::this_thread::sleep_for(30ms);
    send_keys({{VK_SPACE, true}, {VK_MENU, true}, {VK_CONTROL, true}});
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.scenario);
    Recorder recorder(row.pressed_takes, row.released_takes);
    std::unique_ptr<GlobalHotkeys> hotkeys;
    ASSERT_NO_FATAL_FAILURE(start(recorder, toggle, hotkeys));

    // The taps come from another thread because the test thread has to keep pumping for deliveries
    // to happen.
    std::jthread tapper([&] {
      tap();
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      const auto busy = [&] { return row.busy == pressed ? recorder.pressing() : recorder.releasing(); };
      // With a slow handler the later taps wait, for up to 10 s, until the first tap's busy
      // handler has begun; the case without delays skips the wait.
      while (row.pressed_takes + row.released_takes > 0ms && !busy() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
      }
      for (int later = 1; later < row.taps; ++later) {
        // The 30 ms of the tap are taken off the gap, so taps start about `apart` apart: at 80 ms
        // that is a 50 ms sleep plus a 30 ms tap, and three taps fit well inside an 800 ms
        // handler.
        std::this_thread::sleep_for(row.apart - 30ms);
        tap();
      }
    });
    // Each tap yields one Pressed and one Released; for example, 4 taps give 8.
    const auto delivered = static_cast<std::size_t>(2 * row.taps);
    EXPECT_TRUE(pump_messages_until([&] { return recorder.count() >= delivered; }, 15s));
    tapper.join();
    // 300 ms more pumping after the tapper ends catches any surplus delivery.
    pump_messages_for(300ms);

    std::vector<ShortcutState> pairs;
    for (int each = 0; each < row.taps; ++each) {
      pairs.insert(pairs.end(), {pressed, released});
    }
    EXPECT_EQ(recorder.states(), pairs);
    for (const Event& event : recorder.events()) {
      EXPECT_EQ(event.hotkey, toggle);
      EXPECT_EQ(event.on_window_thread, event.state == pressed);
    }
    EXPECT_EQ(recorder.overlaps(), 0);
  }
}

TEST_F(Win32HotkeysTest, RepeatsQueuedBeforeTheReleaseAreNotTakenForANewPress) {
  Recorder recorder;
  std::unique_ptr<GlobalHotkeys> hotkeys;
  ASSERT_NO_FATAL_FAILURE(start(recorder, hold, hotkeys));

  ASSERT_NO_FATAL_FAILURE(press_combination(recorder, VK_BACK));
  // The window thread is busy while the key repeats and goes up: its hot-key
  // messages wait in the queue until after the release was seen.
  for (int repeat = 0; repeat < 3; ++repeat) {
    send_keys({{VK_BACK, false}});
    std::this_thread::sleep_for(20ms);
  }
  send_keys({{VK_BACK, true}});
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The loop sleeps without pumping, so only a Released made off the window thread can end it
  // early; the queued repeats are handled by the pumping afterwards.
  while (recorder.count() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  pump_messages_for(300ms);
  EXPECT_EQ(recorder.states(), (std::vector{pressed, released}));
}

TEST_F(Win32HotkeysTest, ACombinationAnotherProgramHoldsFailsWithTheSystemsTextAndTheOtherWorks) {
  // The probe registers the combination and then writes "ready", so by the time that line is read
  // our registration is sure to be refused.
  testing::RunningProbe holder({path_argument(testing::sibling_program(L"desktop_probe.exe")), "hold-hotkey"});
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(holder.first_line(), "ready");

  Recorder recorder;
  auto hotkeys = create_win32_hotkeys(recorder.delivery());
  ASSERT_TRUE(hotkeys.has_value()) << hotkeys.error();
  const auto refused = (*hotkeys)->register_hotkey(toggle);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find(" (os error 1409)"), std::string::npos) << refused.error();
  // The suffix is not at position 0, so some text comes before it.
  EXPECT_GT(refused.error().find(" (os error 1409)"), 0U) << "the system's message comes first";
  // A refused combination leaves the facility usable for other keys.
  EXPECT_TRUE((*hotkeys)->register_hotkey(hold).has_value());
}

} // namespace
} // namespace vantelo::platform
