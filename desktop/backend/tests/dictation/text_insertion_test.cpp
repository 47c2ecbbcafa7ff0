/*
 * Tests paste_text, which puts dictated text on the clipboard, sends the paste chord once no key
 * is held, and puts back what the clipboard held. Two recording doubles log every clipboard and
 * key call into one list to check the order of the steps. The fake shell's clock records every
 * sleep, and a blocking key double shows that pastes queue in turn. PasteTurn values decide a
 * paste's place in that queue by the order in which they were taken. The last test checks that
 * each failing step ends the paste there.
 */
#include "dictation/text_insertion.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/fake_shell.hpp"

namespace vantelo::dictation {
namespace {

using namespace std::chrono_literals;
using platform::testing::FakeShell;

// Records the order of the steps of a paste as one list.
class RecordingClipboard final : public platform::Clipboard {
public:
  // Keeps a reference to the caller's list, which must outlive this clipboard.
  explicit RecordingClipboard(std::vector<std::string>& steps) : m_steps(steps) {}
  vantelo::Result<std::string> read_text() override {
    m_steps.push_back("read");
    // An unset text reads as an error, the case where the clipboard holds no text.
    return text ? vantelo::Result<std::string>(*text) : std::unexpected(std::string("no text"));
  }
  vantelo::Result<void> write_text(const std::string& value) override {
    m_steps.push_back("write " + value);
    text = value;
    return {};
  }
  void wait_until_fetched(std::chrono::milliseconds bound) override {
    m_steps.push_back("wait fetched " + std::to_string(bound.count()));
  }
  std::optional<std::string> text;

private:
  std::vector<std::string>& m_steps;
};

class RecordingKeys final : public platform::SyntheticKeys {
public:
  RecordingKeys(std::vector<std::string>& steps, platform::testing::FakeClock& clock) : m_steps(steps), m_clock(clock) {}
  std::size_t send_paste_chord() override {
    // The number of sleeps so far shows which waits ran before the chord.
    m_steps.push_back("keys after " + std::to_string(m_clock.sleeps().size()) + " sleeps");
    return paste_chord_events;
  }
  // Always reports no key held, so this paste never polls.
  bool any_held(std::uint32_t, std::span<const platform::Key>) override {
    m_steps.push_back("keys held?");
    return false;
  }
  // Goes through send_paste_chord so that the chord is logged as a step, and never reports keys
  // held.
  std::optional<std::size_t> send_paste_chord_unless_held(std::uint32_t, std::span<const platform::Key>) override {
    return send_paste_chord();
  }

private:
  std::vector<std::string>& m_steps;
  platform::testing::FakeClock& m_clock;
};

TEST(PasteText, SavesWritesWaitsTypesWaitsAndRestoresInThatOrder) {
  std::vector<std::string> steps;
  FakeShell shell;
  RecordingClipboard clipboard(steps);
  clipboard.text = "the user's text";
  RecordingKeys keys(steps, shell.clock);
  platform::DesktopServices desktop{clipboard, keys, shell.tones, shell.clock};

  EXPECT_EQ(paste_text(desktop, " Hello there ", true), true);
  // The text's surrounding spaces are written as given. The wait for the clipboard to be fetched
  // comes after the chord with a 1000 ms bound, and the restore write comes last.
  EXPECT_EQ(steps, (std::vector<std::string>{"read", "write  Hello there ", "keys held?", "keys after 1 sleeps",
                                             "wait fetched 1000", "write the user's text"}));
  // One sleep before the chord, matching the count logged with the key step, and one after it.
  EXPECT_EQ(shell.clock.sleeps(), (std::vector<std::chrono::milliseconds>{80ms, 160ms}));
}

TEST(PasteText, BlankTextTouchesNothing) {
  FakeShell shell;
  shell.clipboard.set_text("kept");
  EXPECT_EQ(paste_text(shell.desktop(), " \r\n\t\xE3\x80\x80 ", true), false);
  EXPECT_EQ(shell.clipboard.text, "kept");
  EXPECT_TRUE(shell.clipboard.writes.empty());
  EXPECT_EQ(shell.keys.chords, 0U);
  EXPECT_TRUE(shell.clock.sleeps().empty());
}

TEST(PasteText, WhatTheClipboardHeldDecidesWhatIsPutBack) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    bool preserve;
    std::vector<std::string> writes;
  };
  // Only text counts as something to restore. An empty string is written back, while no text
  // leaves the transcript on the clipboard, and preserve false skips the restore either way.
  const Case cases[] = {
      {"text is restored", "previous", true, {"dictated", "previous"}},
      {"an empty text counts as saved", "", true, {"dictated", ""}},
      {"no text (an image, nothing) keeps the transcript", std::nullopt, true, {"dictated"}},
      {"without preserving the transcript stays", "previous", false, {"dictated"}},
  };
  for (const Case& c : cases) {
    FakeShell shell;
    shell.clipboard.set_text(c.before);
    EXPECT_EQ(paste_text(shell.desktop(), "dictated", c.preserve), true) << c.name;
    EXPECT_EQ(shell.clipboard.writes, c.writes) << c.name;
    EXPECT_EQ(shell.keys.chords, 1U) << c.name;
  }
}

