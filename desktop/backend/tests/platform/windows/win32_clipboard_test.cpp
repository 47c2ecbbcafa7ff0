/*
 * Tests check the clipboard from create_win32_clipboard and the paste chord from
 * create_send_input_keys against the real system clipboard and against desktop_probe.exe. That
 * helper, found beside the test program, can hold the clipboard or show an edit window in another
 * process. Helpers put only an image or only a file list on the clipboard through the raw API, as
 * another program would. Reading text from such a clipboard must fail and leave it unchanged. Text
 * written must read back unchanged, also as CF_UNICODETEXT through the raw API. A clipboard held
 * by another program is waited for briefly before clipboard_held_message is returned. The paste
 * test waits until the probe's edit field has the focus before sending the chord.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include <windows.h>
#include <shlobj.h>

#include "platform/windows/send_input_keys.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/win32_clipboard.hpp"
#include "windows_test_support.hpp"

namespace vantelo::platform {
namespace {

using namespace std::chrono_literals;

// Accented Latin, a dash and CJK characters, which a narrow or code-page conversion could not
// carry through unchanged.
const std::string sample = "café — 東京";

// Leaves the clipboard holding only a block of the given format, as another
// program would.
void place_only(UINT format, const void* data, std::size_t size) {
  ASSERT_NE(OpenClipboard(nullptr), 0);
  // EmptyClipboard drops every format present, so the block set below is the only one left.
  EmptyClipboard();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
  std::memcpy(GlobalLock(memory), data, size);
  GlobalUnlock(memory);
  // Once SetClipboardData succeeds the system owns the memory, so it is not freed here.
  ASSERT_NE(SetClipboardData(format, memory), nullptr);
  CloseClipboard();
}

// A 2x2 DIB at 32 bits per pixel: the header, then 2 * 2 * 4 = 16 bytes of pixels, all zero.
void place_image() {
  BITMAPINFOHEADER header{};
  header.biSize = sizeof(header);
  header.biWidth = 2;
  header.biHeight = 2;
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biCompression = BI_RGB;
  unsigned char dib[sizeof(header) + 16]{};
  std::memcpy(dib, &header, sizeof(header));
  place_only(CF_DIB, dib, sizeof dib);
}

void place_files() {
  // The list holds wide names, each ended by a null, and one more null ends the list; sizeof names
  // counts both nulls of the literal.
  const wchar_t names[] = L"C:\\users\\a.txt\0";
  // One extra wchar_t of zeros after the names, left zero by the initializer.
  unsigned char drop[sizeof(DROPFILES) + sizeof names + sizeof(wchar_t)]{};
  DROPFILES header{};
  // pFiles is the offset from the block's start to the names, which follow the header directly;
  // fWide marks them as wide.
  header.pFiles = sizeof(DROPFILES);
  header.fWide = TRUE;
  std::memcpy(drop, &header, sizeof header);
  std::memcpy(drop + sizeof header, names, sizeof names);
  place_only(CF_HDROP, drop, sizeof drop);
}

TEST(Win32Clipboard, RoundTripsUnicodeTextEmptyAndLarge) {
  const auto clipboard = create_win32_clipboard();
  // The empty text and a text of a megabyte plus CRLF and the sample test both ends of the size
  // range and that line breaks come back as written.
  for (const std::string& text : {sample, std::string(), std::string(1 << 20, 'x') + "\r\n" + sample}) {
    ASSERT_TRUE(clipboard->write_text(text).has_value());
    const auto read = clipboard->read_text();
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, text);
  }
  // Other programs see it as Unicode text.
  ASSERT_TRUE(clipboard->write_text(sample).has_value());
  ASSERT_NE(OpenClipboard(nullptr), 0);
  // Read back through the raw API, as another program would; the data must be wide, null-ended
  // CF_UNICODETEXT.
  const auto* wide = static_cast<const wchar_t*>(GlobalLock(GetClipboardData(CF_UNICODETEXT)));
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(to_utf8(wide), sample);
  GlobalUnlock(GetClipboardData(CF_UNICODETEXT));
  CloseClipboard();
}

TEST(Win32Clipboard, AnImageOrFilesAreNoTextAndStayWhereTheyAre) {
  const auto clipboard = create_win32_clipboard();
  // Each placer is paired with the format it leaves, so that format can be checked after the
  // failed read.
  const std::pair<void (*)(), UINT> cases[] = {{place_image, CF_DIB}, {place_files, CF_HDROP}};
  for (const auto& [place, format] : cases) {
    place();
    const auto read = clipboard->read_text();
    ASSERT_FALSE(read.has_value()) << *read;
    EXPECT_EQ(read.error(), "no text on the clipboard");
    EXPECT_NE(IsClipboardFormatAvailable(format), 0) << "the reading changed the clipboard";
  }
}

std::string desktop_probe() { return testing::sibling_program(L"desktop_probe.exe").string(); }

TEST(Win32Clipboard, WaitsBrieflyForAnotherProgramHoldingItAndThenReportsItHeld) {
  const auto clipboard = create_win32_clipboard();
  {
    // With no duration the probe holds the clipboard until its input ends, which comes when holder
    // goes out of scope, so the write finds it held throughout and gives up.
    testing::RunningProbe holder({desktop_probe(), "hold-clipboard"});
    ASSERT_EQ(holder.first_line(), "ready");
    const auto refused = clipboard->write_text(sample);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), clipboard_held_message);
  }
  {
    // Held only 40 ms, which the write outlasts by waiting, so it succeeds.
    testing::RunningProbe holder({desktop_probe(), "hold-clipboard", "40"});
    ASSERT_EQ(holder.first_line(), "ready");
    const auto written = clipboard->write_text(sample);
    EXPECT_TRUE(written.has_value()) << written.error();
  }
  // With both probes gone, the second write's text is what the clipboard holds.
  EXPECT_EQ(clipboard->read_text().value_or(""), sample);
}

TEST(Win32Paste, TheChordPastesTheClipboardIntoTheFocusedEditOfAnotherProgram) {
  testing::RunningProbe target({desktop_probe(), "paste-target"});
  ASSERT_TRUE(target.started());
  ASSERT_EQ(target.first_line(), "ready");
  // The class name the probe registers in its paste-target mode.
  HWND window = FindWindowW(L"VanteloPasteTarget", nullptr);
  ASSERT_NE(window, nullptr);
  HWND edit = FindWindowExW(window, nullptr, L"EDIT", nullptr);
  ASSERT_NE(edit, nullptr);
  // Activation reaches another program's window through the desktop's own
  // round trip; keys sent before it lands go to whichever window had the focus.
  const auto edit_has_focus = [window, edit] {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    // The edit must be the focus of the foreground window's thread; GetGUIThreadInfo reads another
    // thread's focus, which GetFocus could not.
    return GetForegroundWindow() == window &&
           GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) != 0 && info.hwndFocus == edit;
  };
  ASSERT_TRUE(testing::pump_messages_until(edit_has_focus));

  const auto clipboard = create_win32_clipboard();
  ASSERT_TRUE(clipboard->write_text(sample).has_value());
  const auto keys = create_send_input_keys();
  // The count sent must equal the chord's event count, or part of the chord did not go out.
  EXPECT_EQ(keys->send_paste_chord(), SyntheticKeys::paste_chord_events);

  const auto edit_text = [edit] {
    // Another program's control answers only WM_GETTEXT with its content.
    wchar_t buffer[256]{};
    // At most 256 wide characters, null included, enough for the sample.
    SendMessageW(edit, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(buffer));
    return to_utf8(buffer);
  };
  // The paste is handled in the other process whenever it gets to it, so the text is polled.
  EXPECT_TRUE(testing::pump_messages_until([&] { return edit_text() == sample; })) << edit_text();
  // Ctrl went up with the chord: a plain key now types itself.
  EXPECT_EQ(GetAsyncKeyState(VK_CONTROL) & 0x8000, 0);
}

} // namespace
} // namespace vantelo::platform
