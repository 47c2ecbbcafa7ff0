#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "platform/child_process.hpp"

namespace vantelo::platform {

// Keeps a bounded part of a stream read piece by piece: its first bytes or its
// last ones. Memory stays within twice the limit whatever the stream's length.
class StreamCapture {
public:
  enum class Keep { head, tail };

  StreamCapture(Keep keep, std::size_t limit) : m_keep(keep), m_limit(limit) {}

  void append(std::string_view bytes) {
    if (m_keep == Keep::head) {
      const std::size_t room = m_limit - m_bytes.size();
      m_cut = m_cut || bytes.size() > room;
      m_bytes.append(bytes.substr(0, room));
      return;
    }
    if (bytes.size() >= m_limit) {
      m_cut = m_cut || bytes.size() > m_limit || !m_bytes.empty();
      m_bytes.assign(bytes.substr(bytes.size() - m_limit));
      return;
    }
    m_bytes.append(bytes);
    // Trimmed only once twice the limit has gathered, so each byte moves once.
    if (m_bytes.size() > 2 * m_limit) {
      drop_front();
    }
  }

  // Whether bytes were dropped.
  [[nodiscard]] bool cut() const { return m_cut || m_bytes.size() > m_limit; }

  // The kept bytes, in the stream's order.
  [[nodiscard]] std::string take() {
    if (m_bytes.size() > m_limit) {
      drop_front();
    }
    return std::move(m_bytes);
  }

private:
  void drop_front() {
    m_bytes.erase(0, m_bytes.size() - m_limit);
    m_cut = true;
  }

  Keep m_keep;
  std::size_t m_limit;
  std::string m_bytes;
  bool m_cut = false;
};

// What run_captured keeps of a child's two streams: the head of its output,
// the tail of its errors, where a traceback names its cause.
struct RunCapture {
  explicit RunCapture(const CaptureLimits& limits)
      : output(StreamCapture::Keep::head, limits.standard_output),
        error(StreamCapture::Keep::tail, limits.standard_error) {}

  [[nodiscard]] CapturedRun finish(int exit_code) {
    return {.exit_code = exit_code,
            .standard_output = output.take(),
            .standard_output_cut = output.cut(),
            .standard_error = error.take(),
            .standard_error_cut = error.cut()};
  }

  StreamCapture output;
  StreamCapture error;
};

} // namespace vantelo::platform
