#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace vantelo::platform {

// Errors of the operating system are written "<system message> (os error <n>)".

// A path as an argument for the two calls below: its own bytes here, its UTF-8
// form on Windows, where the arguments are taken as UTF-8.
[[nodiscard]] inline std::string path_argument(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

// How much of a one-shot child's output is kept: the first bytes of its
// standard output (its reply) and the last bytes of its standard error (where a
// failure names its cause). A child that writes more is still read to its end,
// so it never blocks on a full pipe; the rest is dropped.
struct CaptureLimits {
  std::size_t standard_output = std::size_t{1} << 20;
  std::size_t standard_error = std::size_t{64} << 10;
};

// What a finished one-shot child left behind.
struct CapturedRun {
  int exit_code = 0;  // a child ended by a signal reports a code other than 0
  std::string standard_output;       // its first bytes, at most the limit
  bool standard_output_cut = false;  // the child wrote more than that
  std::string standard_error;        // its last bytes, at most the limit
  bool standard_error_cut = false;
};

// Runs argv[0] with the rest as its arguments, handed over whole with no shell in
// between. Standard input is the null device; standard output and standard error
// are both drained while the child runs, and the call returns once it has exited.
[[nodiscard]] Result<CapturedRun> run_captured(const std::vector<std::string>& argv,
                                               const CaptureLimits& limits = {});

// A long-lived child with piped standard input and output and inherited standard
// error. Dropping it closes only our ends of the pipes and our handle: the child
// is never signalled or waited for.
class PipedChild {
public:
  enum class Status { running, exited };

  [[nodiscard]] static Result<PipedChild> spawn(const std::vector<std::string>& argv);

  PipedChild(PipedChild&&) noexcept;
  PipedChild& operator=(PipedChild&&) noexcept;
  ~PipedChild();

  // Asks without waiting whether the child has ended; an ended child is reaped.
  [[nodiscard]] Result<Status> poll_exit();
  [[nodiscard]] bool has_stdin() const;
  [[nodiscard]] bool has_stdout() const;
  // Writes every byte to the child's standard input. A child that has gone gives
  // an error text, never a signal that ends this process.
  [[nodiscard]] Result<void> write_all(std::string_view bytes);
  // Reads what is available from the child's standard output, blocking until
  // something is; 0 means end of stream.
  [[nodiscard]] Result<std::size_t> read_some(char* buffer, std::size_t capacity);

private:
  struct Handles;
  explicit PipedChild(std::unique_ptr<Handles> handles);
  std::unique_ptr<Handles> m_handles;
};

} // namespace vantelo::platform
