#include "platform/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/unique_fd.hpp"
#include "platform/os_error.hpp"
#include "platform/stream_capture.hpp"

extern char** environ;

namespace vantelo::platform {
namespace {

std::unexpected<std::string> os_failure(int error) { return std::unexpected(os_error_text(error)); }

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Moves a descriptor above the three standard ones: a windowed program may run
// with them closed, and a pipe end that landed on 0, 1 or 2 would be clobbered
// by the child's own redirections.
Result<UniqueFd> above_standard_streams(int fd) {
  if (fd > STDERR_FILENO) {
    return UniqueFd(fd);
  }
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int error = errno;
  ::close(fd);
  if (moved < 0) {
    return os_failure(error);
  }
  return UniqueFd(moved);
}

// Both ends close on exec, so no child inherits another child's pipes.
Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return os_failure(errno);
  }
  auto read_end = above_standard_streams(fds[0]);
  if (!read_end) {
    ::close(fds[1]);
    return std::unexpected(read_end.error());
  }
  auto write_end = TRY(above_standard_streams(fds[1]));
  return Pipe{std::move(*read_end), std::move(write_end)};
}

// Children that were let go while still running; each later spawn collects
// those that have ended since, so none stays a zombie.
class Orphans {
public:
  void adopt(pid_t pid) {
    const std::lock_guard lock(m_mutex);
    m_pids.push_back(pid);
  }
  void reap() {
    const std::lock_guard lock(m_mutex);
    std::erase_if(m_pids, [](pid_t pid) {
      int status = 0;
      const pid_t result = ::waitpid(pid, &status, WNOHANG);
      return result == pid || (result < 0 && errno == ECHILD);
    });
  }

private:
  std::mutex m_mutex;
  std::vector<pid_t> m_pids;
};

Orphans& orphans() {
  static Orphans instance;
  return instance;
}

class SpawnFileActions {
public:
  SpawnFileActions() { m_error = ::posix_spawn_file_actions_init(&m_actions); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  ~SpawnFileActions() {
    if (m_error == 0) {
      ::posix_spawn_file_actions_destroy(&m_actions);
    }
  }
  [[nodiscard]] int error() const { return m_error; }
  [[nodiscard]] posix_spawn_file_actions_t* get() { return &m_actions; }

private:
  posix_spawn_file_actions_t m_actions{};
  int m_error = 0;
};

class SpawnAttributes {
public:
  SpawnAttributes() { m_error = ::posix_spawnattr_init(&m_attributes); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() {
    if (m_error == 0) {
      ::posix_spawnattr_destroy(&m_attributes);
    }
  }
  [[nodiscard]] int error() const { return m_error; }
  [[nodiscard]] posix_spawnattr_t* get() { return &m_attributes; }

private:
  posix_spawnattr_t m_attributes{};
  int m_error = 0;
};

// The standard streams of the child: a descriptor to place on each, or -1 to
// open the null device (standard input) or inherit ours (the output streams).
struct ChildStreams {
  int standard_input = -1;
  int standard_output = -1;
  int standard_error = -1;
};

// Starts the program at argv[0] directly, without a shell and without a path
// search, in our working directory and environment. A program that cannot be
// executed is reported here with the reason the exec failed.
Result<pid_t> spawn_child(const std::vector<std::string>& argv, const ChildStreams& streams) {
  if (argv.empty()) {
    return os_failure(EINVAL);
  }
  orphans().reap();

  SpawnFileActions actions;
  if (actions.error() != 0) {
    return os_failure(actions.error());
  }
  int error = 0;
  if (streams.standard_input >= 0) {
    error = ::posix_spawn_file_actions_adddup2(actions.get(), streams.standard_input, STDIN_FILENO);
  } else {
    error = ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (error == 0 && streams.standard_output >= 0) {
    error = ::posix_spawn_file_actions_adddup2(actions.get(), streams.standard_output, STDOUT_FILENO);
  }
  if (error == 0 && streams.standard_error >= 0) {
    error = ::posix_spawn_file_actions_adddup2(actions.get(), streams.standard_error, STDERR_FILENO);
  }
  if (error != 0) {
    return os_failure(error);
  }

  // The child starts with no blocked signals and the default SIGPIPE action,
  // whatever the calling thread has set for itself.
  SpawnAttributes attributes;
  if (attributes.error() != 0) {
    return os_failure(attributes.error());
  }
  sigset_t empty;
  sigset_t pipe_signal;
  sigemptyset(&empty);
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  error = ::posix_spawnattr_setsigmask(attributes.get(), &empty);
  if (error == 0) {
    error = ::posix_spawnattr_setsigdefault(attributes.get(), &pipe_signal);
  }
  if (error == 0) {
    error = ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  if (error != 0) {
    return os_failure(error);
  }

  std::vector<char*> arguments;
  arguments.reserve(argv.size() + 1);
  for (const auto& argument : argv) {
    arguments.push_back(const_cast<char*>(argument.c_str()));
  }
  arguments.push_back(nullptr);

  pid_t pid = 0;
  // glibc's posix_spawn waits for the exec and returns its error.
  error = ::posix_spawn(&pid, arguments[0], actions.get(), attributes.get(), arguments.data(), environ);
  if (error != 0) {
    return os_failure(error);
  }
  return pid;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  if (WIFSIGNALED(status)) {
    return 128 + WTERMSIG(status);
  }
  return -1;
}

Result<int> wait_for_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return os_failure(errno);
    }
  }
  return exit_code_of(status);
}

// Reads both pipes to their end, whichever the child fills first, so a child
// that writes much to one of them never blocks on it.
Result<void> drain(UniqueFd& output, StreamCapture& output_bytes, UniqueFd& error,
                   StreamCapture& error_bytes) {
  char buffer[65536];
  while (output.valid() || error.valid()) {
    pollfd fds[2];
    nfds_t count = 0;
    UniqueFd* sources[2];
    StreamCapture* sinks[2];
    if (output.valid()) {
      fds[count] = {output.get(), POLLIN, 0};
      sources[count] = &output;
      sinks[count++] = &output_bytes;
    }
    if (error.valid()) {
      fds[count] = {error.get(), POLLIN, 0};
      sources[count] = &error;
      sinks[count++] = &error_bytes;
    }
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return os_failure(errno);
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) {
        continue;
      }
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(std::string_view(buffer, static_cast<std::size_t>(got)));
      } else if (got == 0) {
        sources[i]->reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        return os_failure(errno);
      }
    }
  }
  return {};
}

} // namespace

