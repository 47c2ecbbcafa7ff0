/*
 * Reads and writes the clipboard's Unicode text as UTF-8. Each call holds the object's mutex and
 * opens the clipboard through OpenedClipboard, which retries and closes it again at scope exit. A
 * read locks the data block through GlobalText and converts the text before that lock and the
 * clipboard are released. A write empties the clipboard, copies the text with its terminator into
 * a movable global block and hands the block to the system.
 */
#include "platform/windows/win32_clipboard.hpp"

#include <cstring>
#include <mutex>
#include <thread>

#include <windows.h>

#include "platform/result.hpp"
#include "platform/windows/wide_text.hpp"

namespace vantelo::platform {
namespace {

constexpr const char* no_text_message = "no text on the clipboard";
// Another program holds the clipboard open only for the moment of its own read
// or write; this is many times that.
constexpr int open_attempts = 25;
// 25 attempts 10 ms apart give up after about a quarter of a second of waiting.
constexpr auto open_retry_pause = std::chrono::milliseconds(10);

class OpenedClipboard {
public:
  OpenedClipboard() {
    for (int attempt = 0; attempt < open_attempts; ++attempt) {
      if (OpenClipboard(nullptr) != 0) {
        m_open = true;
        return;
      }
      std::this_thread::sleep_for(open_retry_pause);
    }
  }
  OpenedClipboard(const OpenedClipboard&) = delete;
  OpenedClipboard& operator=(const OpenedClipboard&) = delete;
  ~OpenedClipboard() {
    if (m_open) {
      CloseClipboard();
    }
  }
  [[nodiscard]] bool is_open() const { return m_open; }

private:
  bool m_open = false;
};

class GlobalText {
public:
  // GlobalLock returns null on failure; a null m_data marks the block as not locked, so the
  // destructor unlocks only a block it actually locked.
  explicit GlobalText(HGLOBAL memory) : m_memory(memory), m_data(static_cast<const wchar_t*>(GlobalLock(memory))) {}
  GlobalText(const GlobalText&) = delete;
  GlobalText& operator=(const GlobalText&) = delete;
  ~GlobalText() {
    if (m_data != nullptr) {
      GlobalUnlock(m_memory);
    }
  }
  // The text up to its terminator, never past the block's end.
  [[nodiscard]] std::wstring_view text() const {
    if (m_data == nullptr) {
      return {};
    }
    // GlobalSize counts bytes: a 10-byte block holds 5 wide characters, so text with no terminator
    // stops after 5.
    const std::size_t capacity = GlobalSize(m_memory) / sizeof(wchar_t);
    std::size_t length = 0;
    while (length < capacity && m_data[length] != L'\0') {
      ++length;
    }
    return {m_data, length};
  }
  [[nodiscard]] bool locked() const { return m_data != nullptr; }

private:
  HGLOBAL m_memory;
  const wchar_t* m_data;
};

class Win32Clipboard final : public Clipboard {
public:
  Result<std::string> read_text() override {
    // The mutex keeps this object's reads and writes from overlapping, since each opens and closes
    // the one shared clipboard.
    const std::lock_guard lock(m_mutex);
    // An image or files alone offer no text format, not even a converted one.
    if (IsClipboardFormatAvailable(CF_UNICODETEXT) == 0) {
      return std::unexpected(std::string(no_text_message));
    }
    const OpenedClipboard clipboard;
    if (!clipboard.is_open()) {
      return std::unexpected(std::string(clipboard_held_message));
    }
    HANDLE memory = GetClipboardData(CF_UNICODETEXT);
    if (memory == nullptr) {
      return std::unexpected(std::string(no_text_message));
    }
    const GlobalText text(memory);
    if (!text.locked()) {
      return std::unexpected(std::string(no_text_message));
    }
    // The view points into the locked block, so it is converted here while text and clipboard are
    // still alive.
    return to_utf8(text.text());
  }

  Result<void> write_text(const std::string& text) override {
    const std::lock_guard lock(m_mutex);
    // Converted before the clipboard is opened, so the time it is held covers only the system
    // calls.
    const std::wstring wide = to_wide(text);
    const OpenedClipboard clipboard;
    if (!clipboard.is_open()) {
      return std::unexpected(std::string(clipboard_held_message));
    }
    if (EmptyClipboard() == 0) {
      return std::unexpected(std::string(clipboard_store_failed_message));
    }
    // The count includes the terminator that c_str supplies: "hi" needs 3 wide characters, 6
    // bytes.
    const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (memory == nullptr) {
      return std::unexpected(std::string(clipboard_store_failed_message));
    }
    if (void* data = GlobalLock(memory); data != nullptr) {
      std::memcpy(data, wide.c_str(), bytes);
      GlobalUnlock(memory);
    } else {
      GlobalFree(memory);
      return std::unexpected(std::string(clipboard_store_failed_message));
    }
    // From here on the block is the system's; only a refusal leaves it ours.
    if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
      GlobalFree(memory);
      return std::unexpected(std::string(clipboard_store_failed_message));
    }
    return {};
  }

  // The system keeps its own copy of the text.
  void wait_until_fetched(std::chrono::milliseconds) override {}

private:
  std::mutex m_mutex;
};

} // namespace

// Each call makes a separate object with its own mutex.
std::unique_ptr<Clipboard> create_win32_clipboard() { return std::make_unique<Win32Clipboard>(); }

} // namespace vantelo::platform
