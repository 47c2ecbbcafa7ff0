#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "platform/child_process.hpp"
#include "platform/result.hpp"

namespace vantelo::dictation {

// A line reader over a child's standard output with one fixed buffer for its
// whole life: bytes that arrive after a line stay buffered for the next read.
class LineReader {
public:
  static constexpr std::size_t buffer_size = 8192;
  // Far above any reply; a longer line is refused rather than held in memory.
  static constexpr std::size_t line_limit = std::size_t{1} << 20;

  LineReader();

  // Bytes up to and including the first line feed, or up to the end of the
  // stream; empty at the end of the stream. A line that is not valid UTF-8 fails
  // with "stream did not contain valid UTF-8". A line of more than `line_limit`
  // bytes fails as soon as the limit is passed; the rest of it is dropped by the
  // next read, so the line after it still pairs with the next request.
  [[nodiscard]] Result<std::string> read_line(platform::PipedChild& source);

private:
  std::unique_ptr<char[]> m_buffer;
  std::size_t m_begin = 0;
  std::size_t m_end = 0;
  bool m_dropping = false;  // inside the rest of a line that was too long
};

} // namespace vantelo::dictation