TEST(PasteText, TheKeysGoOnlyOnceNeitherHotKeyNorAnyModifierIsHeld) {
  FakeShell shell;
  shell.clipboard.set_text("previous");
  // The next three queries find keys held; each is followed by a 5 ms sleep in the expected list.
  shell.keys.held_queries = 3;
  EXPECT_EQ(paste_text(shell.desktop(), "dictated", true), true);
  EXPECT_EQ(shell.keys.chords, 1U);
  EXPECT_EQ(shell.clipboard.writes, (std::vector<std::string>{"dictated", "previous"}));
  EXPECT_EQ(shell.clock.sleeps(), (std::vector<std::chrono::milliseconds>{80ms, 5ms, 5ms, 5ms, 160ms}));
  // Ctrl is the chord's own, but held with the hot keys' Alt it is theirs too.
  using platform::Key;
  using platform::Modifier;
  const std::uint32_t every_modifier = static_cast<std::uint32_t>(Modifier::control) |
                                       static_cast<std::uint32_t>(Modifier::alt) |
                                       static_cast<std::uint32_t>(Modifier::shift) |
                                       static_cast<std::uint32_t>(Modifier::super);
  // Every query carries all four modifiers in the mask together with Backspace and Space.
  const platform::testing::FakeKeys::HeldQuery before_the_chord{every_modifier, {Key::backspace, Key::space}, 0};
  // Three polls find a key held, the fourth none, and the chord looks again as it goes.
  EXPECT_EQ(shell.keys.queries, std::vector(5, before_the_chord));
}

TEST(PasteText, KeysHeldPastTheBoundLeaveTheTranscriptOnTheClipboard) {
  FakeShell shell;
  shell.clipboard.set_text("previous");
  // The maximum makes every query find keys held, so the paste gives up.
  shell.keys.held_queries = std::numeric_limits<std::size_t>::max();
  const auto start = shell.clock.now_monotonic();
  EXPECT_EQ(paste_text(shell.desktop(), "dictated", true), std::unexpected(std::string(keys_held_message)));
  EXPECT_EQ(shell.keys.chords, 0U);
  // Only the transcript was written; with no chord there is no restore.
  EXPECT_EQ(shell.clipboard.writes, (std::vector<std::string>{"dictated"}));
  // The clock moved by exactly the delay before the keys plus the bound on waiting for them, with
  // no extra poll past the bound.
  EXPECT_EQ(shell.clock.now_monotonic() - start, paste_keys_delay + held_keys_bound);

  // The next paste is not held up by the one that gave up.
  shell.keys.held_queries = 0;
  EXPECT_EQ(paste_text(shell.desktop(), "next", true), true);
  // The next paste saves the left-behind transcript as the previous text and restores it.
  EXPECT_EQ(shell.clipboard.writes, (std::vector<std::string>{"dictated", "next", "dictated"}));
}

// Keys that stay held, for the first paste that asks, until the test lets go.
class KeysHeldUntilLetGo final : public platform::SyntheticKeys {
public:
  // Sending always succeeds at once; only any_held blocks.
  std::size_t send_paste_chord() override { return paste_chord_events; }
  std::optional<std::size_t> send_paste_chord_unless_held(std::uint32_t, std::span<const platform::Key>) override {
    return paste_chord_events;
  }
  bool any_held(std::uint32_t, std::span<const platform::Key>) override {
    // Only the first caller blocks, and it wakes wait_until_asked before waiting; later calls
    // return at once.
    std::unique_lock lock(m_mutex);
    if (!m_asked) {
      m_asked = true;
      m_changed.notify_all();
      // The wait releases the mutex, so let_go can take it and set the flag.
      m_changed.wait(lock, [&] { return m_let_go; });
    }
    return false;
  }
  void wait_until_asked() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_asked; });
  }
  void let_go() {
    const std::lock_guard lock(m_mutex);
    m_let_go = true;
    m_changed.notify_all();
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_asked = false;
  bool m_let_go = false;
};

