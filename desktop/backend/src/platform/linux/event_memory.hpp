#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/unique_fd.hpp"
#include "platform/result.hpp"

namespace vantelo::platform::gtk {

// Shared memory files that carry event payloads into the web process, kept
// from one event to the next: writing into pages that are already there costs
// a small part of what fresh pages cost, and a payload is as large as the
// whole history. Window thread only.
class EventMemory {
public:
  struct Filled {
    std::size_t slot = 0;  // handed back to release once the web process has read it
    int fd = -1;           // owned by the EventMemory; the reader gets a copy
    std::size_t length = 0;
  };

  // A free buffer (or a new one) holding the JSON payload from its start,
  // escaped to ASCII (see write_ascii_json); the length it holds is given back.
  [[nodiscard]] Result<Filled> fill_as_ascii(std::string_view payload);
  void release(std::size_t slot);

  // How many buffers exist, free or not.
  [[nodiscard]] std::size_t buffer_count() const;

private:
  struct Buffer {
    UniqueFd fd;
    bool busy = false;
  };
  // A buffer no reader holds, made when none is free.
  [[nodiscard]] Result<std::size_t> free_slot();
  // The payload as it goes into a buffer: itself when it is ASCII already.
  [[nodiscard]] std::string_view ascii_text(std::string_view payload);

  std::vector<Buffer> m_buffers;
  std::string m_ascii;  // a payload beyond ASCII, escaped; kept for the next
};

} // namespace vantelo::platform::gtk
