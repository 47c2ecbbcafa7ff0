#pragma once

// A PulseAudio server of the caller's own, as a desktop's sound server runs
// behind ALSA: in a fresh folder, on a socket there, with one output, a null
// sink "speakers" (48 kHz mono), whose monitor can be recorded. Used by the
// tone tests and the tone benchmark; it never meets the user's own server.
//
// Point the process at it with use_in_this_process() before ALSA is first
// used: ALSA decides once per process whether "default" goes to a running
// PulseAudio.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/result.hpp"

extern char** environ;

namespace vantelo::testing {

inline constexpr unsigned speakers_rate = 48000;

namespace pulse_detail {

// Starts argv with these extra environment entries (NAME=value), standard
// input from /dev/null and standard output and error to files.
inline vantelo::Result<pid_t> spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                                    const std::filesystem::path& out, const std::filesystem::path& err) {
  std::vector<std::string> env_text;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool replaced = false;
    for (const auto& extra : extra_env) {
      if (text.substr(0, text.find('=') + 1) == extra.substr(0, extra.find('=') + 1)) {
        replaced = true;
      }
    }
    if (!replaced && !text.starts_with("PULSE_")) {
      env_text.emplace_back(text);
    }
  }
  env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (auto& entry : env_text) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  std::vector<char*> args;
  std::vector<std::string> arg_text(argv);
  for (auto& arg : arg_text) {
    args.push_back(arg.data());
  }
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return std::unexpected("cannot start " + argv[0] + ": " + std::strerror(spawned));
  }
  return pid;
}

inline void stop(pid_t& pid) {
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = 0;
  }
}