TEST(PasteText, APasteWaitingForTheKeysIsNotOvertaken) {
  FakeShell shell;
  shell.clipboard.set_text("previous");
  KeysHeldUntilLetGo keys;
  platform::DesktopServices desktop{shell.clipboard, keys, shell.tones, shell.clock};
  // The first paste blocks inside any_held until let_go, and the second starts only after that, so
  // it must queue behind the first.
  std::thread first([&] { EXPECT_EQ(paste_text(desktop, "first", true), true); });
  keys.wait_until_asked();
  std::thread second([&] { EXPECT_EQ(paste_text(desktop, "second", true), true); });
  // Time enough for the second to overtake, were it able to.
  std::this_thread::sleep_for(50ms);
  keys.let_go();
  first.join();
  second.join();
  // Each paste saves and restores around its own chord, with no interleaving.
  EXPECT_EQ(shell.clipboard.writes, (std::vector<std::string>{"first", "previous", "second", "previous"}));
}

TEST(PasteText, PastesGoInTheOrderTheirPlacesWereTakenWhicheverComesFirst) {
  FakeShell shell;
  // Turns taken in this order: first, unused, third. The third's paste must wait until both
  // earlier turns are used or dropped.
  std::optional<PasteTurn> first(std::in_place);
  std::optional<PasteTurn> unused(std::in_place);
  PasteTurn third;
  // Started first, yet it must wait behind the two earlier turns.
  std::thread later([&] { EXPECT_EQ(paste_text(shell.desktop(), "third", false, third), true); });
  // Time enough for the later paste to overtake, were it able to.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(shell.clipboard.writes.empty());
  // With preserve false, each paste makes only one write.
  EXPECT_EQ(paste_text(shell.desktop(), "first", false, *first), true);
  EXPECT_EQ(shell.clipboard.writes, (std::vector<std::string>{"first"}));
  // A finish that pastes nothing (a failed transcription, no speech) lets the next one go.
  unused.reset();
  later.join();
  EXPECT_EQ(shell.clipboard.writes, (std::vector<std::string>{"first", "third"}));
}

TEST(PasteText, FailuresStopWhereTheyHappen) {
  {
    FakeShell shell;
    shell.clipboard.set_text("previous");
    // A failing first write ends the paste before any chord or sleep, and the clipboard's text
    // becomes the error.
    shell.clipboard.write_failures = {std::string("The native clipboard is not accessible due to being held by another party.")};
    EXPECT_EQ(paste_text(shell.desktop(), "dictated", true),
              std::unexpected(std::string("The native clipboard is not accessible due to being held by another party.")));
    EXPECT_EQ(shell.keys.chords, 0U);
    EXPECT_TRUE(shell.clock.sleeps().empty());
  }
  {
    FakeShell shell;
    shell.clipboard.set_text("previous");
    // The keys accept none of the chord's events. The transcript stays on the clipboard, and only
    // the sleep before the chord has run.
    shell.keys.accepted = 0;
    EXPECT_EQ(paste_text(shell.desktop(), "dictated", true),
              std::unexpected(std::string("SendInput only dispatched 0 of 4 key events")));
    EXPECT_EQ(shell.clipboard.text, "dictated");
    EXPECT_EQ(shell.clock.sleeps(), (std::vector<std::chrono::milliseconds>{80ms}));
  }
  {
    FakeShell shell;
    shell.clipboard.set_text("previous");
    // The first write succeeds and the second, the restore, fails after the chord has already
    // gone.
    shell.clipboard.write_failures = {std::nullopt, std::string("restore failed")};
    EXPECT_EQ(paste_text(shell.desktop(), "dictated", true), std::unexpected(std::string("restore failed")));
    EXPECT_EQ(shell.keys.chords, 1U);
  }
}

} // namespace
} // namespace vantelo::dictation
