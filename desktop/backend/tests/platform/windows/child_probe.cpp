// A console program for the child-process tests, run with one of:
//   args ...            writes its arguments as a JSON array of strings
//   flood <n> <code>    writes n bytes to standard error, then {"ok":true} to
//                       standard output, and exits with that code
//   stdin               writes how many bytes standard input held
//   echo                writes "echo ready" to standard error, then answers
//                       each line of standard input with "echo: <line>" until
//                       its end
//   close-stdin         closes standard input, writes "closed", and stays a
//                       few seconds
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <io.h>
#include <string>

#include <windows.h>

namespace {

std::string utf8(const wchar_t* text) {
  const int needed = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(needed > 0 ? needed - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), needed, nullptr, nullptr);
  return out;
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void write_all(HANDLE stream, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    if (WriteFile(stream, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr) == 0) {
      std::exit(90);
    }
    done += written;
  }
}

} // namespace

int wmain(int argc, wchar_t** argv) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"args") {
    std::string json = "[";
    for (int i = 2; i < argc; ++i) {
      json += (i > 2 ? "," : "") + json_string(utf8(argv[i]));
    }
    write_all(out, json + "]");
    return 0;
  }
  if (mode == L"flood" && argc == 4) {
    const std::size_t bytes = std::wcstoul(argv[2], nullptr, 10);
    std::string chunk(65536, 'e');
    for (std::size_t sent = 0; sent < bytes; sent += chunk.size()) {
      write_all(err, chunk.substr(0, std::min(chunk.size(), bytes - sent)));
    }
    write_all(out, "{\"ok\":true}");
    return static_cast<int>(std::wcstol(argv[3], nullptr, 10));
  }
  if (mode == L"stdin") {
    std::size_t total = 0;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
      total += got;
    }
    write_all(out, std::to_string(total));
    return 0;
  }
  if (mode == L"echo") {
    write_all(err, "echo ready\n");
    std::string line;
    char c = 0;
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) != 0 && got == 1) {
      if (c == '\n') {
        write_all(out, "echo: " + line + "\n");
        line.clear();
      } else {
        line += c;
      }
    }
    return 0;
  }
  // hold <path> <share mode> <ms>: the file held open, as an indexer, a backup
  // tool or a virus scanner holds it, for ms milliseconds (-1: until standard
  // input gives a byte or ends).
  if (mode == L"hold" && argc == 5) {
    const HANDLE file = CreateFileW(argv[2], GENERIC_READ, static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)),
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      write_all(out, "cannot open\n");
      return 1;
    }
    write_all(out, "ready\n");
    const long hold_ms = std::wcstol(argv[4], nullptr, 10);
    if (hold_ms >= 0) {
      Sleep(static_cast<DWORD>(hold_ms));
    } else {
      char c = 0;
      DWORD got = 0;
      [[maybe_unused]] const BOOL read = ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr);
    }
    CloseHandle(file);
    return 0;
  }
  if (mode == L"close-stdin") {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const auto runtime_input = reinterpret_cast<HANDLE>(_get_osfhandle(0));
    _close(0);
    if (input != runtime_input) {
      CloseHandle(input);
    }
    write_all(out, "closed\n");
    Sleep(3000);
    return 0;
  }
  return 64;
}
