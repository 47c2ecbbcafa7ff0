#include "platform/linux/event_memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/ascii_json.hpp"
#include "platform/linux/posix_write.hpp"
#include "platform/os_error.hpp"

namespace vantelo::platform::gtk {
namespace {

// Free buffers kept beyond this are closed: a web process that falls behind
// must not leave the program holding a payload per event it was late for.
constexpr std::size_t kept_free_buffers = 2;

} // namespace

std::expected<EventMemory::Filled, std::string> EventMemory::fill(std::string_view payload) {
  auto free_buffer = std::find_if(m_buffers.begin(), m_buffers.end(), [](const Buffer& b) { return !b.busy; });
  if (free_buffer == m_buffers.end()) {
    const int created = ::memfd_create("vantelo-event", MFD_CLOEXEC);
    if (created < 0) {
      return std::unexpected("cannot create the event's shared memory: " + os_error_text(errno));
    }
    m_buffers.push_back(Buffer{UniqueFd(created), false});
    free_buffer = std::prev(m_buffers.end());
  }
  // The page reads an ASCII text into its compact one-byte strings, twice as
  // fast to make and to parse as the two-byte ones any other text gives.
  std::string_view text = payload;
  if (!is_ascii(payload)) {
    write_ascii_json(m_ascii, payload);
    text = m_ascii;
  }
  // A file longer than the payload is fine: the reader is told the length.
  const int fd = free_buffer->fd.get();
  if (::lseek(fd, 0, SEEK_SET) < 0) {
    return std::unexpected("cannot write the event's shared memory: " + os_error_text(errno));
  }
  if (auto written = write_all(fd, text); !written) {
    return std::unexpected("cannot write the event's shared memory: " + written.error());
  }
  free_buffer->busy = true;
  return Filled{static_cast<std::size_t>(free_buffer - m_buffers.begin()), free_buffer->fd.get(), text.size()};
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