inline bool accepts(const std::filesystem::path& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

inline std::uintmax_t size_of(const std::filesystem::path& path) {
  std::error_code ignored;
  const auto size = std::filesystem::file_size(path, ignored);
  return ignored ? 0 : size;
}

inline std::string log_of(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace pulse_detail

// What the speakers' monitor hears while it lives: raw 16-bit samples at
// speakers_rate, one channel.
class SpeakerRecording {
public:
  SpeakerRecording(pid_t pid, std::filesystem::path file) : m_pid(pid), m_file(std::move(file)) {}
  ~SpeakerRecording() { pulse_detail::stop(m_pid); }
  SpeakerRecording(const SpeakerRecording&) = delete;
  SpeakerRecording& operator=(const SpeakerRecording&) = delete;

  // Waits until the recorder has received this much more audio than it holds
  // now (the monitor hands it over in blocks), up to ten seconds.
  [[nodiscard]] bool wait_for_more(std::chrono::milliseconds audio) const {
    const auto wanted = pulse_detail::size_of(m_file) +
                        static_cast<std::uintmax_t>(audio.count()) * speakers_rate / 1000 * sizeof(std::int16_t);
    for (int waited = 0; waited < 1000; ++waited) {
      if (pulse_detail::size_of(m_file) >= wanted) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Ends the recording and gives every sample it received.
  [[nodiscard]] std::vector<std::int16_t> finish() {
    pulse_detail::stop(m_pid);
    std::ifstream in(m_file, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    std::vector<std::int16_t> samples(bytes.size() / sizeof(std::int16_t));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(std::int16_t));
    return samples;
  }

private:
  pid_t m_pid;
  std::filesystem::path m_file;
};

class PrivatePulseAudio {
public:
  // How the speakers treat what they have not played yet. A desktop's output
  // can take back mixed samples (rewinds) and keeps up to two seconds of them;
  // an output without rewinds hands its monitor exactly what it played.
  enum class Speakers { like_a_desktop, without_rewinds };

  [[nodiscard]] static vantelo::Result<std::unique_ptr<PrivatePulseAudio>> start(Speakers speakers) {
    std::string folder = (std::filesystem::temp_directory_path() / "vantelo-pulse-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
      return std::unexpected(std::string("cannot make a folder for PulseAudio: ") + std::strerror(errno));
    }
    std::unique_ptr<PrivatePulseAudio> server(new PrivatePulseAudio(folder, speakers));
    TRY(server->start_server());
    return server;
  }

  ~PrivatePulseAudio() {
    pulse_detail::stop(m_pid);
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }
  PrivatePulseAudio(const PrivatePulseAudio&) = delete;
  PrivatePulseAudio& operator=(const PrivatePulseAudio&) = delete;

  // The server's address, as PULSE_SERVER takes it.
  [[nodiscard]] std::string address() const { return "unix:" + socket_path().string(); }

  // Points this process's PulseAudio clients (and the children it starts) at the server.
  void use_in_this_process() const {
    ::setenv("PULSE_SERVER", address().c_str(), 1);
    ::setenv("PULSE_COOKIE", (m_folder / "cookie").c_str(), 1);
  }

  // Ends the server; a client of it sees its connection drop.
  void stop() { pulse_detail::stop(m_pid); }

  // Starts a stopped server again on the same socket, as a restarted sound server comes back.
  [[nodiscard]] vantelo::Result<void> start_again() {
    stop();
    return start_server();
  }

  // Records the speakers' monitor until the recording is finished.
  [[nodiscard]] vantelo::Result<std::unique_ptr<SpeakerRecording>> record_speakers() {
    const auto file = m_folder / ("speakers-" + std::to_string(++m_recordings) + ".raw");
    auto pid = TRY(pulse_detail::spawn({"parec", "--device=speakers.monitor", "--format=s16le",
                                        "--rate=" + std::to_string(speakers_rate), "--channels=1", "--latency-msec=10"},
                                       client_env(), file, m_folder / "parec.log"));
    auto recording = std::make_unique<SpeakerRecording>(pid, file);
    // The monitor hands over the speakers' silence too: audio arriving means the recorder listens.
    if (!recording->wait_for_more(std::chrono::milliseconds(20))) {
      return std::unexpected("parec recorded nothing: " + pulse_detail::log_of(m_folder / "parec.log"));
    }
    return recording;
  }

private:
  PrivatePulseAudio(std::filesystem::path folder, Speakers speakers) : m_folder(std::move(folder)), m_speakers(speakers) {}

  [[nodiscard]] std::filesystem::path socket_path() const { return m_folder / "native"; }

  [[nodiscard]] std::vector<std::string> client_env() const {
    return {"PULSE_SERVER=" + address(), "PULSE_COOKIE=" + (m_folder / "cookie").string()};
  }

  [[nodiscard]] vantelo::Result<void> start_server() {
    const auto runtime = m_folder / "run";
    const auto home = m_folder / "home";
    std::error_code ignored;
    std::filesystem::create_directories(runtime, ignored);
    std::filesystem::create_directories(home, ignored);
    ::chmod(runtime.c_str(), 0700);
    std::filesystem::remove(socket_path(), ignored);
    std::string sink = "module-null-sink sink_name=speakers format=s16le channels=1 rate=" + std::to_string(speakers_rate);
    if (m_speakers == Speakers::without_rewinds) {
      sink += " norewinds=1";
    }
    // The sink first: once the socket answers, the speakers are there.
    auto pid = TRY(pulse_detail::spawn(
        {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
         "--log-target=stderr", "-L", sink, "-L",
         "module-native-protocol-unix auth-anonymous=1 socket=" + socket_path().string()},
        {"XDG_RUNTIME_DIR=" + runtime.string(), "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string()},
        "/dev/null", m_folder / "pulseaudio.log"));
    m_pid = pid;
    for (int waited = 0; waited < 1500; ++waited) {
      if (pulse_detail::accepts(socket_path())) {
        return {};
      }
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = 0;
        return std::unexpected("pulseaudio ended: " + pulse_detail::log_of(m_folder / "pulseaudio.log"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::unexpected("pulseaudio did not answer: " + pulse_detail::log_of(m_folder / "pulseaudio.log"));
  }

  std::filesystem::path m_folder;
  Speakers m_speakers;
  pid_t m_pid = 0;
  int m_recordings = 0;
};

} // namespace vantelo::testing
