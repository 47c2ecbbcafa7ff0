#include "platform/child_process.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <thread>
#include <utility>
#include <vector>

#include <windows.h>

#include "platform/stream_capture.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/last_error.hpp"
#include "platform/windows/win32_handle.hpp"
#include "platform/windows/wide_text.hpp"

namespace vantelo::platform {
namespace {

struct Pipe {
  Win32Handle read_end;
  Win32Handle write_end;
};

// Neither end is inheritable: the child's end is handed over by name in the
// process's handle list, so no other child started meanwhile can inherit it.
Result<Pipe> make_pipe() {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (CreatePipe(&read_end, &write_end, nullptr, 0) == 0) {
    return last_error_failure();
  }
  return Pipe{Win32Handle(read_end), Win32Handle(write_end)};
}

Result<Win32Handle> open_null_device() {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE device = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    return last_error_failure();
  }
  return Win32Handle(device);
}

// Our standard error, as an inheritable duplicate for the child; none when this
// (windowed) process has no standard error.
Result<Win32Handle> inheritable_standard_error() {
  HANDLE own = GetStdHandle(STD_ERROR_HANDLE);
  if (own == nullptr || own == INVALID_HANDLE_VALUE) {
    return Win32Handle();
  }
  HANDLE copy = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS) == 0) {
    // A standard error that cannot be duplicated (a closed console, say) is
    // treated as none, as the child would have had nothing to write to.
    return Win32Handle();
  }
  return Win32Handle(copy);
}

Result<void> make_inheritable(const Win32Handle& handle) {
  if (SetHandleInformation(handle.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) == 0) {
    return last_error_failure();
  }
  return {};
}

class AttributeList {
public:
  explicit AttributeList(std::vector<HANDLE> inherited) : m_inherited(std::move(inherited)) {}
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  ~AttributeList() {
    if (m_initialised) {
      DeleteProcThreadAttributeList(get());
    }
  }

  Result<void> build() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    m_storage.resize(size);
    if (InitializeProcThreadAttributeList(get(), 1, 0, &size) == 0) {
      return last_error_failure();
    }
    m_initialised = true;
    if (UpdateProcThreadAttribute(get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, m_inherited.data(),
                                  m_inherited.size() * sizeof(HANDLE), nullptr, nullptr) == 0) {
      return last_error_failure();
    }
    return {};
  }

  [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST get() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.data());
  }

private:
  std::vector<HANDLE> m_inherited;
  std::vector<unsigned char> m_storage;
  bool m_initialised = false;
};

// The child's three standard streams; each must be inheritable or null.
struct ChildStreams {
  HANDLE standard_input = nullptr;
  HANDLE standard_output = nullptr;
  HANDLE standard_error = nullptr;
};

// Starts the program at argv[0] itself (no search along PATH), in our working
// directory and environment, with exactly the given streams inherited. It gets
// no console: no window shows up over the user's work, and no console host
// holds copies of its streams (Wine's does, so a child's closed input would
// never reach us as a broken pipe).
Result<Win32Handle> spawn_child(const std::vector<std::string>& argv, const ChildStreams& streams) {
  if (argv.empty()) {
    return std::unexpected(os_error_text(ERROR_INVALID_PARAMETER));
  }
  std::vector<HANDLE> inherited;
  for (HANDLE handle : {streams.standard_input, streams.standard_output, streams.standard_error}) {
    if (handle != nullptr && std::find(inherited.begin(), inherited.end(), handle) == inherited.end()) {
      inherited.push_back(handle);
    }
  }
  AttributeList attributes(inherited);
  if (!inherited.empty()) {
    TRY(attributes.build());
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = streams.standard_input;
  startup.StartupInfo.hStdOutput = streams.standard_output;
  startup.StartupInfo.hStdError = streams.standard_error;
  startup.lpAttributeList = inherited.empty() ? nullptr : attributes.get();

  const std::wstring program = to_wide(argv.front());
  std::wstring command_line = windows_command_line(argv);
  PROCESS_INFORMATION process{};
  const DWORD flags = DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT |
                      (inherited.empty() ? 0 : EXTENDED_STARTUPINFO_PRESENT);
  if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE, flags,
                     nullptr, nullptr, &startup.StartupInfo, &process) == 0) {
    return last_error_failure();
  }
  CloseHandle(process.hThread);
  return Win32Handle(process.hProcess);
}

Result<int> wait_for_exit(const Win32Handle& process) {
  if (WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED) {
    return last_error_failure();
  }
  DWORD code = 0;
  if (GetExitCodeProcess(process.get(), &code) == 0) {
    return last_error_failure();
  }
  return static_cast<int>(code);
}

// Reads a pipe to its end. A broken pipe is the end: the writer has gone.
Result<void> read_to_end(const Win32Handle& pipe, StreamCapture& bytes) {
  std::array<char, 65536> buffer{};
  for (;;) {
    DWORD got = 0;
    if (ReadFile(pipe.get(), buffer.data(), buffer.size(), &got, nullptr) == 0) {
      const DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE) {
        return {};
      }
      return std::unexpected(os_error_text(static_cast<int>(error)));
    }
    bytes.append(std::string_view(buffer.data(), got));
  }
}

} // namespace

