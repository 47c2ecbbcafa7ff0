// Another program on the desktop, for the hot-key and paste tests. Run with:
//   hold-hotkey    registers Ctrl+Alt+Space, writes "ready" (or "failed <code>"),
//                  and keeps it until its standard input ends
//   hold-clipboard [<ms>]
//                  opens the clipboard, writes "ready", and keeps it open for
//                  that long, or until its standard input ends
//   paste-target   shows a window whose edit field has the focus, writes
//                  "ready", and runs until its standard input ends
#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>

#include <windows.h>

namespace {

void say(const std::string& line) {
  DWORD written = 0;
  const std::string text = line + "\n";
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void wait_for_end_of_input() {
  char buffer[64];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
  }
}

HWND edit_field = nullptr;

// The frame hands the focus it gets on to its edit field, as dialogs do.
LRESULT CALLBACK frame_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_SETFOCUS && edit_field != nullptr) {
    SetFocus(edit_field);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

int paste_target() {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = frame_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"VanteloPasteTarget";
  RegisterClassW(&window_class);
  HWND window = CreateWindowExW(0, L"VanteloPasteTarget", L"paste target", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10,
                                400, 120, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  edit_field = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 5, 5, 380, 30,
                              window, nullptr, GetModuleHandleW(nullptr), nullptr);
  SetForegroundWindow(window);
  SetFocus(edit_field);
  const DWORD main_thread = GetCurrentThreadId();
  std::thread([main_thread] {
    wait_for_end_of_input();
    PostThreadMessageW(main_thread, WM_QUIT, 0, 0);
  }).detach();
  say("ready");
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"hold-hotkey") {
    if (RegisterHotKey(nullptr, 1, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, VK_SPACE) == 0) {
      say("failed " + std::to_string(GetLastError()));
      return 1;
    }
    say("ready");
    wait_for_end_of_input();
    return 0;
  }
  if (mode == L"hold-clipboard") {
    // With a window, as most programs open it: Wine lets two opens without one
    // share the clipboard.
    HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (OpenClipboard(window) == 0) {
      say("failed " + std::to_string(GetLastError()));
      return 1;
    }
    say("ready");
    if (argc > 2) {
      Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
    } else {
      wait_for_end_of_input();
    }
    CloseClipboard();
    wait_for_end_of_input();
    return 0;
  }
  if (mode == L"paste-target") {
    return paste_target();
  }
  return 64;
}
