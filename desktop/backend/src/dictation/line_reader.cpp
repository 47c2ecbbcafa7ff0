#include "dictation/line_reader.hpp"

#include <algorithm>

#include "core/unicode_text.hpp"

namespace vantelo::dictation {

LineReader::LineReader() : m_buffer(std::make_unique<char[]>(buffer_size)) {}

Result<std::string> LineReader::read_line(platform::PipedChild& source) {
  std::string line;
  for (;;) {
    if (m_begin == m_end) {
      auto got = TRY(source.read_some(m_buffer.get(), buffer_size));
      m_begin = 0;
      m_end = got;
      if (got == 0) {
        m_dropping = false;
        break;  // end of stream: what was read so far is the last line
      }
    }
    const char* begin = m_buffer.get() + m_begin;
    const char* end = m_buffer.get() + m_end;
    const char* feed = std::find(begin, end, '\n');
    const char* taken = feed == end ? end : feed + 1;
    const auto piece = static_cast<std::size_t>(taken - begin);
    m_begin += piece;
    if (m_dropping) {
      // The rest of a line that was too long: it answered an earlier request.
      m_dropping = feed == end;
      continue;
    }
    if (line.size() + piece > line_limit) {
      m_dropping = feed == end;
      return std::unexpected(std::string("recorder daemon wrote a line longer than ") + std::to_string(line_limit) +
                             " bytes");
    }
    line.append(begin, taken);
    if (feed != end) {
      break;
    }
  }
  if (!core::is_valid_utf8(line)) {
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  }
  return line;
}

} // namespace vantelo::dictation
