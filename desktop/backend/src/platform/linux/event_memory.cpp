#include "platform/linux/event_memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/ascii_json.hpp"
#include "platform/linux/posix_write.hpp"
#include "platform/os_error.hpp"

namespace vantelo::platform::gtk {
namespace {

// Free buffers kept beyond this are closed: a web process that falls behind
// must not leave the program holding a payload per event it was late for.
constexpr std::size_t kept_free_buffers = 2;

} // namespace

Result<std::size_t> EventMemory::free_slot() {
  const auto free_buffer = std::find_if(m_buffers.begin(), m_buffers.end(), [](const Buffer& b) { return !b.busy; });
  if (free_buffer != m_buffers.end()) {
    return static_cast<std::size_t>(free_buffer - m_buffers.begin());
  }
  const int created = ::memfd_create("vantelo-event", MFD_CLOEXEC);
  if (created < 0) {
    return std::unexpected("cannot create the event's shared memory: " + os_error_text(errno));
  }
  m_buffers.push_back(Buffer{UniqueFd(created), false});
  return m_buffers.size() - 1;
}

std::string_view EventMemory::ascii_text(std::string_view payload) {
  // The page reads an ASCII text into its compact one-byte strings, twice as
  // fast to make and to parse as the two-byte ones any other text gives.
  if (is_ascii(payload)) {
    return payload;
  }
  write_ascii_json(m_ascii, payload);
  return m_ascii;
}

Result<EventMemory::Filled> EventMemory::fill_as_ascii(std::string_view payload) {
  const auto slot = TRY(free_slot());
  const std::string_view text = ascii_text(payload);
  // A file longer than the payload is fine: the reader is told the length.
  Buffer& buffer = m_buffers[slot];
  const int fd = buffer.fd.get();
  if (::lseek(fd, 0, SEEK_SET) < 0) {
    return std::unexpected("cannot write the event's shared memory: " + os_error_text(errno));
  }
  if (auto written = write_all(fd, text); !written) {
    return std::unexpected("cannot write the event's shared memory: " + written.error());
  }
  buffer.busy = true;
  return Filled{slot, fd, text.size()};
}

void EventMemory::release(std::size_t slot) {
  if (slot >= m_buffers.size()) {
    return;
  }
  m_buffers[slot].busy = false;
  // Slots stay where they are while others are out; only free ones at the
  // end beyond the kept few are closed.
  const auto free_count = static_cast<std::size_t>(
      std::count_if(m_buffers.begin(), m_buffers.end(), [](const Buffer& b) { return !b.busy; }));
  std::size_t surplus = free_count > kept_free_buffers ? free_count - kept_free_buffers : 0;
  while (surplus > 0 && !m_buffers.empty() && !m_buffers.back().busy) {
    m_buffers.pop_back();
    --surplus;
  }
}

std::size_t EventMemory::buffer_count() const { return m_buffers.size(); }

} // namespace vantelo::platform::gtk
