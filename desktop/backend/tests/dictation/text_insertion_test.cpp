#include "dictation/text_insertion.hpp"

#include <chrono>
#include <string>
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
  explicit RecordingClipboard(std::vector<std::string>& steps) : m_steps(steps) {}
  std::expected<std::string, std::string> read_text() override {
    m_steps.push_back("read");
    return text ? std::expected<std::string, std::string>(*text) : std::unexpected(std::string("no text"));
  }
  std::expected<void, std::string> write_text(const std::string& value) override {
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
    m_steps.push_back("keys after " + std::to_string(m_clock.sleeps().size()) + " sleeps");
    return paste_chord_events;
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
  EXPECT_EQ(steps, (std::vector<std::string>{"read", "write  Hello there ", "keys after 1 sleeps",
                                             "wait fetched 1000", "write the user's text"}));
  EXPECT_EQ(shell.clock.sleeps(), (std::vector<std::chrono::milliseconds>{80ms, 160ms}));
}

TEST(PasteText, BlankTextTouchesNothing) {
  FakeShell shell;
  shell.clipboard.text = "kept";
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
  const Case cases[] = {
      {"text is restored", "previous", true, {"dictated", "previous"}},
      {"an empty text counts as saved", "", true, {"dictated", ""}},
      {"no text (an image, nothing) keeps the transcript", std::nullopt, true, {"dictated"}},
      {"without preserving the transcript stays", "previous", false, {"dictated"}},
  };
  for (const Case& c : cases) {
    FakeShell shell;
    shell.clipboard.text = c.before;
    EXPECT_EQ(paste_text(shell.desktop(), "dictated", c.preserve), true) << c.name;
    EXPECT_EQ(shell.clipboard.writes, c.writes) << c.name;
    EXPECT_EQ(shell.keys.chords, 1U) << c.name;
  }
}

TEST(PasteText, FailuresStopWhereTheyHappen) {
  {
    FakeShell shell;
    shell.clipboard.text = "previous";
    shell.clipboard.write_failures = {std::string("The native clipboard is not accessible due to being held by another party.")};
    EXPECT_EQ(paste_text(shell.desktop(), "dictated", true),
              std::unexpected(std::string("The native clipboard is not accessible due to being held by another party.")));
    EXPECT_EQ(shell.keys.chords, 0U);
    EXPECT_TRUE(shell.clock.sleeps().empty());
  }
  {
    FakeShell shell;
    shell.clipboard.text = "previous";
    shell.keys.accepted = 0;
    EXPECT_EQ(paste_text(shell.desktop(), "dictated", true),
              std::unexpected(std::string("SendInput only dispatched 0 of 4 key events")));
    EXPECT_EQ(shell.clipboard.text, "dictated");
    EXPECT_EQ(shell.clock.sleeps(), (std::vector<std::chrono::milliseconds>{80ms}));
  }
  {
    FakeShell shell;
    shell.clipboard.text = "previous";
    shell.clipboard.write_failures = {std::nullopt, std::string("restore failed")};
    EXPECT_EQ(paste_text(shell.desktop(), "dictated", true), std::unexpected(std::string("restore failed")));
    EXPECT_EQ(shell.keys.chords, 1U);
  }
}

} // namespace
} // namespace vantelo::dictation