Result<CapturedRun> run_captured(const std::vector<std::string>& argv, const CaptureLimits& limits) {
  auto null_device = TRY(open_null_device());
  auto output_pipe = TRY(make_pipe());
  auto error_pipe = TRY(make_pipe());
  for (const Win32Handle* end : {&output_pipe.write_end, &error_pipe.write_end}) {
    TRY(make_inheritable(*end));
  }
  auto spawned = spawn_child(argv, {.standard_input = null_device.get(),
                                    .standard_output = output_pipe.write_end.get(),
                                    .standard_error = error_pipe.write_end.get()});
  // Our copies of the child's ends must go, or the reads below never end.
  null_device.reset();
  output_pipe.write_end.reset();
  error_pipe.write_end.reset();
  const Win32Handle process = TRY(std::move(spawned));

  // Both pipes are read at once, so a child that fills one of them while we
  // wait on the other never blocks.
  RunCapture capture(limits);
  Result<void> error_drained;
  std::thread error_reader([&] { error_drained = read_to_end(error_pipe.read_end, capture.error); });
  const auto output_drained = read_to_end(output_pipe.read_end, capture.output);
  error_reader.join();
  const auto exit_code = wait_for_exit(process);
  TRY(output_drained);
  TRY(error_drained);
  TRY(exit_code);
  return capture.finish(*exit_code);
}

struct PipedChild::Handles {
  Win32Handle process;
  Win32Handle standard_input;
  Win32Handle standard_output;
};

PipedChild::PipedChild(std::unique_ptr<Handles> handles) : m_handles(std::move(handles)) {}
PipedChild::PipedChild(PipedChild&&) noexcept = default;
PipedChild& PipedChild::operator=(PipedChild&&) noexcept = default;
PipedChild::~PipedChild() = default;

Result<PipedChild> PipedChild::spawn(const std::vector<std::string>& argv) {
  auto input_pipe = TRY(make_pipe());
  auto output_pipe = TRY(make_pipe());
  for (const Win32Handle* end : {&input_pipe.read_end, &output_pipe.write_end}) {
    TRY(make_inheritable(*end));
  }
  auto standard_error = TRY(inheritable_standard_error());
  auto process = TRY(spawn_child(argv, {.standard_input = input_pipe.read_end.get(),
                                        .standard_output = output_pipe.write_end.get(),
                                        .standard_error = standard_error.get()}));
  auto handles = std::make_unique<Handles>();
  handles->process = std::move(process);
  handles->standard_input = std::move(input_pipe.write_end);
  handles->standard_output = std::move(output_pipe.read_end);
  return PipedChild(std::move(handles));
}

Result<PipedChild::Status> PipedChild::poll_exit() {
  if (!m_handles || !m_handles->process.valid()) {
    return std::unexpected(os_error_text(ERROR_INVALID_HANDLE));
  }
  switch (WaitForSingleObject(m_handles->process.get(), 0)) {
  case WAIT_OBJECT_0:
    return Status::exited;
  case WAIT_TIMEOUT:
    return Status::running;
  default:
    return last_error_failure();
  }
}

bool PipedChild::has_stdin() const { return m_handles && m_handles->standard_input.valid(); }

bool PipedChild::has_stdout() const { return m_handles && m_handles->standard_output.valid(); }

Result<void> PipedChild::write_all(std::string_view bytes) {
  if (!has_stdin()) {
    return std::unexpected(os_error_text(ERROR_INVALID_HANDLE));
  }
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > INT_MAX ? INT_MAX : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (WriteFile(m_handles->standard_input.get(), bytes.data(), chunk, &written, nullptr) == 0) {
      return last_error_failure();
    }
    bytes.remove_prefix(written);
  }
  return {};
}

Result<std::size_t> PipedChild::read_some(char* buffer, std::size_t capacity) {
  if (!has_stdout()) {
    return std::unexpected(os_error_text(ERROR_INVALID_HANDLE));
  }
  if (capacity == 0) {
    return 0;
  }
  const DWORD wanted = capacity > INT_MAX ? INT_MAX : static_cast<DWORD>(capacity);
  DWORD got = 0;
  // A zero-byte write of the child reads as zero bytes; only the pipe's end
  // may look like the end of the stream.
  while (got == 0) {
    if (ReadFile(m_handles->standard_output.get(), buffer, wanted, &got, nullptr) == 0) {
      const DWORD error = GetLastError();
      // The child closed its end: that is the end of the stream, not a failure.
      if (error == ERROR_BROKEN_PIPE) {
        return 0;
      }
      return std::unexpected(os_error_text(static_cast<int>(error)));
    }
  }
  return got;
}

} // namespace vantelo::platform