Result<CapturedRun> run_captured(const std::vector<std::string>& argv, const CaptureLimits& limits) {
  auto output_pipe = TRY(make_pipe());
  auto error_pipe = TRY(make_pipe());
  const auto pid = spawn_child(argv, {.standard_input = -1,
                                      .standard_output = output_pipe.write_end.get(),
                                      .standard_error = error_pipe.write_end.get()});
  // Our copies of the write ends must go, or the reads below never see the end.
  output_pipe.write_end.reset();
  error_pipe.write_end.reset();
  TRY(pid);

  RunCapture capture(limits);
  const auto drained = drain(output_pipe.read_end, capture.output, error_pipe.read_end, capture.error);
  output_pipe.read_end.reset();
  error_pipe.read_end.reset();
  const auto exit_code = wait_for_exit(*pid);
  TRY(drained);
  TRY(exit_code);
  return capture.finish(*exit_code);
}

struct PipedChild::Handles {
  pid_t pid = -1;
  bool reaped = false;
  UniqueFd standard_input;
  UniqueFd standard_output;

  Handles() = default;
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  ~Handles() {
    standard_input.reset();
    standard_output.reset();
    if (pid > 0 && !reaped) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == 0) {
        orphans().adopt(pid);
      }
    }
  }
};

PipedChild::PipedChild(std::unique_ptr<Handles> handles) : m_handles(std::move(handles)) {}
PipedChild::PipedChild(PipedChild&&) noexcept = default;
PipedChild& PipedChild::operator=(PipedChild&&) noexcept = default;
PipedChild::~PipedChild() = default;

Result<PipedChild> PipedChild::spawn(const std::vector<std::string>& argv) {
  auto input_pipe = TRY(make_pipe());
  auto output_pipe = TRY(make_pipe());
  const auto pid = TRY(spawn_child(argv, {.standard_input = input_pipe.read_end.get(),
                                          .standard_output = output_pipe.write_end.get(),
                                          .standard_error = -1}));
  auto handles = std::make_unique<Handles>();
  handles->pid = pid;
  handles->standard_input = std::move(input_pipe.write_end);
  handles->standard_output = std::move(output_pipe.read_end);
  return PipedChild(std::move(handles));
}

Result<PipedChild::Status> PipedChild::poll_exit() {
  if (!m_handles || m_handles->pid <= 0) {
    return os_failure(ECHILD);
  }
  if (m_handles->reaped) {
    return Status::exited;
  }
  int status = 0;
  const pid_t result = ::waitpid(m_handles->pid, &status, WNOHANG);
  if (result < 0) {
    return os_failure(errno);
  }
  if (result == 0) {
    return Status::running;
  }
  m_handles->reaped = true;
  return Status::exited;
}

bool PipedChild::has_stdin() const { return m_handles && m_handles->standard_input.valid(); }

bool PipedChild::has_stdout() const { return m_handles && m_handles->standard_output.valid(); }

Result<void> PipedChild::write_all(std::string_view bytes) {
  if (!has_stdin()) {
    return os_failure(EBADF);
  }
  // A write to a pipe whose reader has gone raises SIGPIPE in the writing
  // thread. Block it for this thread during the write and consume the one the
  // write raised, so the write fails with EPIPE instead of ending the process.
  // A SIGPIPE that was already pending before is left for its owner.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);

  int failure = 0;
  while (!bytes.empty()) {
    const ssize_t written = ::write(m_handles->standard_input.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      failure = errno;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }

  if (failure == EPIPE && !was_pending) {
    const timespec no_wait{0, 0};
    while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (failure != 0) {
    return os_failure(failure);
  }
  return {};
}

Result<std::size_t> PipedChild::read_some(char* buffer, std::size_t capacity) {
  if (!has_stdout()) {
    return os_failure(EBADF);
  }
  while (true) {
    const ssize_t got = ::read(m_handles->standard_output.get(), buffer, capacity);
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      return os_failure(errno);
    }
  }
}

} // namespace vantelo::platform
